// The todo module through the real bus and manager, on a real database file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "../support/hostile_text.h"
#include "core/limits.h"
#include "module_harness.h"
#include "modules/calendar/module.h"
#include "modules/todo/module.h"
#include "modules/todo/patch.h"

namespace {

using corvane::core::Json;
using corvane::modules::todo::apply_patch;
using corvane::modules::todo::Task;
using corvane::modules::todo::todo_factory;
using corvane::modules::todo::TodoModule;
using corvane::testing::ModuleHarness;
using corvane::testing::sql_text_literal;

// Builds a task with its five plain fields, then copies the keys of `extra` over them, so a key
// given in both takes the value from `extra`: {"title", "again"} replaces "title a". `extra` has
// to be an object. With no extras the result also equals what the module returns for such a task,
// which is why tests compare replies with it directly.
Json task(const std::string& id, const std::string& date, Json extra = Json::object()) {
  Json t = {{"id", id}, {"title", "title " + id}, {"completed", false}, {"priority", "medium"}, {"date", date}};
  for (auto& [k, v] : extra.items()) t[k] = v;
  return t;
}

// Keeps the order of the tasks, so comparing the result also checks how a reply is sorted. An
// element without an "id" makes `at` throw and ends the test.
Json ids_of(const Json& tasks) {
  Json out = Json::array();
  for (const auto& t : tasks) out.push_back(t.at("id"));
  return out;
}

namespace todo = corvane::modules::todo;

// A todo factory that also hands over the module it makes, whose kept list
// a test looks at between requests.
corvane::core::ModuleFactory todo_factory_into(TodoModule*& made) {
  // The lambda keeps a reference to the caller's pointer, so that pointer has to outlive the
  // factory and must be declared before the harness that runs it.
  return [&made] {
    auto module = std::make_unique<TodoModule>();
    // The address is taken before ownership moves out with the return. `made` owns nothing and
    // dangles once the harness has destroyed the module.
    made = module.get();
    return module;
  };
}

// A kept list equals a fresh read of the rows, its days, recurring index and
// places included, and carries the stamp the next read finds; or, where
// `stale` allows it, carries another stamp, so that no read answers from it.
void expect_as_read(ModuleHarness& h, const todo::TaskList& kept, bool stale = false) {
  const corvane::core::ModuleQiv qiv(todo::kModuleId, h.qiv());
  todo::TaskCache fresh_cache;
  auto fresh = h.runtime().block_on(fresh_cache.tasks(qiv));
  // An ASSERT in this helper returns from the helper alone; the calling test goes on with the
  // failure recorded.
  ASSERT_TRUE(fresh);
  // A differing stamp is accepted here because the next read will drop such a list. When the
  // stamps agree, the content is compared in full even with `stale` set, since a read would then
  // answer from it.
  if (stale && kept.stamp != (*fresh)->stamp) return;
  EXPECT_EQ(kept.stamp, (*fresh)->stamp) << "the next read would not answer from the kept list";
  EXPECT_EQ(kept.all(), (*fresh)->all());
  // A fresh read leaves its places to the first write that patches it.
  todo::TaskList indexed = **fresh;
  // The equality below takes in the index of places, so the copy must be indexed just when the
  // kept list is. Without this step a patched list would differ from a plain read although both
  // hold the same tasks.
  if (kept.places_indexed) {
    // The kept list was indexed from what should be the same rows, so failing to index the fresh
    // copy already means that the two disagree.
    ASSERT_TRUE(indexed.index_places());
  }
  EXPECT_TRUE(kept == indexed) << "the days, the recurring days or the places differ";
}

// GoogleTest builds a new fixture for each test, so each one starts with its own harness and
// module and sees no tasks left by another.
class Todo : public ::testing::Test {
 protected:
  // Has to stay ahead of `h`. Members are initialized in declaration order, so the null is stored
  // first and the factory can then fill the pointer; declared after `h`, its initializer would
  // wipe an address set while the harness was being built.
  TodoModule* module = nullptr;
  ModuleHarness h{{todo_factory_into(module)}};

