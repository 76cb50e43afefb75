// Power cuts and failing disks at every write and sync of the operations
// that change stored data: each runs once to count its writes and syncs,
// then again from the same start for every one of them, first cut off there
// (the files reopened afterwards through the ordinary VFS, as the restarted
// program opens them), then failed there with an I/O error and with a full
// disk (the same connection then serving the next operation).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/async/runtime.h"
#include "core/backup/restore.h"
#include "core/backup/snapshot.h"
#include "core/backup/tables.h"
#include "core/bus/bus.h"
#include "core/limits.h"
#include "core/manager/module_manager.h"
#include "core/qiv/files.h"
#include "core/qiv/qiv.h"
#include "modules/todo/module.h"
#include "support/fault_vfs.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using core::Json;
using testsupport::FaultVfs;

// ----------------------------------------------------------------- the core

// The database, the bus and the manager with the todo module, as the daemon
// starts them; the other backed-up tables are declared directly.
class Core {
 public:
  static std::expected<std::unique_ptr<Core>, std::string> open(const fs::path& app, const std::string& vfs) {
    auto core = std::unique_ptr<Core>(new Core());
    auto opened = core->runtime_.block_on(core::Qiv::open(app, vfs));
    if (!opened) return std::unexpected(opened.error().to_string());
    core->qiv_ = *opened;
    for (auto& [module, schemas] : core::backup::backed_up_module_schemas()) {
      if (module == "corvane.todo") continue;
      auto declared = core->runtime_.block_on(core->qiv_->register_tables(module, schemas));
      if (!declared) return std::unexpected(declared.error().to_string());
    }
    core->bus_ = core::Bus::create();
    core->manager_ = core::ModuleManager::create(core->runtime_, core->bus_, core->qiv_);
    auto& rt = core->runtime_;
    if (auto r = rt.block_on(core->manager_->register_module(modules::todo::todo_factory())); !r)
      return std::unexpected(r.error().to_string());
    if (auto r = rt.block_on(core->manager_->load_all()); !r) return std::unexpected(r.error().to_string());
    if (auto r = rt.block_on(core->manager_->enable_all()); !r) return std::unexpected(r.error().to_string());
    return core;
  }

  // The database layer alone, as the daemon opens it before any module runs.
  static std::expected<std::unique_ptr<Core>, std::string> open_database(const fs::path& app, const std::string& vfs) {
    auto core = std::unique_ptr<Core>(new Core());
    auto opened = core->runtime_.block_on(core::Qiv::open(app, vfs));
    if (!opened) return std::unexpected(opened.error().to_string());
    core->qiv_ = *opened;
    return core;
  }

  ~Core() {
    if (manager_) runtime_.block_on(manager_->shutdown());
    runtime_.stop();
  }

  std::expected<Json, std::string> call(std::string method, Json params = Json::object()) {
    auto reply = runtime_.block_on(bus_->request(std::move(method), std::move(params), core::kCommandRequestTimeout));
    if (!reply) return std::unexpected(reply.error().to_string());
    return *reply;
  }

  template <class T>
  T run(asio::awaitable<T> a) {
    return runtime_.block_on(std::move(a));
  }

  const std::shared_ptr<core::Qiv>& qiv() const { return qiv_; }

 private:
  Core() = default;
  core::async::Runtime runtime_{2};
  std::shared_ptr<core::Qiv> qiv_;
  std::shared_ptr<core::Bus> bus_;
  std::shared_ptr<core::ModuleManager> manager_;
};

Json task(const std::string& id, const std::string& date = "2026-03-0" + std::to_string(1)) {
  return {{"id", id}, {"title", "title " + id}, {"completed", false}, {"priority", "medium"}, {"date", date}};
}

std::expected<void, std::string> ok_or(const std::expected<Json, std::string>& reply) {
  if (!reply) return std::unexpected(reply.error());
  return {};
}

// ----------------------------------------------------------------- reading files

fs::path data_of(const fs::path& app) { return app / "QIV" / "CORVANE"; }
fs::path database_of(const fs::path& app) { return data_of(app) / "corvane.db"; }
fs::path backups_of(const fs::path& app) { return data_of(app) / "backups"; }

