// The diary module through the real bus and manager, on a real database file.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "core/limits.h"
#include "core/password/phc.h"
#include "module_harness.h"
#include "modules/diary/module.h"

namespace {

using corvane::core::Json;
using corvane::modules::diary::diary_factory;
using corvane::modules::diary::DiaryModule;
using corvane::testing::ModuleHarness;
namespace fs = std::filesystem;
namespace pw = corvane::core::password;

// Sends requests to the diary module over the bus and checks replies, events, log lines and the
// stored rows. The harness opens a fresh database, optionally prepared beforehand, then loads and
// enables the module, so load-time work is done before a test body goes on. Two pieces of state
// matter throughout: the password row in the database and the module's unlocked flag, which can
// differ until a request brings them together. Raw SQL reads and writes the tables behind the
// module's back. Log capture has to start before the harness, or lines written during loading are
// missed.
constexpr const char* kDiaryLog = "corvane_lib::modules::diary::module";

// The diary module's log lines while the test runs.
class LogCapture {
 public:
  // The ring holds 64 lines; beyond that the oldest are overwritten, so a test that counts or
  // searches lines must stay below it.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    // The spdlog registry is shared by the whole process and registering a name twice throws, so
    // an earlier logger of this name has to go first.
    spdlog::drop(kDiaryLog);
    spdlog::register_logger(std::make_shared<spdlog::logger>(kDiaryLog, sink_));
  }
  // Frees the name, so that a later test does not find a logger still writing into this ring.
  ~LogCapture() { spdlog::drop(kDiaryLog); }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  std::string all() const {
    std::string out;
    for (const auto& l : lines()) out += l;
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// A database file made before the program starts, as an older version left it.
std::function<void(const fs::path&)> older_database(std::string sql) {
  // The closure owns its copy of the SQL, because the harness runs it later, after creating the
  // folder and before opening the database itself.
  return [sql = std::move(sql)](const fs::path& file) {
    sqlite3* db = nullptr;
    // ASSERT_EQ needs a function returning void. A failure leaves this lambda, not the test that
    // uses it.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    // On success err is still null, which sqlite3_free accepts.
    sqlite3_free(err);
    sqlite3_close(db);
  };
}

// The password goes into the SQL literal as it stands, so it must not contain a single quote.
std::string with_plaintext(const std::string& password) {
  return "CREATE TABLE corvane_diary__auth (id TEXT PRIMARY KEY, password TEXT);"
         "INSERT INTO corvane_diary__auth VALUES ('main', '" +
         password + "');";
}

Json stored_password(ModuleHarness& h) {
  auto rows = h.sql("SELECT password FROM corvane_diary__auth WHERE id = 'main'");
  // Keeps a missing row apart from a row whose password is NULL: the first gives the text "no
  // row", the second JSON null.
  return rows.empty() ? Json("no row") : rows.front().at("password");
}

class Diary : public ::testing::Test {
 protected:
  // Members are built in order and destroyed in reverse, so the capture is ready before the module
  // loads and outlives its shutdown.
  LogCapture log;
  ModuleHarness h{{diary_factory()}};

  bool unlocked() { return h.call("corvane.diary.is_unlocked").at("unlocked").get<bool>(); }
  bool unlock(Json password) {
    return h.call("corvane.diary.unlock", {{"password", std::move(password)}}).at("unlocked").get<bool>();
  }
  bool verify(const std::string& password) {
    return h.call("corvane.diary.verify_password", {{"password", password}}).at("ok").get<bool>();
  }
  bool has_password() { return h.call("corvane.diary.has_password").at("has_password").get<bool>(); }
};

TEST(DiaryBeforeLoad, EveryRequestFailsWithTheContextText) {
  corvane::core::async::Runtime rt(1);
  DiaryModule module;
  // The third name is not a method of the module. It gets the same text as the others, so the
  // context check comes before the method lookup.
  for (const char* method : {"corvane.diary.lock", "corvane.diary.is_unlocked", "corvane.diary.nothing"}) {
    auto reply = rt.block_on(module.handle_request({method, "unknown", "1", Json::object()}));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().to_string(), "internal error: diary ctx not initialized");
  }
  rt.stop();
}

TEST_F(Diary, RequestErrors) {
  // One byte over the limit, 4194305 in all, is the smallest size that must be refused; the font
  // below does the same with 4097.
  const std::string big(corvane::core::limits::kMaxRichTextBytes + 1, 'x');
  const std::string long_font(corvane::core::limits::kMaxShortTextBytes + 1, 'x');
  struct Case {
    const char* method;
    Json params;
    std::string message;
  };
  // A value of the wrong type reads as missing: the date 20240101 gives the same text as no date.
  // set_password is stricter about absence, since null there means removal and leaving the key out
  // is an error. The import's 'json' must be an object, so the same data as JSON text has no
  // 'state' key.
  const Case cases[] = {
      {"corvane.diary", Json::object(), "remote error code -32601: method not found: corvane.diary"},
      {"corvane.diary.remove", Json::object(), "remote error code -32601: method not found: corvane.diary.remove"},
      {"corvane.diary.get", Json::object(), "remote error code -32602: invalid params: missing 'date'"},
      {"corvane.diary.get", {{"date", 20240101}}, "remote error code -32602: invalid params: missing 'date'"},
      {"corvane.diary.upsert", {{"content", "x"}}, "remote error code -32602: invalid params: missing 'date'"},
      {"corvane.diary.upsert", {{"date", "2024-01-01"}}, "remote error code -32602: invalid params: missing 'content'"},
      {"corvane.diary.upsert",
       {{"date", "2024-01-01"}, {"content", big}},
       "remote error code -32602: invalid params: 'content' is longer than 4194304 bytes"},
      {"corvane.diary.upsert",
       {{"date", "2024-01-01"}, {"content", ""}, {"font", long_font}},
       "remote error code -32602: invalid params: 'font' is longer than 4096 bytes"},
      {"corvane.diary.verify_password", Json::object(), "remote error code -32602: invalid params: missing 'password'"},
      {"corvane.diary.verify_password",
       {{"password", nullptr}},
       "remote error code -32602: invalid params: missing 'password'"},
      {"corvane.diary.set_password", Json::object(),
       "remote error code -32602: invalid params: password must be string or null"},
      {"corvane.diary.set_password",
       {{"password", 1234}},
       "remote error code -32602: invalid params: password must be string or null"},
      {"corvane.diary.import_from_localstorage", Json::object(),
       "remote error code -32602: invalid params: missing 'json'"},
      {"corvane.diary.import_from_localstorage",
       {{"json", "{\"state\":{}}"}},
       "remote error code -32602: invalid params: missing 'state' key"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.error_of(c.method, c.params), c.message) << c.method << " " << c.params;
  // The refused upserts must not have written anything before failing.
  EXPECT_TRUE(h.sql("SELECT id FROM corvane_diary__entries").empty());
}

TEST_F(Diary, UpsertKeepsOneEntryPerDateAndAnnouncesIt) {
  // A date without an entry answers null, not an error.
  EXPECT_EQ(h.call("corvane.diary.get", {{"date", "2024-03-01"}}), Json(nullptr));
  // Reading the events empties the inbox, so the two counted below come from the first upsert
  // alone.
  h.events();

  const Json first = h.call("corvane.diary.upsert", {{"date", "2024-03-01"}, {"content", "일기장"}});
  // A new entry saved without a mood gets "neutral".
  EXPECT_EQ(first.at("mood"), "neutral");
  EXPECT_TRUE(first.at("id").get<std::string>().starts_with("entry-2024-03-01-")) << first;
  EXPECT_FALSE(first.contains("font"));
  const auto events = h.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "corvane.diary.entry_updated");
  EXPECT_EQ(events[0].second, Json({{"date", "2024-03-01"}}));
  EXPECT_EQ(events[1].first, "corvane.diary.character_count");
  // The total counts characters, not bytes: the three Hangul syllables take nine bytes in UTF-8.
  EXPECT_EQ(events[1].second, Json({{"date", "2024-03-01"}, {"total", 3}}));

  const Json moody = h.call("corvane.diary.upsert", {{"date", "2024-03-01"}, {"content", "a"}, {"mood", "happy"}});
  // A second save of a date updates the existing entry, so its id stays.
  EXPECT_EQ(moody.at("id"), first.at("id"));
  const Json kept =
      h.call("corvane.diary.upsert", {{"date", "2024-03-01"}, {"content", "b"}, {"mood", nullptr}, {"font", "serif"}});
  // A null mood means the same as none given: the stored "happy" stays instead of being cleared or
  // reset to "neutral".
  EXPECT_EQ(kept.at("mood"), "happy");
  EXPECT_EQ(kept.at("font"), "serif");
  EXPECT_EQ(h.call("corvane.diary.upsert", {{"date", "2024-03-01"}, {"content", "c"}}).at("font"), "serif");

  // Dates are compared as text.
  h.call("corvane.diary.upsert", {{"date", "2024-2-28"}, {"content", ""}});
  // The same day written with a zero is another date, so this adds a second entry instead of
  // changing the first.
  h.call("corvane.diary.upsert", {{"date", "2024-02-28"}, {"content", "x"}});
  Json dates = Json::array();
  for (const auto& e : h.call("corvane.diary.list")) dates.push_back(e.at("date"));
  // The list runs from the greatest date text down. At the sixth character '2' is greater than
  // '0', so "2024-2-28" comes before "2024-03-01".
  EXPECT_EQ(dates, Json({"2024-2-28", "2024-03-01", "2024-02-28"}));
  // Four saves of this date leave one row.
  EXPECT_EQ(h.sql("SELECT COUNT(*) AS n FROM corvane_diary__entries WHERE date = '2024-03-01'")[0].at("n"), 1);
}

TEST_F(Diary, AnEditedTextDropsTheSampleKeyAndTheSameTextKeepsIt) {
  h.exec(
      "INSERT INTO corvane_diary__entries (id, date, content, mood, i18n_key) VALUES ('s', '2024-01-01', 'sample', "
      "NULL, 'tutorial')");
  const Json same = h.call("corvane.diary.upsert", {{"date", "2024-01-01"}, {"content", "sample"}});
  EXPECT_EQ(same.at("i18nKey"), "tutorial");
  // The "neutral" default is for new entries; an existing one without a mood stays without it.
  EXPECT_FALSE(same.contains("mood"));
  const Json edited = h.call("corvane.diary.upsert", {{"date", "2024-01-01"}, {"content", "mine"}});
  EXPECT_FALSE(edited.contains("i18nKey"));
  // The key is cleared in the table as well, not just left out of the reply.
  EXPECT_EQ(h.sql("SELECT i18n_key FROM corvane_diary__entries")[0].at("i18n_key"), Json(nullptr));
}

TEST_F(Diary, PasswordSetCheckChangeRemoveLockAndUnlock) {
  EXPECT_TRUE(unlocked());
  EXPECT_FALSE(has_password());
  // Without a password a check fails whatever is given, while unlock succeeds even with no
  // parameters. The two must not be treated as one test.
  EXPECT_FALSE(verify("anything"));

  // Locking works without a password; the next unlock opens with any input.
  h.call("corvane.diary.lock");
  EXPECT_FALSE(unlocked());
  EXPECT_TRUE(h.call("corvane.diary.unlock").at("unlocked").get<bool>());

  // Locks first, so that the flag found open below can only come from set_password.
  h.call("corvane.diary.lock");
  EXPECT_EQ(h.call("corvane.diary.set_password", {{"password", "first pass"}}), Json({{"ok", true}}));
  EXPECT_TRUE(unlocked()) << "setting a password unlocks";
  EXPECT_TRUE(has_password());
  const Json row = stored_password(h);
  ASSERT_TRUE(row.is_string());
  EXPECT_TRUE(pw::parse_phc(row.get<std::string>())) << row;
  // The stored text carries its own cost settings: argon2id version 19, 19456 KiB of memory, two
  // passes, one lane. Changing the hashing defaults means changing this line too.
  EXPECT_TRUE(row.get<std::string>().starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));