  // (id, sort_index) of a date, in stored order.
  Json positions(const std::string& date) {
    // Starts as an array, so a date without tasks gives [] and not null. The date is pasted into
    // the SQL as it stands and so must hold no quote.
    Json out = Json::array();
    for (const auto& row :
         h.sql("SELECT id, sort_index FROM corvane_todo__tasks WHERE date = '" + date + "' ORDER BY sort_index"))
      out.push_back({row.at("id"), row.at("sort_index")});
    return out;
  }
};

// Calls the module directly, with on_load not yet run. A known and an unknown method get the same
// text, which shows that the check for the context comes ahead of the dispatch; otherwise
// "nothing" would be answered with "method not found".
TEST(TodoBeforeLoad, EveryRequestFailsWithTheContextText) {
  corvane::core::async::Runtime rt(1);
  TodoModule module;
  for (const char* method : {"corvane.todo.list", "corvane.todo.nothing"}) {
    auto reply = rt.block_on(module.handle_request({method, "unknown", "1", Json::object()}));
    ASSERT_FALSE(reply);
    // The error carries no "remote error code" prefix because the reply did not pass through the
    // bus, unlike the ones read with `error_of` in the tests below.
    EXPECT_EQ(reply.error().to_string(), "internal error: todo ctx not initialized");
  }
  rt.stop();
}

TEST_F(Todo, DispatchesOnTheMethodEnding) {
  EXPECT_EQ(h.error_of("corvane.todo.nothing"), "remote error code -32601: method not found: corvane.todo.nothing");
  h.call("corvane.todo.create", task("a", "2025-01-01"));
  EXPECT_EQ(h.call("corvane.todo.extra.get", {{"id", "a"}}).at("id"), "a");
  EXPECT_EQ(h.call("corvane.todo.get", {{"id", "missing"}}), Json(nullptr));
}

// Pins the exact wording for each refused parameter. A value of the wrong type is reported like an
// absent one: id 17 gives "missing 'id'", and the indexes -1, 1.5 and "1" are refused as not being
// whole numbers from 0 up. An index of the right kind but beyond the date's tasks gets its own
// text with the length.
TEST_F(Todo, ParameterErrors) {
  struct Case {
    const char* method;
    Json params;
    // The text after the code; the loop puts the shared prefix with -32602 in front.
    const char* message;
  };
  const Case cases[] = {
      {"corvane.todo.get", {{"id", 17}}, "invalid params: missing 'id'"},
      {"corvane.todo.get", Json(nullptr), "invalid params: missing 'id'"},
      {"corvane.todo.list_for_date", Json::object(), "invalid params: missing 'date'"},
      {"corvane.todo.update", {{"id", "a"}}, "invalid params: missing patch"},
      {"corvane.todo.update", {{"id", "nope"}, {"patch", Json::object()}}, "invalid params: task nope not found"},
      {"corvane.todo.update", {{"id", "a"}, {"patch", Json::array()}}, "invalid params: patch must be object"},
      {"corvane.todo.delete", {{"id", "nope"}}, "invalid params: task nope not found"},
      {"corvane.todo.toggle", {{"id", "nope"}}, "invalid params: task nope not found"},
      {"corvane.todo.create", {{"id", "x"}}, "invalid params: create: missing field `title`"},
      {"corvane.todo.reorder",
       {{"date", "2025-01-01"}, {"from_index", -1}, {"to_index", 0}},
       "invalid params: missing or invalid 'from_index'"},
      {"corvane.todo.reorder",
       {{"date", "2025-01-01"}, {"from_index", 1.5}, {"to_index", 0}},
       "invalid params: missing or invalid 'from_index'"},
      {"corvane.todo.reorder",
       {{"date", "2025-01-01"}, {"from_index", "1"}, {"to_index", 0}},
       "invalid params: missing or invalid 'from_index'"},
      {"corvane.todo.reorder",
       {{"date", "2025-01-01"}, {"from_index", 0}},
       "invalid params: missing or invalid 'to_index'"},
      {"corvane.todo.reorder",
       {{"date", "2025-01-09"}, {"from_index", 0}, {"to_index", 0}},
       "invalid params: from_index 0 out of range (len 0)"},
      {"corvane.todo.import_from_localstorage", Json::object(), "invalid params: missing 'json'"},
      {"corvane.todo.import_from_localstorage", {{"json", "text"}}, "invalid params: missing 'state' key"},
      {"corvane.todo.import_from_localstorage", {{"json", Json::object()}}, "invalid params: missing 'state' key"},
  };
  // Task "a" has to exist for the cases that name it, so that the absent or ill-typed patch is the
  // one thing wrong with them.
  h.call("corvane.todo.create", task("a", "2025-01-01"));
  for (const auto& c : cases) {
    EXPECT_EQ(h.error_of(c.method, c.params), std::string("remote error code -32602: ") + c.message)
        << c.method << " " << c.params.dump();
  }
  EXPECT_EQ(h.call("corvane.todo.list").size(), 1u);  // none of them wrote anything
}

// A task with its optional fields filled must come back equal. The raw columns are looked at as
// well, because a module that writes and reads with the same mistake would still pass the
// comparison of replies.
TEST_F(Todo, RoundTripKeepsEveryFieldAndTellsNoListFromAnEmptyOne) {
  Json full = task("full", "2025-03-01",
                   {{"completedDates", {"2025-03-08", "2025-03-15"}},
                    {"description", "d"},
                    {"color", "#FF3B30"},
                    {"i18nKey", "seed.tasks.one"},
                    {"type", "schedule"},
                    {"startTime", "09:00"},
                    {"endTime", "10:30"},
                    {"recurrence", {{"pattern", "weekly"}, {"until", "2025-06-01"}}},
                    {"textColor", "#111"},
                    {"bgColor", "#222"},
                    {"borderColor", "#333"},
                    {"templateId", "tpl"},
                    {"alarm", false}});
  EXPECT_EQ(h.call("corvane.todo.create", full), Json({{"id", "full"}}));
  EXPECT_EQ(h.call("corvane.todo.get", {{"id", "full"}}), full);
  auto row = h.sql("SELECT completed_dates_json, recurrence_json, alarm FROM corvane_todo__tasks WHERE id='full'");
  EXPECT_EQ(row.at(0).at("completed_dates_json"), R"(["2025-03-08","2025-03-15"])");
  EXPECT_EQ(row.at(0).at("recurrence_json"), R"({"pattern":"weekly","until":"2025-06-01"})");
  // False is stored as 0 and not as NULL, since NULL in this column reads back as no alarm field.
  EXPECT_EQ(row.at(0).at("alarm"), 0);

  // An empty list is stored as NULL and reads back as no list...
  h.call("corvane.todo.create", task("empty", "2025-03-01", {{"completedDates", Json::array()}}));
  EXPECT_EQ(
      h.sql("SELECT completed_dates_json FROM corvane_todo__tasks WHERE id='empty'").at(0).at("completed_dates_json"),
      Json(nullptr));
  // The lack of the key is checked and not an empty value: a caller can tell "no list" from "an
  // empty list", and creating with [] ends up as the former.
  EXPECT_FALSE(h.call("corvane.todo.get", {{"id", "empty"}}).contains("completedDates"));
  // ...while a stored "[]" reads back as an empty list.
  h.exec("UPDATE corvane_todo__tasks SET completed_dates_json = '[]' WHERE id = 'empty'");
  EXPECT_EQ(h.call("corvane.todo.get", {{"id", "empty"}}).at("completedDates"), Json::array());
}

// Puts values into the columns that the module would not write itself and checks what `get` makes
// of them. SQLite lets a text or a fraction stand in an INTEGER column, so 'yes' and 2.5 really
// reach the reader. For `completed`, an integer other than 0 is true and text is false; an alarm
// that is no integer disappears.
TEST_F(Todo, OddStoredValuesFallBackWithoutError) {
  struct Case {
    const char* set;
    const char* key;
    Json expected;  // null: the key is absent
  };
  // A list with one bad element is dropped whole: ["2025-01-01",1] gives no completedDates, not a
  // list of one. A recurrence needs a readable pattern, so '{}' and a repeated "pattern" key both
  // leave the field out. The one-digit hour is padded because "9:05" sorts after "10:05" as text,
  // while "09:05" sorts before it.
  const Case cases[] = {
      {"completed = 5", "completed", true},
      {"completed = -1", "completed", true},
      {"completed = 0", "completed", false},
      {"completed = 'yes'", "completed", false},
      {"alarm = 0", "alarm", false},
      {"alarm = NULL", "alarm", Json(nullptr)},
      {"alarm = 2.5", "alarm", Json(nullptr)},
      {"recurrence_json = 'null'", "recurrence", Json(nullptr)},
      {"recurrence_json = '{}'", "recurrence", Json(nullptr)},
      {"recurrence_json = 'not json'", "recurrence", Json(nullptr)},
      {"recurrence_json = '{\"pattern\":\"daily\",\"pattern\":\"weekly\"}'", "recurrence", Json(nullptr)},
      {"completed_dates_json = '[\"2025-01-01\",1]'", "completedDates", Json(nullptr)},
      {"completed_dates_json = 'nope'", "completedDates", Json(nullptr)},
      // Older data wrote one-digit hours; the views compare times as text.
      {"start_time = '9:05'", "startTime", "09:05"},
      {"end_time = '10:05'", "endTime", "10:05"},
  };
  h.call("corvane.todo.create", task("odd", "2025-01-01"));
  for (const auto& c : cases) {
    // The cases share one row and are not undone, so odd values pile up in it. That works because
    // each case checks the one key it has just set, and a case that sets the same column again
    // overwrites it.
    h.exec(std::string("UPDATE corvane_todo__tasks SET ") + c.set + " WHERE id = 'odd'");
    Json got = h.call("corvane.todo.get", {{"id", "odd"}});
    // For a present key, `value` with a null default turns a missing key into a readable mismatch
    // instead of an exception.
    if (c.expected.is_null())
      EXPECT_FALSE(got.contains(c.key)) << c.set << ": " << got.dump();
    else
      EXPECT_EQ(got.value(c.key, Json()), c.expected) << c.set;
  }
}

// The list's reply is written as text straight from the kept tasks: it must
// be byte for byte the compact text of the value the tasks' rows read into,
// whatever the rows hold (every kind of hostile text in every text column,
// every optional column NULL, blobs, odd flags), read fresh, kept, and
// patched after a write.
TEST_F(Todo, TheListsTextIsTheTextOfTheValueItsRowsReadInto) {
  // Compact text with non-ASCII characters left as they are. The `replace` handler puts U+FFFD for
  // ill-formed UTF-8; the library's default would throw on the first such text.
  const auto library_text = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
  int n = 0;
  for (const auto& [name, text] : corvane::testsupport::hostile_texts()) {
    // `i` is the count before the increment and `n` the one after. The first text gives i = "0"
    // and n = 1, so its full row is completed (1 % 2), has the type 'schedule' and an alarm of 1
    // (1 % 3).
    const std::string i = std::to_string(n++);
    const std::string t = sql_text_literal(text);
    // The two JSON columns are built by the library, so they hold valid JSON with the hostile text
    // inside. Pasting the text in raw would mostly give an unreadable column that falls back to no
    // value and tests nothing.
    const std::string until = sql_text_literal(library_text({{"pattern", "monthly"}, {"until", text}}));
    const std::string dates = sql_text_literal(library_text({text, "2025-01-01"}));
    // Goes straight into the table, past the checks that `create` makes on its fields. The "#" and
    // number at the end of the id keep the primary key unique whatever the text is.
    h.exec(
        "INSERT INTO corvane_todo__tasks (id, title, completed, priority, date, description, color, i18n_key, "
        "task_type, start_time, end_time, recurrence_json, text_color, bg_color, border_color, template_id, alarm, "
        "completed_dates_json, sort_index) VALUES (" +
        sql_text_literal(text + "#" + i) + ", " + t + ", " + std::to_string(n % 2) + ", " + t + ", " + t + ", " + t +
        ", " + t + ", " + t + ", " + (n % 2 ? "'schedule'" : t) + ", " + t + ", " + t + ", " + until + ", " + t + ", " +
        t + ", " + t + ", " + t + ", " + std::to_string(n % 3) + ", " + dates + ", " + i + ")");
    // The same text with every optional column NULL.
    h.exec("INSERT INTO corvane_todo__tasks (id, title, completed, priority, date, sort_index) VALUES (" +
           sql_text_literal("bare#" + i) + ", " + t + ", 0, " + t + ", '2025-02-0" + std::to_string(n % 9 + 1) + "', " +
           i + ")");
  }
  // Values of a storage class that the column does not expect: blobs as title and priority, text
  // as the completed flag, a fraction as the alarm. The one-digit hour is there for the padding on
  // read.
  h.exec(
      "INSERT INTO corvane_todo__tasks (id, title, completed, priority, date, alarm, start_time, sort_index) "
      "VALUES ('blob', x'00ff22', 'yes', x'', '2025-03-01', 2.5, '9:05', 7)");

  // Reads the rows again at each call, so the third round compares with the row as the toggle left
  // it. The rows go through the module's own `from_row`; what is tested here is the writing of the
  // text, not the reading of columns.
  const auto expected = [&] {
    std::vector<Task> tasks;
    for (const auto& row : h.sql("SELECT * FROM corvane_todo__tasks ORDER BY date ASC, sort_index ASC"))
      tasks.push_back(Task::from_row(row));
    return library_text(corvane::modules::todo::tasks_to_json(tasks));
  };
  // The first call has to read the rows, the second can answer from what the first one kept, and
  // the third follows a write. The same comparison runs after each.
  for (const char* read : {"fresh", "kept", "after a write"}) {
    SCOPED_TRACE(read);
    // Wrapped in a string_view because `==` between two `const char*` would compare addresses.
    if (std::string_view(read) == "after a write") h.call("corvane.todo.toggle", {{"id", "blob"}});
    bool as_text = false;
    EXPECT_EQ(h.page_text("corvane.todo.list", Json::object(), &as_text), expected());
    EXPECT_TRUE(as_text) << "the page gets the text as the module wrote it";
  }
  // A requester inside the process gets the same list as a value.
  EXPECT_EQ(library_text(h.call("corvane.todo.list")), expected());
}

// The undo store holds 20 entries, so the 21st deletion pushes out the oldest, t1. Undo then walks
// back from the newest: t21 first, t2 last, and the 21st undo finds nothing and gives null.
TEST_F(Todo, TwentyOneDeletionsThenTwentyOneUndos) {
  for (int i = 1; i <= 21; ++i)
    h.call("corvane.todo.create", task("t" + std::to_string(i), "2025-02-0" + std::to_string(i % 3 + 1)));
  // Reading the events also takes them away. Without this call the 21 creations would be counted
  // among the deletions below.
  h.events();
  for (int i = 1; i <= 21; ++i) {
    EXPECT_EQ(h.call("corvane.todo.delete", {{"id", "t" + std::to_string(i)}}), Json({{"deleted", true}}));
    // Undo takes the latest deletion, and deletion times are stored in milliseconds. Two deletions
    // within the same one would leave their order open.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));  // distinct deletion instants
  }
  EXPECT_EQ(h.call("corvane.todo.list"), Json::array());
  // Twenty, not twenty-one: the limit is kept by the deletion itself and not left for the undo to
  // apply.
  EXPECT_EQ(h.sql("SELECT COUNT(*) AS n FROM corvane_todo__deleted_tasks").at(0).at("n"), 20);
  auto deleted = h.events();
  ASSERT_EQ(deleted.size(), 21u);
  EXPECT_EQ(deleted.back(), std::make_pair(std::string("corvane.todo.deleted"), Json({{"id", "t21"}})));

  // Stops at 2 because t1 has no entry left. The comparison with a newly built task shows that the
  // undo entry carried the whole task, its date included.
  for (int i = 21; i >= 2; --i) {
    Json restored = h.call("corvane.todo.undo_delete");
    EXPECT_EQ(restored, task("t" + std::to_string(i), "2025-02-0" + std::to_string(i % 3 + 1)));
  }
  EXPECT_EQ(h.call("corvane.todo.undo_delete"), Json(nullptr));
  auto created = h.events();
  // The creation announced by an undo carries "restored": true, which lets a listener tell it from
  // a new task.
  ASSERT_EQ(created.size(), 20u);  // the empty 21st undo announces nothing
  EXPECT_EQ(created.front(),
            std::make_pair(std::string("corvane.todo.created"), Json({{"id", "t21"}, {"restored", true}})));
  EXPECT_EQ(h.call("corvane.todo.list").size(), 20u);
}

// Follows the positions of one date through each way of changing them. Create appends after the
// highest index and leaves gaps, while undo and reorder number the day anew from 0.
TEST_F(Todo, SortIndexesAfterCreateUndoAndReorder) {
  const std::string d = "2025-05-05";
  for (const char* id : {"a", "b", "c"}) h.call("corvane.todo.create", task(id, d));
  EXPECT_EQ(positions(d), Json::parse(R"([["a",0],["b",1],["c",2]])"));

  // A create that reuses an id replaces the task and moves it to the end.
  h.call("corvane.todo.create", task("a", d, {{"title", "again"}}));
  // The old row of "a" is gone, so 0 stays free, and the new one gets 3, one more than the highest
  // index of 2.
  EXPECT_EQ(positions(d), Json::parse(R"([["b",1],["c",2],["a",3]])"));

  h.call("corvane.todo.delete", {{"id", "c"}});
  EXPECT_EQ(h.call("corvane.todo.undo_delete").at("id"), "c");
  // Before the undo the day holds b at 1 and a at 3. The restored task goes to the front and the
  // rest follow in their order, which closes the gap: c 0, b 1, a 2.
  EXPECT_EQ(positions(d), Json::parse(R"([["c",0],["b",1],["a",2]])"));

  // `to_index` counts in the list with the moved task already taken out. From c, b, a, taking out
  // c leaves b, a, and putting it in at 2 gives b, a, c.
  EXPECT_EQ(h.call("corvane.todo.reorder", {{"date", d}, {"from_index", 0}, {"to_index", 2}}), Json({{"ok", true}}));
  EXPECT_EQ(positions(d), Json::parse(R"([["b",0],["a",1],["c",2]])"));
  h.call("corvane.todo.reorder", {{"date", d}, {"from_index", 0}, {"to_index", 99}});
  // A target past the end is brought back to the end: b leaves a, c and lands at 2, not 99. The
  // source index gets no such leniency, as the next check shows.
  EXPECT_EQ(positions(d), Json::parse(R"([["a",0],["c",1],["b",2]])"));
  EXPECT_EQ(h.error_of("corvane.todo.reorder", {{"date", d}, {"from_index", 3}, {"to_index", 0}}),
            "remote error code -32602: invalid params: from_index 3 out of range (len 3)");
  EXPECT_EQ(ids_of(h.call("corvane.todo.list")), Json::parse(R"(["a","c","b"])"));
}

TEST_F(Todo, ListForDateShowsEarlierRecurringTasksFirst) {
  h.call("corvane.todo.create", task("own", "2024-01-15"));
  h.call("corvane.todo.create",
         task("weekly", "2024-01-01", {{"type", "schedule"}, {"recurrence", {{"pattern", "weekly"}}}}));
  h.call("corvane.todo.create",
         task("plain-weekly", "2024-01-01", {{"type", "todo"}, {"recurrence", {{"pattern", "weekly"}}}}));
  EXPECT_EQ(ids_of(h.call("corvane.todo.list_for_date", {{"date", "2024-01-15"}})), Json::parse(R"(["weekly","own"])"));
  EXPECT_EQ(ids_of(h.call("corvane.todo.list_for_date", {{"date", "2024-01-16"}})), Json::array());
}

// The expected answers come from a table of cases in a fixture file, read from the directory the
// build passes in. Each case holds a task, a date and whether the task should be listed on it.
TEST_F(Todo, ListForDateFollowsTheSharedRecurrenceTable) {
  std::ifstream in(std::string(CORVANE_FIXTURES_DIR) + "/recurrence.json");
  ASSERT_TRUE(in) << "fixture missing";
  const Json cases = Json::parse(in).at("cases");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Json t = cases[i].at("task");
    // Replaces whatever id the fixture has, so that cases cannot overwrite one another and the
    // second loop can find a task by its case number.
    t["id"] = "case" + std::to_string(i);
    h.call("corvane.todo.create", t);
  }
  // Runs after all the tasks exist, so other cases' tasks may be listed on the same date. That is
  // why the test looks for the one id and does not compare the whole reply.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Json day = h.call("corvane.todo.list_for_date", {{"date", cases[i].at("date")}});
    const Json ids = ids_of(day);
    const bool listed = std::find(ids.begin(), ids.end(), Json("case" + std::to_string(i))) != ids.end();
    EXPECT_EQ(listed, cases[i].at("native").get<bool>()) << cases[i].at("why") << " (" << cases[i].at("date") << ")";
  }
}

