#pragma once
// The database handle: the data folder, the program's one SQLite connection
// behind the connection lock, and the registry of which module declared which
// tables. Every piece of SQLite work runs on the connection's own thread
// while its caller holds the connection lock.
#include <asio.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/async/async_mutex.h"
#include "core/async/async_rwlock.h"
#include "core/async/blocking.h"
#include "core/async/lane.h"
#include "core/error.h"
#include "core/qiv/connection.h"
#include "core/qiv/files.h"
#include "core/qiv/schema.h"

namespace corvane::core {

// Converts an error of the SQLite layer into the database layer's error.
QivError to_qiv_error(const SqliteError& e);

namespace qiv {
// Opens the file read-write (created when missing) and applies the settings
// journal_mode WAL, busy_timeout 5000, synchronous NORMAL, foreign_keys ON, a
// page cache of up to 64 MiB and the schema-version table. A file SQLite can only open read-only is refused.
// `vfs` (here and below) names the SQLite VFS to go through: null, the
// default, everywhere but in the tests that inject disk faults.
std::expected<Connection, SqliteError> open_with_pragmas(const std::filesystem::path& path, const char* vfs = nullptr);
// The same followed by "PRAGMA quick_check". The error's is_damage() tells a
// damaged file (corrupt, not a database, a failed check, an emptied file)
// apart from any other reason the file cannot be used.
std::expected<Connection, SqliteError> open_checked(const std::filesystem::path& path, const char* vfs = nullptr);
// Copies a backup copy to `to` (which must not exist) through the VFS and
// syncs it before returning: the recovered database must be on the disk
// before anything is written over it.
struct CopyError {
  bool reading = false;  // the backup copy could not be read (else `to` could not be written)
  int code = 0;          // SQLite's result code
  std::string message;
};
std::expected<void, CopyError> copy_synced(const std::filesystem::path& from, const std::filesystem::path& to,
                                           const char* vfs = nullptr);
// "PRAGMA quick_check" of a file without changing it or writing beside it.
std::expected<void, SqliteError> check_copy(const std::filesystem::path& path, const char* vfs = nullptr);
}  // namespace qiv

class Qiv {
  struct Token {};

 public:
  Qiv(Token, std::filesystem::path data_dir, Connection connection, bool fresh);
  Qiv(const Qiv&) = delete;
  Qiv& operator=(const Qiv&) = delete;

  // Opens "corvane.db" in the application data folder + "QIV" + "CORVANE",
  // creating the folders, checking the file and recovering from the newest
  // good backup copy when (and only when) the file is damaged. A file that
  // cannot be opened for another reason (permissions, read-only, a directory
  // in its place, busy, disk full, I/O) fails the open and nothing is moved.
  static asio::awaitable<std::expected<std::shared_ptr<Qiv>, QivError>> open(std::filesystem::path app_data_dir);
  // The same through the named SQLite VFS (only tests name one).
  static asio::awaitable<std::expected<std::shared_ptr<Qiv>, QivError>> open(std::filesystem::path app_data_dir,
                                                                             std::string vfs);
  // The same, entirely on the calling thread.
  static std::expected<std::shared_ptr<Qiv>, QivError> open_blocking(const std::filesystem::path& app_data_dir,
                                                                     const char* vfs = nullptr);
  // A private in-memory database (the scratch handle of the legacy import).
  static std::shared_ptr<Qiv> open_in_memory();

  // Opens a configured connection on the database file, recovering as above.
  // `fresh` tells whether the file was created by this open.
  struct Opened {
    Connection connection;
    bool fresh = false;
  };
  static std::expected<Opened, QivError> open_with_recovery(const std::filesystem::path& database,
                                                            const std::filesystem::path& backups_dir,
                                                            const char* vfs = nullptr);

  // The data folder (empty for the in-memory handle), the database file and
  // the backups folder inside it.
  const std::filesystem::path& data_dir() const noexcept { return data_dir_; }
  std::filesystem::path database_path() const;
  std::filesystem::path backups_dir() const;

  // Creates the module's tables and indexes (each statement on its own, the
  // first failure ends it) and, when all succeeded, records the logical names
  // for the module. An empty list only gives the module an empty entry.
  asio::awaitable<std::expected<void, QivError>> register_tables(std::string module_id,
                                                                 std::vector<TableSchema> schemas);

