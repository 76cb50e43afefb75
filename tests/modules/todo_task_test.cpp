// The task record's readers and writers, the date reader, the weekday and the
// shared recurrence table.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "../support/hostile_text.h"
#include "modules/todo/task.h"

namespace {

using corvane::modules::todo::Json;
using corvane::modules::todo::parse_date;
using corvane::modules::todo::Recurrence;
using corvane::modules::todo::RecurrencePattern;
using corvane::modules::todo::Task;
using corvane::modules::todo::weekday;

// The five required members, to which each case adds its own.
std::string with_required(const std::string& extra) {
  // The raw string stops after the date value and leaves the object open, so an extra member can
  // be joined with a comma before the closing brace. With no extra the result is 80 characters
  // long, and a member added to it starts at column 81. The columns expected in the text cases
  // below count on these lengths, so changing a value here shifts them.
  std::string text = R"({"id":"1","title":"t","completed":false,"priority":"medium","date":"2024-01-01")";
  if (!extra.empty()) text += "," + extra;
  return text + "}";
}

// Chooses the reader for a case: value parses the input to a Json first and reads that, text hands
// the raw characters to the string reader. Only the text reader can report a line and column,
// since a parsed value no longer knows where its members stood.
enum class Form { value, text };

// One row of the table. The input must be well-formed JSON when the form is value, because
// Json::parse runs outside the reader under test and throws on bad text instead of returning a
// message.
struct ReaderCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  Form form;
  std::string input;
  std::string expected;  // the failure message; empty when the read succeeds
};

class TaskReaders : public testing::TestWithParam<ReaderCase> {};

// Runs once for each row. A row that expects success checks only that the read succeeds, not what
// the fields hold; a row that expects failure compares the whole message, position included.
TEST_P(TaskReaders, GiveTheExpectedMessage) {
  const ReaderCase& c = GetParam();
  std::expected<Task, std::string> read =
      c.form == Form::value ? Task::from_json(Json::parse(c.input)) : Task::from_json_string(c.input);
  if (c.expected.empty()) {
    EXPECT_TRUE(read.has_value()) << read.error();
  } else {
    // Has to be an ASSERT: calling error() on a result that holds a task is undefined, so the test
    // must stop here if the read succeeded. The task is written out only when the check fails, to
    // show what was accepted.
    ASSERT_FALSE(read.has_value()) << read->to_json_string();
    EXPECT_EQ(read.error(), c.expected);
  }
}

// The fixed tail of the unknown variant message. It is a plain pointer, so the case that uses it
// makes its first piece a std::string for the + to join them.
const char* const kVariants = "expected one of `daily`, `weekly`, `monthly`, `yearly`";

