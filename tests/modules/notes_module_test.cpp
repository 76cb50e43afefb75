// The notes module through the real bus and manager, on a real database
// file; its records and plain text as tables of cases.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "../support/hostile_text.h"
#include "core/limits.h"
#include "module_harness.h"
#include "modules/notes/module.h"
#include "modules/notes/note.h"
#include "modules/notes/store.h"

namespace {

using corvane::core::Json;
using corvane::modules::notes::Folder;
using corvane::modules::notes::instant_text;
using corvane::modules::notes::Note;
using corvane::modules::notes::notes_factory;
using corvane::modules::notes::NotesModule;
using corvane::modules::notes::store::count_characters;
using corvane::modules::notes::store::html_to_plain_text;
using corvane::testing::ModuleHarness;
using corvane::testing::sql_text_literal;

// Builds a note with only five fields: the id, the title, the content and the two times, which are
// what the object form needs. Fields in `extra` are written over them key by key, so note("a",
// {{"content", "x"}}) keeps "title a" and replaces the body. Both times are the same for every
// note, so a test that depends on list order has to pass its own `updatedAt`.
Json note(const std::string& id, Json extra = Json::object()) {
  Json n = {{"id", id},
            {"title", "title " + id},
            {"content", "<p>body " + id + "</p>"},
            {"createdAt", "2025-01-01T00:00:00.000Z"},
            {"updatedAt", "2025-01-01T00:00:00.000Z"}};
  for (auto& [k, v] : extra.items()) n[k] = v;
  return n;
}

// Keeps the list's order, so comparing the result checks the order as well as the members. An
// element without an `id` makes at() throw, which fails the test rather than being skipped.
Json ids_of(const Json& list) {
  Json out = Json::array();
  for (const auto& x : list) out.push_back(x.at("id"));
  return out;
}

// Turns a successful read into "", so that good and bad inputs can stand in one table with a
// single comparison.
std::string note_error(const Json& value) {
  auto n = Note::from_json(value);
  return n ? "" : n.error();
}

// A note can be read from an object or from an array of its fields in order. The table pins the
// exact message for each refusal, and which fields may be missing, null or unknown in either form.
TEST(NoteRecord, ReaderMessages) {
  const Json five = note("a");
  struct Case {
    Json input;
    const char* message;  // "" when the read succeeds
  };
  // Cuts a full 15-element array down to its first n elements; the fifteenth is one more than a
  // note has. The message for a short array gives the position of the first missing element that
  // has no default, not the array's length. With 5 elements, positions 5 to 8 are filled by
  // defaults and position 9 is the first that must be there, hence "invalid length 9". With 3
  // elements, position 3 is already required, although the object form may leave `folderId` out.
  auto array_of = [](std::size_t n) {
    Json a = {"i", "t", "c", nullptr, false, false, Json::array(), false, nullptr, "c0", "u0", "k", "f", "s", "x"};
    a.erase(a.begin() + static_cast<std::ptrdiff_t>(n), a.end());
    return a;
  };
  // Works on a copy of `five`, so that no case sees another's change. `key` may be new or may
  // replace one of the five.
  auto with = [&](const char* key, Json v) {
    Json n = five;
    n[key] = std::move(v);
    return n;
  };
  auto without = [&](const char* key) {
    Json n = five;
    n.erase(key);
    return n;
  };
  const Case cases[] =
      {
          {Json::object(), "missing field `id`"},
          {Json{{"title", "t"}, {"content", "c"}}, "missing field `id`"},
          {without("content"), "missing field `content`"},
          {without("updatedAt"), "missing field `updatedAt`"},
          {[&] {
    // Keys are matched by exact case: a "Title" is just one more unknown field, so `title` still
    // counts as missing.
    Json n = without("title");
    n["Title"] = "t";
    return n;
           }(),
           "missing field `title`"},
          {five, ""},
          {with("extra", Json{{"deep", {1, 2}}}), ""},
          {with("folderId", nullptr), ""},
          {with("tags", nullptr), "invalid type: null, expected a sequence"},
          {with("tags", {"a", 1}), "invalid type: integer `1`, expected a string"},
          {with("starred", "true"), "invalid type: string \"true\", expected a boolean"},
          {with("deleted", nullptr), "invalid type: null, expected a boolean"},
          {with("title", 1.5), "invalid type: floating point `1.5`, expected a string"},
          {with("font", true), "invalid type: boolean `true`, expected a string"},
          {Json(17), "invalid type: integer `17`, expected struct Note"},
          {Json("x"), "invalid type: string \"x\", expected struct Note"},
          {Json(nullptr), "invalid type: null, expected struct Note"},
          {array_of(11), ""},
          {array_of(14), ""},
          {array_of(10), "invalid length 10, expected struct Note with 14 elements"},
          {array_of(9), "invalid length 9, expected struct Note with 14 elements"},
          {array_of(5), "invalid length 9, expected struct Note with 14 elements"},
          {array_of(4), "invalid length 9, expected struct Note with 14 elements"},
          {array_of(3), "invalid length 3, expected struct Note with 14 elements"},
          {array_of(0), "invalid length 0, expected struct Note with 14 elements"},
          {array_of(15), "invalid length 15, expected fewer elements in array"},
  };
  // The input is printed with a failure because the rows have no names of their own.
  for (const auto& c : cases) EXPECT_EQ(note_error(c.input), c.message) << c.input.dump();

  // The same one-string form as note_error, for folders. A folder has no defaulted fields, so all
  // three elements or keys must be there, and a fourth element is refused.
  auto folder_error = [](const Json& v) {
    auto f = Folder::from_json(v);
    return f ? std::string() : f.error();
  };
  EXPECT_EQ(folder_error(Json{"w", "Work", "x"}), "");
  EXPECT_EQ(folder_error(Json{"w", "Work"}), "invalid length 2, expected struct Folder with 3 elements");
  EXPECT_EQ(folder_error(Json{"w", "Work", "x", "y"}), "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(folder_error(Json{{"id", "w"}, {"icon", "x"}}), "missing field `name`");
  EXPECT_EQ(folder_error(Json{{"id", "w"}, {"name", nullptr}, {"icon", "x"}}), "invalid type: null, expected a string");
  // Taking the element out of an array gives a bare integer 1, so this checks a value that is
  // neither an object nor an array.
  EXPECT_EQ(folder_error(Json::array({1}).at(0)), "invalid type: integer `1`, expected struct Folder");

  EXPECT_EQ(Note::list_from_json(Json::object()).error(), "invalid type: map, expected a sequence");
  EXPECT_TRUE(Note::list_from_json(Json::array())->empty());
  // One unreadable note fails the whole list, with that note's own message. The import further
  // down is more lenient and skips such a note.
  EXPECT_EQ(Note::list_from_json(Json{five, without("title")}).error(), "missing field `title`");
  // Object and array forms may be mixed in one list, since the form is decided for each element.
  EXPECT_EQ(Note::list_from_json(Json{five, array_of(11)})->size(), 2u);
}

TEST(NoteRecord, WrittenFormLeavesAbsentOptionalsOutButAlwaysHasTheFolder) {
  // The time is deliberately not in the usual format: times are carried as text, so "1700000000"
  // has to come out unchanged.
  auto n = Note::from_json(note("a", {{"createdAt", "1700000000"}}));
  ASSERT_TRUE(n);
  const Json out = n->to_json();
  EXPECT_EQ(out.at("folderId"), Json(nullptr));
  EXPECT_EQ(out.at("tags"), Json::array());
  EXPECT_EQ(out.at("createdAt"), "1700000000");
  // These four are left out when they have no value, while `folderId` is written as null. Code
  // that reads the written form has to expect both ways of saying "none".
  for (const char* key : {"deletedAt", "i18nKey", "font", "size"}) EXPECT_FALSE(out.contains(key)) << key;
  // Reading the written form back gives an equal note, so neither the dropped keys nor the null
  // folder lose anything.
  EXPECT_EQ(Note::from_json(out), n);
}

// A tag runs from a "<" to the next ">" with at least one character between, and becomes a space;
// runs of white space then shrink to one space and the ends are trimmed. So "3 < 4 and 5 > 2"
// loses "< 4 and 5 >" and gives "3 2", and a ">" inside a quoted attribute ends the tag early.
// Entities are not decoded. The count is in UTF-16 units: U+1F600 counts 2 and a combining accent
// counts 1.
TEST(NotePlainText, WorkedExamples) {
  const std::string nbsp2 = "a\u00a0\u00a0b";
  const struct {
    std::string content;
    std::string plain;
    std::uint64_t count;
  } cases[] = {
      {"", "", 0},
      {"<p></p>", "", 0},
      {"<p>Hello <b>world</b></p>", "Hello world", 11},
      {"<p> hi </p>", "hi", 2},
      {"a<br>b", "a b", 3},
      {"wo<b>rd</b>", "wo rd", 5},
      {"a<>b", "a<>b", 4},
      {"1 < 2", "1 < 2", 5},
      {"2 > 1", "2 > 1", 5},
      {"3 < 4 and 5 > 2", "3 2", 3},
      {"a<b<c>d", "a d", 3},
      {"x &amp; y", "x &amp; y", 9},
      {"one\n\ntwo", "one two", 7},
      {nbsp2, "a b", 3},
      {"\u00e9", "\u00e9", 1},
      {"\U0001F600", "\U0001F600", 2},
      {"<a title=\"x>y\">z</a>", "y\">z", 4},
      {"<< <", "<< <", 4},
      {"\t\u3000<p>\u2028x\u205f\u00a0y</p>\u0085", "x y", 3},
      {"\u200bz", "\u200bz", 2},
      {"e\u0301 \ud55c\uae00", "e\u0301 \ud55c\uae00", 5},
      {"<script>var a = 1;</script>", "var a = 1;", 10},
      {"&nbsp;", "&nbsp;", 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(html_to_plain_text(c.content), c.plain) << c.content;
    // The note gets the raw content, not the plain text, so count_characters has to do the
    // stripping itself.
    Note n;
    n.content = c.content;
    EXPECT_EQ(count_characters(n), c.count) << c.content;
  }
  // A megabyte of "<" with no ">" stays as it is (and takes one pass).
  const std::string opens(1 << 20, '<');
  EXPECT_EQ(html_to_plain_text(opens), opens);
  // A finished tag before the long run is still removed. The space it leaves is at the start and
  // is trimmed, so the text begins with "x".
  EXPECT_EQ(html_to_plain_text("<b>x" + opens + "y"), "x" + opens + "y");
}

TEST(NoteInstant, CutsMillisecondsAndClampsTheEpoch) {
  using namespace std::chrono;
  const auto base = sys_days{year{2024} / 1 / 1};
  EXPECT_EQ(instant_text(base + milliseconds(500)), "2024-01-01T00:00:00.500Z");
  // 999900 microseconds are 999.9 milliseconds. Rounding would give 1000 and carry into the next
  // second; cutting keeps .999.
  EXPECT_EQ(instant_text(base + microseconds(999900)), "2024-01-01T00:00:00.999Z");
  // Any instant before 1970 is written as the epoch itself, so the text never shows an earlier
  // year.
  EXPECT_EQ(instant_text(sys_days{year{1969} / 12 / 31}), "1970-01-01T00:00:00.000Z");
}

TEST(NotesBeforeLoad, EveryRequestFailsWithTheContextText) {
  corvane::core::async::Runtime rt(1);
  NotesModule module;
  // The second name is no method at all, yet it gets the same error: the check for a loaded
  // context comes before the method name is looked at. Once loaded, the same name gives "method
  // not found", as ParameterErrors shows.
  for (const char* method : {"corvane.notes.list", "corvane.notes"}) {
    auto reply = rt.block_on(module.handle_request({method, "unknown", "1", Json::object()}));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().to_string(), "internal error: notes ctx not initialized");
  }
  rt.stop();
}

class Notes : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so each starts with its own harness and
  // the notes of one test are not seen by another.
  ModuleHarness h{{notes_factory()}};

  // Reading the events also takes them out of the harness: a second call returns only what was
  // published since. The payloads are dropped, so use h.events() directly where they matter.
  std::vector<std::string> topics() {
    std::vector<std::string> out;
    for (const auto& [topic, payload] : h.events()) out.push_back(topic);
    return out;
  }
};

TEST_F(Notes, FreshDatabaseHasTheDefaultFoldersInNameOrder) {
  EXPECT_EQ(h.call("corvane.notes.list_folders"),
            Json::parse(R"([{"icon":"💡","id":"ideas","name":"Ideas"},{"icon":"🏠","id":"personal","name":"Personal"},
                            {"icon":"💼","id":"work","name":"Work"}])"));
  // Names are compared by their bytes, where 'a' (97) comes after 'W' (87). "apple" therefore
  // lands behind "Work"; an order that ignored case would put it first.
  h.call("corvane.notes.add_folder", {{"id", "z"}, {"name", "apple"}, {"icon", "a"}});
  EXPECT_EQ(ids_of(h.call("corvane.notes.list_folders")), Json({"ideas", "personal", "work", "z"}));
}

TEST(NotesLoad, OlderTableGainsItsColumnsAndAFilledFolderTableGetsNoDefaults) {
  // The callback gets the database path and fills the file before the module loads, so the load
  // finds tables that are already there. This notes table has no `pinned`, `font` or `size`
  // column.
  ModuleHarness h({notes_factory()}, [](const std::filesystem::path& db) {
    sqlite3* c = nullptr;
    // ASSERT_EQ returns from the function it stands in, so the lambda must return void. A failure
    // here leaves the lambda but does not by itself end the test body.
    ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(c,
                           "CREATE TABLE corvane_notes__notes (id TEXT PRIMARY KEY, title TEXT NOT NULL, content TEXT "
                           "NOT NULL, folder_id TEXT, starred INTEGER NOT NULL DEFAULT 0, tags TEXT NOT NULL DEFAULT "
                           "'[]', deleted INTEGER NOT NULL DEFAULT 0, deleted_at TEXT, created_at TEXT NOT NULL, "
                           "updated_at TEXT NOT NULL, i18n_key TEXT);"
                           "INSERT INTO corvane_notes__notes (id, title, content, created_at, updated_at, tags, "
                           "starred) VALUES ('old', 'Old', 'x', 'c', 'u', '[\"a\", \"b\"]', 2);"
                           "CREATE TABLE corvane_notes__folders (id TEXT PRIMARY KEY, name TEXT NOT NULL, icon TEXT "
                           "NOT NULL);"
                           "INSERT INTO corvane_notes__folders VALUES ('mine', 'Mine', 'm');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(c);
  });
  const Json old = h.call("corvane.notes.get", {{"id", "old"}});
  // The row was written before the column existed, so this value comes from the column that the
  // load added.
  EXPECT_EQ(old.at("pinned"), false);
  // The stored flag is 2: any integer other than 0 reads as true.
  EXPECT_EQ(old.at("starred"), true);
  EXPECT_EQ(old.at("tags"), Json({"a", "b"}));
  EXPECT_FALSE(old.contains("font"));
  // The default folders are only for an empty folder table. With 'mine' already there none of them
  // is added, so folders a user has removed do not come back at the next load.
  EXPECT_EQ(ids_of(h.call("corvane.notes.list_folders")), Json({"mine"}));
  // Writes to columns that the old table did not have, which shows that they can be stored to and
  // not only read with a default.
  h.call("corvane.notes.update", {{"id", "old"}, {"patch", {{"pinned", true}, {"font", "serif"}}}});
  EXPECT_EQ(h.call("corvane.notes.get", {{"id", "old"}}).at("font"), "serif");
}

// The values are written by SQL, past the module's own checks, and must read as something usable
// instead of failing the call. Tags are taken whole or not at all: wrong elements or trailing text
// give an empty list. A flag is true only for a non-zero integer, so -1 is true while 'yes' and
// 2.5 are false.
TEST_F(Notes, OddStoredValuesFallBack) {
  h.call("corvane.notes.create", note("a"));
  const struct {
    const char* set;
    const char* key;
    Json expected;
  } cases[] = {
      {"tags = 'not json'", "tags", Json::array()},
      {"tags = '[1, 2]'", "tags", Json::array()},
      {"tags = '[\"a\"] x'", "tags", Json::array()},
      {"tags = ' [ \"a\" , \"b\" ] '", "tags", Json({"a", "b"})},
      {"starred = -1", "starred", true},
      {"starred = 0", "starred", false},
      {"pinned = 'yes'", "pinned", false},
      {"starred = 2.5", "starred", false},
  };
  // All cases reuse the one row, and each sets a single column. Values left by earlier cases stay
  // in place but are not the ones compared.
  for (const auto& c : cases) {
    h.exec(std::string("UPDATE corvane_notes__notes SET ") + c.set + " WHERE id = 'a'");
    EXPECT_EQ(h.call("corvane.notes.get", {{"id", "a"}}).at(c.key), c.expected) << c.set;
  }
}

// "list" writes its reply's text column by column straight from its rows:
// byte for byte the compact text of the notes a row object read into a
// record gives, whatever is stored (every kind of hostile text in every text
// column, blobs, odd flags and tags), and in the table's order.
TEST_F(Notes, ListEqualsTheNotesReadFromTheirRows) {
  const char* sets[] = {
      "folder_id = 'work', tags = '[\"x\",\"y\"]', deleted = 1, deleted_at = 'gone', i18n_key = 'k', font = 'f', "
      "size = 's', pinned = 1, starred = 1",
      "content = x'3c703e', title = x'ff', created_at = x''",                         // blobs
      "title = 'caf' || char(233), content = CAST(x'616263646566676869ff' AS TEXT)",  // ill-formed UTF-8
      "starred = '1', pinned = 2.0, deleted = -3, tags = '[]'",
      "tags = '[\"a\"', folder_id = 7, font = NULL, deleted_at = 12",
      "title = 12, updated_at = x'32', tags = ' [ \"t\" ] '",
      "updated_at = '2025-01-01T00:00:00.000Z'",  // the same instant as the next: the table's order decides
  };
  // Runs one step past the end of `sets`, so the last note stays as the module wrote it and an
  // ordinary row is compared too.
  for (std::size_t i = 0; i <= std::size(sets); ++i) {
    const std::string id = std::to_string(i);
    // The day cycles through 01, 02 and 03, which makes equal times on purpose. Notes 1, 4 and 7
    // all have 2025-01-02, so the order among them is left to the table.
    h.call("corvane.notes.create",
           note(id, {{"updatedAt", "2025-01-0" + std::to_string(1 + i % 3) + "T00:00:00.000Z"}}));
    if (i < std::size(sets))
      h.exec(std::string("UPDATE corvane_notes__notes SET ") + sets[i] + " WHERE id = '" + id + "'");
  }
  // The reference text: compact, with non-ASCII characters left as they are, and ill-formed UTF-8
  // replaced by U+FFFD. With the library's default handler dump() would throw on such bytes.
  const auto library_text = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
  int n = 0;
  for (const auto& [name, text] : corvane::testsupport::hostile_texts()) {
    // `n` is raised here, so the flags below use the raised number: the first row has i = "0" but
    // n = 1, giving starred 1 and pinned 1. With n % 2 and n % 3 the two flags go through all
    // their combinations, including a pinned value of 2.
    const std::string i = std::to_string(n++);
    const std::string t = sql_text_literal(text);
    // The id is the text with "#" and the number added, which keeps the primary key unique even
    // for equal texts and marks these rows for the loop at the end. The time columns get the text
    // as well, so it takes part in the sorting.
    h.exec(
        "INSERT INTO corvane_notes__notes (id, title, content, folder_id, starred, pinned, tags, deleted, "
        "deleted_at, created_at, updated_at, i18n_key, font, size) VALUES (" +
        sql_text_literal(text + "#" + i) + ", " + t + ", " + t + ", " + t + ", " + std::to_string(n % 2) + ", " +
        std::to_string(n % 3) + ", " + sql_text_literal(library_text({text, "", text})) + ", 0, " + t + ", " + t +
        ", " + t + ", " + t + ", " + t + ", " + t + ")");
  }
  Json expected = Json::array();
  // The expected notes take the slow way, from each raw row through a record to JSON. The query
  // must sort as the module does, with no tie-breaker added, or notes with equal times could come
  // out in another order.
  for (const auto& row : h.sql("SELECT * FROM corvane_notes__notes ORDER BY updated_at DESC"))
    expected.push_back(Note::from_row(row).to_json());
  bool as_text = false;
  EXPECT_EQ(h.page_text("corvane.notes.list", Json::object(), &as_text), library_text(expected));
  EXPECT_TRUE(as_text) << "the page gets the text as the module wrote it";
  const Json listed = h.call("corvane.notes.list");
  EXPECT_EQ(listed, expected);
  // A plain dump() throws on ill-formed UTF-8, so getting through it shows that every string in
  // the reply is well formed.
  EXPECT_NO_THROW((void)listed.dump());
  // The notes made through the module read back alike one by one (a stored
  // id that is not UTF-8 is one no call can name).
  for (const auto& n : listed) {
    if (n.at("id").get<std::string>().find('#') == std::string::npos) {
      EXPECT_EQ(h.call("corvane.notes.get", {{"id", n.at("id")}}), n);
    }
  }
}

// The program's connection keeps the pages it has read: a list after another
// connection changed, added or removed notes in the file must show the file
// as it is now, not the pages read before.
TEST_F(Notes, ListAfterAnotherConnectionWroteTheFileShowsWhatItWrote) {
  // Forty bodies of 3000 characters are about 120,000 bytes, enough to spread the table over many
  // database pages.
  for (int i = 0; i < 40; ++i) {
    h.call("corvane.notes.create",
           note(std::to_string(i), {{"content", "<p>" + std::string(3000, static_cast<char>('a' + i % 26)) + "</p>"}}));
  }
  ASSERT_EQ(h.call("corvane.notes.list").size(), 40u);
  // Returns a pointer into the list it was given, valid only while that list lives; null when no
  // note has the id.
  const auto find = [](const Json& list, const char* id) -> const Json* {
    for (const auto& n : list)
      if (n.at("id") == id) return &n;
    return nullptr;
  };
  // The cases build on each other, so their order matters: the size stays 40 after the update,
  // falls to 39 after the delete and returns to 40 after the insert. The inserted note is first in
  // the list because of its 2030 time.
  const struct {
    const char* write;  // through a connection of its own
    std::function<bool(const Json&)> shows_it;
  } cases[] =
      {
          {"UPDATE corvane_notes__notes SET title = 'changed', content = '<p>new</p>' WHERE id = '7'",
           [&](const Json& list) {
    const Json* n = find(list, "7");
    return list.size() == 40 && n && n->at("title") == "changed" && n->at("content") == "<p>new</p>";
           }},
          {"DELETE FROM corvane_notes__notes WHERE id = '8'",
           [&](const Json& list) {
    return list.size() == 39 && !find(list, "8");
           }},
    {"INSERT INTO corvane_notes__notes (id, title, content, created_at, updated_at) VALUES ('x', 'X', '<p>x</p>', "
     "'2025-01-01T00:00:00.000Z', '2030-01-01T00:00:00.000Z')",
     [&](const Json& list) { return list.size() == 40 && list.at(0).at("id") == "x"; }},
    };
  for (const auto& c : cases) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(h.home().database().c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, c.write, nullptr, nullptr, nullptr), SQLITE_OK) << c.write;
    // The other connection is closed before the list is asked for, so its write is complete and it
    // holds no lock on the file.
    sqlite3_close(other);
    EXPECT_TRUE(c.shows_it(h.call("corvane.notes.list"))) << c.write;
  }
}

