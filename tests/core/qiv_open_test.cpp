// Opening the database: first start, healthy files, damaged files and the
// conditions that are not damage, quarantine names and restore candidates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <functional>

#include "core/qiv/files.h"
#include "core/qiv/qiv.h"
#include "qiv_support.h"

namespace corvane::core {
namespace {

using namespace qivtest;
using namespace ::testing;
using ::testing::HasSubstr;

// Gives -1 when the query fails, so a comparison with 0 proves that the table exists and is empty,
// not merely that nothing came back.
int count_rows(const std::shared_ptr<Qiv>& q, const std::string& sql, async::Runtime& rt) {
  auto rows = rt.block_on(q->with_connection([&](Connection& c) { return c.query(sql, {}); }));
  return rows ? static_cast<int>(rows->size()) : -1;
}

// Tells which database file ended up open, since the tests build each file with its own marker
// text. A missing table and an empty one both give an empty string.
std::string marker_of(const std::shared_ptr<Qiv>& q, async::Runtime& rt) {
  auto rows = rt.block_on(q->with_connection([](Connection& c) { return c.query("SELECT v FROM marker", {}); }));
  if (!rows || rows->empty()) return "";
  return (*rows)[0]["v"].get<std::string>();
}

TEST_F(QivTest, FirstStartCreatesFoldersAndAnEmptyDatabaseQuietly) {
  LogCapture log;
  auto q = open_ok(app_);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->data_dir(), data_);
  EXPECT_TRUE(fs::is_regular_file(db_));
  EXPECT_TRUE(fs::is_directory(backups_));
  EXPECT_TRUE(names_in(backups_).empty());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(q->take_damaged_start()) << "a first start is no damaged start";
  // Zero, not -1: the schema version table is already there after the first open, without rows.
  EXPECT_EQ(count_rows(q, "SELECT * FROM corvane_meta__schema_version", runtime_), 0);
  // Foreign keys, synchronous and the busy timeout are settings of a connection, not of the file,
  // so they have to be read through the handle's own connection.
  auto pragmas = run(q->with_connection([](Connection& c) {
    return c.query(
        "SELECT (SELECT journal_mode FROM pragma_journal_mode) AS journal, (SELECT foreign_keys "
        "FROM pragma_foreign_keys) AS fk, (SELECT synchronous FROM pragma_synchronous) AS sync, "
        "(SELECT timeout FROM pragma_busy_timeout) AS busy",
        {});
  }));
  ASSERT_TRUE(pragmas);
  // A `sync` of 1 is SQLite's NORMAL level, and `busy` is in milliseconds, so a locked database is
  // waited for up to five seconds.
  EXPECT_EQ((*pragmas)[0], nlohmann::json::parse(R"({"journal":"wal","fk":1,"sync":1,"busy":5000})"));
}

TEST_F(QivTest, HealthyFileOpensWithoutTouchingBackupsOrLogging) {
  fs::create_directories(backups_);
  // The live file and the copy carry different markers, so a needless restore would show up as
  // "copy".
  make_database(db_, "live");
  make_database(backups_ / "corvane.db.weekly-Mon.sqlite", "copy");
  LogCapture log;
  auto q = open_ok(app_);
  ASSERT_TRUE(q);
  EXPECT_EQ(marker_of(q, runtime_), "live");
  EXPECT_EQ(names_in(backups_), std::vector<std::string>{"corvane.db.weekly-Mon.sqlite"});
  EXPECT_TRUE(quarantined_in(data_).empty());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(q->take_damaged_start());
}

TEST_F(QivTest, FolderThatCannotBeCreatedFailsWithIo) {
  // A plain file in the folder's place stops even root, which permission bits would not.
  write_bytes(tmp_.path() / "app", "a file where the folder should be");
  auto q = run(Qiv::open(app_));
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().kind, QivError::Kind::Io);
  EXPECT_THAT(q.error().to_string(), StartsWith("io: "));
}

// What start-up must do with each condition of the database file.
enum class Action {
  Restore,          // moved aside, the named copy restored
  FreshStart,       // moved aside, no usable copy: a new empty database
  FailNothingMoved  // not damage: the open fails and every file stays as it is
};

// One row of the table below: how to bring the files into a state, and what opening must then do.
// The two restore fields are read for `Restore` alone and are null elsewhere.
struct Condition {
  const char* name;
  // Runs before the open. A text it returns means that the state could not be produced for this
  // user, and the test then skips or runs the case again under another account.
  std::function<std::string(const fs::path& db, const fs::path& backups)> prepare;  // "" or skip reason
  Action action;
  const char* restored_marker;  // for Restore
  const char* restored_from;    // for Restore: the copy the log line names
};

