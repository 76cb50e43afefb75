// Weekly and reasoned backup copies, and the checkpoint.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/qiv/files.h"
#include "core/qiv/module_qiv.h"
#include "core/qiv/qiv.h"
#include "qiv_support.h"

namespace corvane::core {
namespace {

using namespace qivtest;
using namespace ::testing;

TEST(QivWeekday, TheUtcWeekdayFromTheEpochSeconds) {
  // Day 0 is a Thursday and a day lasts 86400 seconds, so 86399 is still Thursday and 86400 is
  // Friday. For 1704067200 the day number is 19723, which leaves 4 when divided by 7: four days
  // after Thursday is Monday.
  struct Case {
    std::int64_t seconds;
    const char* day;
  } cases[] = {
      {0, "Thu"},
      {86399, "Thu"},
      {86400, "Fri"},
      {3 * 86400, "Sun"},
      {1704067200, "Mon"},              // 2024-01-01 00:00:00 UTC
      {1704067199, "Sun"},              // one second earlier
      {1704067200 + 86400 - 1, "Mon"},  // local Tuesday east of UTC is still Monday here
      {-1, "Thu"},                      // a clock before the epoch
  };
  for (const auto& c : cases) EXPECT_EQ(qiv::weekday_name(c.seconds), c.day) << c.seconds;
}

TEST(QivReason, SanitizingKeepsLettersDigitsAndHyphensOfAnyScript) {
  // Each refused character becomes one underscore and runs are not merged, so ".." gives "__".
  // Slashes, dots and quotes thus never reach the file name. Letters outside ASCII stay whole,
  // while a byte that is not valid UTF-8 is replaced.
  struct Case {
    const char* reason;
    const char* name;
  } cases[] = {
      {"pre user/import", "pre_user_import"},
      {"pre-user-import-0b7c9d4e-1f2a-4b3c-8d9e-0123456789ab", "pre-user-import-0b7c9d4e-1f2a-4b3c-8d9e-0123456789ab"},
      {"가져오기 전", "가져오기_전"},
      {"a'b;c..d", "a_b_c__d"},
      {"bad\xff", "bad_"},
  };
  for (const auto& c : cases) EXPECT_EQ(qiv::sanitize_reason(c.reason), c.name) << c.reason;
}

class QivBackupTest : public QivTest {
 protected:
  // An existing database with some rows, so the open is not a fresh start.
  std::shared_ptr<Qiv> open_existing(const std::string& marker) {
    fs::create_directories(data_);
    // The file must be there before the open; otherwise the open makes a new, empty database, and
    // the rules for fresh ones apply to the weekly copy.
    make_database(db_, marker);
    return open_ok(app_);
  }
  fs::path today(const std::string& ext) const {
    return backups_ / ("corvane.db.weekly-" + std::string(qiv::weekday_name(qiv::unix_seconds_now())) + ext);
  }
  fs::path other_day(const std::string& ext) const {
    // One day ahead is always a different weekday, so this name never collides with today's.
    return backups_ / ("corvane.db.weekly-" + std::string(qiv::weekday_name(qiv::unix_seconds_now() + 86400)) + ext);
  }
  void write(const std::shared_ptr<Qiv>& q, const std::string& sql) {
    auto r = run(q->with_connection([&](Connection& c) { return c.exec(sql); }));
    // A fatal assertion in a helper leaves only the helper; the calling test goes on and is marked
    // as failed.
    ASSERT_TRUE(r) << r.error().message;
  }
};

TEST_F(QivBackupTest, WeeklyCopyIsACompleteDatabaseUnderTheWeekdayName) {
  auto q = open_existing("live");
  write(q, "INSERT INTO marker VALUES ('later')");
  // A leftover under today's temporary name must not block the copy and is gone afterwards. The
  // one for another day is not this copy's concern and stays.
  write_bytes(today(".tmp"), "leftover of an interrupted copy");
  write_bytes(other_day(".tmp"), "leftover of another day");
  auto path = run(q->weekly_backup());
  ASSERT_TRUE(path) << path.error().to_string();
  EXPECT_EQ(*path, today(".sqlite"));
  EXPECT_EQ(read_marker(*path), "live");
  EXPECT_FALSE(fs::exists(today(".tmp")));
  EXPECT_TRUE(fs::exists(other_day(".tmp")));
  EXPECT_TRUE(qiv::is_backup_file(*path));
}

TEST_F(QivBackupTest, WeeklyCopyReplacesTheWeekdaysPreviousCopy) {
  make_database(fs::path(tmp_.path() / "old.sqlite"), "old copy");
  auto q = open_existing("new data");
  // The old copy is built outside the backups folder and put in place only after the open, which
  // has made the folder by then.
  fs::copy_file(tmp_.path() / "old.sqlite", today(".sqlite"));
  ASSERT_TRUE(run(q->weekly_backup()));
  EXPECT_EQ(read_marker(today(".sqlite")), "new data");
  // A single name means the new copy took the old one's place and left no temporary file beside
  // it.
  EXPECT_EQ(names_in(backups_).size(), 1u);
}

TEST_F(QivBackupTest, FreshEmptyDatabaseKeepsAGoodCopyUntilItHoldsData) {
  fs::create_directories(backups_);
  make_database(today(".sqlite"), "good copy");
  auto q = open_ok(app_);  // no database file: a new, empty one
  ASSERT_TRUE(q);
  // What the modules set up at load comes before the start-up copy.
  write(q, "CREATE TABLE seeded (x); INSERT INTO seeded VALUES (1)");
  LogCapture log;
  ASSERT_TRUE(run(q->weekly_backup()));  // start-up copy
  EXPECT_EQ(read_marker(today(".sqlite")), "good copy");
  ASSERT_TRUE(run(q->weekly_backup()));  // shutdown copy, nothing written meanwhile
  EXPECT_EQ(read_marker(today(".sqlite")), "good copy");
  EXPECT_THAT(log.lines(), Contains(HasSubstr("holds no data yet")));

  // This write comes after the start-up copy, so it counts as data and the next copy may replace
  // the good one.
  write(q, "CREATE TABLE marker (v TEXT); INSERT INTO marker VALUES ('user wrote this')");
  ASSERT_TRUE(run(q->weekly_backup()));
  EXPECT_EQ(read_marker(today(".sqlite")), "user wrote this");
}

TEST_F(QivBackupTest, EmptyDatabaseFromAnEarlierRunStillKeepsAGoodCopy) {
  fs::create_directories(backups_);
  make_database(today(".sqlite"), "good copy");
  const TableSchema tasks{.name = "tasks", .columns = {{.name = "id"}}};
  {
    // The inner scope releases the first instance before the second one opens the same file.
    auto first = open_ok(app_);  // recovery found nothing: a new, empty database
    ASSERT_TRUE(first);
    ASSERT_TRUE(run(first->register_tables("corvane.todo", {tasks})));
  }
  auto q = open_ok(app_);  // the next start finds the file and does not call it new
  ASSERT_TRUE(q);
  // Registering the same tables again adds no rows. The database is not new this time, so what
  // protects the good copy is that its tables are empty.
  ASSERT_TRUE(run(q->register_tables("corvane.todo", {tasks})));
  ASSERT_TRUE(run(q->weekly_backup()));
  EXPECT_EQ(read_marker(today(".sqlite")), "good copy");

  write(q, "INSERT INTO corvane_todo__tasks (id) VALUES ('t1')");
  ASSERT_TRUE(run(q->weekly_backup()));
  EXPECT_EQ(read_marker(today(".sqlite")), "");  // the copy is now of the live database
  sqlite3* copy = nullptr;
  // Opened read-only, so the check cannot create a missing file or change the copy.
  ASSERT_EQ(sqlite3_open_v2(today(".sqlite").c_str(), &copy, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(copy, "SELECT id FROM corvane_todo__tasks", -1, &st, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
  // The statement must go first: sqlite3_close refuses to close a connection that still has one.
  sqlite3_finalize(st);
  sqlite3_close(copy);
}

TEST_F(QivBackupTest, FreshDatabaseStillWritesAWeekdayThatHasNoCopy) {
  auto q = open_ok(app_);
  ASSERT_TRUE(q);
  // With no earlier copy for this weekday there is nothing to protect, so even an empty database
  // is written.
  auto path = run(q->weekly_backup());
  ASSERT_TRUE(path);
  EXPECT_TRUE(fs::is_regular_file(*path));
}

TEST_F(QivBackupTest, DatabaseRestoredFromACopyIsNotTreatedAsFresh) {
  fs::create_directories(backups_);
  write_bytes(db_, "garbage that is not a database at all");
  // "Xyz" is no weekday, so this file can never be the one that today's copy replaces.
  make_database(backups_ / "corvane.db.weekly-Xyz.sqlite", "restored");
  make_database(today(".sqlite"), "older copy of today");
  // Ageing today's file by 200 hours makes the other copy the newer one, and the recovery at open
  // takes that. The restored data then counts as real and may replace today's file.
  set_age(today(".sqlite"), std::chrono::hours(200));
  auto q = open_ok(app_);
  ASSERT_TRUE(q);
  ASSERT_TRUE(run(q->weekly_backup()));
  EXPECT_EQ(read_marker(today(".sqlite")), "restored");
}

TEST_F(QivBackupTest, QuoteInTheFolderNameStillGivesValidStatements) {
  // The paths build on one another and are set before the open. An apostrophe ends a text literal
  // in SQL unless it is doubled, so a path put into a statement unescaped would break it.
  app_ = tmp_.path() / "O'Brien's data";
  data_ = app_ / "QIV" / "CORVANE";
  db_ = data_ / "corvane.db";
  backups_ = data_ / "backups";
  auto q = open_existing("quoted");
  auto weekly = run(q->weekly_backup());
  ASSERT_TRUE(weekly) << weekly.error().to_string();
  EXPECT_EQ(read_marker(*weekly), "quoted");
  auto reasoned = run(q->backup_with_reason("it's mine"));
  ASSERT_TRUE(reasoned) << reasoned.error().to_string();
  EXPECT_EQ(read_marker(*reasoned), "quoted");
}

TEST_F(QivBackupTest, ReasonedCopyNameAndRefusalToReplace) {
  auto q = open_existing("live");
  // The name holds the second of the copy, which the test cannot know exactly, so it is bounded by
  // clock readings before and after.
  const auto before = qiv::unix_seconds_now();
  auto path = run(q->backup_with_reason("pre user/import"));
  ASSERT_TRUE(path);
  const std::string name = path->filename().string();
  EXPECT_THAT(name, StartsWith("corvane.db.backup-"));
  EXPECT_THAT(name, EndsWith("-pre_user_import.sqlite"));
  // stoll stops at the first character that is not a digit, here the hyphen before the reason, so
  // only the seconds are read.
  const auto seconds = std::stoll(name.substr(std::string("corvane.db.backup-").size()));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, qiv::unix_seconds_now());
  EXPECT_EQ(read_marker(*path), "live");

  // The same name again (same second, same reason) fails and keeps the file.
  const auto now = qiv::unix_seconds_now();
  // The clock may tick between this loop and the copy, so the names for this second and the next
  // two are all taken.
  for (auto s = now; s <= now + 2; ++s) {
    write_bytes(backups_ / ("corvane.db.backup-" + std::to_string(s) + "-again.sqlite"), "earlier copy");
  }
  auto again = run(q->backup_with_reason("again"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, QivError::Kind::Sqlite);
  EXPECT_EQ(read_bytes(backups_ / ("corvane.db.backup-" + std::to_string(now) + "-again.sqlite")), "earlier copy");
}

TEST_F(QivBackupTest, CopyIntoAMissingBackupsFolderFailsWithSqlite) {
  auto q = open_existing("live");
  // The folder is removed after the open, so the copy itself has to meet the missing folder. It
  // reports an error and does not create the folder again.
  fs::remove_all(backups_);
  auto weekly = run(q->weekly_backup());
  ASSERT_FALSE(weekly);
  EXPECT_EQ(weekly.error().kind, QivError::Kind::Sqlite);
  EXPECT_FALSE(run(q->backup_with_reason("x")));
}

TEST_F(QivBackupTest, CheckpointEmptiesTheWriteAheadLog) {
  auto q = open_existing("live");
  // 200 rows of 600 hex characters make about 120 KB, enough to fill the log visibly but well
  // below the 1000 pages at which SQLite by default checkpoints on its own.
  write(q,
        "CREATE TABLE big (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) INSERT "
        "INTO big SELECT hex(randomblob(300)) FROM n");
  // The suffix follows the full file name, giving "corvane.db-wal".
  const auto wal = qiv::with_name_suffix(db_, "-wal");
  ASSERT_GT(fs::file_size(wal), 0u);
  auto done = run(q->checkpoint());
  ASSERT_TRUE(done) << done.error().to_string();
  // The log must be cut to zero bytes, not merely copied into the database, which would leave its
  // size as it was. The file still exists because q keeps the database open; SQLite normally
  // deletes it when the last connection closes.
  EXPECT_EQ(fs::file_size(wal), 0u);
}

}  // namespace
}  // namespace corvane::core