TEST_F(Notes, ParameterErrors) {
  // One byte over the limit, 4097 and 4194305 bytes, so the cases fail at the exact edge and not
  // merely for huge input.
  const std::string big_title(corvane::core::limits::kMaxShortTextBytes + 1, 'x');
  const std::string big_content(corvane::core::limits::kMaxRichTextBytes + 1, 'x');
  // Some rows also pin the order of the checks: for an unknown note with a patch of the wrong
  // type, the unknown note is reported, so the lookup comes first. A value of the wrong type for
  // `id` counts as missing.
  const struct {
    const char* method;
    Json params;
    std::string message;
  } cases[] = {
      {"corvane.notes.get", {{"id", 17}}, "invalid params: missing 'id'"},
      {"corvane.notes.update", {{"id", "a"}}, "invalid params: missing patch"},
      {"corvane.notes.update", {{"id", "a"}, {"patch", nullptr}}, "invalid params: patch must be object"},
      {"corvane.notes.update", {{"id", "nope"}, {"patch", "x"}}, "invalid params: note nope not found"},
      {"corvane.notes.update_folder",
       {{"id", "nope"}, {"patch", Json::object()}},
       "invalid params: folder nope not found"},
      {"corvane.notes.create", Json(nullptr), "invalid params: create: invalid type: null, expected struct Note"},
      {"corvane.notes.add_folder", {{"id", "f"}}, "invalid params: add_folder: missing field `name`"},
      {"corvane.notes.import_from_localstorage", Json::object(), "invalid params: missing 'json'"},
      {"corvane.notes.import_from_localstorage", {{"json", "text"}}, "invalid params: missing 'state' key"},
      {"corvane.notes.create", note("b", {{"title", big_title}}),
       "invalid params: create: title is longer than 4096 bytes"},
      {"corvane.notes.create", note("b", {{"content", big_content}}),
       "invalid params: create: content is longer than 4194304 bytes"},
      {"corvane.notes.update",
       {{"id", "a"}, {"patch", {{"tags", {big_title}}}}},
       "invalid params: update: tag is longer than 4096 bytes"},
      {"corvane.notes.add_folder",
       {{"id", "f"}, {"name", big_title}, {"icon", "i"}},
       "invalid params: add_folder: name is longer than 4096 bytes"},
      {"corvane.notes.update_folder",
       {{"id", "work"}, {"patch", {{"name", big_title}}}},
       "invalid params: update_folder: name is longer than 4096 bytes"},
  };
  // Must exist before the loop: the update cases for "a" are meant to fail on their patch, not on
  // a missing note.
  h.call("corvane.notes.create", note("a"));
  for (const auto& c : cases) {
    EXPECT_EQ(h.error_of(c.method, c.params), "remote error code -32602: " + c.message) << c.method;
  }
  EXPECT_EQ(h.error_of("corvane.notes"), "remote error code -32601: method not found: corvane.notes");
  EXPECT_EQ(h.call("corvane.notes.get", {{"id", "a"}}), h.call("corvane.notes.list").at(0));
  // None of the refused calls left anything behind: there is no note "b", and the next line shows
  // no folder "f".
  EXPECT_EQ(h.call("corvane.notes.list").size(), 1u);
  EXPECT_EQ(ids_of(h.call("corvane.notes.list_folders")), Json({"ideas", "personal", "work"}));
}

