#include "core/backup/commands.h"

#include <sqlite3.h>

#include "core/async/blocking.h"
#include "core/backup/document.h"
#include "core/backup/legacy.h"
#include "core/backup/restore.h"
#include "core/backup/snapshot.h"
#include "core/backup/transfer.h"
#include "core/backup/validate.h"
#include "core/qiv/module_qiv.h"

namespace corvane::core::backup {

using nlohmann::json;

asio::awaitable<std::expected<void, std::string>> require_diary_unlocked(const BackupServices& s) {
  const ModuleQiv diary("corvane.diary", s.qiv);
  SqlParams params;
  params.emplace_back(std::string("main"));
  auto stored = co_await diary.query_scalar("auth", "SELECT password FROM {table} WHERE id = ?1", std::move(params));
  if (!stored) co_return std::unexpected(stored.error().to_string());
  if (!*stored || !(*stored)->is_string()) co_return std::expected<void, std::string>{};
  auto reply = co_await s.bus->request("corvane.diary.is_unlocked", json::object(), kBackupRequestTimeout);
  if (!reply) co_return std::unexpected(reply.error().to_string());
  const auto it = reply->is_object() ? reply->find("unlocked") : reply->end();
  if (reply->is_object() && it != reply->end() && it->is_boolean() && it->get<bool>()) {
    co_return std::expected<void, std::string>{};
  }
  co_return std::unexpected(std::string(kDiaryLockedText));
}

namespace {

// The rows read are the rows checked; a row the restore would refuse is
// named, so it can be found and mended.
std::expected<Snapshot, std::string> read_checked(Connection& c) {
  auto read = read_snapshot(c);
  if (!read) return std::unexpected(read.error().to_string());
  if (auto valid = validate_snapshot_located(c, *read); !valid) return std::unexpected(valid.error().to_string());
  return std::move(*read);
}

// A read-only connection on the database file through the VFS the database
// is open with.
std::expected<Connection, std::string> open_reader(const std::filesystem::path& database, const std::string& vfs) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                 vfs.empty() ? nullptr : vfs.c_str());
  Connection reader(db);
  if (rc != SQLITE_OK) return std::unexpected(to_qiv_error(sqlite_error(db, rc)).to_string());
  sqlite3_extended_result_codes(db, 1);
  if (auto r = reader.exec("PRAGMA busy_timeout = 5000"); !r)
    return std::unexpected(to_qiv_error(r.error()).to_string());
  return reader;
}

// The VFS name of the connection, read where the connection is used.
std::string vfs_of(Connection& c) {
  sqlite3_vfs* v = nullptr;
  if (sqlite3_file_control(c.raw(), "main", SQLITE_FCNTL_VFS_POINTER, &v) != SQLITE_OK || !v || !v->zName) return {};
  return v->zName;
}

std::expected<Snapshot, std::string> read_on_reader(const std::filesystem::path& database, const std::string& vfs) {
  auto reader = open_reader(database, vfs);
  if (!reader) return std::unexpected(reader.error());
  // One read transaction: under the write-ahead log every table is read
  // from the state committed when its first row is read.
  if (auto begun = reader->exec("BEGIN"); !begun) return std::unexpected(to_qiv_error(begun.error()).to_string());
  return read_checked(*reader);
}

asio::awaitable<std::expected<Snapshot, std::string>> read_checked_snapshot(std::shared_ptr<Qiv> qiv) {
  // The in-memory database has no file another connection could open.
  if (qiv->data_dir().empty()) co_return co_await qiv->export_blocking(&read_checked);
  std::string vfs = co_await qiv->with_connection(&vfs_of);
  std::filesystem::path database = qiv->database_path();
  auto read = [&database, &vfs] { return read_on_reader(database, vfs); };
  co_return co_await async::run_blocking(std::move(read));
}

}  // namespace

asio::awaitable<std::expected<json, std::string>> export_backup(BackupServices s) {
  auto held = co_await s.backup_lock->lock();
  if (auto guard = co_await require_diary_unlocked(s); !guard) co_return std::unexpected(guard.error());
  auto snapshot = co_await read_checked_snapshot(s.qiv);
  if (!snapshot) co_return std::unexpected(snapshot.error());
  co_return snapshot_to_json(std::move(*snapshot));
}

asio::awaitable<std::expected<std::string, std::string>> export_backup_text(BackupServices s, json head) {
  auto held = co_await s.backup_lock->lock();
  if (auto guard = co_await require_diary_unlocked(s); !guard) co_return std::unexpected(guard.error());
  auto snapshot = co_await read_checked_snapshot(s.qiv);
  if (!snapshot) co_return std::unexpected(snapshot.error());
  co_return co_await async::run_blocking([&head, &snapshot] { return backup_file_text(head, std::move(*snapshot)); });
}

namespace {

bool is_format_version_one(const json& file) {
  const auto it = file.find("formatVersion");
  if (it == file.end()) return false;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() == 1;
  if (it->is_number_integer()) return it->get<std::int64_t>() == 1;
  return false;
}

}  // namespace

asio::awaitable<std::expected<ImportOutcome, std::string>> import_backup(BackupServices s, json file) {
  auto held = co_await s.backup_lock->lock();
  if (auto guard = co_await require_diary_unlocked(s); !guard) co_return std::unexpected(guard.error());

  Snapshot snapshot;
  if (file.is_object() && file.contains("format")) {
    const auto& format = file["format"];
    if (!(format.is_string() && format == "corvane-backup" && is_format_version_one(file))) {
      co_return std::unexpected(std::string("Unsupported backup format"));
    }
    const auto it = file.find("database");
    auto read = snapshot_from_json(it == file.end() ? json() : std::move(*it));
    if (!read) co_return std::unexpected("Invalid backup: " + read.error());
    snapshot = std::move(*read);
  } else {
    auto converted = co_await import_legacy(s.qiv, file);
    if (!converted) co_return std::unexpected(converted.error().to_string());
    snapshot = std::move(*converted);
  }
  file = json();  // the document is no longer needed; the snapshot holds the rows

  if (auto paused = co_await s.bus->request("corvane.pomodoro.pause", json::object(), kBackupRequestTimeout); !paused) {
    co_return std::unexpected(paused.error().to_string());
  }
  auto restored = co_await import_snapshot(s.qiv, snapshot);
  // The rows are in the database or refused: the memory they took goes back.
  snapshot = Snapshot{};
  release_free_memory();
  if (!restored) co_return std::unexpected(restored.error().to_string());

  // The data is committed: from here on the outcome is a success. Both
  // modules are asked, so one failing does not leave the other stale.
  ImportOutcome outcome;
  for (const char* method : {"corvane.diary.reload_after_restore", "corvane.pomodoro.reload_after_restore"}) {
    auto reloaded = co_await s.bus->request(method, json::object(), kBackupRequestTimeout);
    if (!reloaded && !outcome.restart_required) {
      outcome.restart_required = true;
      outcome.detail = std::string(kRestartPrefix) + reloaded.error().to_string();
    }
  }
  co_return outcome;
}

json import_reply(const ImportOutcome& outcome) {
  if (!outcome.restart_required) return nullptr;
  return json{{"restored", true}, {"restart_required", true}, {"message", outcome.detail}};
}

}  // namespace corvane::core::backup
