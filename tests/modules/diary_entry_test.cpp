// The diary entry record: its two JSON forms, the list reader and the row mapping.
#include <gtest/gtest.h>

#include "modules/diary/entry.h"

namespace {

using corvane::modules::diary::DiaryEntry;
using Json = nlohmann::json;

// Gives JSON values to the entry readers and checks what comes back. A single value yields an
// entry or an error text, a list reads its elements the same way, and a database row always yields
// an entry. The same odd value is therefore treated in two ways: a number in an optional text
// field is refused in JSON but dropped from a row.
TEST(DiaryEntryReader, ReadsBothFormsAndRefusesTheRest) {
  struct Case {
    const char* what;
    Json value;
    bool reads;
  };
  // The array form goes by position: id, date, content, mood, i18nKey, font. Three or six elements
  // read, two or seven do not, and null in an optional place counts as absent.
  const Case cases[] = {
      {"object with the three required fields", {{"id", "a"}, {"date", "2024-01-01"}, {"content", ""}}, true},
      {"object with nulls and unknown keys",
       {{"id", "a"}, {"date", "d"}, {"content", "c"}, {"mood", nullptr}, {"font", nullptr}, {"extra", 5}},
       true},
      {"array of three", Json::array({"a", "d", "c"}), true},
      {"array of six with nulls", Json::array({"a", "d", "c", nullptr, "tutorial", nullptr}), true},
      {"object without content", {{"id", "a"}, {"date", "d"}}, false},
      {"object with a numeric date", {{"id", "a"}, {"date", 20240101}, {"content", "c"}}, false},
      {"object with a numeric mood", {{"id", "a"}, {"date", "d"}, {"content", "c"}, {"mood", 3}}, false},
      {"array of two", Json::array({"a", "d"}), false},
      {"array of seven", Json::array({"a", "d", "c", nullptr, nullptr, nullptr, "x"}), false},
      {"array with a boolean font", Json::array({"a", "d", "c", nullptr, nullptr, true}), false},
      {"text", "entry", false},
      {"number", 7, false},
      {"null", nullptr, false},
  };
  for (const auto& c : cases) {
    auto entry = DiaryEntry::from_json(c.value);
    // error() may be read only when there is no entry, hence the condition.
    EXPECT_EQ(entry.has_value(), c.reads) << c.what << (entry ? "" : ": " + entry.error());
  }
  auto three = DiaryEntry::from_json(Json::array({"a", "d", "c"}));
  ASSERT_TRUE(three);
  EXPECT_EQ(*three, (DiaryEntry{"a", "d", "c", std::nullopt, std::nullopt, std::nullopt}));
  // Absent optional fields are left out of the object, not written as null.
  EXPECT_EQ(three->to_json(), Json({{"id", "a"}, {"date", "d"}, {"content", "c"}}));
  auto six = DiaryEntry::from_json(Json::array({"a", "d", "c", "happy", "tutorial", "serif"}));
  ASSERT_TRUE(six);
  EXPECT_EQ(six->to_json(), Json({{"id", "a"},
                                  {"date", "d"},
                                  {"content", "c"},
                                  {"mood", "happy"},
                                  {"i18nKey", "tutorial"},
                                  {"font", "serif"}}));
}

TEST(DiaryEntryReader, AListFailsWholeOnItsFirstBadElement) {
  const Json good = {{"id", "a"}, {"date", "d"}, {"content", "c"}};
  auto both = DiaryEntry::list_from_json(Json::array({good, Json::array({"b", "e", "f"})}));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->size(), 2u);
  // Two good elements around the 7 do not save the list; no partial result comes back.
  EXPECT_FALSE(DiaryEntry::list_from_json(Json::array({good, 7, good})));
  EXPECT_FALSE(DiaryEntry::list_from_json(good));
}

TEST(DiaryEntryRow, OddColumnValuesFallBack) {
  const Json row = {{"id", "a"}, {"date", nullptr}, {"content", "c"}, {"mood", nullptr}, {"i18n_key", 4}};
  // A NULL date becomes the empty text, and the number 4 becomes no key, not the text "4".
  EXPECT_EQ(DiaryEntry::from_row(row), (DiaryEntry{"a", "", "c", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_FALSE(DiaryEntry::from_row(row).to_json().contains("mood"));
}

}  // namespace