// Rows of a statement on a database file, one line per row; the first line
// is the file's integrity check. `file_alone` reads the file as it lies, with
// no log beside it (the paths of these tests need no escaping in a URI).
std::string read_rows(const fs::path& file, const std::vector<std::string>& statements, bool file_alone = false) {
  sqlite3* db = nullptr;
  std::string out;
  const std::string name = file_alone ? "file:" + file.string() + "?immutable=1" : file.string();
  if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY | (file_alone ? SQLITE_OPEN_URI : 0), nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open";
  }
  std::vector<std::string> all{"PRAGMA integrity_check"};
  all.insert(all.end(), statements.begin(), statements.end());
  for (const auto& sql : all) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      out += "error: " + std::string(sqlite3_errmsg(db)) + "\n";
      continue;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* text = sqlite3_column_text(st, i);
        out += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      out += "\n";
    }
    if (rc != SQLITE_DONE) out += "error: " + std::string(sqlite3_errmsg(db)) + "\n";
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

const std::vector<std::string> kTodoRows = {
    "SELECT id, title, completed, date, sort_index FROM corvane_todo__tasks ORDER BY id",
    "SELECT id, task_json FROM corvane_todo__deleted_tasks ORDER BY id",
};

std::string todo_state(const fs::path& file) { return read_rows(file, kTodoRows); }

std::vector<fs::path> files_named(const fs::path& dir, std::string_view prefix, std::string_view ending) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const auto name = e.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(ending)) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t quarantined(const fs::path& app) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data_of(app), ec))
    if (e.path().filename().string().find(".corrupt-") != std::string::npos) ++n;
  return n;
}

// ----------------------------------------------------------------- the runs

struct Operation {
  // Builds the start state with the ordinary VFS; every run starts from a
  // copy of it, with all of it on the disk.
  std::function<void(const fs::path& app)> prepare;
  // The operation, on a core opened through the fault VFS, or, when `opens`
  // is set, the opening of that core itself.
  std::function<std::expected<void, std::string>(const fs::path& app, std::unique_ptr<Core>& core)> run;
  // What the operation changes, read from the files.
  std::function<std::string(const fs::path& app)> state;
  bool opens = false;
  // Checks of the files that hold after any run (crash or failure).
  std::function<void(const fs::path& app, const std::string& before)> also = {};
  // What the operation reported done is on the disk: a power cut right after
  // it returned leaves the state after it.
  bool durable = false;
};

struct Counts {
  std::size_t operations = 0;
  std::size_t data_operations = 0;
  std::size_t crash_runs = 0;
  std::size_t failure_runs = 0;
  std::size_t failures_reported = 0;
};

