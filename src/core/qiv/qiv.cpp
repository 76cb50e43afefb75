#include "core/qiv/qiv.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "core/private_files.h"
#include "core/qiv/folder_steps.h"

namespace corvane::core {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "corvane_lib::core::qiv";

std::shared_ptr<spdlog::logger> qiv_log() {
  if (auto named = spdlog::get(kLogTarget)) return named;
  return spdlog::default_logger();
}

constexpr std::string_view kSchemaVersionDdl =
    "CREATE TABLE IF NOT EXISTS corvane_meta__schema_version (version INTEGER NOT NULL, applied_at "
    "INTEGER NOT NULL)";

bool path_exists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// An existing, empty database file: whatever it held is gone (a crash of the
// file system truncates files to nothing), unless its write-ahead log still
// holds the data. SQLite itself would take it for a new database.
bool is_emptied_database(const fs::path& database) {
  struct stat st {};
  if (::stat(database.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return false;
  struct stat wal {};
  const auto wal_path = qiv::with_name_suffix(database, "-wal");
  return !(::stat(wal_path.c_str(), &wal) == 0 && wal.st_size > 0);
}

// A file whose first bytes are not SQLite's header. Telling this before
// SQLite opens the file keeps the "-wal" and "-shm" files beside it intact for
// the quarantine: closing a connection on such a file deletes them.
bool has_foreign_header(const fs::path& database) {
  static constexpr char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  std::FILE* f = std::fopen(database.c_str(), "rb");
  if (!f) return false;
  char head[16] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return n > 0 && (n < sizeof head || std::memcmp(head, kHeader, sizeof head) != 0);
}

// What SQLite would not call damage itself: an emptied file would open as a
// new database, and one with a foreign header is told apart before SQLite
// touches its side files.
std::expected<void, SqliteError> refuse_unreadable_content(const fs::path& path) {
  if (is_emptied_database(path)) return std::unexpected(sqlite_error(SQLITE_NOTADB, "database file is empty"));
  if (has_foreign_header(path)) return std::unexpected(sqlite_error(SQLITE_NOTADB, "file is not a database"));
  return {};
}

SqliteError integrity_check_failed() { return sqlite_error(SQLITE_CORRUPT, "integrity check failed"); }

// "PRAGMA quick_check" on an open database. Every kind of damage comes back
// as one failed check; any other failure (an I/O error, a lock) as it is.
std::expected<void, SqliteError> quick_check(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr);
  bool ok = false;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW && sqlite3_column_type(stmt, 0) == SQLITE_TEXT) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      ok = text && std::string_view(text) == "ok";
    }
  }
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    auto e = sqlite_error(db, rc);
    sqlite3_finalize(stmt);
    if (e.is_damage()) return std::unexpected(integrity_check_failed());
    return std::unexpected(e);
  }
  sqlite3_finalize(stmt);
  if (!ok) return std::unexpected(integrity_check_failed());
  return {};
}

// A renamed file's new name must outlast a power cut as well as its bytes. A
// folder that cannot be synced (some file systems refuse it) is left as it
// is, as SQLite leaves its own journals' folders.
void sync_folder_of(const fs::path& file, const char* vfs) { (void)qiv::sync_folder(file.parent_path(), vfs); }

std::expected<void, QivError> create_folders(const fs::path& data_dir, const fs::path& backups_dir) {
  if (auto ec = create_private_folders(data_dir)) return std::unexpected(QivError::io(ec));
  if (auto ec = create_private_folders(backups_dir)) return std::unexpected(QivError::io(ec));
  return {};
}

std::string describe_failure(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
  }
  return "blocking task failed";
}

}  // namespace

QivError to_qiv_error(const SqliteError& e) { return QivError::sqlite(e.code, e.message); }