TEST_F(Notes, CreateUpdateAnnounceAndStamp) {
  EXPECT_EQ(h.call("corvane.notes.create", note("a", {{"content", "<p>Hello <b>world</b></p>"}, {"i18nKey", "guide"}})),
            Json({{"id", "a"}}));
  // The middle part of the method name makes no difference here: "extra.update" acts as an update.
  // In the patch, a title of the wrong type is ignored, and from the tags only the strings are
  // kept.
  const Json changed =
      h.call("corvane.notes.extra.update", {{"id", "a"}, {"patch", {{"title", 5}, {"tags", {"x", 1}}}}});
  EXPECT_EQ(changed.at("title"), "title a");
  EXPECT_EQ(changed.at("tags"), Json({"x"}));
  // The patch never mentions `i18nKey`, yet the edit removes it, while `createdAt` is kept.
  EXPECT_FALSE(changed.contains("i18nKey"));
  EXPECT_EQ(changed.at("createdAt"), "2025-01-01T00:00:00.000Z");
  const std::string stamp = changed.at("updatedAt");
  EXPECT_EQ(stamp.size(), 24u);
  // Comparing the stamps as text works because year, month and day come first at fixed widths, so
  // text order is time order.
  EXPECT_GT(stamp, std::string("2025-01-02"));
  EXPECT_EQ(h.call("corvane.notes.get", {{"id", "a"}}), changed);

  const auto events = h.events();
  // Two events for each change, first the change and then the count. The total of 11 is the length
  // of "Hello world", without the tags.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].first, "corvane.notes.created");
  EXPECT_EQ(events[1],
            std::make_pair(std::string("corvane.notes.character_count"), Json({{"id", "a"}, {"total", 11}})));
  EXPECT_EQ(events[2].first, "corvane.notes.updated");
  EXPECT_EQ(events[3].first, "corvane.notes.character_count");

  // List order: the later change first, by the stamp's text.
  h.call("corvane.notes.create", note("b", {{"updatedAt", "2030-01-01T00:00:00.000Z"}}));
  EXPECT_EQ(ids_of(h.call("corvane.notes.list")), Json({"b", "a"}));
}

