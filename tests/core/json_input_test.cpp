// Reading outside JSON texts: nesting limit, lone surrogates, malformed texts.
#include <gtest/gtest.h>

#include "core/json_input.h"

namespace corvane::core {
namespace {

using Json = nlohmann::json;

// Puts `depth` copies of `open` before `inner` and as many of `close` after it. `inner` may add a
// level of its own: limit - 1 objects around "[]" are exactly `limit` levels deep.
std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string s;
  s.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonInput, NestingUpToTheLimitReadsAndDeeperIsRefused) {
  // The limit comes from the code, but the expected detail below spells out 256, so a changed
  // limit needs that text changed too.
  const auto limit = static_cast<std::size_t>(limits::kMaxJsonDepth);
  struct Case {
    std::string text;
    bool reads;
  };
  // Scalars add no level, so `limit` arrays around 1 still read, while `limit` objects around "{}"
  // are one too deep. In the mixed case each repeat opens two levels: with 256 as the limit, 129
  // repeats make 258.
  const Case cases[] = {
      {nested(limit, "[", "1", "]"), true},
      {nested(limit - 1, "{\"a\":", "[]", "}"), true},
      {nested(limit + 1, "[", "", "]"), false},
      {nested(limit, "{\"a\":", "{}", "}"), false},
      // Arrays inside objects inside arrays count alike.
      {nested(limit / 2 + 1, "[{\"k\":", "null", "}]"), false},
      // Far beyond any stack: refused as soon as the limit is passed.
      {nested(500'000, "[", "", "]"), false},
      {nested(200'000, "{\"p\":", "0", "}"), false},
  };
  for (const auto& c : cases) {
    // Only the start and the size are traced, as the longest text is a million bytes.
    SCOPED_TRACE(c.text.substr(0, 40) + "... (" + std::to_string(c.text.size()) + " bytes)");
    auto v = parse_json_input(c.text);
    if (c.reads) {
      ASSERT_TRUE(v) << v.error().detail;
      EXPECT_EQ(*v, Json::parse(c.text));
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().kind, JsonInputError::Kind::TooDeep);
      EXPECT_EQ(v.error().detail, "nested deeper than 256 levels");
    }
  }
}

TEST(JsonInput, ReadsLikeTheLibraryReader) {
  const std::string text =
      R"({"b":[1,-2,3.5,1e3,18446744073709551615,true,false,null],"a":{"x":"\u00e9\n\"q\""},"a":"last wins"})";
  auto v = parse_json_input(text);
  ASSERT_TRUE(v) << v.error().detail;
  EXPECT_EQ(*v, Json::parse(text));
  // The dumps are compared as well because the library's equality treats an integer and a float of
  // the same value as equal, while their texts differ.
  EXPECT_EQ(v->dump(), Json::parse(text).dump());
}

TEST(JsonInput, LoneSurrogatesReadAsReplacementCharacter) {
  struct Case {
    const char* text;
    const char* value;  // the string read, UTF-8
  };
  const Case cases[] = {
      {R"("cut \ud83d")", "cut \xEF\xBF\xBD"},
      {R"("\ud83d")", "\xEF\xBF\xBD"},
      {R"("\uDC00 low alone")", "\xEF\xBF\xBD low alone"},
      {R"("\ud83d\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\ud83d\ude00 whole")", "\xF0\x9F\x98\x80 whole"},
      // An escaped backslash before "u" is no escape of a code unit.
      {R"("\\ud83d")", "\\ud83d"},
      {R"("\"\ud83d")", "\"\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_json_input(c.text);
    ASSERT_TRUE(v) << v.error().detail;
    EXPECT_EQ(*v, Json(c.value));
  }
  // In a member name as in a value.
  auto obj = parse_json_input(R"({"t\ud83d":"\ud83d"})");
  ASSERT_TRUE(obj) << obj.error().detail;
  EXPECT_EQ(*obj, Json({{"t\xEF\xBF\xBD", "\xEF\xBF\xBD"}}));
  // A complete pair needs no mending, and the result is then empty instead of a copy of the text.
  EXPECT_FALSE(mend_lone_surrogates(R"({"plain":"text \ud83d\ude00","n":[1,2]})"));
}

TEST(JsonInput, MalformedTextsAreNotJson) {
  for (const char* text : {"", "{", "[1,]", R"("\ud83")", R"("\uzzzz")", "{\"a\":1} trailing", "\"bad \xff byte\""}) {
    SCOPED_TRACE(text);
    auto v = parse_json_input(text);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind, JsonInputError::Kind::NotJson);
  }
}

}  // namespace
}  // namespace corvane::core