class PowerFault : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "corvane-fault-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    root_ = tmpl;
  }
  void TearDown() override {
    vfs_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path fresh_copy() {
    const fs::path app = root_ / ("run-" + std::to_string(++runs_));
    fs::copy(root_ / "template", app, fs::copy_options::recursive);
    return app;
  }

  // Opens the start state through the fault VFS with everything synced, so
  // the count starts at the operation.
  std::unique_ptr<Core> open_through_vfs(const fs::path& app, const Operation& op) {
    vfs_.reset();
    if (op.opens) return nullptr;
    auto core = Core::open(app, FaultVfs::kName);
    if (!core) {
      ADD_FAILURE() << "open: " << core.error();
      return nullptr;
    }
    EXPECT_TRUE((*core)->run((*core)->qiv()->checkpoint()));
    vfs_.reset();
    return std::move(*core);
  }

  void run_everywhere(const Operation& op) {
    const fs::path tmpl = root_ / "template";
    op.prepare(tmpl);
    Counts counts;

    // The dry run: what the operation writes, and the state before and after.
    std::string before, after;
    {
      const fs::path app = fresh_copy();
      auto core = open_through_vfs(app, op);
      before = op.state(app);
      auto done = op.run(app, core);
      EXPECT_TRUE(done) << done.error();
      counts.operations = vfs_.operations();
      counts.data_operations = vfs_.data_operations();
      after = op.state(app);
      core.reset();
      vfs_.reset();
    }
    EXPECT_GT(counts.operations, 0u);
    EXPECT_NE(before, after);

    // Each point is cut once, torn at every other one, and failed once, by
    // turns with an I/O error and a full disk: both kinds meet every part of
    // the operation while the runs stay few.
    for (std::size_t n = 1; n <= counts.operations + 1; ++n) {
      {
        const bool torn = n % 2 == 1;
        SCOPED_TRACE("power cut at operation " + std::to_string(n) + (torn ? ", torn" : ""));
        const fs::path app = fresh_copy();
        auto core = open_through_vfs(app, op);
        vfs_.crash_at(n, torn);
        (void)op.run(app, core);
        vfs_.power_cut(torn);  // past the last operation: right after it returned
        core.reset();
        vfs_.reset();
        ++counts.crash_runs;

        const std::size_t quarantined_before = quarantined(app);
        auto reopened = Core::open(app, "");
        ASSERT_TRUE(reopened) << reopened.error();
        reopened->reset();
        EXPECT_EQ(quarantined(app), quarantined_before) << "a power cut alone must not quarantine the database";
        const std::string state = op.state(app);
        EXPECT_TRUE(state == before || state == after) << "neither before nor after:\n"
                                                       << state << "\nbefore:\n"
                                                       << before << "\nafter:\n"
                                                       << after;
        if (op.durable && n == counts.operations + 1) {
          EXPECT_EQ(state, after) << "reported done, but a power cut right after took it back";
        }
        if (op.also) op.also(app, before);
      }
    }

    for (std::size_t n = 1; n <= counts.data_operations; ++n) {
      {
        const auto failure = n % 2 == 1 ? FaultVfs::Failure::IoError : FaultVfs::Failure::DiskFull;
        SCOPED_TRACE("failure " + std::string(failure == FaultVfs::Failure::IoError ? "I/O error" : "disk full") +
                     " at operation " + std::to_string(n));
        const fs::path app = fresh_copy();
        auto core = open_through_vfs(app, op);
        vfs_.fail_at(n, failure);
        auto done = op.run(app, core);
        ++counts.failure_runs;
        ASSERT_TRUE(vfs_.failed());
        const std::string state = op.state(app);
        if (done) {
          // Only a write the operation did not need may fail unnoticed: what
          // it reported stored must be there in full.
          EXPECT_EQ(state, after) << "reported success, but:\n" << state;
        } else {
          ++counts.failures_reported;
          const bool sqlite_text = done.error().find("disk I/O error") != std::string::npos ||
                                   done.error().find("database or disk is full") != std::string::npos;
          EXPECT_TRUE(sqlite_text) << "the error should carry SQLite's message: " << done.error();
          EXPECT_EQ(state, before) << "a failed operation changed the data";
        }
        if (op.also) op.also(app, before);
        // The same connection serves the next operation.
        ASSERT_TRUE(core) << "the open failed: " << (done ? "" : done.error());
        auto next = core->call("corvane.todo.create", task("next-" + std::to_string(n)));
        EXPECT_TRUE(next) << "the connection is unusable after the failure: " << next.error();
        core.reset();
        vfs_.reset();
        EXPECT_NE(read_rows(database_of(app), {}).find("ok"), std::string::npos);
      }
    }
    std::cout << "[ counts   ] " << counts.operations << " operations, " << counts.data_operations
              << " of them writes and syncs; " << counts.crash_runs << " power cuts, " << counts.failure_runs
              << " failures (" << counts.failures_reported << " reported as errors)\n";
  }

  // A start state of `tasks` tasks over a few dates, written by the real module.
  static void make_tasks(const fs::path& app, int tasks, const std::string& prefix = "t") {
    auto core = Core::open(app, "");
    ASSERT_TRUE(core) << core.error();
    for (int i = 0; i < tasks; ++i) {
      auto r = (*core)->call("corvane.todo.create",
                             task(prefix + std::to_string(i), "2026-03-0" + std::to_string(1 + i % 5)));
      ASSERT_TRUE(r) << r.error();
    }
  }

  FaultVfs& vfs_ = FaultVfs::install();
  fs::path root_;
  int runs_ = 0;
};

