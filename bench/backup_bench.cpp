// Export and restore of a database holding 50,000 rows across the backed-up
// tables, beside the sqlite3 shell's ".dump" and ".read" of the same file;
// and a problem report built over a 64 KiB log tail. The exports and the
// shell's dump count their page faults too: where the system makes a fault
// dear, touching fresh memory costs more than the work done in it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/backup/commands.h"
#include "core/backup/document.h"
#include "core/backup/restore.h"
#include "core/backup/snapshot.h"
#include "core/backup/tables.h"
#include "core/backup/validate.h"
#include "diagnostics/report.h"
#include "fixture.h"

namespace {

using namespace corvane::core;
namespace fs = std::filesystem;

constexpr int kTasks = 20000, kNotes = 15000, kFolders = 100, kDeleted = 5000, kEntries = 9900;  // 50,000 rows

struct BackupFixture : corvane::bench::BenchDatabase {
  BackupFixture() : BenchDatabase("backup", 2) {
    for (auto& [module, schemas] : backup::backed_up_module_schemas()) {
      if (!rt.block_on(qiv->register_tables(module, schemas))) throw std::runtime_error("register");
    }
    auto filled = rt.block_on(qiv->with_connection([](Connection& c) -> std::expected<void, SqliteError> {
      if (auto r = c.exec("BEGIN"); !r) return r;
      for (int i = 0; i < kFolders; ++i) {
        if (auto r = c.execute("INSERT INTO corvane_notes__folders VALUES (?1, ?2, ?3)",
                               {"f" + std::to_string(i), "Folder " + std::to_string(i), "folder"});
            !r)
          return std::unexpected(r.error());
      }
      for (int i = 0; i < kNotes; ++i) {
        if (auto r =
                c.execute("INSERT INTO corvane_notes__notes (id, title, content, folder_id, tags, created_at, "
                          "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
                          {"n" + std::to_string(i), "Note " + std::to_string(i), "<p>" + std::string(200, 'x') + "</p>",
                           "f" + std::to_string(i % kFolders), "[\"work\",\"idea\"]", "2026-01-01T00:00:00.000Z"});
            !r)
          return std::unexpected(r.error());
      }
      for (int i = 0; i < kTasks; ++i) {
        if (auto r = c.execute("INSERT INTO corvane_todo__tasks (id, title, priority, date, recurrence_json, "
                               "completed_dates_json, sort_index) VALUES (?1, ?2, 'medium', '2026-03-01', ?3, ?4, ?5)",
                               {"t" + std::to_string(i), "Task " + std::to_string(i),
                                i % 3 == 0 ? nlohmann::json("{\"pattern\":\"daily\"}") : nlohmann::json(),
                                i % 3 == 0 ? nlohmann::json("[\"2026-03-02\"]") : nlohmann::json(), i});
            !r)
          return std::unexpected(r.error());
      }
      for (int i = 0; i < kDeleted; ++i) {
        if (auto r = c.execute("INSERT INTO corvane_todo__deleted_tasks VALUES (?1, ?2, ?3)",
                               {"d" + std::to_string(i), "{\"id\":\"d\",\"title\":\"x\"}", i});
            !r)
          return std::unexpected(r.error());
      }
      for (int i = 0; i < kEntries; ++i) {
        if (auto r = c.execute("INSERT INTO corvane_diary__entries (id, date, content) VALUES (?1, ?2, ?3)",
                               {"e" + std::to_string(i), "date-" + std::to_string(i), std::string(300, 'y')});
            !r)
          return std::unexpected(r.error());
      }
      return c.exec("COMMIT");
    }));
    if (!filled) throw std::runtime_error(filled.error().message);
    (void)rt.block_on(qiv->checkpoint());
  }
  fs::path database() const { return qiv->database_path(); }
};

BackupFixture& fixture() {
  static BackupFixture f;
  return f;
}

// The minor page faults of this process so far, or (RUSAGE_CHILDREN) of the
// children it has waited for.
double page_faults(int who = RUSAGE_SELF) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_minflt);
}

