// JSON text written by hand: byte for byte the library's compact writer with
// invalid UTF-8 replaced, for the texts that writer treats specially.
#include <gtest/gtest.h>

#include <limits>

#include "../support/hostile_text.h"
#include "core/json_text.h"
#include "core/qiv/sql_value.h"

namespace corvane::core {
namespace {

using Json = nlohmann::json;

std::string library_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(JsonText, StringsAreWrittenAsTheLibraryWritesThem) {
  for (const auto& [name, text] : testsupport::hostile_texts()) {
    SCOPED_TRACE(name);
    std::string out = "x";
    append_json_string(out, text);
    EXPECT_EQ(out, "x" + library_text(Json(text)));
    if (valid_utf8(text)) {
      std::string valid;
      append_json_valid_string(valid, text);
      EXPECT_EQ(valid, library_text(Json(text)));
    }
  }
}

// Long texts are looked at eight bytes at a time: each byte that is escaped,
// and the bytes next to those that are not (space, DEL, the bytes of é), at
// every place in and across those words.
TEST(JsonText, EscapesAreFoundAtEveryPlaceInALongText) {
  const std::string filler =
      "ab\xc3\xa9 \x7f"
      "cdefghijklmnopqrstuvwx";
  for (const char escaped : {'"', '\\', '\0', '\n', '\x1f'}) {
    for (std::size_t at = 0; at <= filler.size(); ++at) {
      SCOPED_TRACE(testing::Message() << "byte " << int(escaped) << " at " << at);
      std::string text = filler;
      text.insert(at, 1, escaped);
      if (!valid_utf8(text)) continue;  // inside é
      std::string out;
      append_json_valid_string(out, text);
      EXPECT_EQ(out, library_text(Json(text)));
    }
  }
}

TEST(JsonText, IntegersAndFlagsAreWrittenAsTheLibraryWritesThem) {
  for (const std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{42}, std::int64_t{1} << 53,
                               std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    std::string out;
    append_json_integer(out, v);
    EXPECT_EQ(out, library_text(Json(v)));
  }
  for (const bool b : {true, false}) {
    std::string out;
    append_json_bool(out, b);
    EXPECT_EQ(out, library_text(Json(b)));
  }
}

}  // namespace
}  // namespace corvane::core
