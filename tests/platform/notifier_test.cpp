#include "platform/notifier.h"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

TEST(NotificationText, MarkupCharactersAreShownAsWritten) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"Buy milk", "Buy milk"},
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"&amp;", "&amp;amp;"},  // an entity the user typed stays visible as typed
      {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
      {R"(<a href="https://x.invalid/">Click to re-enter your password</a> <img src="file:///etc/passwd"/>)",
       R"(&lt;a href="https://x.invalid/"&gt;Click to re-enter your password&lt;/a&gt; &lt;img src="file:///etc/passwd"/&gt;)"},
      {"quotes \" and ' stay", "quotes \" and ' stay"},
      {"한국어 <할 일>", "한국어 &lt;할 일&gt;"},
  };
  for (const auto& c : cases) EXPECT_EQ(notification_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvane::platform