TEST_F(PowerFault, TaskCreateIsAllOrNothing) {
  run_everywhere({
      .prepare = [](const fs::path& app) { make_tasks(app, 20); },
      .run =
          [](const fs::path&, std::unique_ptr<Core>& core) {
    return ok_or(core->call("corvane.todo.create", task("created", "2026-03-02")));
      },
      .state = [](const fs::path& app) { return todo_state(database_of(app)); },
  });
}

TEST_F(PowerFault, TaskUpdateIsAllOrNothing) {
  run_everywhere({
      .prepare = [](const fs::path& app) { make_tasks(app, 20); },
      .run =
          [](const fs::path&, std::unique_ptr<Core>& core) {
    return ok_or(
        core->call("corvane.todo.update", {{"id", "t3"}, {"patch", {{"title", "renamed"}, {"completed", true}}}}));
      },
      .state = [](const fs::path& app) { return todo_state(database_of(app)); },
  });
}

TEST_F(PowerFault, TaskDeleteAndItsUndoEntryGoTogether) {
  run_everywhere({
      .prepare = [](const fs::path& app) { make_tasks(app, 20); },
      .run =
          [](const fs::path&, std::unique_ptr<Core>& core) {
    return ok_or(core->call("corvane.todo.delete", {{"id", "t5"}}));
      },
      .state = [](const fs::path& app) { return todo_state(database_of(app)); },
  });
}

TEST_F(PowerFault, OlderPageDataImportIsAllOrNothing) {
  Json tasks = Json::array();
  for (int i = 0; i < 300; ++i) {
    tasks.push_back(task("imported-" + std::to_string(i), "2026-04-" + std::to_string(10 + i % 9)));
    tasks.back()["description"] = std::string(200, static_cast<char>('a' + i % 26));
  }
  const Json document = {{"json", {{"state", {{"tasks", tasks}}}, {"version", 0}}}};
  run_everywhere({
      .prepare = [](const fs::path& app) { make_tasks(app, 20); },
      .run = [document](const fs::path&, std::unique_ptr<Core>& core) -> std::expected<void, std::string> {
        auto reply = core->call("corvane.todo.import_from_localstorage", document);
        if (!reply) return std::unexpected(reply.error());
        if (reply->dump().find("300") == std::string::npos) return std::unexpected("imported: " + reply->dump());
        return {};
      },
      .state = [](const fs::path& app) { return todo_state(database_of(app)); },
  });
}

// The weekday's copy: the previous one stays whole until the new one is
// complete on the disk.
TEST_F(PowerFault, WeeklyCopyReplacesThePreviousOnlyWhenComplete) {
  const auto weekly_state = [](const fs::path& app) {
    const auto copies = files_named(backups_of(app), "corvane.db.weekly-", ".sqlite");
    if (copies.size() != 1) return std::string("copies: ") + std::to_string(copies.size());
    return read_rows(copies.front(), {"SELECT count(*) FROM corvane_todo__tasks"});
  };
  run_everywhere({
      .prepare =
          [](const fs::path& app) {
    make_tasks(app, 20);
    auto core = Core::open(app, "");
    ASSERT_TRUE(core);
    ASSERT_TRUE((*core)->run((*core)->qiv()->weekly_backup()));
    ASSERT_TRUE((*core)->call("corvane.todo.create", task("after-the-copy")));
      },
      .run = [](const fs::path&, std::unique_ptr<Core>& core) -> std::expected<void, std::string> {
        auto done = core->run(core->qiv()->weekly_backup());
        if (!done) return std::unexpected(done.error().to_string());
        return {};
      },
      .state = weekly_state,
      .durable = true,
  });
}

