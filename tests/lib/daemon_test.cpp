// Daemon start and shutdown with test modules on a real database file.
#include <filesystem>
#include <fstream>

#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/commands.h"
#include "lib/daemon.h"
#include "lib/lifecycle.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::lib;
using namespace corvane::lib::testing;

namespace {

std::string weekday_copy_name() {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return std::string("corvane.db.weekly-") + days[tm.tm_wday] + ".sqlite";
}

class DaemonTest : public ::testing::Test {
 protected:
  core::async::Runtime rt{3};
  TempHome home;
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  fs::path db_dir() const { return home.path() / "app" / "QIV" / "CORVANE"; }

  // Registered deliberately out of dependency order.
  std::vector<core::ModuleFactory> modules(bool fail_todo = false) {
    return {
        test_factory({"corvane.pomodoro", {"corvane.core.scheduler", "corvane.core.audio"}}, journal),
        test_factory({"corvane.core.scheduler", {}}, journal),
        test_factory({"corvane.calendar", {"corvane.todo"}}, journal),
        test_factory({"corvane.todo", {}, fail_todo}, journal),
        test_factory({"corvane.core.audio", {}}, journal),
    };
  }
  Daemon start() {
    auto d = run_on(rt, start_daemon(rt, home.path() / "app", modules()));
    EXPECT_TRUE(d) << (d ? "" : d.error().text);
    return std::move(*d);
  }
};

TEST_F(DaemonTest, StartsInDependencyOrderAndStopsInReverse) {
  Daemon d = start();
  EXPECT_EQ(journal->with_prefix("load "),
            (std::vector<std::string>{"corvane.core.audio", "corvane.core.scheduler", "corvane.todo",
                                      "corvane.pomodoro", "corvane.calendar"}));
  ASSERT_TRUE(fs::exists(db_dir() / "corvane.db"));
  EXPECT_TRUE(fs::exists(db_dir() / "backups" / weekday_copy_name()));

  const Json rows = run_on(rt, module_rows(d));
  ASSERT_EQ(rows.size(), 5u);
  for (const auto& r : rows) EXPECT_EQ(r["state"], "active") << r.dump();
  EXPECT_EQ(rows[0]["id"], "corvane.calendar");
  EXPECT_EQ(rows[4]["id"], "corvane.todo");
  EXPECT_EQ(rows[4]["active_dependents"], Json::array({"corvane.calendar"}));
  EXPECT_EQ(rows[3]["deps"], Json::array({"corvane.core.scheduler", "corvane.core.audio"}));

  run_on(rt, shutdown_daemon(d));
  // Each stopped module unloads twice: in its own task, then in the unload pass.
  const auto unloads = journal->with_prefix("unload ");
  ASSERT_EQ(unloads.size(), 10u);
  const std::vector<std::string> first_pass(unloads.begin(), unloads.begin() + 5);
  EXPECT_EQ(first_pass, (std::vector<std::string>{"corvane.calendar", "corvane.pomodoro", "corvane.todo",
                                                  "corvane.core.scheduler", "corvane.core.audio"}));
  for (const auto& r : run_on(rt, module_rows(d))) EXPECT_EQ(r["state"], "unloaded") << r.dump();
}

TEST_F(DaemonTest, AFailingLoadEndsStartUpWithTheModuleErrorAndEnablesNothing) {
  auto d = run_on(rt, start_daemon(rt, home.path() / "app", modules(true)));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text, "internal error: seed failed in corvane.todo");
}

TEST_F(DaemonTest, AnUncreatableDataFolderFailsWithTheIoText) {
  std::ofstream(home.path() / "blocker") << "x";
  auto d = run_on(rt, start_daemon(rt, home.path() / "blocker", modules()));
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().text.starts_with("io: ")) << d.error().text;
}

// The start-failure dialog names the folder or file in the way and what is
// wrong with it; the start's own error follows in brackets.
TEST_F(DaemonTest, AFailedStartIsToldByTheFolderInTheWay) {
  const fs::path app = home.path() / "app";
  struct Case {
    fs::path file;  // a file where the database needs a folder
    std::string text;
  };
  const std::vector<Case> cases = {
      {app / "QIV",
       "cannot create folder " + (app / "QIV").string() + ": a file is in its place (io: Not a directory)"},
      {app / "QIV" / "CORVANE",
       "cannot create folder " + (app / "QIV" / "CORVANE").string() + ": a file is in its place (io: Not a directory)"},
      {app / "QIV" / "CORVANE" / "backups", "cannot create folder " + (app / "QIV" / "CORVANE" / "backups").string() +
                                                ": a file is in its place (io: Not a directory)"},
  };
  for (const auto& c : cases) {
    fs::remove_all(app);
    fs::create_directories(c.file.parent_path());
    std::ofstream(c.file) << "x";
    auto d = run_on(rt, start_daemon(rt, app, modules()));
    ASSERT_FALSE(d) << c.file;
    EXPECT_EQ(data_failure_text(app, d.error().text), c.text);
  }
  // What the folders cannot tell is told with the folder the database is in.
  fs::remove_all(app);
  fs::create_directories(app / "QIV" / "CORVANE");
  EXPECT_EQ(data_failure_text(app, "migration failed: x"),
            "cannot open the database in " + (app / "QIV" / "CORVANE").string() + " (migration failed: x)");
  EXPECT_EQ(data_failure_text(app, "sqlite: database or disk is full"),
            "the disk holding the data folder " + (app / "QIV" / "CORVANE").string() +
                " is full (sqlite: database or disk is full)");
}

