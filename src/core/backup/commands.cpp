#include "core/backup/commands.h"

#include "core/async/blocking.h"
#include "core/allocator.h"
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

// A text written straight from the rows (`from_rows` gives nothing when it
// cannot be); a refusal is told by the read and validation of the whole
// snapshot, which name the first finding, and a snapshot they pass is
// written by `from_snapshot`.
template <class FromRows, class FromSnapshot>
std::expected<std::string, std::string> read_checked_text(Connection& c, FromRows from_rows,
                                                          FromSnapshot from_snapshot) {
  if (auto text = from_rows(c)) return std::move(*text);
  auto snapshot = read_checked(c);
  if (!snapshot) return std::unexpected(snapshot.error());
  return from_snapshot(std::move(*snapshot));
}

// `read(Connection&)` in one read transaction on a reader of the export's
// own: under the write-ahead log every table is read from the state committed
// when its first row is read.
template <class Read>
asio::awaitable<std::invoke_result_t<Read&, Connection&>> read_for_export(std::shared_ptr<Qiv> qiv, Read read) {
  // The in-memory database has no file another connection could open.
  if (qiv->data_dir().empty()) co_return co_await qiv->export_blocking(std::move(read));
  auto reader = co_await qiv->open_own_connection(false);
  if (!reader) co_return std::unexpected(reader.error().to_string());
  co_return co_await async::run_blocking([&]() -> std::invoke_result_t<Read&, Connection&> {
    if (auto begun = reader->exec("BEGIN"); !begun) return std::unexpected(to_qiv_error(begun.error()).to_string());
    auto out = read(*reader);
    reader->close();
    return out;
  });
}

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> export_backup(BackupServices s) {
  auto held = co_await s.backup_lock->lock();
  if (auto guard = co_await require_diary_unlocked(s); !guard) co_return std::unexpected(guard.error());
  co_return co_await read_for_export(s.qiv, [](Connection& c) {
    return read_checked_text(c, &checked_snapshot_text,
                             [](Snapshot&& snapshot) { return snapshot_to_json(std::move(snapshot)).dump(); });
  });
}

asio::awaitable<std::expected<std::string, std::string>> export_backup_text(BackupServices s, json head) {
  auto held = co_await s.backup_lock->lock();
  if (auto guard = co_await require_diary_unlocked(s); !guard) co_return std::unexpected(guard.error());
  co_return co_await read_for_export(s.qiv, [&head](Connection& c) {
    return read_checked_text(
        c, [&head](Connection& reader) { return checked_backup_file_text(reader, head); },
        [&head](Snapshot&& snapshot) { return backup_file_text(head, std::move(snapshot)); });
  });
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
  release_freed_memory();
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