namespace qiv {

// Opens the file and applies the connection settings and the schema-version
// table. A file SQLite can only open read-only is refused: every later write
// would fail.
std::expected<Connection, SqliteError> open_with_pragmas(const fs::path& path, const char* vfs) {
  auto conn = Connection::open_file(path, vfs);
  if (!conn) return std::unexpected(conn.error());
  if (sqlite3_db_readonly(conn->raw(), "main") == 1) {
    return std::unexpected(sqlite_error(SQLITE_READONLY, "attempt to write a readonly database"));
  }
  // The page cache may hold up to 64 MiB: the notes list reads the whole
  // notes table, and with SQLite's 2 MB default a table larger than that is
  // read from the file again page by page on every list (10,000 notes of
  // 2 KB are 41 MB). The cache only grows as pages are read, so a small
  // database costs no more than before; it never answers from a stale page,
  // since SQLite drops what another connection changed.
  for (const std::string_view pragma :
       {"PRAGMA journal_mode = WAL", "PRAGMA busy_timeout = 5000", "PRAGMA synchronous = NORMAL",
        "PRAGMA foreign_keys = ON", "PRAGMA cache_size = -65536"}) {
    if (auto r = conn->exec(pragma); !r) return std::unexpected(r.error());
  }
  if (auto r = conn->exec(kSchemaVersionDdl); !r) return std::unexpected(r.error());
  return std::move(*conn);
}

// Opens and checks the file. The error tells damage (is_damage()) apart from
// every other reason the file cannot be used.
std::expected<Connection, SqliteError> open_checked(const fs::path& path, const char* vfs) {
  if (auto refused = refuse_unreadable_content(path); !refused) return std::unexpected(refused.error());
  auto conn = open_with_pragmas(path, vfs);
  if (!conn) return std::unexpected(conn.error());
  if (auto checked = quick_check(conn->raw()); !checked) return std::unexpected(checked.error());
  return std::move(*conn);
}

std::expected<void, CopyError> copy_synced(const fs::path& from, const fs::path& to, const char* vfs_name) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(vfs_name);
  if (!vfs)
    return std::unexpected(
        CopyError{false, SQLITE_ERROR, std::string("no SQLite VFS ") + (vfs_name ? vfs_name : "(default)")});
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(CopyError{true, SQLITE_IOERR_READ, std::string(std::strerror(errno))});
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } close_in{in};
  std::vector<char> storage(static_cast<std::size_t>(vfs->szOsFile));
  auto* out = reinterpret_cast<sqlite3_file*>(storage.data());
  const auto failed = [&](int rc) -> std::expected<void, CopyError> {
    std::string message = sqlite3_errstr(rc);
    if (errno != 0) message += std::string(" (") + std::strerror(errno) + ")";
    return std::unexpected(CopyError{false, rc, std::move(message)});
  };
  int rc =
      vfs->xOpen(vfs, to.c_str(), out,
                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE | SQLITE_OPEN_MAIN_DB, nullptr);
  if (rc != SQLITE_OK) {
    if (out->pMethods) out->pMethods->xClose(out);
    return failed(rc);
  }
  std::vector<char> chunk(1 << 16);
  std::int64_t offset = 0;
  for (;;) {
    const ssize_t n = ::read(in, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string message = std::strerror(errno);
      out->pMethods->xClose(out);
      return std::unexpected(CopyError{true, SQLITE_IOERR_READ, message});
    }
    if (n == 0) break;
    errno = 0;
    rc = out->pMethods->xWrite(out, chunk.data(), static_cast<int>(n), offset);
    if (rc != SQLITE_OK) break;
    offset += n;
  }
  if (rc == SQLITE_OK) {
    errno = 0;
    rc = out->pMethods->xSync(out, SQLITE_SYNC_NORMAL);
  }
  out->pMethods->xClose(out);
  if (rc != SQLITE_OK) return failed(rc);
  return {};
}