// The day's query reads only candidate rows; its replies must equal a scan
// of the whole list over a few thousand generated tasks, odd dates included.
TEST_F(Todo, ListForDateEqualsTheFullScan) {
  // A fixed seed gives the same tasks in each run, so a failure can be repeated. Adding or
  // removing a call of `rng` shifts all the values drawn after it.
  std::mt19937 rng(20240115);
  auto pick = [&](std::initializer_list<const char*> l) { return *(l.begin() + rng() % l.size()); };
  auto day_text = [&] {
    // The day runs to 31 whatever the month, so dates that do not exist, such as 2023-02-31, turn
    // up among the well-formed ones.
    const int y = 2023 + static_cast<int>(rng() % 3), m = 1 + static_cast<int>(rng() % 12),
              d = 1 + static_cast<int>(rng() % 31);
    char buf[32];
    // One draw in ten gives an unpadded date and one in ten a text from the list of odd ones; the
    // other eight give the usual form. Unpadded dates matter because the text "2024-1-5" does not
    // sort where its day belongs.
    switch (rng() % 10) {
      case 0:
        std::snprintf(buf, sizeof buf, "%d-%d-%d", y, m, d);  // not zero-padded
        break;
      case 1:
        // Returns on its own because `buf` has not been written on this path.
        return std::string(pick({"", "soon", "2024-02-30", "2024-13-01", " 2024-01-01"}));
      default:
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    }
    return std::string(buf);
  };
  // One statement for the 3000 rows, which is far quicker than as many requests and lets in dates
  // and recurrences that no request has vetted.
  std::string insert =
      "INSERT INTO corvane_todo__tasks (id, title, completed, priority, date, task_type, recurrence_json, "
      "sort_index) VALUES ";
  for (int i = 0; i < 3000; ++i) {
    // "schedule" stands twice so that half of the tasks can repeat. "NULL" is a marker that the
    // statement below writes without quotes, giving a real SQL NULL.
    const std::string type = pick({"schedule", "schedule", "todo", "NULL"});
    std::string recurrence = "NULL";
    // About a quarter get a readable pattern and a third of those an end date, which may itself be
    // odd. Of the rest, one in fifty gets a text that gives no recurrence.
    if (rng() % 4 == 0) {
      recurrence = std::string("'{\"pattern\":\"") + pick({"daily", "weekly", "monthly", "yearly"}) + "\"";
      if (rng() % 3 == 0) recurrence += ",\"until\":\"" + day_text() + "\"";
      recurrence += "}'";
    } else if (rng() % 50 == 0) {
      recurrence = pick({"'null'", "'{}'", "'not json'"});
    }
    // With i % 7 as the sort index, many tasks share both date and index. The day's reply then has
    // to settle such ties in the same way as the whole list does.
    insert += (i ? "," : "") + std::string("('t") + std::to_string(i) + "', 't', 0, 'medium', '" + day_text() + "', " +
              (type == "NULL" ? type : "'" + type + "'") + ", " + recurrence + ", " + std::to_string(i % 7) + ")";
  }
  h.exec(insert);
  // The queried days include texts that are no dates, since the query must agree with the scan on
  // those too.
  std::vector<std::string> days{"", "2024-1-5", "soon"};
  for (int i = 0; i < 150; ++i) days.push_back(day_text());
  // The list kept by date, then as one run of rows once a blob date leaves
  // the rows in no order of dates this list can compare.
  for (const bool ordered : {true, false}) {
    SCOPED_TRACE(ordered ? "by date" : "one run");
    // Runs in the second round, after the first has finished with the list in date order. SQLite
    // sorts a blob after every text, so this row leaves the place that its date as text would have
    // had.
    if (!ordered) h.exec("UPDATE corvane_todo__tasks SET date = x'323032342d30312d3031' WHERE id = 't7'");
    const Json all = h.call("corvane.todo.list");
    ASSERT_EQ(all.size(), 3000u);
    // Makes sure that the round really tests the form it names; without it both rounds could run
    // on the same kind of list and still pass.
    ASSERT_EQ(module->kept_tasks().kept()->ordered, ordered);
    std::vector<Task> tasks;
    // The scan works on tasks parsed back from the list's reply, so `occurs_on` alone decides and
    // no shortcut for picking candidates is involved.
    for (const auto& t : all) {
      auto parsed = Task::from_json(t);
      ASSERT_TRUE(parsed) << t.dump();
      tasks.push_back(std::move(*parsed));
    }
    for (const auto& day : days) {
      Json expected = Json::array();
      for (std::size_t i = 0; i < tasks.size(); ++i)
        if (tasks[i].occurs_on(day)) expected.push_back(all[i]);
      // The replies are compared whole, so a task missing, one too many and one out of order all
      // fail.
      EXPECT_EQ(h.call("corvane.todo.list_for_date", {{"date", day}}), expected) << "day '" << day << "'";
    }
  }
}