// Value rows come first, then text rows, whose columns count from 1 and mostly name the last
// character consumed. In text_repeated_key the second "id" fills columns 11 to 14, giving 14. In
// text_title_before_alarm the 5 is at column 19, and with the two members swapped the "x" ends at
// column 21, so the first bad member in text order decides the message. The surplus nineteenth
// null ends at column 92. Array rows show that elements after the fifth may be left out, up to 18
// in total.
INSTANTIATE_TEST_SUITE_P(
    Table, TaskReaders,
    testing::Values(
        ReaderCase{"only_required", Form::value, with_required(""), ""},
        ReaderCase{"missing_priority", Form::value, R"({"id":"1","title":"t","completed":false,"date":"d"})",
                   "missing field `priority`"},
        ReaderCase{"missing_title_and_date_names_title", Form::value, R"({"id":"1","completed":false,"priority":"p"})",
                   "missing field `title`"},
        ReaderCase{"completed_as_text", Form::value,
                   R"({"id":"1","title":"t","completed":"true","priority":"p","date":"d"})",
                   "invalid type: string \"true\", expected a boolean"},
        ReaderCase{"completed_as_number", Form::value,
                   R"({"id":"1","title":"t","completed":1,"priority":"p","date":"d"})",
                   "invalid type: integer `1`, expected a boolean"},
        ReaderCase{"completed_as_float", Form::value,
                   R"({"id":"1","title":"t","completed":1.5,"priority":"p","date":"d"})",
                   "invalid type: floating point `1.5`, expected a boolean"},
        ReaderCase{"id_null", Form::value, R"({"id":null,"title":"t","completed":true,"priority":"p","date":"d"})",
                   "invalid type: null, expected a string"},
        ReaderCase{"description_null", Form::value, with_required(R"("description":null)"), ""},
        ReaderCase{"completed_dates_number", Form::value, with_required(R"("completedDates":["2024-01-01",7])"),
                   "invalid type: integer `7`, expected a string"},
        ReaderCase{"completed_dates_map", Form::value, with_required(R"("completedDates":{})"),
                   "invalid type: map, expected a sequence"},
        ReaderCase{"other_capitals_skipped", Form::value, with_required(R"("StartTime":5,"extra":[{"x":1}])"), ""},
        ReaderCase{"alarm_text", Form::value, with_required(R"("alarm":"x")"),
                   "invalid type: string \"x\", expected a boolean"},
        ReaderCase{"not_a_record", Form::value, "true", "invalid type: boolean `true`, expected struct Task"},
        ReaderCase{"a_string", Form::value, R"("x")", "invalid type: string \"x\", expected struct Task"},
        // Array form.
        ReaderCase{"array_five", Form::value, R"(["1","t",false,"p","d"])", ""},
        ReaderCase{"array_four", Form::value, R"(["1","t",false,"p"])",
                   "invalid length 4, expected struct Task with 18 elements"},
        ReaderCase{"array_nulls_after_fifth", Form::value, R"(["1","t",false,"p","d",null,null,null])", ""},
        ReaderCase{"array_nineteen", Form::value,
                   R"(["1","t",false,"p","d",null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
                   "invalid length 19, expected fewer elements in array"},
        ReaderCase{"array_wrong_kind_first", Form::value, R"(["1",2])", "invalid type: integer `2`, expected a string"},
        // Recurrence inside a task.
        ReaderCase{"recurrence_only_until", Form::value, with_required(R"("recurrence":{"until":"2024-02-01"})"),
                   "missing field `pattern`"},
        ReaderCase{"pattern_capitalised", Form::value, with_required(R"("recurrence":{"pattern":"Weekly"})"),
                   std::string("unknown variant `Weekly`, ") + kVariants},
        ReaderCase{"pattern_object_null", Form::value, with_required(R"("recurrence":{"pattern":{"monthly":null}})"),
                   ""},
        ReaderCase{"pattern_object_one", Form::value, with_required(R"("recurrence":{"pattern":{"monthly":1}})"),
                   "invalid type: integer `1`, expected unit"},
        ReaderCase{"pattern_object_two_keys", Form::value,
                   with_required(R"("recurrence":{"pattern":{"monthly":null,"daily":null}})"),
                   "invalid value: map, expected map with a single key"},
        ReaderCase{"pattern_number", Form::value, with_required(R"("recurrence":{"pattern":3})"),
                   "invalid type: integer `3`, expected string or map"},
        ReaderCase{"recurrence_array_pattern_only", Form::value, with_required(R"("recurrence":["weekly"])"), ""},
        ReaderCase{"recurrence_array_empty", Form::value, with_required(R"("recurrence":[])"),
                   "invalid length 0, expected struct Recurrence with 2 elements"},
        ReaderCase{"recurrence_array_three", Form::value, with_required(R"("recurrence":["daily",null,1])"),
                   "invalid length 3, expected fewer elements in array"},
        ReaderCase{"recurrence_number", Form::value, with_required(R"("recurrence":5)"),
                   "invalid type: integer `5`, expected struct Recurrence"},
        // Text form: members in text order, duplicates, positions.
        ReaderCase{"text_surrounded_by_white_space", Form::text, "\n  " + with_required("") + " \r\n\t", ""},
        ReaderCase{"text_followed_by_other_character", Form::text, with_required("") + " x",
                   "trailing characters at line 1 column 82"},
        ReaderCase{"text_repeated_key", Form::text, R"({"id":"1","id":"2"})",
                   "duplicate field `id` at line 1 column 14"},
        ReaderCase{"text_title_before_alarm", Form::text,
                   R"({"id":"1","title":5,"alarm":"x","completed":true,"priority":"p","date":"d"})",
                   "invalid type: integer `5`, expected a string at line 1 column 19"},
        ReaderCase{"text_alarm_before_title", Form::text,
                   R"({"id":"1","alarm":"x","title":5,"completed":true,"priority":"p","date":"d"})",
                   "invalid type: string \"x\", expected a boolean at line 1 column 21"},
        ReaderCase{"text_second_line", Form::text, "{\"id\":\"1\",\n\"title\":true}",
                   "invalid type: boolean `true`, expected a string at line 2 column 12"},
        ReaderCase{"text_missing_field_after_close", Form::text, R"({"id":"1"})",
                   "missing field `title` at line 1 column 10"},
        ReaderCase{"text_nineteen_elements", Form::text,
                   R"(["1","t",false,"p","d",null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
                   "trailing characters at line 1 column 92"},
        ReaderCase{"text_pattern_object_empty", Form::text, with_required(R"("recurrence":{"pattern":{}})"),
                   "expected value at line 1 column 106"},
        ReaderCase{"text_pattern_object_two_members", Form::text,
                   with_required(R"("recurrence":{"pattern":{"daily":null,"weekly":null}})"),
                   "expected value at line 1 column 126"},
        ReaderCase{"text_unknown_skipped_deeply", Form::text, with_required(R"("x":[[[{"id":[1]}]]],"id2":{})"), ""},
        ReaderCase{"text_duplicate_unknown_key_is_fine", Form::text, with_required(R"("x":1,"x":2)"), ""}),
    [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

// A plain TEST that does not use the fixture above. It is registered under TaskReaders, while the
// table runs as Table/TaskReaders, so a test filter has to name both to run all of the reader
// tests.
TEST(TaskReaders, RecurrenceTextReader) {
  // White space on both sides and until ahead of pattern: neither the padding nor the member order
  // may matter.
  auto ok = Recurrence::from_json_string(R"( {"until":"2024-05-01","pattern":"monthly"} )");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->pattern, RecurrencePattern::monthly);
  EXPECT_EQ(ok->until, "2024-05-01");
  // A recurrence has two elements, so the third is surplus. The reported column is that of its
  // last character: the second null ends at column 13, a comma follows, and the third null fills
  // 15 to 18.
  EXPECT_EQ(Recurrence::from_json_string(R"(["daily",null,null])").error(), "trailing characters at line 1 column 18");
  EXPECT_EQ(Recurrence::from_json_string("null").error(),
            "invalid type: null, expected struct Recurrence at line 1 column 4");
  EXPECT_EQ(Recurrence::from_json_string("{}").error(), "missing field `pattern` at line 1 column 2");
}

TEST(TaskReaders, ListReader) {
  EXPECT_EQ(Task::list_from_json(Json::parse("[]"))->size(), 0u);
  EXPECT_EQ(Task::list_from_json(Json::object()).error(), "invalid type: map, expected a sequence");
  // The element without an id is the last one, at index 2; the one before it is a task in array
  // form. One bad element fails the whole list, and the message carries no index.
  auto second_lacks_id = Json::parse(
      R"([{"id":"1","title":"t","completed":false,"priority":"p","date":"d"},["2","t",false,"p","d"],{"title":"t"}])");
  EXPECT_EQ(Task::list_from_json(second_lacks_id).error(), "missing field `id`");
  // Removes the element without an id, leaving one object and one array, which a single list may
  // mix.
  second_lacks_id.erase(2);
  auto mixed = Task::list_from_json(second_lacks_id);
  ASSERT_TRUE(mixed) << mixed.error();
  EXPECT_EQ(mixed->at(1).id, "2");
}

// Compares exact text, so the order in which members are written is part of what is checked, along
// with leaving out absent optionals.
TEST(TaskWriters, KeysInFieldOrderAndOnlyPresentOptionals) {
  auto only_required = Task::from_json(Json::parse(with_required("")));
  ASSERT_TRUE(only_required);
  EXPECT_EQ(only_required->to_json_string(),
            R"({"id":"1","title":"t","completed":false,"priority":"medium","date":"2024-01-01"})");
  EXPECT_EQ(only_required->to_json().size(), 5u);

  Task full = *only_required;
  // An empty list that is present differs from an absent one: it must be written as [] and come
  // back as present. The same holds for alarm below, where false is a value and not an absence.
  full.completed_dates = std::vector<std::string>{};
  full.description = "d";
  full.type = "schedule";
  full.recurrence = Recurrence{RecurrencePattern::weekly, "2024-03-01"};
  full.alarm = false;
  EXPECT_EQ(
      full.to_json_string(),
      R"({"id":"1","title":"t","completed":false,"priority":"medium","date":"2024-01-01","completedDates":[],)"
      R"("description":"d","type":"schedule","recurrence":{"pattern":"weekly","until":"2024-03-01"},"alarm":false})");
  // What is written reads back the same, through both readers.
  EXPECT_EQ(Task::from_json_string(full.to_json_string()).value(), full);
  // Compares with the task's own equality, so a field left out of that operator would not be
  // checked by either round trip.
  EXPECT_EQ(Task::from_json(full.to_json()).value(), full);
  // Both writers give the same members, whichever optionals are present.
  Task every = full;
  // Together with the description, type and alarm copied from full, these lines fill all 13
  // optional members, which with the 5 required ones make the 18 elements named in the array
  // messages.
  every.completed_dates = std::vector<std::string>{"2024-01-08"};
  every.color = "c";
  every.i18n_key = "k";
  every.start_time = "09:00";
  every.end_time = "10:00";
  every.text_color = "tc";
  every.bg_color = "bg";
  every.border_color = "bc";
  every.template_id = "tpl";
  every.recurrence = Recurrence{RecurrencePattern::daily, std::nullopt};
  // The written text is parsed and dumped again so that both sides pass through the same Json
  // type. This compares members and values only; the order in the written text is covered by the
  // literal comparison above.
  for (const Task& t : {*only_required, full, every}) {
    EXPECT_EQ(t.to_json().dump(), Json::parse(t.to_json_string()).dump());
  }
  // The extra parentheses are needed because the preprocessor would otherwise split the macro
  // argument at the comma inside the braces.
  EXPECT_EQ((Recurrence{RecurrencePattern::daily, std::nullopt}.to_json_string()), R"({"pattern":"daily"})");
}

// The reply text written straight from a task is the compact text of its
// value, each text of the task hostile in turn (a task held in memory may
// hold bytes that are not UTF-8, which a stored row never gives).
TEST(TaskWriters, TheWrittenTextIsTheTextOfTheValue) {
  // Each pass puts one text into the string fields of three tasks, and the trace names that text
  // if a check fails.
  for (const auto& [name, text] : corvane::testsupport::hostile_texts()) {
    SCOPED_TRACE(name);
    Task bare;
    bare.id = text;
    bare.title = text;
    bare.priority = text;
    bare.date = text;
    Task every = bare;
    every.completed = true;
    // The empty string between two hostile ones checks that separators and quotes stay right when
    // an element has no characters.
    every.completed_dates = std::vector<std::string>{text, "", text};
    every.description = every.color = every.i18n_key = every.type = every.start_time = every.end_time = text;
    every.text_color = every.bg_color = every.border_color = every.template_id = text;
    every.recurrence = Recurrence{RecurrencePattern::yearly, text};
    every.alarm = false;
    // Covers shapes the full task lacks: a present but empty list, a recurrence without until, and
    // alarm set to true.
    Task empty_lists = bare;
    empty_lists.completed_dates = std::vector<std::string>{};
    empty_lists.recurrence = Recurrence{RecurrencePattern::daily, std::nullopt};
    empty_lists.alarm = true;
    for (const Task& t : {bare, every, empty_lists}) {
      std::string out;
      t.append_json_text(out);
      // Compact output with non-ASCII characters left unescaped, and invalid UTF-8 bytes replaced
      // by U+FFFD. The default error handler would throw on such bytes. The comparison is byte for
      // byte, so the direct writer must match the escaping, the replacements and the member order.
      EXPECT_EQ(out, t.to_json().dump(-1, ' ', false, Json::error_handler_t::replace));
    }
  }
}

TEST(TaskWriters, TextThatIsNotUtf8IsRefusedByTheStrictWriter) {
  Task t;
  t.id = "1";
  // The byte 0xFF never occurs in valid UTF-8. The space after it also ends the hex escape, which
  // would otherwise take in the b of the next word.
  t.title = std::string("bad \xff byte");
  EXPECT_FALSE(t.try_to_json_string().has_value());
  // The lenient writer must still give text that can be read back. The title is not compared.
  EXPECT_TRUE(Task::from_json_string(t.to_json_string()).has_value());
}

TEST(DateReader, LenientForms) {
  struct Case {
    const char* text;
    bool reads;
    int year;
    unsigned month, day;
  };
  // A date is split at dashes, and anything after a third dash is ignored, which is why
  // "2024-01-05-later" reads but "2024-01-05T10:00" does not. Each part may have one leading plus.
  // Months run from 1 to 12 and days from 1 to 31 whatever the month, so 31 February reads. The
  // year must fit an int: 2147483647 reads and one more is refused. The zeros in refused rows are
  // fillers and are not compared.
  const Case cases[] = {
      {"2024-01-05", true, 2024, 1, 5},
      {"2024-1-5", true, 2024, 1, 5},
      {"+2024-+01-+05", true, 2024, 1, 5},
      {"2024-01-05-later", true, 2024, 1, 5},
      {"2024-02-31", true, 2024, 2, 31},
      {"0005-01-01", true, 5, 1, 1},
      {"2024-01-05T10:00", false, 0, 0, 0},
      {" 2024-01-05", false, 0, 0, 0},
      {"2024-00-05", false, 0, 0, 0},
      {"2024-13-05", false, 0, 0, 0},
      {"2024-01-00", false, 0, 0, 0},
      {"2024-01-32", false, 0, 0, 0},
      {"2024/01/05", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"2024-01", false, 0, 0, 0},
      {"2147483648-01-01", false, 0, 0, 0},
      {"2147483647-01-01", true, 2147483647, 1, 1},
      {"2024--05", false, 0, 0, 0},
      {"++2024-01-05", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto d = parse_date(c.text);
    EXPECT_EQ(d.has_value(), c.reads) << c.text;
    // Both conditions are needed: d must hold a date before it is dereferenced, and a date read
    // from a row that should be refused has already failed above.
    if (d && c.reads) {
      EXPECT_EQ(d->year, c.year) << c.text;
      EXPECT_EQ(d->month, c.month) << c.text;
      EXPECT_EQ(d->day, c.day) << c.text;
    }
  }
}

// Days run from 0 for Sunday to 6 for Saturday. The dates cover a year's end, 29 February in a
// century year that is a leap year, 1 March in one that is not, and a one-digit year. 31 February
// 2023 is three days past the 28th, so it must match 3 March, a Friday; this matters because the
// date reader lets such days through.
TEST(Weekday, ZellerWithSundayZero) {
  EXPECT_EQ(weekday(2024, 1, 1), 1);
  EXPECT_EQ(weekday(2023, 12, 31), 0);
  EXPECT_EQ(weekday(2000, 2, 29), 2);
  EXPECT_EQ(weekday(1900, 3, 1), 4);
  EXPECT_EQ(weekday(2023, 2, 31), weekday(2023, 3, 3));  // counts on past the month's end
  EXPECT_EQ(weekday(5, 1, 1), 6);
}

// Both rules read this one table; the page's tests read it too, so a change
// in either rule shows up against the same cases.
TEST(SharedRecurrenceTable, NativeColumnHolds) {
  std::ifstream in(std::string(CORVANE_FIXTURES_DIR) + "/recurrence.json");
  // Stops here with a clear message, since parsing an unopened stream would throw a parse error
  // that hides the real cause.
  ASSERT_TRUE(in) << "fixture missing";
  const Json doc = Json::parse(in);
  ASSERT_TRUE(doc.contains("about"));
  // Without this an empty list would let the loop run zero times and the test pass having checked
  // nothing.
  ASSERT_FALSE(doc.at("cases").empty());
  for (const auto& c : doc.at("cases")) {
    auto task = Task::from_json(c.at("task"));
    // A task that cannot be read ends the whole test, as there is nothing to ask for a date; a
    // wrong answer below only records a failure and lets the remaining cases run.
    ASSERT_TRUE(task) << c.at("why") << ": " << task.error();
    EXPECT_EQ(task->occurs_on(c.at("date").get<std::string>()), c.at("native").get<bool>())
        << c.at("why") << " (" << c.at("date") << ")";
  }
}

}  // namespace