std::expected<void, SqliteError> check_copy(const fs::path& path, const char* vfs) {
  if (auto refused = refuse_unreadable_content(path); !refused) return refused;
  // Read-only and immutable: the check leaves no "-wal" or "-shm" beside a
  // file that is about to be renamed.
  std::string uri = "file:";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  uri += "?immutable=1";
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, vfs);
  if (rc != SQLITE_OK) {
    auto e = sqlite_error(db, rc);
    sqlite3_close(db);
    if (e.is_damage()) return std::unexpected(integrity_check_failed());
    return std::unexpected(e);
  }
  auto checked = quick_check(db);
  sqlite3_close(db);
  return checked;
}

}  // namespace qiv

// ---------------------------------------------------------------- write order

struct WriteOrderState {
  using Waiter = async::detail::WaitNode<bool, std::uint64_t>;  // extra: the read's mark
  std::mutex mutex;
  std::uint64_t next = 1;
  std::set<std::uint64_t> out;  // tickets taken and not yet back
  // out.size(), changed under the mutex: a read asked for while no write is
  // out (the common case) learns it without the mutex.
  std::atomic<std::size_t> outstanding{0};
  std::vector<std::shared_ptr<Waiter>> waiters;

  // Every ticket below the mark is back.
  bool clear_below(std::uint64_t mark) const { return out.empty() || *out.begin() >= mark; }
};