  h.call("corvane.diary.lock");
  EXPECT_FALSE(unlock("wrong"));
  EXPECT_FALSE(unlocked());
  // Once a password is stored, null no longer opens the diary.
  EXPECT_FALSE(h.call("corvane.diary.unlock", {{"password", nullptr}}).at("unlocked").get<bool>());
  EXPECT_TRUE(unlock("first pass"));
  EXPECT_TRUE(unlocked());
  EXPECT_FALSE(unlock("wrong")) << "a wrong password leaves an open diary open";
  EXPECT_TRUE(unlocked());

  // A change is a check of the current password, then a new one.
  h.call("corvane.diary.lock");
  EXPECT_FALSE(verify("not it"));
  EXPECT_TRUE(verify("first pass"));
  EXPECT_FALSE(unlocked()) << "verify_password never touches the flag";
  // set_password takes just the new password, so the check before it is a separate request made by
  // the caller.
  h.call("corvane.diary.set_password", {{"password", "second pass"}});
  EXPECT_NE(stored_password(h), row);
  h.call("corvane.diary.lock");
  EXPECT_FALSE(unlock("first pass"));
  EXPECT_TRUE(unlock("second pass"));

  // The empty text is a password too.
  h.call("corvane.diary.set_password", {{"password", ""}});
  h.call("corvane.diary.lock");
  // The empty text is hashed and stored like other passwords; null alone means that there is none.
  EXPECT_TRUE(has_password());
  EXPECT_TRUE(unlock(""));