void count_faults_since(benchmark::State& state, double before, int who = RUSAGE_SELF) {
  state.counters["page_faults"] = (page_faults(who) - before) / static_cast<double>(state.iterations());
}

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void BM_ExportSnapshotToJson(benchmark::State& state) {
  auto& f = fixture();
  std::size_t bytes = 0;
  const double faults = page_faults();
  for (auto _ : state) {
    // The rows read, checked and written as the snapshot's JSON text, as the
    // export command reads them, on the database's own reading connection.
    auto text = f.rt.block_on(f.qiv->export_blocking([](Connection& c) { return backup::checked_snapshot_text(c); }));
    if (!text) {
      state.SkipWithError("the rows could not be written out");
      break;
    }
    bytes = text->size();
  }
  count_faults_since(state, faults);
  state.counters["json_MiB"] = static_cast<double>(bytes) / (1024 * 1024);
}
BENCHMARK(BM_ExportSnapshotToJson)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the export command does: the diary check, the read and its validation
// in one hold of the connection lock, and the snapshot written out as text.
void BM_ExportCommandToText(benchmark::State& state) {
  auto& f = fixture();
  const backup::BackupServices services{Bus::create(), f.qiv, std::make_shared<async::AsyncMutex>()};
  std::size_t bytes = 0;
  const double faults = page_faults();
  for (auto _ : state) {
    auto exported = f.rt.block_on(backup::export_backup(services));
    if (!exported) {
      state.SkipWithError(exported.error().c_str());
      break;
    }
    bytes = exported->size();
  }
  count_faults_since(state, faults);
  state.counters["json_MiB"] = static_cast<double>(bytes) / (1024 * 1024);
}
BENCHMARK(BM_ExportCommandToText)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the page's export gets: the same export written out as the whole
// backup file's text, two-space indented as the file is saved.
void BM_ExportCommandToFileText(benchmark::State& state) {
  auto& f = fixture();
  const backup::BackupServices services{Bus::create(), f.qiv, std::make_shared<async::AsyncMutex>()};
  const nlohmann::json head = {{"version", "0.9.0"}, {"exportDate", "2026-03-01T10:00:00.000Z"}, {"settings", nullptr}};
  std::size_t bytes = 0;
  const double faults = page_faults();
  for (auto _ : state) {
    auto text = f.rt.block_on(backup::export_backup_text(services, head));
    if (!text) {
      state.SkipWithError(text.error().c_str());
      break;
    }
    bytes = text->size();
  }
  count_faults_since(state, faults);
  state.counters["file_MiB"] = static_cast<double>(bytes) / (1024 * 1024);
}
BENCHMARK(BM_ExportCommandToFileText)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the restore reads: the file's text as the page hands it over.
void BM_ReadBackupText(benchmark::State& state) {
  auto& f = fixture();
  const backup::BackupServices services{Bus::create(), f.qiv, std::make_shared<async::AsyncMutex>()};
  const nlohmann::json head = {{"version", "0.9.0"}, {"exportDate", "2026-03-01T10:00:00.000Z"}, {"settings", nullptr}};
  const auto text = *f.rt.block_on(backup::export_backup_text(services, head));
  for (auto _ : state) benchmark::DoNotOptimize(backup::read_backup_text(text));
  state.counters["file_MiB"] = static_cast<double>(text.size()) / (1024 * 1024);
}
BENCHMARK(BM_ReadBackupText)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Sqlite3Dump(benchmark::State& state) {
  auto& f = fixture();
  const fs::path out = f.dir / "dump.sql";
  const double faults = page_faults(RUSAGE_CHILDREN);
  for (auto _ : state) shell("sqlite3 '" + f.database().string() + "' .dump > '" + out.string() + "'");
  count_faults_since(state, faults, RUSAGE_CHILDREN);
  state.counters["sql_MiB"] = static_cast<double>(fs::file_size(out)) / (1024 * 1024);
}
BENCHMARK(BM_Sqlite3Dump)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RestoreSnapshot(benchmark::State& state) {
  auto& f = fixture();
  const auto snapshot = *f.rt.block_on(backup::export_snapshot(f.qiv));
  for (auto _ : state) {
    // Validated as an import validates it, so the figure stays the whole restore.
    auto done = f.rt.block_on(f.qiv->restore_blocking([&](Connection& c) -> std::expected<void, QivError> {
      auto valid = backup::validate_snapshot(c, snapshot);
      if (!valid) return std::unexpected(valid.error());
      return backup::restore_snapshot(c, *valid);
    }));
    if (!done) state.SkipWithError(done.error().to_string().c_str());
  }
}
BENCHMARK(BM_RestoreSnapshot)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SafetyCopy(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto copy = f.rt.block_on(f.qiv->safety_backup("bench"));
    if (!copy) state.SkipWithError(copy.error().to_string().c_str());
    std::error_code ec;
    fs::remove(*copy, ec);
  }
}
BENCHMARK(BM_SafetyCopy)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Sqlite3Read(benchmark::State& state) {
  auto& f = fixture();
  const fs::path dump = f.dir / "read.sql";
  shell("sqlite3 '" + f.database().string() + "' .dump > '" + dump.string() + "'");
  const fs::path target = f.dir / "read.db";
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove(target, ec);
    state.ResumeTiming();
    shell("sqlite3 '" + target.string() + "' \".read '" + dump.string() + "'\"");
  }
}
BENCHMARK(BM_Sqlite3Read)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BuildReportOn64KiBTail(benchmark::State& state) {
  auto& f = fixture();
  const fs::path logs = f.dir / "logs";
  fs::create_directories(logs);
  {
    std::ofstream out(logs / "CORVANE.log", std::ios::binary);
    std::string line =
        "[2026-03-01][10:00:00][corvane_lib::core::qiv][INFO] [qiv] opened /home/someone/.local/share/x.db for "
        "ann.lee@example.org \"" +
        std::string(60, 'q') + "\" id=a@b\n";
    for (std::size_t written = 0; written < 80 * 1024; written += line.size()) out << line;
  }
  for (auto _ : state) {
    auto built =
        corvane::diagnostics::build_report(corvane::diagnostics::Category::Bug, "it broke", "en", true, "0.9.0", logs);
    benchmark::DoNotOptimize(built);
  }
}
BENCHMARK(BM_BuildReportOn64KiBTail)->Unit(benchmark::kMillisecond);

void BM_ScrubAdversarial64KiB(benchmark::State& state) {
  // Many at signs without a dotted domain and unclosed escaped quotes: the
  // shapes that make a naive scrub quadratic.
  std::string text;
  while (text.size() < 64 * 1024) text += "x@y \"\\\"\\\" ";
  auto& f = fixture();
  const fs::path file = f.dir / "adversarial.log";
  std::ofstream(file, std::ios::binary) << text;
  for (auto _ : state) benchmark::DoNotOptimize(corvane::diagnostics::read_log_tail(file));
}
BENCHMARK(BM_ScrubAdversarial64KiB)->Unit(benchmark::kMillisecond);

}  // namespace