void WriteOrder::Ticket::release() noexcept {
  auto order = std::move(order_);
  if (!order) return;
  std::vector<async::detail::AnyHandler<bool>> woken;
  {
    std::lock_guard lk(order->mutex);
    order->out.erase(number_);
    order->outstanding.store(order->out.size(), std::memory_order_release);
    auto& waiters = order->waiters;
    for (auto it = waiters.begin(); it != waiters.end();) {
      if (order->clear_below((*it)->extra)) {
        if ((*it)->pending()) woken.push_back((*it)->take());
        it = waiters.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& h : woken) h.complete({}, true);
}

WriteOrder::WriteOrder() : state_(std::make_shared<WriteOrderState>()) {}

WriteOrder::Ticket WriteOrder::take() {
  std::lock_guard lk(state_->mutex);
  const std::uint64_t number = state_->next++;
  state_->out.insert(number);
  state_->outstanding.store(state_->out.size(), std::memory_order_release);
  return Ticket(state_, number);
}

std::uint64_t WriteOrder::mark() const {
  // A write asked for before this read has stored its ticket in the count
  // before the read was asked for; a zero seen here means every such write
  // has ended and given its ticket back.
  if (state_->outstanding.load(std::memory_order_acquire) == 0) return 0;
  std::lock_guard lk(state_->mutex);
  return state_->out.empty() ? 0 : state_->next;
}

std::size_t WriteOrder::out() const {
  std::lock_guard lk(state_->mutex);
  return state_->out.size();
}

std::size_t WriteOrder::waiting() const {
  std::lock_guard lk(state_->mutex);
  return state_->waiters.size();
}

asio::awaitable<void> WriteOrder::wait_for(std::uint64_t mark) const {
  if (mark == 0) co_return;
  co_await wait_turn(state_, mark);
}

// Not a coroutine: g++ 12 mishandles lambda temporaries inside a coroutine's
// co_await expression.
asio::awaitable<bool> WriteOrder::wait_turn(std::shared_ptr<WriteOrderState> state, std::uint64_t mark) {
  using Waiter = WriteOrderState::Waiter;
  return async::detail::wait_op<bool>(
      [st = std::move(state), mark](async::detail::AnyHandler<bool> h, asio::cancellation_slot slot) {
    std::unique_lock lk(st->mutex);
    if (st->clear_below(mark)) {
      lk.unlock();
      h.complete({}, true);
      return;
    }
    auto node = std::make_shared<Waiter>();
    node->handler = std::move(h);
    node->extra = mark;
    st->waiters.push_back(node);
    async::detail::arm_node(st, node, std::nullopt, std::optional<bool>{}, slot,
                            [](WriteOrderState& s, Waiter* n) { async::detail::erase_node(s.waiters, n); });
  });
}

// ---------------------------------------------------------------- handle

namespace {

// The name to hand SQLite for the VFS named `name`: null for the default.
const char* vfs_or_default(const std::string& name) { return name.empty() ? nullptr : name.c_str(); }

// The VFS the connection goes through ("" when it cannot tell).
std::string vfs_name(Connection& c) {
  sqlite3_vfs* v = nullptr;
  if (sqlite3_file_control(c.raw(), "main", SQLITE_FCNTL_VFS_POINTER, &v) != SQLITE_OK || !v || !v->zName) return {};
  return v->zName;
}

}  // namespace

Qiv::Qiv(Token, fs::path data_dir, Connection connection, bool fresh, std::optional<fs::path> damaged_kept)
    : data_dir_(std::move(data_dir)),
      connection_(std::move(connection)),
      vfs_(vfs_name(connection_)),
      fresh_(fresh),
      damaged_start_(std::move(damaged_kept)) {}

std::optional<fs::path> Qiv::take_damaged_start() {
  std::lock_guard lk(damaged_start_mutex_);
  return std::exchange(damaged_start_, std::nullopt);
}

fs::path Qiv::database_path() const { return data_dir_ / qiv::kDatabaseFileName; }
fs::path Qiv::backups_dir() const { return data_dir_ / qiv::kBackupsFolderName; }

std::expected<Qiv::Opened, QivError> Qiv::open_with_recovery(const fs::path& database, const fs::path& backups_dir,
                                                             const char* vfs) {
  const fs::path staging = qiv::with_name_suffix(database, ".recovering");
  // A recovery cut off between moving the damaged file aside and renaming
  // its complete copy into place: the copy is finished here (and checked by
  // the open below like any database).
  if (!path_exists(database) && path_exists(staging)) {
    if (auto ec = qiv::rename_no_replace(staging, database, vfs)) {
      qiv_log()->error("[qiv] could not finish the interrupted recovery: {}", ec.message());
      return std::unexpected(QivError::io(ec));
    }
    sync_folder_of(database, vfs);
    qiv_log()->warn("[qiv] finished an interrupted recovery of corvane.db");
  }
  const bool existed = path_exists(database);
  auto first = qiv::open_checked(database, vfs);
  if (first) return Opened{std::move(*first), !existed, std::nullopt};
  if (!first.error().is_damage()) {
    // Not damage: the file may be perfectly good. Moving it aside would hand
    // the user an old copy or an empty database, so the open fails instead.
    qiv_log()->error("[qiv] corvane.db cannot be opened: {}; nothing was moved", first.error().message);
    return std::unexpected(to_qiv_error(first.error()));
  }
  qiv_log()->error("[qiv] corvane.db is unusable; attempting backup restore");

  std::optional<fs::path> kept;
  const auto move_aside = [&]() -> std::expected<void, QivError> {
    if (!path_exists(database)) return {};
    fs::path moved_to;
    const auto ec = qiv::quarantine_files(database, vfs, &moved_to);
    if (!moved_to.empty()) kept = moved_to;
    if (ec) {
      qiv_log()->error("[qiv] could not move the damaged corvane.db aside: {}; nothing was restored", ec.message());
      return std::unexpected(QivError::io(ec));
    }
    return {};
  };
  const auto drop_staging = [&] { (void)qiv::remove_file(staging, vfs); };

  // The newest copy that passes the check wins; a damaged or unreadable copy
  // only costs the next try. The damaged database stays where it is until a
  // checked copy is complete on the disk: a disk that fails while copying
  // fails the open, and the next start tries again from the same files
  // instead of starting the user on an empty database.
  const auto candidates = qiv::backup_candidates(backups_dir);
  for (const auto& candidate : candidates) {
    drop_staging();
    if (auto copied = qiv::copy_synced(candidate, staging, vfs); !copied) {
      drop_staging();
      if (copied.error().reading) {
        qiv_log()->error("[qiv] backup copy {} cannot be read: {}", candidate.filename().string(),
                         copied.error().message);
        continue;
      }
      qiv_log()->error("[qiv] writing the recovered copy failed: {}; nothing was moved", copied.error().message);
      return std::unexpected(QivError::sqlite(copied.error().code, copied.error().message));
    }
    if (auto checked = qiv::check_copy(staging, vfs); !checked) {
      drop_staging();
      if (!checked.error().is_damage()) {
        qiv_log()->error("[qiv] the recovered copy cannot be checked: {}; nothing was moved", checked.error().message);
        return std::unexpected(to_qiv_error(checked.error()));
      }
      qiv_log()->error("[qiv] backup copy {} is damaged too", candidate.filename().string());
      continue;
    }
    if (auto moved = move_aside(); !moved) {
      drop_staging();
      return std::unexpected(moved.error());
    }
    if (auto ec = qiv::rename_no_replace(staging, database, vfs)) {
      // The next start finishes the rename (see above).
      qiv_log()->error("[qiv] could not put the recovered copy in place: {}", ec.message());
      return std::unexpected(QivError::io(ec));
    }
    sync_folder_of(database, vfs);
    auto restored = qiv::open_checked(database, vfs);
    if (restored) {
      // The line names the copy: after a newer copy was found damaged, "the
      // latest" would name the one that was not used.
      qiv_log()->warn("[qiv] recovered corvane.db from {} backup {}",
                      &candidate == &candidates.front() ? "latest" : "older", candidate.filename().string());
      return Opened{std::move(*restored), false, std::nullopt};
    }
    qiv_log()->error("[qiv] restored backup cannot be opened: {}", restored.error().message);
    return std::unexpected(to_qiv_error(restored.error()));
  }

  qiv_log()->error("[qiv] no usable backup; started a fresh corvane.db (corrupt files quarantined)");
  if (auto moved = move_aside(); !moved) return std::unexpected(moved.error());
  auto fresh = qiv::open_with_pragmas(database, vfs);
  if (!fresh) return std::unexpected(QivError::migration("fresh open: " + fresh.error().message));
  return Opened{std::move(*fresh), true, std::move(kept)};
}

asio::awaitable<std::expected<std::shared_ptr<Qiv>, QivError>> Qiv::open(fs::path app_data_dir) {
  co_return co_await open(std::move(app_data_dir), std::string());
}

asio::awaitable<std::expected<std::shared_ptr<Qiv>, QivError>> Qiv::open(fs::path app_data_dir, std::string vfs) {
  const char* vfs_name = vfs.empty() ? nullptr : vfs.c_str();
  const fs::path data_dir = app_data_dir / "QIV" / "CORVANE";
  const fs::path backups = data_dir / qiv::kBackupsFolderName;
  const fs::path database = data_dir / qiv::kDatabaseFileName;

  std::expected<void, QivError> folders;
  try {
    folders = co_await async::run_blocking([&] { return create_folders(data_dir, backups); });
  } catch (...) {
    co_return std::unexpected(QivError::migration("dir join: " + describe_failure(std::current_exception())));
  }
  if (!folders) co_return std::unexpected(folders.error());

  std::optional<std::expected<Opened, QivError>> opened;
  try {
    opened.emplace(co_await async::run_blocking([&] { return open_with_recovery(database, backups, vfs_name); }));
  } catch (...) {
    co_return std::unexpected(QivError::migration("open join: " + describe_failure(std::current_exception())));
  }
  if (!*opened) co_return std::unexpected(opened->error());
  co_return std::make_shared<Qiv>(Token{}, data_dir, std::move((*opened)->connection), (*opened)->fresh,
                                  std::move((*opened)->damaged_kept));
}

std::shared_ptr<Qiv> Qiv::open_in_memory() {
  auto conn = Connection::open_memory();
  if (!conn) throw std::runtime_error("in-memory sqlite");
  (void)conn->exec("PRAGMA busy_timeout = 5000");
  (void)conn->exec("PRAGMA foreign_keys = ON");
  (void)conn->exec(kSchemaVersionDdl);
  return std::make_shared<Qiv>(Token{}, fs::path{}, std::move(*conn), false);
}

asio::awaitable<std::expected<void, QivError>> Qiv::create_tables(WriteOrder::Ticket ticket, std::string module_id,
                                                                  std::vector<TableSchema> schemas) {
  std::vector<std::string> names;
  if (!schemas.empty()) {
    auto created = co_await with_connection([&](Connection& c) -> std::expected<void, QivError> {
      // The schema changes here: statements kept from before would be
      // prepared again on their next run anyway.
      c.forget_statements();
      for (const auto& schema : schemas) {
        const auto physical = physical_table_name(module_id, schema.name);
        if (auto r = c.exec(table_ddl(physical, schema)); !r) return std::unexpected(to_qiv_error(r.error()));
        for (const auto& index : schema.indexes) {
          if (auto r = c.exec(index_ddl(physical, index)); !r) return std::unexpected(to_qiv_error(r.error()));
        }
        names.push_back(schema.name);
      }
      return {};
    });
    if (!created) co_return std::unexpected(created.error());
  }
  ticket.release();
  auto guard = co_await registry_lock_.write();
  auto& tables = registry_[module_id];
  tables.insert(names.begin(), names.end());
  co_return std::expected<void, QivError>{};
}

asio::awaitable<std::optional<std::set<std::string>>> Qiv::tables_of(std::string module_id) {
  auto guard = co_await registry_lock_.read();
  const auto it = registry_.find(module_id);
  if (it == registry_.end()) co_return std::nullopt;
  co_return it->second;
}

asio::awaitable<bool> Qiv::has_table(std::string module_id, std::string table) {
  auto guard = co_await registry_lock_.read();
  const auto it = registry_.find(module_id);
  co_return it != registry_.end() && it->second.contains(table);
}

std::optional<bool> Qiv::try_has_table(std::string_view module_id, std::string_view table) {
  auto guard = registry_lock_.try_read();
  if (!guard) return std::nullopt;
  const auto it = registry_.find(module_id);
  return it != registry_.end() && it->second.contains(std::string(table));
}

namespace {

// True when none of the tables holds a row. A table that cannot be read counts
// as holding data, so a doubtful case still gets its copy written.
bool all_tables_empty(Connection& c, const std::vector<std::string>& physical_tables) {
  for (const auto& table : physical_tables) {
    auto rows = c.query_values("SELECT 1 FROM \"" + table + "\" LIMIT 1", {});
    if (!rows || !rows->empty()) return false;
  }
  return true;
}

}  // namespace

asio::awaitable<std::expected<fs::path, QivError>> Qiv::weekly_backup() {
  const fs::path backups = backups_dir();
  const std::string stem =
      std::string(qiv::kDatabaseFileName) + ".weekly-" + std::string(qiv::weekday_name(qiv::unix_seconds_now()));
  const fs::path final_path = backups / (stem + ".sqlite");
  const fs::path tmp = backups / (stem + ".tmp");

  co_await async::run_blocking([&] { (void)qiv::remove_file(tmp, vfs_or_default(vfs_)); });

  // Read before taking the connection lock: no operation holds two locks.
  std::vector<std::string> module_tables;
  {
    auto guard = co_await registry_lock_.read();
    for (const auto& [module_id, tables] : registry_)
      for (const auto& table : tables) module_tables.push_back(physical_table_name(module_id, table));
  }

  enum class Outcome { Written, KeptExisting };
  auto written = co_await with_connection([&](Connection& c) -> std::expected<Outcome, QivError> {
    // A database that a failed recovery left empty on an earlier run is no
    // longer new, but it still holds nothing worth a copy: keep the good one.
    if (!module_tables.empty() && path_exists(final_path) && all_tables_empty(c, module_tables)) {
      return Outcome::KeptExisting;
    }
    if (fresh_) {
      // A database this start created holds only what the modules set up
      // until something is written after the first copy of the run.
      const auto changes = c.total_changes();
      if (!fresh_baseline_changes_) fresh_baseline_changes_ = changes;
      if (changes != *fresh_baseline_changes_) {
        fresh_ = false;
      } else if (path_exists(final_path)) {
        return Outcome::KeptExisting;
      }
    }
    const std::string sql = "VACUUM INTO '" + qiv::quoted_path_literal(tmp) + "'";
    if (auto r = c.exec(sql); !r) return std::unexpected(to_qiv_error(r.error()));
    return Outcome::Written;
  });
  if (!written) co_return std::unexpected(written.error());
  if (*written == Outcome::KeptExisting) {
    qiv_log()->info("[qiv] kept {}.sqlite: the new corvane.db holds no data yet", stem);
    co_return final_path;
  }

  const auto renamed = co_await async::run_blocking([&]() -> std::error_code {
    const char* vfs = vfs_or_default(vfs_);
    auto ec = qiv::rename_replacing(tmp, final_path, vfs);
    if (!ec) sync_folder_of(final_path, vfs);
    return ec;
  });
  if (renamed) co_return std::unexpected(QivError::migration("weekly backup rename: " + renamed.message()));
  co_return final_path;
}

// A copy is written under ".tmp" and takes its name only once complete: a copy
// cut off by a power cut can open as a database holding nothing, and under a
// copy's name the next recovery would take it for the newest good one.
asio::awaitable<std::expected<void, QivError>> Qiv::copy_into_place(fs::path path, bool own_reader) {
  const fs::path tmp = qiv::with_name_suffix(path, ".tmp");
  const std::string vacuum = "VACUUM INTO '" + qiv::quoted_path_literal(tmp) + "'";
  std::expected<void, SqliteError> done;
  if (own_reader && !data_dir_.empty()) {
    // The copy is the last committed state, as the program's connection
    // holds no transaction open between calls; the calls go on meanwhile.
    auto reader = co_await open_own_connection(false);
    if (!reader) co_return std::unexpected(reader.error());
    done = co_await async::run_blocking([&] {
      auto r = reader->exec(vacuum);
      reader->close();
      return r;
    });
  } else {
    done = co_await with_connection([&](Connection& c) { return c.exec(vacuum); });
  }
  const auto placed = co_await async::run_blocking([&]() -> std::error_code {
    const char* vfs = vfs_or_default(vfs_);
    std::error_code ec;
    if (done) ec = qiv::rename_no_replace(tmp, path, vfs);
    if (done && !ec) sync_folder_of(path, vfs);
    if (!done || ec) (void)qiv::remove_file(tmp, vfs);
    return ec;
  });
  if (!done) co_return std::unexpected(to_qiv_error(done.error()));
  // An existing copy is never replaced, as VACUUM INTO refuses its target.
  if (placed == std::errc::file_exists)
    co_return std::unexpected(QivError::sqlite(SQLITE_ERROR, "output file already exists"));
  if (placed) co_return std::unexpected(QivError::io(placed));
  co_return std::expected<void, QivError>{};
}

asio::awaitable<std::expected<fs::path, QivError>> Qiv::backup_with_reason(std::string reason) {
  const fs::path path =
      backups_dir() / (std::string(qiv::kDatabaseFileName) + ".backup-" + std::to_string(qiv::unix_seconds_now()) +
                       "-" + qiv::sanitize_reason(reason) + ".sqlite");
  auto done = co_await copy_into_place(path);
  if (!done) co_return std::unexpected(done.error());
  co_return path;
}

asio::awaitable<std::expected<fs::path, QivError>> Qiv::safety_backup(std::string reason) {
  const fs::path path =
      backups_dir() / (std::string(qiv::kDatabaseFileName) + ".backup-" + qiv::sanitize_reason(reason) + "-" +
                       std::to_string(qiv::unix_seconds_now()) + ".sqlite");
  auto done = co_await copy_into_place(path, true);
  if (!done) co_return std::unexpected(done.error());
  co_return path;
}

namespace {

std::expected<Connection, SqliteError> open_reader(const fs::path& database, const char* vfs) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, vfs);
  Connection reader(db);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db, rc));
  sqlite3_extended_result_codes(db, 1);
  if (auto r = reader.exec("PRAGMA busy_timeout = 5000"); !r) return std::unexpected(r.error());
  return reader;
}

}  // namespace