// The replies a read of the stored rows gives: "list", one day's query and
// the month query of that day's month.
Json replies_from_rows(ModuleHarness& h, const std::string& day) {
  // The reference goes around the kept list: rows by SQL, then `from_row` and `occurs_on`. A stale
  // list can therefore not hide in both sides of a comparison.
  std::vector<Task> tasks;
  for (const auto& row : h.sql("SELECT * FROM corvane_todo__tasks ORDER BY date, sort_index"))
    tasks.push_back(Task::from_row(row));
  auto on = [&](const std::string& d) {
    Json out = Json::array();
    for (const auto& t : tasks)
      if (t.occurs_on(d)) out.push_back(t.to_json());
    return out;
  };
  Json month = Json::object();
  // Tries 31 days whatever the month, which is right for the March that the callers use. For day
  // "2025-03-12" the prefix is "2025-03-", and numbers below 10 get a zero in front: "2025-03-05".
  for (int d = 1; d <= 31; ++d) {
    const std::string date = day.substr(0, 8) + (d < 10 ? "0" : "") + std::to_string(d);
    // A day without tasks gets no key at all, as in the calendar's reply; an empty array would
    // make the two differ.
    if (Json listed = on(date); !listed.empty()) month[date] = std::move(listed);
  }
  return {{"list", corvane::modules::todo::tasks_to_json(tasks)}, {"day", on(day)}, {"month", month}};
}

Json replies(ModuleHarness& h, const std::string& day) {
  return {{"list", h.call("corvane.todo.list")},
          {"day", h.call("corvane.todo.list_for_date", {{"date", day}})},
          {"month", h.call("corvane.calendar.list_for_month", {{"year", 2025}, {"month", 3}})}};
}

