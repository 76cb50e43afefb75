#pragma once
// The database handle: the data folder, the program's SQLite connection
// behind the connection lock, a few read-only reading connections beside it
// for the modules' queries, and the registry of which module declared which
// tables. The program's connection runs its SQLite work on a thread of its
// own while the caller holds the connection lock; a reading connection runs
// one read at a time, in place on the caller's thread when it has nothing
// else to do and no other read runs in place, else on a thread of its own in
// the order they were handed to it.
#include <asio.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

// The order between the sections that write and the reads on the reading
// connection. One connection lock served its callers in turn, so a read asked
// for after a write always found that write done; a read on a connection of
// its own could overtake it. Each write takes a ticket as it is asked for and
// gives it back when its section has ended, however it ended; a read marks the
// tickets out at the moment it is asked for and waits, suspended and not on a
// thread, until every one of them is back.
struct WriteOrderState;

class WriteOrder {
 public:
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& o) noexcept : order_(std::move(o.order_)), number_(o.number_) {}
    Ticket& operator=(Ticket&& o) noexcept {
      if (this != &o) {
        release();
        order_ = std::move(o.order_);
        number_ = o.number_;
      }
      return *this;
    }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { release(); }
    // The write has ended; the ticket is then empty.
    void release() noexcept;

   private:
    friend class WriteOrder;
    Ticket(std::shared_ptr<WriteOrderState> order, std::uint64_t number) : order_(std::move(order)), number_(number) {}
    std::shared_ptr<WriteOrderState> order_;
    std::uint64_t number_ = 0;
  };

  WriteOrder();
  WriteOrder(const WriteOrder&) = delete;
  WriteOrder& operator=(const WriteOrder&) = delete;

  Ticket take();
  // What a read asked for now waits for: 0 when no write is out.
  std::uint64_t mark() const;
  // Until every ticket taken before `mark` is back (at once for 0).
  asio::awaitable<void> wait_for(std::uint64_t mark) const;
  // The tickets not yet back, and the reads waiting for some of them.
  std::size_t out() const;
  std::size_t waiting() const;

 private:
  static asio::awaitable<bool> wait_turn(std::shared_ptr<WriteOrderState> state, std::uint64_t mark);
  std::shared_ptr<WriteOrderState> state_;
};

class Qiv {
  struct Token {};

 public:
  Qiv(Token, std::filesystem::path data_dir, Connection connection, bool fresh,
      std::optional<std::filesystem::path> damaged_kept = std::nullopt);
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
  // A private in-memory database (the scratch handle of the legacy import).
  static std::shared_ptr<Qiv> open_in_memory();

  // Opens a configured connection on the database file, recovering as above.
  // `fresh` tells whether the file was created by this open.
  // `damaged_kept` is set when the file was damaged and no copy could take
  // its place, so this open started an empty database: the name the damaged
  // file was kept under.
  struct Opened {
    Connection connection;
    bool fresh = false;
    std::optional<std::filesystem::path> damaged_kept;
  };
  static std::expected<Opened, QivError> open_with_recovery(const std::filesystem::path& database,
                                                            const std::filesystem::path& backups_dir,
                                                            const char* vfs = nullptr);

  // After an open that found the database damaged and started an empty one
  // (no copy could take its place): the name the damaged file was kept
  // under, given to the first caller only, so the user is told once.
  std::optional<std::filesystem::path> take_damaged_start();

  // The data folder (empty for the in-memory handle), the database file and
  // the backups folder inside it.
  const std::filesystem::path& data_dir() const noexcept { return data_dir_; }
  std::filesystem::path database_path() const;
  std::filesystem::path backups_dir() const;