asio::awaitable<std::expected<Connection, QivError>> Qiv::open_own_connection(bool writable) {
  if (data_dir_.empty()) co_return std::unexpected(QivError::migration("the in-memory database has no file to open"));
  const fs::path database = database_path();
  auto opened = co_await async::run_blocking([&] {
    const char* name = vfs_.empty() ? nullptr : vfs_.c_str();
    return writable ? qiv::open_with_pragmas(database, name) : open_reader(database, name);
  });
  if (!opened) co_return std::unexpected(to_qiv_error(opened.error()));
  co_return std::move(*opened);
}

// A reading connection keeps only a few statements: the short reads are a
// handful of texts, and a statement kept holds memory for as long as it is.
constexpr std::size_t kReaderStatements = 16;

Qiv::Reader& Qiv::claim_reader(bool& idle) {
  // The first reader with nothing to do, so reads one after another keep
  // going to the same one and find its pages and statements where the last
  // read left them. The counts only steer: each reader's `use` keeps the
  // reads apart.
  idle = true;
  for (auto& r : readers_) {
    int none = 0;
    if (r.busy.compare_exchange_strong(none, 1, std::memory_order_relaxed)) return r;
  }
  idle = false;
  Reader* fewest = &readers_.front();
  for (auto& r : readers_) {
    if (r.busy.load(std::memory_order_relaxed) < fewest->busy.load(std::memory_order_relaxed)) fewest = &r;
  }
  fewest->busy.fetch_add(1, std::memory_order_relaxed);
  return *fewest;
}