// A copy with a reason, and the safety copy a restore takes first: either
// there in full under its name once the call returned, or not there at all.
TEST_F(PowerFault, CopiesWithAReasonAreWholeAndOnTheDiskOnceReturned) {
  using Copy = asio::awaitable<std::expected<fs::path, core::QivError>> (core::Qiv::*)(std::string);
  const struct {
    const char* name;
    Copy copy;
  } kCopies[] = {
      {"with a reason", &core::Qiv::backup_with_reason},
      {"safety copy", &core::Qiv::safety_backup},
  };
  for (const auto& kind : kCopies) {
    SCOPED_TRACE(kind.name);
    const fs::path tmpl = root_ / "template";
    fs::remove_all(tmpl);
    run_everywhere({
        .prepare = [](const fs::path& app) { make_tasks(app, 20); },
        .run = [copy = kind.copy](const fs::path&, std::unique_ptr<Core>& core) -> std::expected<void, std::string> {
          auto done = core->run(((*core->qiv()).*copy)("pre-user-import-test"));
          if (!done) return std::unexpected(done.error().to_string());
          return {};
        },
        .state =
            [](const fs::path& app) {
      // An unfinished ".tmp" a cut leaves behind is never taken for a copy.
      std::string out;
      for (const auto& copy : files_named(backups_of(app), "corvane.db.backup-", ".sqlite"))
        out += "copy: " + todo_state(copy);
      return out;
        },
        .durable = true,
    });
  }
}

