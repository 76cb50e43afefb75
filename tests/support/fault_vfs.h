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
// Names are modelled as well as bytes: a name created (a file opened with
// create that was not there), renamed (both its old and its new name) or
// deleted through the VFS survives a power cut only once its folder was
// synced afterwards, as on a file system that journals names apart from
// data. The renames and the folder syncs that the database layer makes
// itself come to the VFS through its system calls "rename", "renameat2" and
// "sync_folder" (xGetSystemCall); the folder syncs that SQLite makes on its
// own (a new log's or journal's folder, a delete that asks for it) are seen
// where the unix VFS opens the folder.
//
// Crash at N: when the N-th operation begins, every file loses the writes
// and truncations made since its last sync (the last of them, when `torn` is
// set, keeps the first half of its sectors), every name changed since its
// folder's last sync is put back as it was then (a file under it with the
// bytes it had synced), and from then on nothing reaches the disk: writes,
// syncs, truncations, creations, renames, deletions and folder syncs fail
// without effect. The operations are the writes, syncs and truncations of a
// named file and the renames, deletions and folder syncs.
// power_cut() does the same at once, for a crash after the operation ended.
// A file keeps its unsynced writes across a close and a rename: the page
// cache holds them until a sync or the power cut.
//
// Fail N counts the writes, syncs and truncations only (data_operations()):
// the N-th does nothing and returns SQLITE_IOERR_WRITE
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
  // every file and name taken as synced (closed files are forgotten).
  void reset();
  void crash_at(std::size_t operation, bool torn = false);
  void fail_at(std::size_t operation, Failure failure);
  // Cuts the power now (see above). Safe to call twice.
  void power_cut(bool torn = false);

  // Every operation a crash can hit; the writes, syncs and truncations among
  // them, which a failure can hit.
  std::size_t operations() const;
  std::size_t data_operations() const;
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
  enum class Op { Write, Sync, Truncate, Rename, Delete, FolderSync };
  // nullopt: go ahead; otherwise the code to return without doing anything.
  std::optional<int> begin(Op op);
  Tracked* track(const std::string& path);
  void record(Tracked* file, Change change);
  void synced(Tracked* file);
  void closed(Tracked* file);
  // A name about to change: what it names now is kept until its folder is
  // synced, so a power cut can put it back.
  void changing(const std::string& path);
  void folder_synced(const std::string& folder);
  std::mutex& lock() { return mutex_; }

 private:
  FaultVfs() = default;
  void cut_locked(bool torn);

  mutable std::mutex mutex_;
  std::size_t count_ = 0;
  std::size_t data_count_ = 0;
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
  // A name changed since its folder's last sync, and the file it named then
  // (a descriptor of ours; -1 when there was none).
  struct Name {
    std::string path;
    int file = -1;
  };
  // By folder (device and inode), then by the name inside it.
  std::map<std::pair<dev_t, ino_t>, std::map<std::string, Name>> names_;
  void drop_names(std::map<std::string, Name>& names);
};

}  // namespace corvane::testsupport
