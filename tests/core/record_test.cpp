// The record readers: one shape read from a parsed value and from text, with
// the same messages, positions in text, and the nesting limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/limits.h"
#include "core/record/reader.h"

#include <string>

namespace {

namespace record = corvane::core::record;
using record::Json;

enum class Mood { calm, busy };

// The record the tests read into. The member defaults matter: pinned starts as true, unlike a
// plain bool's false, so a test can tell the record's own default from a zeroed value.
struct Entry {
  std::string id;
  std::int32_t count = 0;
  std::uint8_t level = 0;
  double weight = 0;
  bool pinned = true;
  Mood mood = Mood::calm;
  std::optional<std::vector<std::string>> tags;
  std::optional<Json> extra;
  std::string day;
};

// Built once on first use and shared by reference, so the tests all read with the same shape. The
// order of the fields is part of the behaviour: the array form fills them by position, and the
// array cases count nine of them. Only id and count must be present; the others are either
// or_default or optional.
const record::Shape<Entry>& entry_shape() {
  using record::field;
  static const auto shape = record::structure<Entry>(
      "Entry", {
                   field("id", &Entry::id, record::text()),
                   field("count", &Entry::count, record::integer<std::int32_t>()),
                   field("level", &Entry::level, record::integer<std::uint8_t>()).or_default(),
                   field("weight", &Entry::weight, record::number()).or_default(),
                   field("pinned", &Entry::pinned, record::boolean()).or_default(),
                   field("mood", &Entry::mood, record::variants<Mood>({{"calm", Mood::calm}, {"busy", Mood::busy}}))
                       .or_default(),
                   field("tags", &Entry::tags, record::optional(record::list(record::text()))),
                   field("extra", &Entry::extra, record::optional(record::any())),
                   field<Entry>("day",
                                record::checked(record::text(),
                                                [](std::string&& day) -> std::expected<std::string, std::string> {
                                                  // Only the length is checked, so "soon" with 4
                                                  // characters is refused while any 10 characters
                                                  // pass. The returned message becomes the read's
                                                  // error, unchanged for a parsed value and followed
                                                  // by the position for text.
                                                  if (day.size() != 10) return std::unexpected("a day is YYYY-MM-DD");
                                                  return std::move(day);
                                                }),
                                [](Entry& e, std::string&& day) { e.day = std::move(day); })
                       .or_default(),
               });
  return shape;
}

// Chooses which reader a case goes through: a value already parsed, whose messages carry no
// position, or raw text, whose messages end in a line and column.
enum class Form { value, text };

struct Case {
  const char* name;
  Form form;
  std::string input;
  std::string expected;  // the failure message; empty when the read succeeds
};

// Used by the TEST_P cases alone, which are registered under the Table prefix. The plain TEST
// cases below share the suite name but not this fixture.
class RecordReader : public testing::TestWithParam<Case> {};

TEST_P(RecordReader, GivesTheExpectedMessage) {
  const Case& c = GetParam();
  // The value form parses first, outside the reader, so its input must be well-formed JSON. Broken
  // text belongs in the text form or in the separate test for it.
  auto read = c.form == Form::value ? record::read(Json::parse(c.input), entry_shape())
                                    : record::read_text(c.input, entry_shape());
  if (c.expected.empty()) {
    EXPECT_TRUE(read.has_value()) << read.error();
  } else {
    ASSERT_FALSE(read.has_value()) << c.input;
    EXPECT_EQ(read.error(), c.expected);
  }
}

// Text positions are 1-based and point at the last character read for the failing part. In
// text_duplicate the second "id" key ends at column 24, and in text_number_position 12.5 spans
// columns 19 to 22, so 22 is reported. The nested list in not_a_record is refused as the id, since
// the outer list counts as the array form. Each name becomes part of the test's name, so it must
// be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordReader,
    testing::Values(
        Case{"required_only", Form::value, R"({"id":"a","count":1})", ""},
        Case{"missing_required", Form::value, R"({"id":"a"})", "missing field `count`"},
        Case{"float_for_integer", Form::value, R"({"id":"a","count":1.5})",
             "invalid type: floating point `1.5`, expected i32"},
        Case{"integer_beyond_i32", Form::value, R"({"id":"a","count":3000000000})",
             "invalid value: integer `3000000000`, expected i32"},
        Case{"negative_for_unsigned", Form::value, R"({"id":"a","count":1,"level":-1})",
             "invalid value: integer `-1`, expected u8"},
        Case{"beyond_u8", Form::value, R"({"id":"a","count":1,"level":256})",
             "invalid value: integer `256`, expected u8"},
        Case{"text_for_number", Form::value, R"({"id":"a","count":1,"weight":"x"})",
             "invalid type: string \"x\", expected f64"},
        Case{"integer_is_a_number", Form::value, R"({"id":"a","count":1,"weight":3})", ""},
        Case{"two_variants", Form::value, R"({"id":"a","count":1,"mood":"sleepy"})",
             "unknown variant `sleepy`, expected `calm` or `busy`"},
        Case{"variant_map_form", Form::value, R"({"id":"a","count":1,"mood":{"busy":null}})", ""},
        Case{"list_element", Form::value, R"({"id":"a","count":1,"tags":["x",false]})",
             "invalid type: boolean `false`, expected a string"},
        Case{"any_value_kept", Form::value, R"({"id":"a","count":1,"extra":{"a":[1,{"b":null}]}})", ""},
        Case{"check_refuses", Form::value, R"({"id":"a","count":1,"day":"soon"})", "a day is YYYY-MM-DD"},
        Case{"array_form", Form::value, R"(["a",1,2,0.5,false,"busy",null])", ""},
        Case{"array_too_short", Form::value, R"(["a"])", "invalid length 1, expected struct Entry with 9 elements"},
        Case{"array_too_long", Form::value, R"(["a",1,0,0,true,"calm",null,null,"2024-01-01",0])",
             "invalid length 10, expected fewer elements in array"},
        Case{"not_a_record", Form::value, "[[]]", "invalid type: sequence, expected a string"},
        Case{"text_members_in_text_order", Form::text, R"({"count":"x","id":5})",
             "invalid type: string \"x\", expected i32 at line 1 column 12"},
        Case{"text_duplicate", Form::text, R"({"id":"a","count":1,"id":"b"})",
             "duplicate field `id` at line 1 column 24"},
        Case{"text_check_positioned", Form::text, "{\"id\":\"a\",\n\"count\":1,\n\"day\":\"soon\"}",
             "a day is YYYY-MM-DD at line 3 column 12"},
        Case{"text_number_position", Form::text, R"({"id":"a","count":12.5})",
             "invalid type: floating point `12.5`, expected i32 at line 1 column 22"},
        Case{"text_missing_after_close", Form::text, R"({"id":"a"})", "missing field `count` at line 1 column 10"},
        Case{"text_trailing", Form::text, R"({"id":"a","count":1} {})", "trailing characters at line 1 column 22"},
        Case{"text_array_too_long", Form::text, R"(["a",1,0,0,true,"calm",null,null,"2024-01-01",0])",
             "trailing characters at line 1 column 47"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(RecordReader, TextThatIsNotJsonCarriesAPosition) {
  auto cut = record::read_text(R"({"id":"1",)", entry_shape());
  ASSERT_FALSE(cut);
  // Only the start of the position is compared for broken text, so the wording before it and the
  // exact column may vary.
  EXPECT_NE(cut.error().find(" at line 1 column "), std::string::npos) << cut.error();
  auto empty = record::read_text("", entry_shape());
  ASSERT_FALSE(empty);
  // Empty text has no first character to point at, hence column 0.
  EXPECT_NE(empty.error().find(" at line 1 column 0"), std::string::npos) << empty.error();
  auto garbage = record::read_text("{\"id\":\"a\",\n  nope}", entry_shape());
  ASSERT_FALSE(garbage);
  EXPECT_NE(garbage.error().find(" at line 2 column "), std::string::npos) << garbage.error();
}

// One text sets each field to something other than its default, with level at 255, the top of its
// range, and mood in its map form. The "unknown" member matches no field and is skipped without
// failing the read.
TEST(RecordReader, ValuesArriveInTheirFields) {
  auto e =
      record::read_text(R"({"id":"a","count":-7,"level":255,"weight":2.5,"pinned":false,"mood":{"busy":null},)"
                        R"("tags":["x","y"],"extra":{"k":[1,{"b":null}]},"day":"2024-05-01","unknown":[{"id":1}]})",
                        entry_shape());
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->count, -7);
  EXPECT_EQ(e->level, 255);
  EXPECT_EQ(e->weight, 2.5);
  EXPECT_FALSE(e->pinned);
  EXPECT_EQ(e->mood, Mood::busy);
  EXPECT_EQ(e->tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(*e->extra, Json::parse(R"({"k":[1,{"b":null}]})"));
  EXPECT_EQ(e->day, "2024-05-01");

  // Two elements are enough for the array form because id and count come first and the remaining
  // fields may be left out.
  auto defaults = record::read(Json::parse(R"(["a",1])"), entry_shape());
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_TRUE(defaults->pinned);  // or_default keeps the record's own default
  EXPECT_FALSE(defaults->tags.has_value());

  // A value built in code holds a non-negative integer as signed.
  Json built = {{"id", "a"}, {"count", 1}, {"level", std::int64_t{200}}};
  auto from_code = record::read(built, entry_shape());
  ASSERT_TRUE(from_code) << from_code.error();
  EXPECT_EQ(from_code->level, 200);
  // One past the top of the range, then one below zero: both must be refused, not wrapped to 0 or
  // 255 by a narrowing cast.
  built["level"] = std::int64_t{256};
  EXPECT_FALSE(record::read(built, entry_shape()));
  built["level"] = std::int64_t{-1};
  EXPECT_FALSE(record::read(built, entry_shape()));
}

// Nesting within the limit reads; one level more is refused, whether the deep
// part is a kept value or a skipped one, in text and in a parsed value.
TEST(RecordReader, NestingLimit) {
  const int limit = corvane::core::limits::kMaxJsonDepth;
  // The record's object is one level, so the brackets supply the rest: levels 3 with key "extra"
  // gives {"id":"a","count":1,"extra":[[]]}. The required fields are present, so depth is the only
  // thing that can make the read fail.
  auto nested = [](const char* key, int levels) {  // levels counted with the record's own object
    const int inner = levels - 1;
    return R"({"id":"a","count":1,")" + std::string(key) + "\":" + std::string(inner, '[') + std::string(inner, ']') +
           "}";
  };
  for (const char* key : {"extra", "unknown"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(record::read_text(nested(key, limit), entry_shape()));
    auto deep = record::read_text(nested(key, limit + 1), entry_shape());
    ASSERT_FALSE(deep);
    // The column is left open because it shifts with the length of the key. The 256 is written out
    // here and below, so changing kMaxJsonDepth means changing these messages too.
    EXPECT_THAT(deep.error(), testing::StartsWith("nesting deeper than 256 levels at line 1 column "));
  }
  EXPECT_TRUE(record::read(Json::parse(nested("extra", limit)), entry_shape()));
  // The same refusal as for text, but a parsed value has no position to add.
  EXPECT_EQ(record::read(Json::parse(nested("extra", limit + 1)), entry_shape()).error(),
            "nesting deeper than 256 levels");
  // Far deeper text stops at the limit instead of exhausting the stack.
  EXPECT_FALSE(record::read_text(nested("extra", 100000), entry_shape()));
}

// The wording depends on the number of choices: one stands alone, two are joined by "or", and
// three are listed after "one of". The choices appear in the order given.
TEST(RecordMessages, UnknownVariantNamesTheChoices) {
  const std::vector<std::string> one{"a"}, two{"a", "b"}, three{"a", "b", "c"};
  EXPECT_EQ(record::unknown_variant("x", one), "unknown variant `x`, expected `a`");
  EXPECT_EQ(record::unknown_variant("x", two), "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(record::unknown_variant("x", three), "unknown variant `x`, expected one of `a`, `b`, `c`");
}

}  // namespace