TEST_F(Notes, TrashRestorePurgeAndEmpty) {
  for (const char* id : {"a", "b", "c"}) h.call("corvane.notes.create", note(id, {{"folderId", "work"}}));
  // Throws away the events of the three creates, so the list of topics below starts with the first
  // delete.
  h.events();
  // Only a real boolean true deletes for good. The string "true" moves the note to the trash, the
  // choice that can be undone.
  EXPECT_EQ(h.call("corvane.notes.delete", {{"id", "a"}, {"permanent", "true"}}), Json({{"deleted", true}}));
  const Json trashed = h.call("corvane.notes.get", {{"id", "a"}});
  EXPECT_EQ(trashed.at("deleted"), true);
  EXPECT_EQ(trashed.at("deletedAt").get<std::string>().size(), 24u);
  EXPECT_EQ(trashed.at("folderId"), "work");
  // Trashing sets `deletedAt` but leaves `updatedAt`, so the note keeps its place in the list.
  EXPECT_EQ(trashed.at("updatedAt"), "2025-01-01T00:00:00.000Z");
  EXPECT_EQ(h.call("corvane.notes.list").size(), 3u);

  const Json restored = h.call("corvane.notes.restore", {{"id", "a"}});
  EXPECT_EQ(restored.at("deleted"), false);
  EXPECT_FALSE(restored.contains("deletedAt"));
  // An unknown note gives null rather than an error, and the topics below show no event for it.
  EXPECT_EQ(h.call("corvane.notes.restore", {{"id", "gone"}}), Json(nullptr));

  EXPECT_EQ(h.call("corvane.notes.delete", {{"id", "gone"}, {"permanent", true}}), Json({{"deleted", false}}));
  EXPECT_EQ(h.call("corvane.notes.delete", {{"id", "b"}, {"permanent", true}}), Json({{"deleted", true}}));
  h.call("corvane.notes.delete", {{"id", "a"}});
  h.call("corvane.notes.delete", {{"id", "c"}});
  // In order: trash "a", restore "a", the delete of the unknown "gone", the final delete of "b",
  // then the trashing of "a" and "c". A permanent delete is announced even when nothing was there
  // to remove.
  EXPECT_EQ(topics(),
            std::vector<std::string>({"corvane.notes.deleted", "corvane.notes.updated", "corvane.notes.deleted",
                                      "corvane.notes.deleted", "corvane.notes.deleted", "corvane.notes.deleted"}));
  // Counts "a" and "c"; "b" was already removed for good. A second call finds an empty trash and
  // answers 0 instead of failing.
  EXPECT_EQ(h.call("corvane.notes.empty_trash"), Json({{"count", 2}}));
  EXPECT_EQ(h.call("corvane.notes.empty_trash"), Json({{"count", 0}}));
  EXPECT_EQ(h.call("corvane.notes.list"), Json::array());
}