  // Creates the module's tables and indexes (each statement on its own, the
  // first failure ends it) and, when all succeeded, records the logical names
  // for the module. An empty list only gives the module an empty entry.
  asio::awaitable<std::expected<void, QivError>> register_tables(std::string module_id,
                                                                 std::vector<TableSchema> schemas) {
    return create_tables(begin_write(), std::move(module_id), std::move(schemas));
  }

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
    return restore_on_connection(this, begin_write(), std::move(f));
  }

  // A section that changes data takes its ticket when it is asked for, before
  // anything of it runs, and keeps it until the section has ended.
  WriteOrder::Ticket begin_write() { return writes_.take(); }
  // Taken when a read is asked for: the writes it must find done.
  std::uint64_t read_mark() const { return writes_.mark(); }
  // The writes asked for and not yet ended, and the reads waiting for them.
  std::size_t writes_out() const { return writes_.out(); }
  std::size_t reads_waiting() const { return writes_.waiting(); }

  // Runs `f(Connection&)` on a reading connection once every write asked for
  // before `mark` was taken has ended. There are a few reading connections,
  // read-only, each opened at its first read, with a thread of its own that
  // runs the reads handed to it one at a time in the order they came. A read
  // goes to the first one with nothing to do and, unless another read is
  // running in place, runs there in place on the caller's thread, as a
  // blocking section runs: the hand-over to that thread and back cost more
  // than a one-row query itself, and under load several times more. One read
  // in place at a time, so that a long one occupies one of the runtime's
  // workers at most; any other is handed to its connection's thread, queued
  // behind that one's reads when every connection is busy (the one with the
  // fewest). The connection's `use` keeps a read in place and the thread's
  // reads apart. A short read is held up neither by a long call holding the
  // connection lock (a list of every note, an import) nor by another
  // window's long query (every diary entry): under the write-ahead log the
  // connections read side by side, each read from the state committed when
  // it began. Values that belong to a connection (total_changes(),
  // data_version, temporary tables) are that connection's own. The in-memory
  // database has no file for a second connection, and there (or when the
  // reading connection could not be opened) `f` runs on the program's
  // connection, in the lock's order.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&, Connection&>> with_reader(std::uint64_t mark, F f) {
    using R = std::invoke_result_t<F&, Connection&>;
    static_assert(!std::is_void_v<R>, "a read gives a value");
    if (data_dir_.empty()) co_return co_await with_connection(std::move(f));
    if (mark != 0) co_await writes_.wait_for(mark);
    bool idle = false;
    Reader& reader = claim_reader(idle);
    const auto on_reader = [this, &reader, &f]() -> std::optional<R> {
      struct Done {
        Reader& r;
        ~Done() { r.busy.fetch_sub(1, std::memory_order_release); }
      } done{reader};
      Connection* c = reading_connection(reader);
      if (!c) return std::nullopt;
      return f(*c);
    };
    std::optional<R> read;
    bool read_in_place = false;
    if (idle && !reading_in_place_.exchange(true, std::memory_order_acquire)) {
      struct Leave {
        std::atomic<bool>& reading;
        ~Leave() { reading.store(false, std::memory_order_release); }
      } leave{reading_in_place_};
      std::unique_lock use(reader.use, std::try_to_lock);
      if (use.owns_lock()) {
        read_in_place = true;
        read = on_reader();
      }
    }
    if (!read_in_place) {
      read = co_await reader.lane.run([&reader, &on_reader] {
        std::lock_guard use(reader.use);
        return on_reader();
      });
    }
    if (read) co_return std::move(*read);
    co_return co_await with_connection(std::move(f));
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
  asio::awaitable<std::expected<void, QivError>> create_tables(WriteOrder::Ticket ticket, std::string module_id,
                                                               std::vector<TableSchema> schemas);
  template <class F>
  static asio::awaitable<std::invoke_result_t<F&, Connection&>> restore_on_connection(Qiv* self,
                                                                                      WriteOrder::Ticket ticket, F f) {
    auto done = co_await self->with_connection([&f](Connection& c) -> std::invoke_result_t<F&, Connection&> {
      struct Forget {
        Connection& c;
        ~Forget() { c.forget_statements(); }
      } forget{c};
      return f(c);
    });
    ticket.release();
    co_return std::move(done);
  }

  // One reading connection and the thread its reads run on, unless a read
  // finds it with nothing to do and runs in place.
  struct Reader {
    // Held by the read using the connection, in place or on `lane`.
    std::mutex use;
    std::optional<Connection> connection;  // used only under `use`
    std::uint64_t restores_seen = 0;       // likewise: restores_ when it was opened
    bool unavailable = false;              // likewise
    // The reads given this reader, in place or on `lane`, not yet ended.
    std::atomic<int> busy{0};
    // Declared last: it ends, after running what is queued, before the
    // connection closes.
    async::BlockingLane lane;
  };
  static constexpr std::size_t kReaders = 4;

  // Set while a read runs in place on its caller's thread.
  std::atomic<bool> reading_in_place_{false};
  // The reader the next read goes to, its busy count already raised;
  // `idle` tells that it had nothing to do.
  Reader& claim_reader(bool& idle);
  // The reader's connection, opened at its first use and again after a
  // restore; null (and for good, until a restore) when it cannot be. Only
  // ever called under the reader's `use`.
  Connection* reading_connection(Reader& reader);

  // VACUUM INTO a ".tmp" beside `path`, renamed to it when complete; with
  // `own_reader`, from a read-only connection of its own when the database
  // is a file.
  asio::awaitable<std::expected<void, QivError>> copy_into_place(std::filesystem::path path, bool own_reader = false);

  std::filesystem::path data_dir_;
  async::AsyncMutex connection_lock_;
  Connection connection_;  // used only under connection_lock_
  std::string vfs_;        // the VFS the connection goes through ("" when unknown)
  WriteOrder writes_;
  // How many restores have ended: a reading connection opened before the
  // latest is closed and opened anew at its next read.
  std::atomic<std::uint64_t> restores_{0};
  async::AsyncRwLock registry_lock_;
  std::map<std::string, std::set<std::string>, std::less<>> registry_;  // under registry_lock_
  // Set while a database created by this open holds only what was there at
  // the first weekly copy; guarded by the connection lock.
  bool fresh_ = false;
  std::optional<std::int64_t> fresh_baseline_changes_;
  std::mutex damaged_start_mutex_;
  std::optional<std::filesystem::path> damaged_start_;  // under damaged_start_mutex_
  // Declared last: they end, after running what is queued, before the
  // connections close.
  std::array<Reader, kReaders> readers_;
  async::BlockingLane lane_;
};

}  // namespace corvane::core