Connection* Qiv::reading_connection(Reader& reader) {
  // Nothing a connection kept from before a restore (statements, the schema
  // it read) outlives it: it is closed and opened anew.
  const std::uint64_t restores = restores_.load(std::memory_order_acquire);
  if (reader.restores_seen != restores) {
    reader.connection.reset();
    reader.unavailable = false;
    reader.restores_seen = restores;
  }
  if (reader.connection) return &*reader.connection;
  if (reader.unavailable) return nullptr;
  auto opened = open_reader(database_path(), vfs_.empty() ? nullptr : vfs_.c_str());
  if (!opened) {
    qiv_log()->warn("[qiv] no reading connection, reads share the program's: {}",
                    to_qiv_error(opened.error()).to_string());
    reader.unavailable = true;
    return nullptr;
  }
  opened->keep_statements_up_to(kReaderStatements);
  reader.connection = std::move(*opened);
  return &*reader.connection;
}

asio::awaitable<void> Qiv::after_restore() {
  co_await with_connection([this](Connection& c) {
    c.forget_statements();
    fresh_ = false;
    return 0;
  });
  // A read asked for from now on finds its reading connection closed and
  // opens it anew; one asked for before ends on the connection it has.
  restores_.fetch_add(1, std::memory_order_acq_rel);
}

asio::awaitable<std::expected<void, QivError>> Qiv::checkpoint() {
  auto done = co_await with_connection([](Connection& c) { return c.exec("PRAGMA wal_checkpoint='TRUNCATE'"); });
  if (!done) co_return std::unexpected(to_qiv_error(done.error()));
  co_return std::expected<void, QivError>{};
}

}  // namespace corvane::core
