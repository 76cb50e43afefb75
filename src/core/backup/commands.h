#pragma once
// The two backup commands of the page, without the desktop layer: the
// diary-lock guard, the export and the import (native or older document,
// pause, validation, safety copy, restore, reloads). Each command holds the
// backup lock for its whole run.
#include <expected>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/async/async_mutex.h"
#include "core/bus/bus.h"
#include "core/qiv/qiv.h"

namespace corvane::core::backup {

inline constexpr std::string_view kDiaryLockedText = "Unlock the diary before backing up or restoring data.";
inline constexpr std::string_view kRestartPrefix = "Data restored; restart the app to refresh state: ";
inline constexpr std::chrono::seconds kBackupRequestTimeout{30};

struct BackupServices {
  std::shared_ptr<Bus> bus;
  std::shared_ptr<Qiv> qiv;
  std::shared_ptr<async::AsyncMutex> backup_lock;
};

// Succeeds when the diary has no password or says it is unlocked; otherwise
// the text the page shows (the locked text, or the database or bus error).
asio::awaitable<std::expected<void, std::string>> require_diary_unlocked(const BackupServices& s);

// The snapshot as its compact JSON text (checked_snapshot_text), or the text
// of the refusal. The snapshot is validated as a restore would validate it
// before it is handed out. The rows are read in one read transaction on a
// connection of the export's own, so every table comes from one committed
// state while the database keeps serving every other call.
asio::awaitable<std::expected<std::string, std::string>> export_backup(BackupServices s);

// The same export as the whole backup file's text (backup_file_text with
// `head`), written off the threads that serve the windows.
asio::awaitable<std::expected<std::string, std::string>> export_backup_text(BackupServices s, nlohmann::json head);

// The outcome of an import the page can tell apart: nothing changed (error
// text), restored, or restored but a module did not reload (restart needed).
struct ImportOutcome {
  bool restart_required = false;
  std::string detail;  // kRestartPrefix + the first reload failure
};
asio::awaitable<std::expected<ImportOutcome, std::string>> import_backup(BackupServices s, nlohmann::json file);

// The reply of the import command: null, or {"restored": true,
// "restart_required": true, "message": ...}.
nlohmann::json import_reply(const ImportOutcome& outcome);

}  // namespace corvane::core::backup