TEST_F(Notes, FoldersEditAndDeleteDetachesEveryNote) {
  h.call("corvane.notes.create", note("a", {{"folderId", "work"}}));
  // A note already in the trash. Deleting the folder has to detach it too, or a later restore
  // would bring back a note that points to a missing folder.
  h.call("corvane.notes.create", note("t", {{"folderId", "work"}, {"deleted", true}}));
  EXPECT_EQ(h.call("corvane.notes.update_folder", {{"id", "work"}, {"patch", {{"name", 5}, {"icon", "x"}}}}),
            Json({{"id", "work"}, {"name", "Work"}, {"icon", "x"}}));
  // A folder patch that is not an object changes nothing and still returns the folder, whereas the
  // update of a note refuses one.
  EXPECT_EQ(h.call("corvane.notes.update_folder", {{"id", "work"}, {"patch", "x"}}).at("icon"), "x");
  EXPECT_EQ(h.call("corvane.notes.delete_folder", {{"id", "work"}}), Json({{"deleted", true}}));
  EXPECT_EQ(h.sql("SELECT COUNT(*) AS n FROM corvane_notes__notes WHERE folder_id IS NOT NULL").at(0).at("n"), 0);
  EXPECT_EQ(h.call("corvane.notes.delete_folder", {{"id", "work"}}), Json({{"deleted", false}}));
}