  h.call("corvane.diary.lock");
  h.call("corvane.diary.set_password", {{"password", nullptr}});
  EXPECT_FALSE(has_password());
  EXPECT_TRUE(unlocked());
  EXPECT_EQ(stored_password(h), Json(nullptr)) << "removing keeps the row with NULL";

  // Nothing the user typed reaches a log line.
  EXPECT_EQ(log.all().find("pass"), std::string::npos) << log.all();
}

TEST_F(Diary, ReloadAfterRestoreFollowsTheStoredPassword) {
  auto hash = pw::hash_password("restored");
  ASSERT_TRUE(hash);
  // Written by SQL, so the module's flag does not follow until the reload request reads the row
  // again: a hash locks, NULL unlocks.
  h.exec("INSERT INTO corvane_diary__auth (id, password) VALUES ('main', '" + *hash + "')");
  EXPECT_EQ(h.call("corvane.diary.reload_after_restore"), Json({{"unlocked", false}}));
  EXPECT_FALSE(unlocked());
  h.exec("UPDATE corvane_diary__auth SET password = NULL");
  EXPECT_EQ(h.call("corvane.diary.reload_after_restore"), Json({{"unlocked", true}}));
}

TEST(DiaryUpgrade, OlderPlaintextIsHashedAtLoadAndStillUnlocks) {
  LogCapture log;
  // The table exists before loading, so the hashing happens inside this constructor and its log
  // line needs the capture declared above.
  ModuleHarness h({diary_factory()}, older_database(with_plaintext("hunter22")));
  const Json row = stored_password(h);
  ASSERT_TRUE(row.is_string());
  EXPECT_TRUE(pw::parse_phc(row.get<std::string>())) << row;
  EXPECT_FALSE(h.call("corvane.diary.is_unlocked").at("unlocked").get<bool>());
  EXPECT_TRUE(h.call("corvane.diary.unlock", {{"password", "hunter22"}}).at("unlocked").get<bool>());
  // One line in total: the unlock found a hash and had nothing left to upgrade.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("[diary] upgraded legacy plaintext password to argon2 hash"), std::string::npos);
  EXPECT_EQ(log.all().find("hunter22"), std::string::npos);
}