// The tasks are kept between requests: whatever writes the table, by which
// path, the next read must answer from the rows as they are now.
TEST(TodoKeptTasks, EveryKindOfWriteIsSeenByTheNextRead) {
  // The weekly task starts on the 5th, so this day, seven days later, shows it beside the day's
  // own tasks. A write to it is then visible in the list, the day and the month.
  const std::string day = "2025-03-12";
  const Json weekly = task("w", "2025-03-05", {{"type", "schedule"}, {"recurrence", {{"pattern", "weekly"}}}});
  // The closure holds copies of its arguments because it is stored in the table of cases and runs
  // long after this call has ended.
  auto call = [](const char* method, Json params) {
    return [method, params](ModuleHarness& h) { h.call(method, params); };
  };
  auto sql = [](std::string text) { return [text](ModuleHarness& h) { h.exec(text); }; };
  struct Case {
    const char* name;
    // May be empty; the loop tests it before calling, since calling an empty std::function throws.
    // The undo case uses it to have a deletion ready to take back.
    std::function<void(ModuleHarness&)> before;  // runs ahead of the first read
    std::function<void(ModuleHarness&)> write;
  };
  const std::vector<Case> cases =
      {
          {"create", {}, call("corvane.todo.create", task("new", day))},
          {"update", {}, call("corvane.todo.update", {{"id", "a"}, {"patch", {{"title", "renamed"}}}})},
          {"delete", {}, call("corvane.todo.delete", {{"id", "b"}})},
          {"toggle of one date", {}, call("corvane.todo.toggle", {{"id", "w"}, {"date", day}})},
          {"undo_delete", call("corvane.todo.delete", {{"id", "b"}}), call("corvane.todo.undo_delete", Json::object())},
          {"reorder", {}, call("corvane.todo.reorder", {{"date", day}, {"from_index", 0}, {"to_index", 1}})},
          {"import_from_localstorage",
           {},
           call("corvane.todo.import_from_localstorage",
                {{"json", {{"state", {{"tasks", {task("i", "2025-03-20")}}}}}}})},
          {"a row changed underneath, as a restore does",
           {},
           sql("UPDATE corvane_todo__tasks SET title = 'restored' WHERE id = 'a'")},
          {"the table emptied underneath", {}, sql("DELETE FROM corvane_todo__tasks")},
          {"the table dropped and made anew",
           {},
           sql("ALTER TABLE corvane_todo__tasks RENAME TO old_tasks; CREATE TABLE corvane_todo__tasks AS SELECT * "
               "FROM old_tasks WHERE id <> 'a'; DROP TABLE old_tasks")},
          {"another connection",
           {},
           [](ModuleHarness& h) {
    // A separate SQLite handle on the same file: neither the module nor the program's own
    // connection takes part in this write. It is closed at once so that it holds nothing open when
    // the next read comes.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(h.home().database().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE corvane_todo__tasks SET completed = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
           }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database per case, so that a write such as dropping the table does not reach the next
    // one.
    ModuleHarness h({todo_factory(), corvane::modules::calendar::calendar_factory()});
    for (const Json& t : {task("a", day), task("b", day), weekly, task("c", "2025-03-01")})
      h.call("corvane.todo.create", t);
    if (c.before) c.before(h);
    // This read leaves the list kept. Without it the read after the write would have nothing old
    // to answer from and the case would prove nothing.
    const Json before = replies(h, day);
    ASSERT_EQ(before, replies_from_rows(h, day));
    c.write(h);
    const Json after = replies(h, day);
    // Guards the case itself: a write that changed nothing in the replies would let a stale list
    // pass the comparison that follows.
    EXPECT_NE(after, before);
    EXPECT_EQ(after, replies_from_rows(h, day));
  }
}

// A write of the module's own, told to the kept list inside its transaction,
// leaves a list that the next read answers from (the stamp read before the
// commit is the one read after it) and that equals a fresh read; whatever it
// cannot place exactly drops the list instead.
TEST(TodoKeptTasks, AnEditLeavesAListEqualToAFreshReadOrNone) {
  using corvane::core::ModuleTransaction;
  using Write = std::function<todo::Result<void>(ModuleTransaction&, todo::ListEdit&)>;
  // Works on a cache and transactions of its own instead of the module's methods, to reach writes
  // that those methods would not make. The calls go in a fixed order: `begin` ahead of the first
  // statement, `wrote` with the result of each statement, `end` before the commit, and `settle`
  // after it.
  const std::string day = "2025-03-12";
  // The stored task changed by `change`, written back.
  auto update = [](std::string id, std::function<void(Task&)> change) -> Write {
    return [id, change](ModuleTransaction& tx, todo::ListEdit& edit) -> todo::Result<void> {
      auto stored = todo::store::get_task(tx, id);
      // Covers both a failed read and an id without a row. The returned error makes the
      // transaction fail, which the loop reports.
      if (!stored || !*stored) return std::unexpected(corvane::core::ModuleError::internal("no task " + id));
      Task t = std::move(**stored);
      change(t);
      auto done = todo::store::update_task(tx, t);
      if (!done) return std::unexpected(std::move(done.error()));
      edit.wrote(*done);
      // Names the ids whose rows have changed, while the transaction is still open. Those are the
      // tasks the kept list has to bring up to date.
      edit.end(tx, {id});
      return {};
    };
  };
  // Takes the sort index from the case and does not append as `create` does. That is how a case
  // can use -1 to put a task ahead of one standing at 0.
  auto insert = [](Json fields, std::int64_t sort_index) -> Write {
    return [fields, sort_index](ModuleTransaction& tx, todo::ListEdit& edit) -> todo::Result<void> {
      auto t = Task::from_json(fields);
      if (!t) return std::unexpected(corvane::core::ModuleError::internal(t.error()));
      auto done = todo::store::insert_task(tx, *t, sort_index, false);
      if (!done) return std::unexpected(std::move(done.error()));
      edit.wrote(*done);
      edit.end(tx, {t->id});
      return {};
    };
  };
  // Runs its own DELETE, as the id is fixed. The removed id is named to `end` all the same, so
  // that the list can find that the row is gone.
  const Write remove_a = [](ModuleTransaction& tx, todo::ListEdit& edit) -> todo::Result<void> {
    auto done = tx.execute(todo::kTasksTable, "DELETE FROM {table} WHERE id = 'a'");
    if (!done) return std::unexpected(corvane::core::ModuleError(std::move(done.error())));
    edit.wrote(*done);
    edit.end(tx, {"a"});
    return {};
  };
  // Turns the order of the day around. With ids a, b, the first step gives b the index 0 and the
  // second gives a the index 1.
  const Write renumber_day = [day](ModuleTransaction& tx, todo::ListEdit& edit) -> todo::Result<void> {
    auto ids = todo::store::ids_for_date(tx, day);
    if (!ids) return std::unexpected(std::move(ids.error()));
    for (std::size_t i = 0; i < ids->size(); ++i) {
      auto done = todo::store::set_sort_index(tx, (*ids)[ids->size() - 1 - i], static_cast<std::int64_t>(i));
      if (!done) return std::unexpected(std::move(done.error()));
      // Reported once per statement and not once per transaction, so that the edit knows of every
      // write it has to account for.
      edit.wrote(*done);
    }
    // Names the day in place of single ids, because the order of the whole date has changed.
    edit.end(tx, {}, day);
    return {};
  };
  // An edit that is ended without a statement must leave the list as it was and still valid for
  // the next read.
  const Write nothing = [](ModuleTransaction& tx, todo::ListEdit& edit) -> todo::Result<void> {
    edit.end(tx, {});
    return {};
  };
  auto sql = [](std::string text) { return [text](ModuleHarness& h) { h.exec(text); }; };
  // The table made again without its constraints.
  const std::string rebuilt =
      "ALTER TABLE corvane_todo__tasks RENAME TO old_tasks; CREATE TABLE corvane_todo__tasks AS SELECT * FROM "
      "old_tasks; DROP TABLE old_tasks";
  // `setup` shapes the table before the list is kept; `underneath` writes after it is kept and
  // before the edit begins, so the list is already out of date when the edit starts.
  struct Case {
    const char* name;
    std::function<void(ModuleHarness&)> setup;       // before the list is read
    std::function<void(ModuleHarness&)> underneath;  // after the read, before the write
    Write write;
    // Whether a list is left after settling. False is as exact a demand as true: a list kept where
    // its order or content cannot be known would give wrong replies.
    bool kept;
  };
  // In the case of the shared place, b stands at index 1 on its own date and c has been given 1 on
  // 2025-03-01. Moving b there gives both the same date and index, and nothing in those says which
  // comes first. The rebuilt table carries no primary key and no NOT NULL, which is what lets a
  // missing sort index and a doubled id into it.
  const std::vector<Case> cases =
      {
          {"a task changed where it stands", {}, {}, update("b", [](Task& t) { t.completed = true; }), true},
          {"a task made to repeat",
           {},
           {},
           update(
               "c",
               [](Task& t) {
    // Both fields are needed, as a pattern alone does not make a task repeat. The change has to
    // reach the index of recurring days as well as the task.
    t.type = "schedule";
    t.recurrence = corvane::modules::todo::Recurrence{};
               }),
           true},
          {"a task moved to another date", {}, {}, update("b", [](Task& t) { t.date = "2025-03-20"; }), true},
          {"a task moved ahead of every other", {}, {}, update("b", [](Task& t) { t.date = "2024-01-01"; }), true},
          {"a task added", {}, {}, insert(task("n", day), 7), true},
          {"a task added first", {}, {}, insert(task("n", "2020-01-01"), 0), true},
          {"a task added ahead of its day", {}, {}, insert(task("n", day), -1), true},
          {"an id taken again on another date", {}, {}, insert(task("c", "2025-04-01"), 0), true},
          {"a task removed", {}, {}, remove_a, true},
          {"a day renumbered", {}, {}, renumber_day, true},
          {"nothing written", {}, {}, nothing, true},
          {"a trigger writes beyond the statement",
           sql("CREATE TRIGGER also AFTER UPDATE ON corvane_todo__tasks BEGIN UPDATE corvane_todo__tasks SET title = "
               "'also' WHERE id = 'c'; END"),
           {},
           update("b", [](Task& t) { t.completed = true; }),
           false},
          {"a place shared with another task",
           sql("UPDATE corvane_todo__tasks SET sort_index = 1 WHERE id = 'c'"),
           {},
           update("b", [](Task& t) { t.date = "2025-03-01"; }),
           false},
          {"a row written underneath since the read",
           {},
           sql("UPDATE corvane_todo__tasks SET title = 'restored' WHERE id = 'c'"),
           update("b", [](Task& t) { t.completed = true; }),
           false},
          {"a row without a sort index",
           sql(rebuilt + "; UPDATE corvane_todo__tasks SET sort_index = NULL WHERE id = 'c'"),
           {},
           update("b", [](Task& t) { t.completed = true; }),
           false},
          {"an id held by two rows",
           sql(rebuilt + "; INSERT INTO corvane_todo__tasks SELECT * FROM corvane_todo__tasks WHERE id = 'c'"),
           {},
           update("b", [](Task& t) { t.completed = true; }),
           false},
          {"an id stored as ill-formed text",
           sql("INSERT INTO corvane_todo__tasks (id, title, priority, date, sort_index) VALUES (CAST(x'ff' AS TEXT), "
               "'t', 'medium', '2025-03-01', 5)"),
           {},
           update("b", [](Task& t) { t.completed = true; }),
           false},
          // Read in an order this list agrees with, but not placing a new
          // date where the table does ('B' after 'a').
          {"dates in an order of the table's own",
           sql("ALTER TABLE corvane_todo__tasks RENAME TO old_tasks; CREATE TABLE corvane_todo__tasks (id TEXT "
               "PRIMARY KEY, title TEXT, completed INTEGER, priority TEXT, date TEXT COLLATE NOCASE, description "
               "TEXT, color TEXT, i18n_key TEXT, task_type TEXT, start_time TEXT, end_time TEXT, recurrence_json "
               "TEXT, text_color TEXT, bg_color TEXT, border_color TEXT, template_id TEXT, alarm INTEGER, "
               "completed_dates_json TEXT, sort_index INTEGER); INSERT INTO corvane_todo__tasks SELECT id, title, "
               "completed, priority, date, description, color, i18n_key, task_type, start_time, end_time, "
               "recurrence_json, text_color, bg_color, border_color, template_id, alarm, completed_dates_json, "
               "sort_index FROM old_tasks; DROP TABLE old_tasks; UPDATE corvane_todo__tasks SET date = 'a' WHERE id "
               "= 'c'"),
           {},
           insert(task("n", "B"), 0),
           false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleHarness h({todo_factory()});
    const Json weekly = task("w", "2025-03-05", {{"type", "schedule"}, {"recurrence", {{"pattern", "weekly"}}}});
    // Gives a and b the indexes 0 and 1 on the same day, which the cases about places count on; c
    // and w stand alone on theirs.
    for (const Json& t : {task("a", day), task("b", day), weekly, task("c", "2025-03-01")})
      h.call("corvane.todo.create", t);
    if (c.setup) c.setup(h);
    const corvane::core::ModuleQiv qiv(todo::kModuleId, h.qiv());
    // Separate from the cache inside the loaded module, so the test decides by itself when this
    // one is read and told of a write.
    todo::TaskCache cache;
    ASSERT_TRUE(h.runtime().block_on(cache.tasks(qiv)));
    if (c.underneath) c.underneath(h);
    // Declared outside the transaction because it is filled inside and handed over after the
    // commit.
    todo::ListEdit edit;
    auto written = h.runtime().block_on(qiv.transaction([&](ModuleTransaction& tx) -> todo::Result<void> {
      // Comes ahead of the write so that what happens from here on can be counted as the edit's
      // own and told from changes made by others.
      edit.begin(tx);
      return c.write(tx, edit);
    }));
    ASSERT_TRUE(written) << written.error().to_string();
    // Reached after the transaction is known to have succeeded. The edit is moved in, since it is
    // used up by this.
    cache.settle(std::move(edit), true);
    const auto kept = cache.kept();
    ASSERT_EQ(kept != nullptr, c.kept);
    // For the cases that drop the list there is nothing more to compare.
    if (!kept) continue;
    auto again = h.runtime().block_on(cache.tasks(qiv));
    ASSERT_TRUE(again);
    // Compares addresses and not contents: a second read of the rows would give an equal list in
    // another object, and the point is that no such read takes place.
    EXPECT_EQ(again->get(), kept.get()) << "the next read does not answer from the patched list";
    expect_as_read(h, *kept);
  }
}

// Each of the module's methods, done or refused, leaves its kept list as a
// fresh read of the rows makes it, patched rather than read again.
TEST(TodoKeptTasks, EveryMethodLeavesTheListAsAReadMakesIt) {
  const std::string day = "2025-03-12";
  // Just the permitted length. One more byte turns the same update into a refused one, so both
  // outcomes are tried at the border.
  const std::string at_limit(corvane::core::limits::kMaxShortTextBytes, 'x');
  struct Case {
    const char* method;
    Json params;
    // Whether the request is expected to succeed. The checks on the kept list are the same either
    // way.
    bool done;
  };
  const std::vector<Case> cases = {
      {"create", task("n", day), true},
      {"create", task("n", "2025-03-30"), true},
      {"create", task("c", day), true},  // an id taken again
      {"update", {{"id", "a"}, {"patch", {{"title", "renamed"}}}}, true},
      {"update", {{"id", "a"}, {"patch", {{"date", "2025-04-01"}}}}, true},
      {"update", {{"id", "a"}, {"patch", {{"title", at_limit}}}}, true},
      {"update", {{"id", "a"}, {"patch", {{"title", at_limit + "y"}}}}, false},
      {"update", {{"id", "none"}, {"patch", {{"title", "renamed"}}}}, false},
      {"toggle", {{"id", "b"}}, true},
      {"toggle", {{"id", "w"}, {"date", day}}, true},
      {"delete", {{"id", "b"}}, true},
      {"delete", {{"id", "c"}}, true},  // the last of its date
      {"delete", {{"id", "none"}}, false},
      {"undo_delete", Json::object(), true},
      {"reorder", {{"date", day}, {"from_index", 0}, {"to_index", 1}}, true},
      {"reorder", {{"date", day}, {"from_index", 2}, {"to_index", 0}}, false},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters because the cases at the limit carry titles of thousands.
    SCOPED_TRACE(std::string(c.method) + " " + c.params.dump().substr(0, 80));
    TodoModule* module = nullptr;
    ModuleHarness h({todo_factory_into(module)});
    const Json weekly = task("w", "2025-03-05", {{"type", "schedule"}, {"recurrence", {{"pattern", "weekly"}}}});
    // The day gets a, b and d at 0, 1 and 2.
    for (const Json& t : {task("a", day), task("b", day), weekly, task("c", "2025-03-01"), task("d", day)})
      h.call("corvane.todo.create", t);
    // Gives `undo_delete` something to restore. It also leaves two tasks on the day, so the
    // reorder from index 2 is out of range; the weekly task shown on that day does not count,
    // being stored under another date.
    h.call("corvane.todo.delete", {{"id", "d"}});
    // Makes sure that a list is kept before the method runs.
    h.call("corvane.todo.list");
    EXPECT_EQ(h.try_call(std::string("corvane.todo.") + c.method, c.params).has_value(), c.done);
    const auto kept = module->kept_tasks().kept();
    // Must hold after a refusal too: a request that changed nothing has no reason to cost the next
    // one a read.
    ASSERT_TRUE(kept);
    // Called without `stale`, so the stamp has to be the one that the next read finds.
    expect_as_read(h, *kept);
  }
}

// Writes of every kind in a random run, the module's own and others', some
// back to back: after each, the replies equal a read of the stored rows.
TEST(TodoKeptTasks, ARandomRunOfWritesAgreesWithTheRowsAfterEach) {
  TodoModule* module = nullptr;
  ModuleHarness h({todo_factory_into(module), corvane::modules::calendar::calendar_factory()});
  // A deletion of a pinned task fails after its undo entry is written.
  h.exec(
      "CREATE TRIGGER pinned BEFORE DELETE ON corvane_todo__tasks WHEN OLD.title = 'pinned' "
      "BEGIN SELECT RAISE(ABORT, 'pinned'); END");
  const std::string over_limit(corvane::core::limits::kMaxShortTextBytes + 1, 'x');
  std::mt19937 rng(31);
  // The first and the last date lie outside March 2025, so tasks also move into and out of the
  // month that the replies cover.
  const std::vector<std::string> dates = {"2025-02-28", "2025-03-01", "2025-03-05", "2025-03-12",
                                          "2025-03-19", "2025-03-31", "2025-04-02"};
  auto date = [&] { return dates[rng() % dates.size()]; };
  // Forty ids for thirty tasks at the start: some requests name a task that does not exist, and
  // some creations take a new id while others replace a task.
  auto id = [&] { return "t" + std::to_string(rng() % 40); };
  auto fields = [&](const std::string& id) {
    Json extra = Json::object();
    // About a quarter of the tasks repeat, half of those weekly and half daily.
    if (rng() % 4 == 0) extra = {{"type", "schedule"}, {"recurrence", {{"pattern", rng() % 2 ? "weekly" : "daily"}}}};
    return task(id, date(), extra);
  };
  for (int i = 0; i < 30; ++i) h.call("corvane.todo.create", fields("t" + std::to_string(i)));
  // Results are thrown away on purpose, as a refusal is one of the outcomes under test. Two in
  // three title changes give "edited"; the others split between "pinned", which makes a later
  // deletion fail, and a title one byte too long. The three writes by others have to stay at the
  // end, because the pick below leaves them out with `writes.size() - 3`.
  const std::vector<std::function<void()>> writes = {
      [&] { (void)h.try_call("corvane.todo.create", fields(id())); },
      [&] {
    (void)h.try_call("corvane.todo.update", {{"id", id()},
                                             {"patch",
                                              {{"title", rng() % 3   ? "edited"
                                                         : rng() % 2 ? "pinned"
                                                                     : over_limit}}}});
      },
      [&] {
    (void)h.try_call("corvane.todo.update", {{"id", id()}, {"patch", {{"date", date()}}}});
  },
                                           [&] {
    (void)h.try_call("corvane.todo.update",
                     {{"id", id()}, {"patch", {{"type", "schedule"}, {"recurrence", {{"pattern", "weekly"}}}}}});
  },
      [&] {
    (void)h.try_call("corvane.todo.delete", {{"id", id()}});
      },
      [&] {
    (void)h.try_call("corvane.todo.toggle", {{"id", id()}});
      },
      [&] {
    (void)h.try_call("corvane.todo.toggle", {{"id", id()}, {"date", date()}});
      }, [&] { (void)h.try_call("corvane.todo.undo_delete"); },
      [&] {
    (void)h.try_call("corvane.todo.reorder", {{"date", date()}, {"from_index", rng() % 4}, {"to_index", rng() % 5}});
      },
      // Others' writes: on the program's connection as a restore makes them,
      // one that gives two tasks one place, and another connection's.
      [&] { h.exec("UPDATE corvane_todo__tasks SET title = 'underneath' WHERE id = '" + id() + "'"); },
      [&] { h.exec("UPDATE corvane_todo__tasks SET sort_index = 0 WHERE id = '" + id() + "'"); },
      [&] {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(h.home().database().c_str(), &db), SQLITE_OK);
    // Flips the flag instead of setting it, so that repeated hits on the same task keep changing
    // its row.
    const std::string text = "UPDATE corvane_todo__tasks SET completed = 1 - completed WHERE id = '" + id() + "'";
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
      },
      };
  for (int step = 0; step < 150; ++step) {
    std::vector<std::size_t> done;
    // One to three writes without a read between them, so a list patched by one write is also
    // patched, or found out of date, by the next.
    for (std::size_t n = 1 + rng() % 3; n > 0; --n) {
      // The others' writes come a quarter as often as the module's.
      const std::size_t w = rng() % 4 == 0 ? rng() % writes.size() : rng() % (writes.size() - 3);
      writes[w]();
      done.push_back(w);
    }
    // Indexes 1 to 5, which are the March dates.
    const std::string day = dates[1 + rng() % 5];  // in the month the replies ask for
    SCOPED_TRACE("step " + std::to_string(step) + " writes " + Json(done).dump());
    // Others' writes leave a kept list that no read answers from any more.
    if (const auto kept = module->kept_tasks().kept()) expect_as_read(h, *kept, true);
    // Also reads the list afresh where it had been dropped, so the next step starts with a kept
    // list again. The run stops at the first difference, since later ones would follow from it.
    ASSERT_EQ(replies(h, day), replies_from_rows(h, day)) << "day " << day;
  }
}

// With a date, toggling a repeating task adds that date to its completed ones or takes it out, and
// `completed` stays as it is. Otherwise the flag of the whole task is flipped.
TEST_F(Todo, ToggleByDateAndWhole) {
  h.call("corvane.todo.create",
         task("r", "2025-01-01", {{"type", "schedule"}, {"recurrence", {{"pattern", "daily"}}}}));
  h.call("corvane.todo.create", task("p", "2025-01-01"));
  h.events();
  EXPECT_EQ(h.call("corvane.todo.toggle", {{"id", "r"}, {"date", "2025-01-03"}}).at("completedDates"),
            Json({"2025-01-03"}));
  Json second = h.call("corvane.todo.toggle", {{"id", "r"}, {"date", "2025-01-03"}});
  // The reply to the second toggle has the list, now empty, while a later `get` has no such key,
  // because an empty list is stored as NULL.
  EXPECT_EQ(second.at("completedDates"), Json::array());
  EXPECT_FALSE(second.at("completed"));
  EXPECT_FALSE(h.call("corvane.todo.get", {{"id", "r"}}).contains("completedDates"));
  EXPECT_TRUE(h.call("corvane.todo.toggle", {{"id", "r"}, {"date", 3}}).at("completed"));  // not a date: whole task
  // A date is given here too, but the task does not repeat, so there is no single occurrence to
  // complete and the whole task is toggled.
  EXPECT_TRUE(h.call("corvane.todo.toggle", {{"id", "p"}, {"date", "2025-01-01"}}).at("completed"));
  auto events = h.events();
  ASSERT_EQ(events.size(), 4u);
  // The event tells the same two cases apart: an emptied list is [], and a task that has none
  // gives null.
  EXPECT_EQ(events[1].second, Json::parse(R"({"id":"r","completed":false,"completedDates":[]})"));
  EXPECT_EQ(events[3].second, Json::parse(R"({"id":"p","completed":true,"completedDates":null})"));
}

// Three rules in one patch: a new title drops the i18nKey, a null removes the color, and "id" is
// ignored, so the task keeps the id it was looked up by.
TEST_F(Todo, UpdateAppliesThePatchAndAnnouncesIt) {
  h.call("corvane.todo.create", task("u", "2025-01-01", {{"i18nKey", "seed.k"}, {"color", "red"}}));
  h.events();
  Json changed =
      h.call("corvane.todo.update", {{"id", "u"}, {"patch", {{"title", "new"}, {"color", nullptr}, {"id", "other"}}}});
  EXPECT_EQ(changed, task("u", "2025-01-01", {{"title", "new"}}));
  EXPECT_EQ(h.call("corvane.todo.get", {{"id", "u"}}), changed);
  // The event carries the id alone, so a listener has to fetch the task to see what has changed.
  EXPECT_EQ(h.events(), (std::vector<std::pair<std::string, Json>>{{"corvane.todo.updated", {{"id", "u"}}}}));
}

// Tests the patch as a function, without database or bus. The base has the optional fields set
// that the cases take away, so a field that vanishes can be told from one that was not there.
TEST(TaskPatch, RulesPerKey) {
  Task base = *Task::from_json(task("p", "2025-01-01",
                                    {{"i18nKey", "k"},
                                     {"description", "d"},
                                     {"alarm", true},
                                     {"recurrence", {{"pattern", "daily"}}},
                                     {"completedDates", {"2025-01-02"}}}));
  struct Case {
    const char* patch;
    const char* expected_changes;  // merged onto the base task's JSON; null removes
  };
  // A title or description key clears the i18nKey even when its value is not usable: {"title":5}
  // keeps the old title and still drops the key. Values of the wrong type are ignored for
  // completed and priority, but remove completedDates, recurrence and alarm. A pattern may also
  // come as an object with the name as its key, as in {"yearly":null}.
  const Case cases[] = {
      {R"({})", R"({})"},
      {R"({"title":5})", R"({"i18nKey":null})"},
      {R"({"description":null})", R"({"description":null,"i18nKey":null})"},
      {R"({"color":""})", R"({"color":""})"},
      {R"({"completed":"true","priority":1})", R"({})"},
      {R"({"completedDates":["2025-01-03",7]})", R"({"completedDates":null})"},
      {R"({"completedDates":[]})", R"({"completedDates":[]})"},
      {R"({"recurrence":"weekly"})", R"({"recurrence":null})"},
      {R"({"recurrence":{"pattern":"hourly"}})", R"({"recurrence":null})"},
      {R"({"recurrence":{"pattern":{"yearly":null}}})", R"({"recurrence":{"pattern":"yearly"}})"},
      {R"({"alarm":1})", R"({"alarm":null})"},
      {R"({"alarm":false})", R"({"alarm":false})"},
      {R"({"id":"other","i18nKey":"x"})", R"({})"},
      {R"({"date":"not a date","completed":true})", R"({"date":"not a date","completed":true})"},
  };
  for (const auto& c : cases) {
    auto patched = apply_patch(base, Json::parse(c.patch));
    ASSERT_TRUE(patched) << c.patch;
    Json expected = base.to_json();
    // A JSON merge patch removes a key whose value is null and goes into nested objects, so
    // {"recurrence":{"pattern":"yearly"}} replaces "daily" and leaves the rest of the task alone.
    expected.merge_patch(Json::parse(c.expected_changes));
    EXPECT_EQ(patched->to_json(), expected) << c.patch;
  }
  // A patch that is no object is refused as a whole, unlike a bad value inside one.
  for (const char* bad : {"null", "[]", "\"x\"", "3"}) {
    auto patched = apply_patch(base, Json::parse(bad));
    ASSERT_FALSE(patched);
    EXPECT_EQ(patched.error().to_string(), "invalid params: patch must be object");
  }
}

// Limits count bytes: 4096 for short texts and 65536 for the description. The message names the
// field, also where the long text sits deeper, as in one element of completedDates or in the
// "until" of a recurrence.
TEST_F(Todo, TextsPastTheirLimitAreRefusedByName) {
  const std::string short_max(corvane::core::limits::kMaxShortTextBytes, 'x');
  const std::string short_over = short_max + "y";
  const std::string plain_over(corvane::core::limits::kMaxPlainTextBytes + 1, 'd');
  // Exactly at the limit is an ordinary entry.
  h.call("corvane.todo.create", task("a", "2025-01-01", {{"title", short_max}}));
  // Taken before the refused requests, to show afterwards that none of them left a trace on the
  // task or beside it.
  const Json stored = h.call("corvane.todo.get", {{"id", "a"}});

  struct Case {
    const char* method;
    Json params;
    const char* message;
  };
  const Case cases[] = {
      {"corvane.todo.create", task("b", "2025-01-01", {{"title", short_over}}),
       "create: 'title' is longer than 4096 bytes"},
      {"corvane.todo.create", task(short_over, "2025-01-01"), "create: 'id' is longer than 4096 bytes"},
      {"corvane.todo.create", task("b", "2025-01-01", {{"description", plain_over}}),
       "create: 'description' is longer than 65536 bytes"},
      {"corvane.todo.create", task("b", "2025-01-01", {{"completedDates", {"2025-01-01", short_over}}}),
       "create: 'completedDates' is longer than 4096 bytes"},
      {"corvane.todo.create", task("b", "2025-01-01", {{"recurrence", {{"pattern", "daily"}, {"until", short_over}}}}),
       "create: 'recurrence' is longer than 4096 bytes"},
      {"corvane.todo.update",
       {{"id", "a"}, {"patch", {{"title", short_over}}}},
       "update: 'title' is longer than 4096 bytes"},
      {"corvane.todo.update",
       {{"id", "a"}, {"patch", {{"borderColor", short_over}}}},
       "update: 'borderColor' is longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.error_of(c.method, c.params), std::string("remote error code -32602: invalid params: ") + c.message)
        << c.method;
  }
  EXPECT_EQ(h.call("corvane.todo.list"), Json::array({stored}));  // nothing stored, nothing changed

  // A description of some pages is an ordinary one; other fields edit as usual.
  const std::string long_description(corvane::core::limits::kMaxPlainTextBytes, 'd');
  // Exactly at the larger limit, so it must pass. `completed` goes along in the same patch to show
  // that a long text does not hinder other fields.
  h.call("corvane.todo.update", {{"id", "a"}, {"patch", {{"description", long_description}, {"completed", true}}}});
  EXPECT_EQ(h.call("corvane.todo.get", {{"id", "a"}}).at("description"), long_description);

  // An import leaves such an element out and takes the others.
  Json document = {
      {"state", {{"tasks", {task("i1", "2024-06-01"), task("i2", "2024-06-01", {{"title", short_over}})}}}}};
  // The count covers the one task taken. A text too long fails a single create but does not fail
  // an import.
  EXPECT_EQ(h.call("corvane.todo.import_from_localstorage", {{"json", document}}), Json({{"tasks_imported", 1}}));
}

// The document mixes what an import has to cope with: tasks as objects, an element without the
// needed fields, and a task given as a plain array whose values go by position. The broken one is
// passed over and the other three are taken.
TEST_F(Todo, ImportTwiceAddsOnce) {
  Json document = {{"state",
                    {{"tasks",
                      {task("i1", "2024-06-01"),
                       task("i2", "2024-06-02"),
                       {{"id", "broken"}},
                       Json::array({"i3", "third", true, "medium", "2024-06-01", nullptr, "desc"})}},
                     {"other", 1}}},
                   {"version", 0}};
  h.call("corvane.todo.create", task("existing", "2024-06-01"));
  EXPECT_EQ(h.call("corvane.todo.import_from_localstorage", {{"json", document}}), Json({{"tasks_imported", 3}}));
  const Json after_first = h.call("corvane.todo.list");
  EXPECT_EQ(h.sql("SELECT id, sort_index FROM corvane_todo__tasks ORDER BY id").size(), 4u);
  EXPECT_EQ(positions("2024-06-02"), Json::parse(R"([["i2",0]])"));
  // Imported positions count from 0 whatever the date already holds.
  EXPECT_EQ(h.sql("SELECT sort_index FROM corvane_todo__tasks WHERE id = 'i3'").at(0).at("sort_index"), 1);
  EXPECT_EQ(h.sql("SELECT sort_index FROM corvane_todo__tasks WHERE id = 'i1'").at(0).at("sort_index"), 0);

  // Edited between the two imports to show that an id already in the table is left alone and not
  // overwritten with the imported version.
  h.call("corvane.todo.update", {{"id", "i1"}, {"patch", {{"title", "edited since"}}}});
  // The count stays 3 although no row is added: it tells how many elements could be read, not how
  // many were new.
  EXPECT_EQ(h.call("corvane.todo.import_from_localstorage", {{"json", document}}), Json({{"tasks_imported", 3}}));
  EXPECT_EQ(h.call("corvane.todo.get", {{"id", "i1"}}).at("title"), "edited since");
  EXPECT_EQ(h.call("corvane.todo.list").size(), after_first.size());

  // A state without tasks, or a null one, imports nothing and is no error. An absent "state" key
  // is refused, as the parameter errors above show.
  EXPECT_EQ(h.call("corvane.todo.import_from_localstorage", {{"json", {{"state", Json::object()}}}}),
            Json({{"tasks_imported", 0}}));
  EXPECT_EQ(h.call("corvane.todo.import_from_localstorage", {{"json", {{"state", nullptr}}}}),
            Json({{"tasks_imported", 0}}));
}

// A trigger that refuses one statement stands in for a disk or constraint
// failure part way through a method.
TEST_F(Todo, AFailedStepLeavesEveryMethodsDataAsItWas) {
  const std::string d = "2025-07-07";
  for (const char* id : {"a", "b", "c"}) h.call("corvane.todo.create", task(id, d));

  // Each refusal comes after statements that wrote; the kept list is read
  // first (a trigger's creation leaves nothing kept) and must stay as the
  // rows are after the rollback.
  const auto refused = [&](const char* method, Json params) {
    // Gives the request a list to spoil, since one that did not survive the trigger's creation
    // would leave the check below without a subject.
    h.call("corvane.todo.list");
    // The text raised by the trigger has to reach the caller, which shows that the request failed
    // at the intended statement and not at an earlier check.
    EXPECT_NE(h.error_of(method, params).find("refused"), std::string::npos) << method;
    const auto kept = module->kept_tasks().kept();
    ASSERT_TRUE(kept) << method;
    expect_as_read(h, *kept);
  };
  h.exec(
      "CREATE TRIGGER refuse_delete BEFORE DELETE ON corvane_todo__tasks WHEN OLD.id = 'b' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  refused("corvane.todo.delete", {{"id", "b"}});
  // The undo entry is written before the row is deleted, so a count of 0 shows that both went back
  // together.
  EXPECT_EQ(h.sql("SELECT COUNT(*) AS n FROM corvane_todo__deleted_tasks").at(0).at("n"), 0);
  EXPECT_EQ(h.call("corvane.todo.list").size(), 3u);

  h.exec(
      "CREATE TRIGGER refuse_move BEFORE UPDATE OF sort_index ON corvane_todo__tasks WHEN OLD.id = 'c' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Moves c from the end to the front, so its index has to change and the trigger is bound to
  // fire.
  refused("corvane.todo.reorder", {{"date", d}, {"from_index", 2}, {"to_index", 0}});
  EXPECT_EQ(positions(d), Json::parse(R"([["a",0],["b",1],["c",2]])"));

  // Undo must not lose the task when putting it back fails.
  h.exec("DROP TRIGGER refuse_move");
  // Needs the move trigger gone: an undo numbers the day anew, which would touch c and fail for a
  // reason other than the one tested next.
  h.call("corvane.todo.delete", {{"id", "a"}});
  h.exec(
      "CREATE TRIGGER refuse_restore BEFORE INSERT ON corvane_todo__tasks WHEN NEW.id = 'a' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  refused("corvane.todo.undo_delete", Json::object());
  // The entry is still there after the failed insert, so the same undo can succeed once the
  // trigger is dropped.
  EXPECT_EQ(h.sql("SELECT id FROM corvane_todo__deleted_tasks").size(), 1u);
  h.exec("DROP TRIGGER refuse_restore");
  EXPECT_EQ(h.call("corvane.todo.undo_delete").at("id"), "a");
}

// The entry planted here has a number where the id should be text. Its time lies far in the
// future, so undo meets it ahead of the real deletion.
TEST_F(Todo, AnUnreadableUndoEntryIsSetAsideOnce) {
  h.call("corvane.todo.create", task("kept", "2025-01-01"));
  h.call("corvane.todo.delete", {{"id", "kept"}});
  h.exec(
      "INSERT INTO corvane_todo__deleted_tasks (id, task_json, deleted_at_ms) VALUES ('bad', '{\"id\":1}', "
      "9000000000000)");
  const std::string first = h.error_of("corvane.todo.undo_delete");
  // `rfind` with position 0 tests for a prefix, so the rest of the message is left open.
  EXPECT_EQ(first.rfind("remote error code -32603: internal error: undo deserialize: invalid type: integer `1`", 0), 0u)
      << first;
  // It no longer stands in the way of the deletion before it, and is kept.
  EXPECT_EQ(h.call("corvane.todo.undo_delete").at("id"), "kept");
  // Null and not the error again: the unreadable entry is not tried a second time, although its
  // row is still in the table as the next line shows.
  EXPECT_EQ(h.call("corvane.todo.undo_delete"), Json(nullptr));
  EXPECT_EQ(h.sql("SELECT id FROM corvane_todo__deleted_tasks").size(), 1u);
}

// The tasks table as versions before the alarm and the completed dates made it.
void old_shape(const std::filesystem::path& db) {
  // Handed to the harness, which lets it prepare the file before the module loads. It uses SQLite
  // directly because the module itself would create the table in its present shape.
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
  // Seventeen columns, with neither `alarm` nor `completed_dates_json`. The row has a one-digit
  // hour, so reading it also shows that old times are padded.
  const char* sql =
      "CREATE TABLE corvane_todo__tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, completed INTEGER NOT NULL "
      "DEFAULT 0, priority TEXT NOT NULL, date TEXT NOT NULL, description TEXT, color TEXT, i18n_key TEXT, "
      "task_type TEXT, start_time TEXT, end_time TEXT, recurrence_json TEXT, text_color TEXT, bg_color TEXT, "
      "border_color TEXT, template_id TEXT, sort_index INTEGER NOT NULL DEFAULT 0);"
      "INSERT INTO corvane_todo__tasks (id, title, completed, priority, date, start_time, sort_index) "
      "VALUES ('old', 'from before', 1, 'high', '2023-04-01', '7:30', 0);";
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(c, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  // SQLite allocates the message, so it is released with sqlite3_free, which accepts the null left
  // after success.
  sqlite3_free(error);
  sqlite3_close(c);
}

TEST(TodoMigration, AddsTheNewerColumnsToAnOldTable) {
  ModuleHarness h({todo_factory()}, old_shape);
  std::vector<std::string> columns;
  for (const auto& row : h.sql("PRAGMA table_info(corvane_todo__tasks)")) columns.push_back(row.at("name"));
  // Seventeen old columns and two new ones. SQLite adds a column at the end of a table, so they
  // come after `sort_index`, at 17 and 18.
  ASSERT_EQ(columns.size(), 19u);
  EXPECT_EQ(columns[17], "alarm");
  EXPECT_EQ(columns[18], "completed_dates_json");
  // The old row is read with its values in place. NULL in the added columns leaves alarm and
  // completedDates out of the reply.
  EXPECT_EQ(h.call("corvane.todo.get", {{"id", "old"}}),
            Json::parse(R"({"id":"old","title":"from before","completed":true,"priority":"high",)"
                        R"("date":"2023-04-01","startTime":"07:30"})"));
  // Shows that the added columns can be written as well as read.
  h.call("corvane.todo.update", {{"id", "old"}, {"patch", {{"alarm", true}, {"completedDates", {"2023-04-02"}}}}});
  EXPECT_TRUE(h.call("corvane.todo.get", {{"id", "old"}}).at("alarm"));
}

TEST(TodoMigration, AFailureOtherThanAnExistingColumnStopsTheLoad) {
  ModuleHarness h({});
  TodoModule module;
  // The module's tables were never registered: the first ALTER is refused.
  auto loaded = h.runtime().block_on(module.on_load(h.manager().context_for("corvane.todo")));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().to_string(), "access denied: module corvane.todo cannot access tasks");
  // A failed load leaves the module without its context, so requests get the same answer as before
  // a load.
  auto reply = h.runtime().block_on(module.handle_request({"corvane.todo.list", "unknown", "1", Json::object()}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().to_string(), "internal error: todo ctx not initialized");
}

// A second module loads on the database that the first has already set up. Adding the columns then
// meets ones that exist, which must not count as a failure, and the column count must stay at 19.
TEST(TodoMigration, ANewDatabaseLoadsAgainAndAgain) {
  ModuleHarness h({todo_factory()});
  TodoModule again;
  // Goes ahead of on_load, which is refused for tables that are not registered.
  auto registered = h.runtime().block_on(h.qiv()->register_tables("corvane.todo", again.table_schemas()));
  ASSERT_TRUE(registered) << registered.error().to_string();
  auto loaded = h.runtime().block_on(again.on_load(h.manager().context_for("corvane.todo")));
  EXPECT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(h.sql("PRAGMA table_info(corvane_todo__tasks)").size(), 19u);
  EXPECT_EQ(h.sql("PRAGMA table_info(corvane_todo__deleted_tasks)").size(), 3u);
}

}  // namespace