// gtest finds this function by its name and argument type; without it, a failing case would be
// printed as raw bytes.
void PrintTo(const Condition& c, std::ostream* os) { *os << c.name; }

// Both copies are written within moments of each other, so their ages are set by hand. Monday's,
// at 24 hours, is the newer one, and it is the one a restore has to choose.
void make_copies(const fs::path& backups) {
  make_database(backups / "corvane.db.weekly-Mon.sqlite", "monday");
  set_age(backups / "corvane.db.weekly-Mon.sqlite", std::chrono::hours(24));
  make_database(backups / "corvane.db.weekly-Sun.sqlite", "sunday");
  set_age(backups / "corvane.db.weekly-Sun.sqlite", std::chrono::hours(48));
}

// Whether this process can still read / write a file whose permission bits
// forbid it (true for root).
bool permissions_bypassed(const fs::path& p, int mode) { return ::access(p.c_str(), mode) == 0; }

const Condition kConditions[] =
    {
        {"garbage bytes with side files and two weekly copies",
         [](const fs::path& db, const fs::path& backups) {
  write_bytes(db, std::string(8192, '\x5a'));
  write_bytes(qiv::with_name_suffix(db, "-wal"), "wal garbage");
  write_bytes(qiv::with_name_suffix(db, "-shm"), "shm garbage");
  make_copies(backups);
  return std::string();
         },
         Action::Restore, "monday", "latest backup corvane.db.weekly-Mon.sqlite"},
        {"garbage bytes and no copies",
         [](const fs::path& db, const fs::path&) {
  write_bytes(db, "definitely not a database, just some text");
  return std::string();
         },
         Action::FreshStart, nullptr, nullptr},
                {"truncated file",
                 [](const fs::path& db, const fs::path& backups) {
  make_database(db, "live", 200);
  // The first half keeps the SQLite file header, so the file still looks like a database at its
  // start; the damage shows only further in.
  fs::resize_file(db, fs::file_size(db) / 2);
  make_copies(backups);
  return std::string();
                 },
                 Action::Restore, "monday", "latest backup corvane.db.weekly-Mon.sqlite"},
    {"file emptied to zero bytes",
     [](const fs::path& db, const fs::path& backups) {
  // SQLite takes a file of zero bytes for a valid new database, so a plain open would succeed and
  // quietly hide the loss. It has to count as damage here.
  write_bytes(db, "");
  make_copies(backups);
  return std::string();
     },
     Action::Restore, "monday", "latest backup corvane.db.weekly-Mon.sqlite"},
    {"damaged newest copy and an older good one",
     [](const fs::path& db, const fs::path& backups) {
  write_bytes(db, std::string(4096, '\x01'));
  make_copies(backups);
  // Written after `make_copies` and given no age, so it is the newest candidate and is tried
  // first. It fails, Monday's copy is next, and the log therefore says "older backup" instead of
  // "latest backup".
  write_bytes(backups / "corvane.db.backup-1-pre-user-import-x.sqlite", std::string(4096, '\x02'));
  return std::string();
     },
     Action::Restore, "monday", "older backup corvane.db.weekly-Mon.sqlite"},
    {"every copy damaged",
     [](const fs::path& db, const fs::path& backups) {
  write_bytes(db, std::string(4096, '\x01'));
  write_bytes(backups / "corvane.db.weekly-Tue.sqlite", std::string(4096, '\x02'));
  // Files with the `oru.db` prefix are restore candidates too, so both damaged copies have to be
  // turned down before a fresh start.
  write_bytes(backups / "oru.db.weekly-Wed.sqlite", std::string(4096, '\x03'));
  return std::string();
     },
     Action::FreshStart, nullptr, nullptr},
    {"unreadable file",
     [](const fs::path& db, const fs::path& backups) {
  make_database(db, "live");
  make_copies(backups);
  // The content is intact and merely out of reach. Taking this for damage would put an older copy
  // in place of good data.
  fs::permissions(db, fs::perms::none);
  if (permissions_bypassed(db, R_OK)) return std::string("this user reads files whatever their mode");
  return std::string();
     },
     Action::FailNothingMoved, nullptr, nullptr},
    {"read-only file",
     [](const fs::path& db, const fs::path& backups) {
  make_database(db, "live");
  make_copies(backups);
  fs::permissions(db, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  if (!permissions_bypassed(db, W_OK)) return std::string();
  // The mode does not stop this user: make the file immutable instead.
  const std::string cmd = "chattr +i '" + db.string() + "' 2>/dev/null";
  // The exit code alone is not enough; access is tested again to see that the flag really stops
  // writes. `TearDown` takes the flag off.
  if (std::system(cmd.c_str()) == 0 && !permissions_bypassed(db, W_OK)) return std::string();
  return std::string("this user writes files whatever their mode and the file system has no immutable flag");
     },
     Action::FailNothingMoved, nullptr, nullptr},
    {"a directory in its place",
     [](const fs::path& db, const fs::path& backups) {
  // SQLite cannot open a directory as a database, but that is not a damaged file, so it must stay
  // where it is with its contents.
  fs::create_directories(db / "inside");
  make_copies(backups);
  return std::string();
     },
     Action::FailNothingMoved, nullptr, nullptr},
    };

// Set in the run of a case as an unprivileged user.
constexpr const char* kUnprivilegedRun = "CORVANE_TEST_UNPRIVILEGED";

struct UnprivilegedRun {
  bool passed = false;
  std::string output;
};

// As root a file's mode stops nothing, so a case that needs it to is run
// again, alone, as the unprivileged account "nobody" through setpriv: a copy
// of this binary in a temporary folder of that account's own (the account may
// not reach the build folder), which its run also takes as its temporary
// folder. The reason it cannot run when the machine has no such account or no
// setpriv.
std::expected<UnprivilegedRun, std::string> run_as_nobody(const fs::path& own) {
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) return std::unexpected("the machine has no unprivileged account \"nobody\" to run it as");
  if (std::system("command -v setpriv >/dev/null 2>&1") != 0) {
    return std::unexpected(std::string("setpriv is not installed to run it as \"nobody\""));
  }
  const fs::path binary = own / "corvane_core_tests";
  // `/proc/self/exe` is a link to the running binary; it is resolved first so that the real file
  // is copied.
  fs::copy_file(fs::read_symlink("/proc/self/exe"), binary);
  // The account needs the folder as well as the binary, because its run creates its own temporary
  // files in there.
  for (const auto& p : {own, binary}) {
    if (::chown(p.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return std::unexpected("chown " + p.string());
  }
  // For a parameterized test the two names together form the full filter, for example
  // `Conditions/DamagedDatabase.GetsItsAction/unreadable_file`, so exactly this case is run again.
  const auto* test = UnitTest::GetInstance()->current_test_info();
  // Starts with the bare user id because it is put directly after `--reuid=` below; the group
  // option travels in the same string.
  const std::string ids = std::to_string(nobody->pw_uid) + " --regid=" + std::to_string(nobody->pw_gid);
  // `--clear-groups` drops root's supplementary groups, which could otherwise still open files.
  // The variable set through `env` tells the second run that it is one, so it does not start a
  // third.
  const std::string command = "setpriv --reuid=" + ids + " --clear-groups env TMPDIR='" + own.string() + "' " +
                              kUnprivilegedRun + "=1 '" + binary.string() + "' --gtest_filter='" +
                              test->test_suite_name() + "." + test->name() + "' 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return std::unexpected(std::string("popen failed"));
  UnprivilegedRun run;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) run.output.append(buffer, n);
  // `pclose` waits for the command and returns its wait status. The output has been read to its
  // end by then, so the child cannot be stuck on a full pipe.
  const int status = ::pclose(out);
  // A run ended by a signal does not count as passed. A skipped test also exits with 0, which is
  // why the second run has to fail rather than skip when its state cannot be produced.
  run.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

class DamagedDatabase : public QivTest, public WithParamInterface<Condition> {
 protected:
  // An immutable file cannot be deleted, not even by root, so the flag has to go before the
  // temporary folder is cleaned up. This runs after each case, and the error where no such file or
  // flag exists is ignored.
  void TearDown() override {
    const std::string cmd = "chattr -i '" + db_.string() + "' 2>/dev/null";
    (void)std::system(cmd.c_str());
  }
};

// Prepares the state, records what is on disk, opens the database and compares. A failed open must
// leave the files as they were; a successful one must have kept the damaged file aside and either
// restored the named copy or started empty.
TEST_P(DamagedDatabase, GetsItsAction) {
  const Condition& c = GetParam();
  fs::create_directories(backups_);
  const std::string skip = c.prepare(db_, backups_);
  if (!skip.empty()) {
    // Skipping again as "nobody" would leave the case unchecked after all.
    if (std::getenv(kUnprivilegedRun)) FAIL() << skip << ", even as an unprivileged user";
    // Changing to another account takes root, so any other user can do no more than skip.
    if (::geteuid() != 0) GTEST_SKIP() << skip;
    TempDir own;
    auto again = run_as_nobody(own.path());
    if (!again) GTEST_SKIP() << skip << ", and " << again.error();
    EXPECT_TRUE(again->passed) << "run as \"nobody\":\n" << again->output;
    return;
  }
  const bool was_directory = fs::is_directory(db_);
  // Read before the open, since afterwards the same bytes have to be found either in place or
  // under the quarantine name.
  const std::string before = was_directory ? "" : read_bytes(db_);
  const auto backups_before = names_in(backups_);

  LogCapture log;
  auto opened = run(Qiv::open(app_));

  if (c.action == Action::FailNothingMoved) {
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, QivError::Kind::Sqlite);
    EXPECT_THAT(opened.error().to_string(), StartsWith("sqlite: "));
    EXPECT_TRUE(quarantined_in(data_).empty());
    EXPECT_EQ(fs::is_directory(db_), was_directory);
    if (!was_directory) {
      // Compared inside EXPECT_TRUE so that a mismatch does not print whole binary files.
      EXPECT_TRUE(read_bytes(db_) == before);
    }
    EXPECT_EQ(names_in(backups_), backups_before);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_THAT(log.lines()[0], HasSubstr("nothing was moved"));
    return;
  }

  ASSERT_TRUE(opened) << opened.error().to_string();
  auto q = *opened;
  // Side files may be moved aside too. They are named `corvane.db-wal.corrupt-…` and the like, so
  // the prefix searched for below matches the main file alone.
  const auto aside = quarantined_in(data_);
  ASSERT_FALSE(aside.empty());
  // The damaged file is kept, byte for byte, under its quarantine name.
  const auto kept = std::find_if(aside.begin(), aside.end(),
                                 [](const std::string& n) { return n.starts_with("corvane.db.corrupt-"); });
  ASSERT_NE(kept, aside.end());
  EXPECT_TRUE(read_bytes(data_ / *kept) == before) << *kept;
  EXPECT_EQ(names_in(backups_), backups_before);  // copies are never changed or removed
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  // The first line announces the problem and the last one the outcome; lines between them are
  // allowed and not checked.
  EXPECT_THAT(lines.front(), HasSubstr("error [qiv] corvane.db is unusable; attempting backup restore"));
  // An empty database in place of the user's data is told, once, with the
  // damaged file's name; a copy put in its place is not.
  const auto told = q->take_damaged_start();
  if (c.action == Action::Restore) {
    EXPECT_FALSE(told);
  } else {
    ASSERT_TRUE(told);
    EXPECT_EQ(*told, data_ / *kept);
  }
  EXPECT_FALSE(q->take_damaged_start()) << "told twice";
  if (c.action == Action::Restore) {
    EXPECT_EQ(marker_of(q, runtime_), c.restored_marker);
    EXPECT_THAT(lines.back(), HasSubstr(std::string("warning [qiv] recovered corvane.db from ") + c.restored_from));
  } else {
    // A result of 0 shows that the new database answers queries and lacks the old table; a failed
    // query would give -1.
    EXPECT_EQ(count_rows(q, "SELECT name FROM sqlite_master WHERE name = 'marker'", runtime_), 0);
    EXPECT_THAT(lines.back(),
                HasSubstr("error [qiv] no usable backup; started a fresh corvane.db (corrupt files quarantined)"));
  }
}

// gtest accepts letters, digits and underscores in these names, so every other character becomes
// an underscore: "read-only file" turns into `read_only_file`. Condition names have to stay
// distinct after that change.
INSTANTIATE_TEST_SUITE_P(Conditions, DamagedDatabase, ValuesIn(kConditions), [](const TestParamInfo<Condition>& info) {
  std::string n;
  for (const char* p = info.param.name; *p; ++p) n += std::isalnum(*p) ? *p : '_';
  return n;
});

// The side files must leave together with the main file: a WAL left behind would sit next to the
// restored copy, to which it does not belong.
TEST_F(QivTest, GarbageFileWithSideFilesRestoresMondayAndMovesAllThreeAsideTogether) {
  fs::create_directories(backups_);
  write_bytes(db_, std::string(8192, '\x5a'));
  write_bytes(qiv::with_name_suffix(db_, "-wal"), "wal garbage");
  write_bytes(qiv::with_name_suffix(db_, "-shm"), "shm garbage");
  make_copies(backups_);
  LogCapture log;
  auto q = open_ok(app_);
  ASSERT_TRUE(q);
  const auto aside = quarantined_in(data_);
  ASSERT_EQ(aside.size(), 3u);
  // In sorted order '-' comes before '.', so the main file is last, at index 2. What follows its
  // prefix is the time stamp, and the other two names must end in the same one.
  const std::string seconds = aside[2].substr(std::string("corvane.db.corrupt-").size());
  EXPECT_THAT(aside, ElementsAre("corvane.db-shm.corrupt-" + seconds, "corvane.db-wal.corrupt-" + seconds,
                                 "corvane.db.corrupt-" + seconds));
  EXPECT_EQ(read_bytes(data_ / ("corvane.db-wal.corrupt-" + seconds)), "wal garbage");
  ASSERT_EQ(log.lines().size(), 2u);  // one error line, one warn line
}

// A recovery cut off after the damaged file went aside and before its checked
// copy took the name: the next start finishes it instead of taking the
// missing file for a first start.
TEST_F(QivTest, RecoveryCutOffBeforeTheRenameIsFinishedAtTheNextStart) {
  fs::create_directories(backups_);
  make_copies(backups_);
  // The marker differs from those of the weekly copies, so the test can tell a finished recovery
  // from a new restore of Monday's copy.
  make_database(qiv::with_name_suffix(db_, ".recovering"), "recovered");
  auto q = open_ok(app_);
  ASSERT_TRUE(q);
  EXPECT_EQ(marker_of(q, runtime_), "recovered");
  EXPECT_FALSE(fs::exists(qiv::with_name_suffix(db_, ".recovering")));
  // The main file was already missing at this start, so there was nothing to move aside.
  EXPECT_TRUE(quarantined_in(data_).empty());
}

// When a name is taken, a counter is added to the time stamp, and one counter serves the whole
// set. In the third round the main file needs `-2`, and the `-shm` file gets `-2` as well although
// its plain name was free, so files that belong together can be matched by suffix.
TEST(QivQuarantine, TwoQuarantinesInOneSecondKeepBothFiles) {
  TempDir tmp;
  const auto db = tmp.path() / "corvane.db";
  write_bytes(db, "first damaged");
  write_bytes(qiv::with_name_suffix(db, "-wal"), "first wal");
  // A false result means that no error came back. The fixed time stamp makes the three rounds
  // collide without depending on the clock.
  EXPECT_FALSE(qiv::quarantine_files(db, 1700000000));
  write_bytes(db, "second damaged");
  EXPECT_FALSE(qiv::quarantine_files(db, 1700000000));
  write_bytes(db, "third damaged");
  write_bytes(qiv::with_name_suffix(db, "-shm"), "third shm");
  EXPECT_FALSE(qiv::quarantine_files(db, 1700000000));
  EXPECT_THAT(names_in(tmp.path()), ElementsAre("corvane.db-shm.corrupt-1700000000-2",
                                                "corvane.db-wal.corrupt-1700000000", "corvane.db.corrupt-1700000000",
                                                "corvane.db.corrupt-1700000000-1", "corvane.db.corrupt-1700000000-2"));
  EXPECT_EQ(read_bytes(tmp.path() / "corvane.db.corrupt-1700000000"), "first damaged");
  EXPECT_EQ(read_bytes(tmp.path() / "corvane.db.corrupt-1700000000-1"), "second damaged");
  EXPECT_EQ(read_bytes(tmp.path() / "corvane.db.corrupt-1700000000-2"), "third damaged");
}

TEST(QivQuarantine, ClockBeforeTheEpochGivesZero) {
  TempDir tmp;
  const auto db = tmp.path() / "corvane.db";
  write_bytes(db, "x");
  // A negative time is raised to 0, which keeps a minus sign out of the file name.
  EXPECT_FALSE(qiv::quarantine_files(db, -5));
  EXPECT_THAT(names_in(tmp.path()), ElementsAre("corvane.db.corrupt-0"));
}

TEST(QivQuarantine, NoReplaceRenameRefusesAnExistingName) {
  TempDir tmp;
  write_bytes(tmp.path() / "a", "a");
  write_bytes(tmp.path() / "b", "b");
  // The result carries the errno value. A plain POSIX rename would have replaced `b` without a
  // word, so its content is checked as well.
  EXPECT_EQ(qiv::rename_no_replace(tmp.path() / "a", tmp.path() / "b").value(), EEXIST);
  EXPECT_EQ(read_bytes(tmp.path() / "b"), "b");
}

// A candidate starts with `corvane.db.` or `oru.db.`, goes on with `weekly-` or `backup-`, and
// ends in `.sqlite`, with case respected throughout. Unfinished `.tmp` files and quarantined files
// therefore cannot be restored.
TEST(QivBackupNames, WhichFilesAreRestoreCandidates) {
  struct Case {
    const char* name;
    bool qualifies;
  } cases[] = {
      {"corvane.db.weekly-Mon.sqlite", true},
      {"corvane.db.backup-1700000000-pre-user-import-x.sqlite", true},
      {"oru.db.weekly-Tue.sqlite", true},
      {"oru.db.backup-1-x.sqlite", true},
      {"corvane.db.weekly-Tue.tmp", false},
      {"corvane.db.corrupt-1700000000", false},
      {"corvane.db.weekly-Tue.SQLITE", false},
      {"Corvane.db.weekly-Tue.sqlite", false},
      {"corvane.db.sqlite", false},
      {"oru.db", false},
  };
  // The paths do not exist on disk; the decision rests on the file name alone.
  for (const auto& c : cases) EXPECT_EQ(qiv::is_backup_file(fs::path("/x/backups") / c.name), c.qualifies) << c.name;
}

TEST(QivBackupNames, CandidatesGoNewestFirstByLastWriteTimeNotByName) {
  TempDir tmp;
  const auto& dir = tmp.path();
  // The number is the age in hours. The `.tmp` file is the newest of all and would come first if
  // it were not filtered out.
  const std::pair<const char*, int> files[] = {{"corvane.db.weekly-Mon.sqlite", 24},
                                               {"corvane.db.weekly-Sun.sqlite", 48},
                                               {"corvane.db.backup-5-pre-user-import-a.sqlite", 1},
                                               {"oru.db.weekly-Fri.sqlite", 72},
                                               {"corvane.db.weekly-Tue.tmp", 0}};
  for (const auto& [name, age] : files) {
    write_bytes(dir / name, "x");
    set_age(dir / name, std::chrono::hours(age));
  }
  std::vector<std::string> order;
  for (const auto& p : qiv::backup_candidates(dir)) order.push_back(p.filename().string());
  EXPECT_THAT(order, ElementsAre("corvane.db.backup-5-pre-user-import-a.sqlite", "corvane.db.weekly-Mon.sqlite",
                                 "corvane.db.weekly-Sun.sqlite", "oru.db.weekly-Fri.sqlite"));
  EXPECT_EQ(qiv::latest_backup(dir)->filename(), "corvane.db.backup-5-pre-user-import-a.sqlite");
  // A folder that does not exist gives no candidate instead of an error.
  EXPECT_FALSE(qiv::latest_backup(dir / "missing"));
}

// The suffix is attached to the complete file name, extension included, because SQLite names its
// side files that way; replacing the extension would give different names.
TEST(QivBackupNames, NameSuffix) {
  EXPECT_EQ(qiv::with_name_suffix("/d/corvane.db", "-wal"), fs::path("/d/corvane.db-wal"));
  EXPECT_EQ(qiv::with_name_suffix("/d/corvane.db", ".corrupt-7"), fs::path("/d/corvane.db.corrupt-7"));
}

TEST_F(QivTest, InMemoryHandleHasTheSchemaTableAndForeignKeys) {
  auto q = Qiv::open_in_memory();
  // An in-memory database has no folder, which an empty path expresses.
  EXPECT_TRUE(q->data_dir().empty());
  EXPECT_EQ(count_rows(q, "SELECT * FROM corvane_meta__schema_version", runtime_), 0);
  // SQLite normally leaves foreign keys off for a new connection, so this way of opening has to
  // turn them on just as the file-based one does.
  auto fk = run(q->with_connection([](Connection& c) { return c.query("PRAGMA foreign_keys", {}); }));
  ASSERT_TRUE(fk);
  EXPECT_EQ((*fk)[0]["foreign_keys"], 1);
}

}  // namespace
}  // namespace corvane::core
