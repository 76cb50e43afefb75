#pragma once
// Texts that a JSON writer can get wrong, for the tests that check a text
// written by hand against the library's writer: what must be escaped, what
// must be left alone, and bytes that are not UTF-8 at all.
#include <string>
#include <vector>

namespace corvane::testsupport {

struct HostileText {
  const char* name;
  std::string text;
};

inline std::string every_control_character() {
  std::string s;
  for (int c = 0; c < 0x20; ++c) s += static_cast<char>(c);
  return s + "\x7f";
}

inline const std::vector<HostileText>& hostile_texts() {
  static const std::vector<HostileText> texts = {
      {"empty", ""},
      {"plain", "Buy milk"},
      {"quotes and backslashes", R"(say "hi" \ and \" and \\n)"},
      {"control characters", every_control_character()},
      {"NUL inside", std::string("before\0after", 12)},
      {"line and paragraph separators", "a\u2028b\u2029c"},
      {"emoji and other scripts", "\U0001F600 \U0001F469\u200D\U0001F4BB \uD55C\uAE00 \u00E9"},
      {"HTML", R"(<p class="x">a &amp; b</p><script>alert('x')</script>)"},
      {"lone continuation byte", "a\x80z"},
      {"truncated sequence at the end", "caf\xc3"},
      {"truncated emoji inside", "x\xf0\x9f\x98y"},
      {"overlong slash", "\xc0\xaf"},
      {"encoded surrogate", "\xed\xa0\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80"},
      {"bytes that never start UTF-8", "\xfe\xff\xf8"},
      {"invalid between escapes", "\"\x01\xff\n\\"},
  };
  return texts;
}

}  // namespace corvane::testsupport