TEST(DiaryUpgrade, PlaintextMetLaterIsHashedAtItsFirstGoodCheck) {
  LogCapture log;
  ModuleHarness h({diary_factory()});
  // The row arrives after loading, so the load-time upgrade cannot have seen it and the plain text
  // stays until a check succeeds.
  h.exec("INSERT INTO corvane_diary__auth (id, password) VALUES ('main', 'plain-old')");
  EXPECT_FALSE(h.call("corvane.diary.unlock", {{"password", "plain-ol"}}).at("unlocked").get<bool>());
  EXPECT_EQ(stored_password(h), "plain-old") << "a wrong password changes nothing";
  // verify_password performs the upgrade too, although it leaves the flag alone.
  EXPECT_TRUE(h.call("corvane.diary.verify_password", {{"password", "plain-old"}}).at("ok").get<bool>());
  EXPECT_TRUE(pw::parse_phc(stored_password(h).get<std::string>()));
  EXPECT_TRUE(h.call("corvane.diary.unlock", {{"password", "plain-old"}}).at("unlocked").get<bool>());
  // The unlock after the check compares against the new hash, so no second upgrade is logged.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("[diary] lazily upgraded plaintext password to argon2 hash"), std::string::npos);
}

TEST(DiaryUpgrade, TheBarePrefixCountsAsAHashThatNothingMatches) {
  LogCapture log;
  ModuleHarness h({diary_factory()}, older_database(with_plaintext("$argon2")));
  // The prefix alone is enough for loading to leave the text as it is. It is not a full hash, so
  // even the same text does not match it, and setting a new password is what makes checks succeed
  // again.
  EXPECT_EQ(stored_password(h), "$argon2");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(h.call("corvane.diary.unlock", {{"password", "$argon2"}}).at("unlocked").get<bool>());
  h.call("corvane.diary.set_password", {{"password", "fresh"}});
  EXPECT_TRUE(h.call("corvane.diary.verify_password", {{"password", "fresh"}}).at("ok").get<bool>());
}