// A mount of the test's own, taken down when it ends.
class Mounted {
 public:
  explicit Mounted(fs::path at) : at_(std::move(at)) {}
  ~Mounted() { ::umount2(at_.c_str(), MNT_DETACH); }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;

 private:
  fs::path at_;
};

// A read-only data folder and a full disk, made for real: a read-only bind
// mount and a small tmpfs. Without the right to mount the test is skipped.
TEST_F(DaemonTest, AReadOnlyFolderAndAFullDiskAreNamed) {
  const fs::path app = home.path() / "app";
  const fs::path db_dir = app / "QIV" / "CORVANE";
  {
    Daemon d = start();  // a database that was written, in a folder that can no longer be
    run_on(rt, shutdown_daemon(d));
  }
  if (::mount(db_dir.c_str(), db_dir.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
  {
    Mounted bound(db_dir);
    ASSERT_EQ(::mount(nullptr, db_dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    auto d = run_on(rt, start_daemon(rt, app, modules()));
    ASSERT_FALSE(d);
    const std::string told = data_failure_text(app, d.error().text);
    EXPECT_EQ(told, "the data folder " + db_dir.string() + " is read-only (" + d.error().text + ")");
  }

  // A disk with no room left for the database's first pages.
  const fs::path small = home.path() / "small";
  fs::create_directories(small);
  ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
  Mounted disk(small);
  {
    std::ofstream fill(small / "fill", std::ios::binary);
    const std::string block(4096, 'x');
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  auto d = run_on(rt, start_daemon(rt, small / "app", modules()));
  ASSERT_FALSE(d);
  const std::string full = data_failure_text(small / "app", d.error().text);
  EXPECT_TRUE(full.starts_with("the disk holding the data folder " + (small / "app").string())) << full;
  EXPECT_TRUE(full.ends_with(" is full (" + d.error().text + ")")) << full;
}

TEST_F(DaemonTest, ExitPathCancelsWaitingCallsWritesTheCopyAndEmptiesTheLog) {
  Daemon d = start();
  // Writes that sit in the write-ahead log until the checkpoint.
  auto qiv = d.manager->qiv();
  const fs::path copy = db_dir() / "backups" / weekday_copy_name();
  fs::remove(copy);
  ASSERT_GT(fs::file_size(db_dir() / "corvane.db-wal"), 0u);

  // A call that nobody answers before the exit.
  auto pending = run_on(rt, d.bus()->send_request("corvane.todo.hang", Json::object(), kCallTimeout));
  ASSERT_TRUE(pending);
  auto waiting = std::make_shared<std::promise<std::expected<Json, core::RpcError>>>();
  auto answered = waiting->get_future();
  rt.spawn([](core::PendingReply p, auto out) -> asio::awaitable<void> { out->set_value(co_await p.wait()); }(
                                                  std::move(*pending), waiting));
  // A second call queued behind the hanging one in the same inbox.
  auto behind = run_on(rt, d.bus()->send_request("corvane.todo.echo", Json::object(), kCallTimeout));
  ASSERT_TRUE(behind);

  run_on(rt, shutdown_daemon(d), 60s);
  ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
  auto r = answered.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(rpc_error_text(r.error()), "rpc[-32093] remote error code -32093: cancelled: manager shutdown");
  auto late = run_on(rt, behind->wait());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code(), -32093);

  EXPECT_TRUE(fs::exists(copy));
  EXPECT_EQ(fs::file_size(db_dir() / "corvane.db-wal"), 0u);
}

}  // namespace

namespace {

TEST(DaemonWithoutModules, StartsAndStops) {
  core::async::Runtime rt{2};
  TempHome home;
  auto d = run_on(rt, start_daemon(rt, home.path() / "app", {}), 30s);
  ASSERT_TRUE(d) << d.error().text;
  EXPECT_EQ(run_on(rt, module_rows(*d)), Json::array());
  run_on(rt, shutdown_daemon(*d));
}

}  // namespace