  // Refreshes the weekday's copy "backups/corvane.db.weekly-<Day>.sqlite",
  // written under ".tmp" first and renamed into place when complete. While a
  // database that this start created new holds nothing written since the
  // modules set it up, an existing copy of the weekday is kept instead: an
  // empty database must not replace a good copy.
  asio::awaitable<std::expected<std::filesystem::path, QivError>> weekly_backup();
  // Writes "backups/corvane.db.backup-<seconds>-<sanitized reason>.sqlite".
  asio::awaitable<std::expected<std::filesystem::path, QivError>> backup_with_reason(std::string reason);
  // The copy taken before a restore replaces data:
  // "backups/corvane.db.backup-<sanitized reason>-<seconds>.sqlite". The
  // backups folder is made at open and is not created here.
  asio::awaitable<std::expected<std::filesystem::path, QivError>> safety_backup(std::string reason);
  // A connection of the backup's own on the database file, through the VFS
  // the program's connection goes through, so that a backup's long reads and
  // its restore leave the connection lock to every other call: read-only, or
  // read-write with the program's connection settings. Opened on the
  // blocking pool; an error for the in-memory database, which has no file.
  asio::awaitable<std::expected<Connection, QivError>> open_own_connection(bool writable);
  // After a restore committed on a connection of its own: the kept
  // statements are prepared again, and the restored rows count as written
  // since the open (a weekly copy then holds them).
  asio::awaitable<void> after_restore();
  // Folds the write-ahead log into the database file and truncates it.
  asio::awaitable<std::expected<void, QivError>> checkpoint();

  // Blocking sections for the backup: `f(Connection&)` runs on the
  // connection's thread while the connection lock is held, and its result is
  // returned.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&, Connection&>> export_blocking(F f) {
    co_return co_await with_connection(std::move(f));
  }
  // A restore rewrites tables underneath the kept statements: they are
  // finalized afterwards, whatever happened, and prepared again when next used.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&, Connection&>> restore_blocking(F f) {
    co_return co_await with_connection([&f](Connection& c) -> std::invoke_result_t<F&, Connection&> {
      struct Forget {
        Connection& c;
        ~Forget() { c.forget_statements(); }
      } forget{c};
      return f(c);
    });
  }

  // Takes the connection lock and runs `f(Connection&)` on the connection's
  // thread: off the runtime's workers, and without the two thread wake-ups
  // of a trip through the blocking pool and back.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&, Connection&>> with_connection(F f) {
    auto guard = co_await connection_lock_.lock();
    co_return co_await lane_.run([this, &f]() -> std::invoke_result_t<F&, Connection&> { return f(connection_); });
  }

  // The logical tables the module registered, or nullopt when it has none.
  asio::awaitable<std::optional<std::set<std::string>>> tables_of(std::string module_id);
  // Whether the module registered that logical table (exact match).
  asio::awaitable<bool> has_table(std::string module_id, std::string table);
  // The same without waiting: nullopt while the registry is being written to
  // (or a writer waits for it), when only has_table can answer.
  std::optional<bool> try_has_table(std::string_view module_id, std::string_view table);

 private:
  // VACUUM INTO a ".tmp" beside `path`, renamed to it when complete; with
  // `own_reader`, from a read-only connection of its own when the database
  // is a file.
  asio::awaitable<std::expected<void, QivError>> copy_into_place(std::filesystem::path path, bool own_reader = false);

  std::filesystem::path data_dir_;
  async::AsyncMutex connection_lock_;
  Connection connection_;  // used only under connection_lock_
  async::AsyncRwLock registry_lock_;
  std::map<std::string, std::set<std::string>, std::less<>> registry_;  // under registry_lock_
  // Set while a database created by this open holds only what was there at
  // the first weekly copy; guarded by the connection lock.
  bool fresh_ = false;
  std::optional<std::int64_t> fresh_baseline_changes_;
  // Declared last: it ends, after running what is queued, before the
  // connection closes.
  async::BlockingLane lane_;
};

}  // namespace corvane::core
