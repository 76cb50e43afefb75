#pragma once
// A SQLite VFS for tests that cuts the power or fails the disk at a chosen
// moment. It wraps the default unix VFS under the name kName and counts every
// write, sync and truncate of a named file as one operation (1, 2, 3, ...).
// Open a database through it by name; everything else keeps using the
// ordinary VFS, which is also how a test reopens the files afterwards, as a
// restarted program would.
//
//   auto& vfs = FaultVfs::install();
//   vfs.reset();                       // count from 1, forget earlier files
//   vfs.crash_at(7);                   // or fail_at(7, FaultVfs::Failure::DiskFull)
//   ... run the operation through the VFS ...
//   vfs.crashed();                     // whether the crash point was reached
//
// Crash at N: when the N-th operation begins, every file loses the writes
// and truncations made since its last sync (the last of them, when `torn` is
// set, keeps the first half of its sectors), and from then on nothing reaches
// the disk: writes, syncs, truncations and deletions fail without effect.
// power_cut() does the same at once, for a crash after the operation ended.
// A file keeps its unsynced writes across a close and a rename: the page
// cache holds them until a sync or the power cut.
//
// Fail N: the N-th operation does nothing and returns SQLITE_IOERR_WRITE
// (a write), SQLITE_IOERR_FSYNC (a sync) or SQLITE_IOERR_TRUNCATE (a
// truncation); with Failure::DiskFull a write or truncation returns
// SQLITE_FULL instead. Every later operation succeeds again.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace corvane::testsupport {

class FaultVfs {
 public:
  static constexpr const char* kName = "corvane-fault";
  enum class Failure { IoError, DiskFull };

  // Registers the VFS (once; not as the default) and gives it.
  static FaultVfs& install();

  // Back to counting only: no crash or failure armed, the count at zero, and
  // every file taken as synced (closed files are forgotten).
  void reset();
  void crash_at(std::size_t operation, bool torn = false);
  void fail_at(std::size_t operation, Failure failure);
  // Cuts the power now (see above). Safe to call twice.
  void power_cut(bool torn = false);

  std::size_t operations() const;
  std::size_t syncs() const;
  bool crashed() const;
  // Whether the armed failure was handed out.
  bool failed() const;
  // Writes and truncations not yet synced, over every file.
  std::size_t unsynced() const;

  // The VFS's own entry points use these; not for tests.
  struct Change {
    std::int64_t offset = 0;
    std::string before;  // the bytes the write replaced (within the old size)
    std::string after;   // the bytes written (empty for a truncation)
    std::int64_t size_before = 0;
  };
  struct Tracked {
    int fd = -1;  // our own descriptor: it follows the file through a rename
    std::string path;
    int opened = 0;  // SQLite's open handles on it
    std::vector<Change> unsynced;
  };
  enum class Op { Write, Sync, Truncate };
  // nullopt: go ahead; otherwise the code to return without doing anything.
  std::optional<int> begin(Op op);
  Tracked* track(const std::string& path);
  void record(Tracked* file, Change change);
  void synced(Tracked* file);
  void forget(const std::string& path);
  void closed(Tracked* file);
  std::mutex& lock() { return mutex_; }

 private:
  FaultVfs() = default;
  void cut_locked(bool torn);

  mutable std::mutex mutex_;
  std::size_t count_ = 0;
  std::size_t syncs_ = 0;
  std::size_t crash_at_ = 0;
  bool torn_ = false;
  std::size_t fail_at_ = 0;
  Failure failure_ = Failure::IoError;
  std::atomic<bool> crashed_ = false;
  bool failed_ = false;
  std::map<std::pair<dev_t, ino_t>, Tracked> files_;
  // The order of every unsynced change, so the newest one is known.
  std::vector<Tracked*> history_;
};

}  // namespace corvane::testsupport