TEST(DiaryUpgrade, AnEntriesTableWithoutTheFontColumnGainsIt) {
  ModuleHarness h(
      {diary_factory()},
      older_database("CREATE TABLE corvane_diary__entries (id TEXT PRIMARY KEY, date TEXT NOT NULL, "
                     "content TEXT NOT NULL, mood TEXT, i18n_key TEXT);"
                     "INSERT INTO corvane_diary__entries VALUES ('old', '2023-05-05', 'kept', 'sad', NULL);"));
  // Saving a font works only if loading added the column. The old id and mood in the reply show
  // that the row itself survived.
  EXPECT_EQ(h.call("corvane.diary.upsert", {{"date", "2023-05-05"}, {"content", "kept"}, {"font", "mono"}}),
            Json({{"id", "old"}, {"date", "2023-05-05"}, {"content", "kept"}, {"mood", "sad"}, {"font", "mono"}}));
  EXPECT_FALSE(h.call("corvane.diary.is_unlocked").is_null());
}

Json page_data(Json entries, Json password) {
  // Wraps the data as the import expects it: an object "json" holding "state", which holds the
  // entries and the password.
  return {{"json", {{"state", {{"entries", std::move(entries)}, {"password", std::move(password)}}}}}};
}

TEST_F(Diary, ImportOfOlderPageData) {
  const Json a = {{"id", "a"}, {"date", "2022-01-01"}, {"content", "one"}, {"font", "serif"}};
  const Json b = Json::array({"b", "2022-01-02", "two", "happy", "tutorial"});
  const Json too_long = Json::array({"c", "2022-01-03", "x", nullptr, nullptr, nullptr, "seventh"});
  // The second round brings the same ids again. Both entries are counted as imported once more,
  // yet the table still holds two rows.
  for (int round = 0; round < 2; ++round) {
    // The 7 and the seven-element array are skipped and the other two go in, unlike the list
    // reader, which fails whole on one bad element.
    EXPECT_EQ(h.call("corvane.diary.import_from_localstorage", page_data({a, 7, too_long, b}, nullptr)),
              Json({{"entries_imported", 2}, {"password_imported", false}}));
  }
  const auto rows = h.sql("SELECT id, mood, i18n_key, font FROM corvane_diary__entries ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("font"), Json(nullptr)) << "the font is not imported";
  EXPECT_EQ(rows[1].at("i18n_key"), "tutorial");
  EXPECT_EQ(stored_password(h), Json(nullptr));
  EXPECT_TRUE(unlocked());

  EXPECT_EQ(h.call("corvane.diary.import_from_localstorage", page_data(Json::array(), "older")),
            Json({{"entries_imported", 0}, {"password_imported", true}}));
  // Importing a password also locks the diary.
  EXPECT_FALSE(unlocked());
  EXPECT_TRUE(unlock("older"));
  const Json hash = stored_password(h);
  EXPECT_EQ(
      h.call("corvane.diary.import_from_localstorage", page_data(Json::array(), "another")).at("password_imported"),
      false);
  EXPECT_EQ(stored_password(h), hash) << "a stored password is never replaced by an import";

  // A null state counts as empty and imports nothing, while a missing state key is an error.
  EXPECT_EQ(h.call("corvane.diary.import_from_localstorage", {{"json", {{"state", nullptr}}}}),
            Json({{"entries_imported", 0}, {"password_imported", false}}));
}

// Older page data and older backup documents bring passwords in the same
// forms; both imports store each form alike.
TEST(DiaryLegacyPasswords, BothImportsStoreTheSameForm) {
  auto older_hash = pw::hash_password("kept as it was");
  ASSERT_TRUE(older_hash);
  // Each pair is the imported value and the password that must open the diary afterwards. The last
  // value has the shape of a hash but is expected to open with its own full text, so it too must
  // be hashed as typed.
  const std::vector<std::pair<std::string, std::string>> legacy = {
      {*older_hash, "kept as it was"},  // an older hash keeps working
      {"plain words", "plain words"},
      {"", ""},
      {"$argon2", "$argon2"},  // looks like a hash, is not one: hashed as typed
      {"$argon2id$v=19$m=999999,t=2,p=1$c2l4dGVlbi1ieXRlLXNsdA$YWFh",
       "$argon2id$v=19$m=999999,t=2,p=1$c2l4dGVlbi1ieXRlLXNsdA$YWFh"},
  };
  for (const auto& [value, password] : legacy) {
    // Each pair needs a new database, because an import does not replace a password that is
    // already stored.
    ModuleHarness h({diary_factory()});
    h.call("corvane.diary.import_from_localstorage", page_data(Json::array(), value));
    const std::string from_page = stored_password(h).get<std::string>();
    auto from_backup = pw::stored_form_of_imported(value);
    ASSERT_TRUE(from_backup);
    EXPECT_TRUE(pw::parse_phc(from_page)) << value;
    EXPECT_TRUE(pw::parse_phc(*from_backup)) << value;
    // Only a value that parses as a hash must be stored unchanged. Hashes made afresh differ by
    // their salt, so those are compared through verify_phc instead of as text.
    if (pw::parse_phc(value)) {
      EXPECT_EQ(from_page, value);
      EXPECT_EQ(*from_backup, value);
    }
    EXPECT_TRUE(pw::verify_phc(from_page, password)) << value;
    EXPECT_TRUE(pw::verify_phc(*from_backup, password)) << value;
    EXPECT_TRUE(h.call("corvane.diary.unlock", {{"password", password}}).at("unlocked").get<bool>()) << value;
  }
}

// Saves sent one after another without waiting for the replies leave the
// newest text, whatever the scheduling.
TEST(DiaryUpsertOrder, ManySavesOfOneDateEndWithTheLastContent) {
  // The listener subscribes to a topic this test does not use, so the events of 1500 saves do not
  // pile up in an inbox nobody reads.
  ModuleHarness h({diary_factory()}, {}, "corvane.nothing");
  for (int run = 0; run < 3; ++run) {
    const std::string date = "2025-06-0" + std::to_string(run + 1);
    // The bus and the date are parameters, so the coroutine keeps its own copies instead of
    // reaching into the temporary lambda.
    auto replies = h.runtime().block_on(
        [](std::shared_ptr<corvane::core::Bus> bus, std::string date) -> asio::awaitable<std::vector<Json>> {
          std::vector<corvane::core::PendingReply> pending;
          std::string content;
          for (int i = 0; i < 500; ++i) {
            // The text grows by one letter per save, so its length tells which save it came from:
            // save i has i + 1 letters, the last one 500.
            content += static_cast<char>('a' + i % 26);
            Json params = Json::object();
            params["date"] = date;
            params["content"] = content;
            // This waits for the sending, not for the reply, so many saves can be under way at
            // once.
            auto sent = co_await bus->send_request("corvane.diary.upsert", std::move(params), std::chrono::seconds(30));
            if (sent) pending.push_back(std::move(*sent));
          }
          std::vector<Json> out;
          for (auto& p : pending) {
            auto r = co_await p.wait();
            out.push_back(r ? *r : Json());
          }
          co_return out;
        }(h.bus(), date));
    // A request that could not be sent is not in the list, so the count shows that all 500 went
    // out. It also guards the back() below.
    ASSERT_EQ(replies.size(), 500u);
    EXPECT_EQ(replies.back().at("content").get<std::string>().size(), 500u);
    const auto rows = h.sql("SELECT content FROM corvane_diary__entries WHERE date = '" + date + "'");
    ASSERT_EQ(rows.size(), 1u);
    // 500 letters in the row mean that the last save was also the last one written.
    EXPECT_EQ(rows[0].at("content").get<std::string>().size(), 500u);
  }
}

}  // namespace