TEST_F(Notes, FolderDeleteIsUndoneWhenDetachingItsNotesFails) {
  h.call("corvane.notes.create", note("a", {{"folderId", "work"}}));
  // The trigger makes any change of `folder_id` fail, so deleting the folder breaks at the step
  // that detaches its notes.
  h.exec(
      "CREATE TRIGGER refuse BEFORE UPDATE OF folder_id ON corvane_notes__notes "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_NE(h.error_of("corvane.notes.delete_folder", {{"id", "work"}}).find("refused"), std::string::npos);
  // Both halves must be as before: the note still names the folder and the folder is still there.
  // The two changes therefore have to stay together as one unit.
  EXPECT_EQ(h.call("corvane.notes.get", {{"id", "a"}}).at("folderId"), "work");
  EXPECT_EQ(ids_of(h.call("corvane.notes.list_folders")), Json({"ideas", "personal", "work"}));
}

TEST_F(Notes, ImportTwiceKeepsStoredRowsAndCountsWhatRead) {
  // The folder list holds a 5 and the second note has a number as its title. Those two are
  // skipped, which leaves one folder and two notes.
  const Json document = {
      {"state",
       {{"folders", {{{"id", "a"}, {"name", "A"}, {"icon", "i"}}, 5}},
        {"notes", {note("n1"), note("n2", {{"title", 3}}), note("work-note", {{"folderId", "a"}})}}}}};
  const Json counts = {{"notes_imported", 2}, {"folders_imported", 1}};
  EXPECT_EQ(h.call("corvane.notes.import_from_localstorage", {{"json", document}}), counts);
  h.exec("UPDATE corvane_notes__notes SET title = 'edited' WHERE id = 'n1'");
  // The counts tell how many entries could be read, not how many rows were added: the second run
  // reports the same numbers though it inserts nothing.
  EXPECT_EQ(h.call("corvane.notes.import_from_localstorage", {{"json", document}}), counts);
  // A stored row wins over the imported one with the same id, so importing again cannot undo later
  // edits.
  EXPECT_EQ(h.call("corvane.notes.get", {{"id", "n1"}}).at("title"), "edited");
  EXPECT_EQ(h.call("corvane.notes.list").size(), 2u);
  // The two lists are read independently: notes of the wrong type count as 0 and do not stop the
  // folders.
  EXPECT_EQ(
      h.call("corvane.notes.import_from_localstorage",
             {{"json", {{"state", {{"folders", {{{"id", "b"}, {"name", "B"}, {"icon", "i"}}}}, {"notes", "x"}}}}}}),
      Json({{"notes_imported", 0}, {"folders_imported", 1}}));
  // An import publishes no events, so listeners have to ask for the list again to see its notes.
  EXPECT_TRUE(h.events().empty());
}

}  // namespace