// A damaged database is replaced by the newest copy at open, and a recovery
// cut off once its copy was complete is finished at the next open; a power
// cut during either leaves the copy's data to the next start, and one right
// after the open returned leaves the recovered database in place. A copy
// that is already in WAL mode is put in place without SQLite journalling
// anything (a copy VACUUM INTO wrote is not, and its switch to WAL syncs the
// folder through SQLite's own journal), and the database layer opened alone
// writes nothing after it: there only the recovery's own folder sync keeps
// the recovered name.
TEST_F(PowerFault, RecoveryFromTheNewestCopySurvivesAPowerCut) {
  const auto damaged_with_a_copy = [](const fs::path& app) {
    make_tasks(app, 20);
    {
      auto core = Core::open(app, "");
      ASSERT_TRUE(core);
      ASSERT_TRUE((*core)->run((*core)->qiv()->weekly_backup()));
    }
    std::FILE* f = std::fopen(database_of(app).c_str(), "r+b");
    ASSERT_TRUE(f);
    std::fputs("this is no longer a database", f);
    std::fclose(f);
  };
  const auto damaged_with_a_wal_copy = [&](const fs::path& app) {
    damaged_with_a_copy(app);
    const fs::path copy = files_named(backups_of(app), "corvane.db.weekly-", ".sqlite").front();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(copy.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  };
  const auto cut_off_before_the_copy_took_its_name = [&](const fs::path& app) {
    damaged_with_a_wal_copy(app);
    fs::rename(database_of(app), core::qiv::with_name_suffix(database_of(app), ".corrupt-1"));
    fs::copy_file(files_named(backups_of(app), "corvane.db.weekly-", ".sqlite").front(),
                  core::qiv::with_name_suffix(database_of(app), ".recovering"));
  };
  const auto whole_core = [](const fs::path& app) { return Core::open(app, FaultVfs::kName); };
  const auto database_alone = [](const fs::path& app) { return Core::open_database(app, FaultVfs::kName); };
  const struct {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    std::function<std::expected<std::unique_ptr<Core>, std::string>(const fs::path&)> open;
  } kStarts[] = {
      {"damaged database, opened with the modules", damaged_with_a_copy, whole_core},
      {"damaged database, copy in WAL mode", damaged_with_a_wal_copy, database_alone},
      {"interrupted recovery, copy in WAL mode", cut_off_before_the_copy_took_its_name, database_alone},
  };
  for (const auto& start : kStarts) {
    SCOPED_TRACE(start.name);
    const Operation op{
        .prepare = start.prepare,
        .run = [&start](const fs::path& app, std::unique_ptr<Core>& core) -> std::expected<void, std::string> {
          auto opened = start.open(app);
          if (!opened) return std::unexpected(opened.error());
          core = std::move(*opened);
          return {};
        },
        .state = [](const fs::path& app) { return todo_state(database_of(app)); },
        .opens = true,
    };
    // The open is the operation: a failure leaves no connection to serve the
    // next one, so the loops of run_everywhere do not fit and run here.
    const fs::path tmpl = root_ / "template";
    fs::remove_all(tmpl);
    op.prepare(tmpl);
    const std::string copy_state =
        read_rows(files_named(backups_of(tmpl), "corvane.db.weekly-", ".sqlite").front(), kTodoRows, true);
    std::size_t operations = 0, data_operations = 0;
    {
      const fs::path app = fresh_copy();
      vfs_.reset();
      std::unique_ptr<Core> core;
      ASSERT_TRUE(op.run(app, core));
      operations = vfs_.operations();
      data_operations = vfs_.data_operations();
      EXPECT_EQ(op.state(app), copy_state);
      core.reset();
      vfs_.reset();
    }
    std::size_t runs = 0;
    for (std::size_t n = 1; n <= operations + 1; ++n) {
      for (const bool torn : {false, true}) {
        SCOPED_TRACE("power cut at operation " + std::to_string(n) + (torn ? ", torn" : ""));
        const fs::path app = fresh_copy();
        vfs_.reset();
        vfs_.crash_at(n, torn);
        std::unique_ptr<Core> core;
        (void)op.run(app, core);
        vfs_.power_cut(torn);
        core.reset();
        vfs_.reset();
        ++runs;
        if (n == operations + 1) {
          EXPECT_EQ(read_rows(database_of(app), kTodoRows, true), copy_state)
              << "the open returned, but the recovered database is not in place";
        }
        auto reopened = Core::open(app, "");
        ASSERT_TRUE(reopened) << reopened.error();
        reopened->reset();
        EXPECT_EQ(op.state(app), copy_state) << "the copy's data must be in the database";
        // The damaged file is kept aside, and nothing else: a cut-off copy is
        // written again, never quarantined.
        EXPECT_EQ(quarantined(app), 1u);
      }
    }
    // A failing disk fails the open (or, past the copy, leaves the copy in
    // place) and never starts the user on an empty database: the next start
    // finds the copy's data.
    std::size_t failures = 0, reported = 0;
    for (std::size_t n = 1; n <= data_operations; ++n) {
      const auto failure = n % 2 == 1 ? FaultVfs::Failure::IoError : FaultVfs::Failure::DiskFull;
      SCOPED_TRACE("failure " + std::string(failure == FaultVfs::Failure::IoError ? "I/O error" : "disk full") +
                   " at operation " + std::to_string(n));
      const fs::path app = fresh_copy();
      vfs_.reset();
      vfs_.fail_at(n, failure);
      std::unique_ptr<Core> core;
      auto done = op.run(app, core);
      ++failures;
      ASSERT_TRUE(vfs_.failed());
      if (done) {
        EXPECT_EQ(op.state(app), copy_state) << "reported success, but the copy's data is not there";
      } else {
        ++reported;
        const bool sqlite_text = done.error().find("disk I/O error") != std::string::npos ||
                                 done.error().find("database or disk is full") != std::string::npos;
        EXPECT_TRUE(sqlite_text) << "the error should carry SQLite's message: " << done.error();
      }
      core.reset();
      vfs_.reset();
      EXPECT_FALSE(fs::exists(core::qiv::with_name_suffix(database_of(app), ".recovering")));
      auto reopened = Core::open(app, "");
      ASSERT_TRUE(reopened) << reopened.error();
      reopened->reset();
      EXPECT_EQ(op.state(app), copy_state) << "the next start must find the copy's data";
      EXPECT_EQ(quarantined(app), 1u) << "only the damaged file is moved aside";
    }
    std::cout << "[ counts   ] " << start.name << ": " << operations << " operations, " << data_operations
              << " of them writes and syncs; " << runs << " power cuts, " << failures << " failures (" << reported
              << " reported as errors)\n";
  }
}

// The restore of a backup: the safety copy first, then the tables replaced
// in one transaction. Once the restore has returned (and the page been told
// it succeeded) a power cut leaves the restored rows; wherever the restored
// rows survive a cut, the safety copy of the data they replaced survives
// with them, whole and under its name.
TEST_F(PowerFault, RestoreKeepsLiveDataOrReplacesItAllAndTheSafetyCopyStaysWhole) {
  core::backup::Snapshot incoming;
  {
    const fs::path other = root_ / "other";
    make_tasks(other, 7, "incoming-");
    auto core = Core::open(other, "");
    ASSERT_TRUE(core);
    auto snapshot = (*core)->run(core::backup::export_snapshot((*core)->qiv()));
    ASSERT_TRUE(snapshot) << snapshot.error().to_string();
    incoming = std::move(*snapshot);
  }
  run_everywhere({
      .prepare = [](const fs::path& app) { make_tasks(app, 20); },
      .run = [incoming](const fs::path&, std::unique_ptr<Core>& core) -> std::expected<void, std::string> {
        auto done = core->run(core::backup::import_snapshot(core->qiv(), incoming));
        if (!done) return std::unexpected(done.error().to_string());
        return {};
      },
      .state = [](const fs::path& app) { return todo_state(database_of(app)); },
      .also =
          [](const fs::path& app, const std::string& before) {
    // A safety copy that is there either holds the live data as it
    // was, or (cut off before it was synced) does not open as a
    // database at all, so a recovery passes it over.
    const auto copies = files_named(backups_of(app), "corvane.db.backup-pre-user-import-", ".sqlite");
    std::size_t whole = 0;
    for (const auto& copy : copies) {
      auto checked = core::qiv::open_checked(copy);
      if (checked) {
        checked->close();
        EXPECT_EQ(todo_state(copy), before) << copy.filename();
        ++whole;
      } else {
        EXPECT_TRUE(checked.error().is_damage()) << checked.error().message;
      }
    }
    // The live data is gone from the database: its copy must not be.
    if (todo_state(database_of(app)) != before) {
      EXPECT_EQ(copies.size(), 1u) << "the restored rows survived, but the safety copy did not";
      EXPECT_EQ(whole, copies.size()) << "the restored rows survived, but the safety copy is not whole";
    }
      },
      .durable = true,
  });
}

// The window of a power cut under the write-ahead log with synchronous
// NORMAL: answered commits since the log's last sync may be lost, nothing
// before it.
TEST_F(PowerFault, PowerCutLosesOnlyCommitsSinceTheLastLogSync) {
  const fs::path app = root_ / "window";
  make_tasks(app, 1);
  vfs_.reset();
  auto core = Core::open(app, FaultVfs::kName);
  ASSERT_TRUE(core);
  std::mt19937 random(24);
  const int cut_after = 1000 + static_cast<int>(random() % 400);
  // The create during which the log was last synced (its own frames went
  // with that sync), and the longest run of creates between two syncs.
  int last_synced = -1, largest_gap = 0;
  for (int i = 0; i < cut_after; ++i) {
    const std::size_t syncs = vfs_.syncs();
    ASSERT_TRUE((*core)->call("corvane.todo.create", task("w" + std::to_string(i))));
    if (vfs_.syncs() != syncs) {
      largest_gap = std::max(largest_gap, i - last_synced);
      last_synced = i;
    }
  }
  ASSERT_GE(last_synced, 0) << "the log was never synced";
  vfs_.power_cut();
  core->reset();
  vfs_.reset();
  auto reopened = Core::open(app, "");
  ASSERT_TRUE(reopened) << reopened.error();
  reopened->reset();
  const std::string rows = read_rows(database_of(app), {"SELECT count(*) FROM corvane_todo__tasks"});
  EXPECT_EQ(rows.substr(0, 3), "ok\n");
  const int present = std::stoi(rows.substr(3)) - 1;
  // The sync of the last create may be the log's restart before its own
  // frames: every create before it is there.
  EXPECT_GE(present, last_synced);
  EXPECT_LE(present, last_synced + 1);
  std::cout << "[ window   ] " << (cut_after - present) << " of " << cut_after
            << " answered creates lost at the cut; log synced every ~" << largest_gap << " creates\n";
}

}  // namespace
}  // namespace corvane
