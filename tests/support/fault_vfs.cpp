/*
 * Simulates power cuts and failing disk calls beneath SQLite by wrapping the default VFS. Changes
 * go to the real files at once, while the old bytes and old directory entries are kept until a
 * sync makes the new ones durable. Counted operations pass through begin(), which may refuse them
 * or trigger the cut; cut_locked() then undoes whatever was not synced. The VFS callbacks are
 * plain functions, so they reach the single FaultVfs through globals that install() sets, and its
 * lock guards the records they share.
 */
#include "support/fault_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>

namespace corvane::testsupport {

namespace {

// A torn write is kept only in whole multiples of this many bytes.
constexpr std::int64_t kSector = 512;

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs{};
FaultVfs* g_fault = nullptr;

// Our file: the unix VFS's file follows it in the same allocation.
struct File {
  // Must stay the first member: SQLite passes a sqlite3_file pointer, and as_file() casts it to
  // File.
  sqlite3_file base;
  FaultVfs::Tracked* tracked;  // null for files without a name
  // One File further on is where the real VFS's own structure begins; szOsFile in install()
  // reserves room for both.
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* as_file(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* real_of(sqlite3_file* f) { return as_file(f)->real(); }

std::int64_t size_of(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_size : 0;
}

// Loops because pread may return less than asked. At the end of the file or on an error the result
// is shorter than the requested length.
std::string read_range(int fd, std::int64_t offset, std::int64_t length) {
  std::string out(static_cast<std::size_t>(length), '\0');
  std::int64_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, out.data() + done, static_cast<std::size_t>(length - done), offset + done);
    if (n <= 0) break;
    done += n;
  }
  out.resize(static_cast<std::size_t>(done));
  return out;
}

void write_range(int fd, std::int64_t offset, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<std::int64_t>(done));
    // A half-restored file would be neither the old nor the new state, so the simulation stops
    // here.
    if (n <= 0) throw std::runtime_error("fault VFS: cannot restore a file");
    done += static_cast<std::size_t>(n);
  }
}

// Device and inode identify a folder, so different spellings of its path lead to the same kept
// names.
std::optional<std::pair<dev_t, ino_t>> folder_key(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

std::string folder_of(const std::string& path) {
  const auto parent = std::filesystem::path(path).parent_path();
  // A bare "test.db" has an empty parent and means the current folder; "/a/test.db" gives "/a".
  return parent.empty() ? "." : parent.string();
}

// Folders the unix VFS opened to sync them, on this thread, since the last
// look. SQLite does this inside a sync or a delete, while the VFS's lock is
// held, so the call only notes the folder.
thread_local std::vector<std::string> t_folders_opened;
int (*g_real_open_directory)(const char*, int*) = nullptr;

int open_directory(const char* file, int* fd) {
  const int rc = g_real_open_directory(file, fd);
  // Noted only when the open succeeded; whether the sync did is known once the outer call returns.
  if (rc == SQLITE_OK) t_folders_opened.push_back(folder_of(file));
  return rc;
}

// The caller holds the lock and has seen the real call succeed, so the noted folders count as
// synced.
void note_folders_synced() {
  for (const auto& folder : t_folders_opened) g_fault->folder_synced(folder);
  t_folders_opened.clear();
}

int refused_call() {
  errno = EIO;
  return -1;
}

// Both names are kept before the real call, since afterwards the old target may have no name left
// to open it by.
int fault_rename(const char* from, const char* to) {
  std::lock_guard guard(g_fault->lock());
  if (g_fault->begin(FaultVfs::Op::Rename)) return refused_call();
  g_fault->changing(from);
  g_fault->changing(to);
  return ::rename(from, to);
}

int fault_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  // changing() resolves paths from the working directory, so other descriptors work only with
  // absolute names. This refusal comes before begin() and does not count as an operation.
  if ((from_dir != AT_FDCWD && from[0] != '/') || (to_dir != AT_FDCWD && to[0] != '/')) {
    errno = ENOTSUP;  // names relative to a folder descriptor are not modelled
    return -1;
  }
  std::lock_guard guard(g_fault->lock());
  if (g_fault->begin(FaultVfs::Op::Rename)) return refused_call();
  g_fault->changing(from);
  g_fault->changing(to);
  return ::renameat2(from_dir, from, to_dir, to, flags);
}

int fault_sync_folder(const char* folder) {
  std::lock_guard guard(g_fault->lock());
  if (g_fault->begin(FaultVfs::Op::FolderSync)) return refused_call();
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int rc = ::fsync(fd);
  // Saved because close may overwrite the errno that the caller needs from fsync.
  const int err = errno;
  ::close(fd);
  if (rc != 0) {
    errno = err;
    return -1;
  }
  // Only after a successful fsync may the kept names go; dropping them earlier would make a failed
  // sync look durable.
  g_fault->folder_synced(folder);
  return 0;
}

int x_close(sqlite3_file* f) {
  if (as_file(f)->tracked) {
    std::lock_guard guard(g_fault->lock());
    g_fault->closed(as_file(f)->tracked);
  }
  sqlite3_file* real = real_of(f);
  const int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
  // SQLite takes a null method table to mean that the file is closed.
  f->pMethods = nullptr;
  return rc;
}

// Reads are neither counted nor refused, even after a crash.
int x_read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  return real_of(f)->pMethods->xRead(real_of(f), out, amount, offset);
}

int x_write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  File* file = as_file(f);
  // Files without a name or not opened for writing have no record and bypass the simulation.
  if (!file->tracked) return file->real()->pMethods->xWrite(file->real(), data, amount, offset);
  std::lock_guard guard(g_fault->lock());
  if (auto refused = g_fault->begin(FaultVfs::Op::Write)) return *refused;
  FaultVfs::Change change;
  change.offset = offset;
  change.size_before = size_of(file->tracked->fd);
  // Only bytes that exist can be saved. With 1000 bytes in the file, writing 512 at offset 900
  // overlaps 100 bytes; at offset 2000 the difference is negative and the overlap becomes 0. Bytes
  // beyond the old end are undone through size_before.
  const std::int64_t overlap = std::max<std::int64_t>(0, std::min<std::int64_t>(amount, change.size_before - offset));
  change.before = read_range(file->tracked->fd, offset, overlap);
  change.after.assign(static_cast<const char*>(data), static_cast<std::size_t>(amount));
  const int rc = file->real()->pMethods->xWrite(file->real(), data, amount, offset);
  if (rc == SQLITE_OK) g_fault->record(file->tracked, std::move(change));
  return rc;
}

int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  File* file = as_file(f);
  if (!file->tracked) return file->real()->pMethods->xTruncate(file->real(), size);
  std::lock_guard guard(g_fault->lock());
  if (auto refused = g_fault->begin(FaultVfs::Op::Truncate)) return *refused;
  FaultVfs::Change change;
  change.size_before = size_of(file->tracked->fd);
  // Shrinking 4096 bytes to 1024 saves the 3072 from offset 1024 on. When the file grows, the
  // offset is the old end and nothing is saved.
  change.offset = std::min<std::int64_t>(size, change.size_before);
  change.before = read_range(file->tracked->fd, change.offset, change.size_before - change.offset);
  const int rc = file->real()->pMethods->xTruncate(file->real(), size);
  if (rc == SQLITE_OK) g_fault->record(file->tracked, std::move(change));
  return rc;
}

int x_sync(sqlite3_file* f, int flags) {
  File* file = as_file(f);
  if (!file->tracked) return file->real()->pMethods->xSync(file->real(), flags);
  std::lock_guard guard(g_fault->lock());
  if (auto refused = g_fault->begin(FaultVfs::Op::Sync)) return *refused;
  // Notes left by an earlier call that failed must not be credited to this sync.
  t_folders_opened.clear();
  const int rc = file->real()->pMethods->xSync(file->real(), flags);
  if (rc == SQLITE_OK) {
    g_fault->synced(file->tracked);
    note_folders_synced();
  }
  return rc;
}

// From here to x_unfetch calls go straight to the real file. Locks and shared memory are not part
// of the simulated loss.
int x_file_size(sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); }
int x_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int x_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
int x_check_reserved(sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); }
int x_file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int x_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int x_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int x_shm_unmap(sqlite3_file* f, int remove) { return real_of(f)->pMethods->xShmUnmap(real_of(f), remove); }
int x_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return real_of(f)->pMethods->xFetch(real_of(f), offset, amount, out);
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
  return real_of(f)->pMethods->xUnfetch(real_of(f), offset, p);
}

// Version 3 tells SQLite that the shared-memory and fetch entries are present. The initialisers go
// by position, so their order must follow SQLite's structure.
const sqlite3_io_methods kMethods = {
    3,          x_close,       x_read,           x_write,        x_truncate,    x_sync,   x_file_size,
    x_lock,     x_unlock,      x_check_reserved, x_file_control, x_sector_size, x_device, x_shm_map,
    x_shm_lock, x_shm_barrier, x_shm_unmap,      x_fetch,        x_unfetch,
};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  File* file = as_file(f);
  // Cleared before anything can fail, because SQLite closes a file after a failed open only if
  // this table is set.
  file->base.pMethods = nullptr;
  file->tracked = nullptr;
  if (name && (flags & SQLITE_OPEN_CREATE)) {
    struct stat st {};
    // Only a name that does not exist yet is about to change; opening an existing file leaves its
    // folder entry as it is.
    if (::lstat(name, &st) != 0) {
      std::lock_guard guard(g_fault->lock());
      if (g_fault->crashed()) return SQLITE_CANTOPEN;
      g_fault->changing(name);
    }
  }
  const int rc = g_real->xOpen(g_real, name, file->real(), flags, out_flags);
  if (rc != SQLITE_OK) {
    // SQLite sees our null table and will not call x_close, so a half-opened real file has to be
    // closed here.
    if (file->real()->pMethods) file->real()->pMethods->xClose(file->real());
    return rc;
  }
  file->base.pMethods = &kMethods;
  if (name && (flags & SQLITE_OPEN_READWRITE)) {
    std::lock_guard guard(g_fault->lock());
    file->tracked = g_fault->track(name);
  }
  return SQLITE_OK;
}

int x_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  std::lock_guard guard(g_fault->lock());
  // Refused before the real delete, so the name is still there.
  if (g_fault->begin(FaultVfs::Op::Delete)) return SQLITE_IOERR_DELETE;
  // A deleted file's unsynced bytes stay recorded: the name can come back.
  g_fault->changing(name);
  t_folders_opened.clear();
  const int rc = g_real->xDelete(g_real, name, sync_dir);
  if (rc == SQLITE_OK) note_folders_synced();
  return rc;
}

int x_set_system_call(sqlite3_vfs*, const char*, sqlite3_syscall_ptr) { return SQLITE_NOTFOUND; }
// Code that looks these calls up by name gets versions that take part in the counting and the kept
// names. A null or unknown name yields null.
sqlite3_syscall_ptr x_get_system_call(sqlite3_vfs*, const char* name) {
  const std::string_view call = name ? name : "";
  if (call == "rename") return reinterpret_cast<sqlite3_syscall_ptr>(fault_rename);
  if (call == "renameat2") return reinterpret_cast<sqlite3_syscall_ptr>(fault_renameat2);
  if (call == "sync_folder") return reinterpret_cast<sqlite3_syscall_ptr>(fault_sync_folder);
  return nullptr;
}
const char* x_next_system_call(sqlite3_vfs*, const char*) { return nullptr; }

// The forwarding calls pass g_real instead of the VFS they were given, since the real functions
// expect their own object.
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) { return g_real->xAccess(g_real, name, flags, out); }
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_real->xFullPathname(g_real, name, n, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void x_dl_error(sqlite3_vfs*, int n, char* out) { g_real->xDlError(g_real, n, out); }
void (*x_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return g_real->xDlSym(g_real, handle, symbol);
}
void x_dl_close(sqlite3_vfs*, void* handle) { g_real->xDlClose(g_real, handle); }
int x_randomness(sqlite3_vfs*, int n, char* out) { return g_real->xRandomness(g_real, n, out); }
int x_sleep(sqlite3_vfs*, int micros) { return g_real->xSleep(g_real, micros); }
int x_current_time(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }
int x_last_error(sqlite3_vfs*, int n, char* out) { return g_real->xGetLastError(g_real, n, out); }
int x_current_time64(sqlite3_vfs*, sqlite3_int64* out) { return g_real->xCurrentTimeInt64(g_real, out); }

}  // namespace

FaultVfs& FaultVfs::install() {
  // Built once, on the first call, and never freed, because SQLite keeps a pointer to the
  // registered VFS.
  static FaultVfs* instance = [] {
    auto* fault = new FaultVfs();
    g_fault = fault;
    g_real = sqlite3_vfs_find(nullptr);
    if (!g_real) throw std::runtime_error("no default SQLite VFS");
    // The unix VFS opens a folder only to sync it.
    g_real_open_directory =
        reinterpret_cast<int (*)(const char*, int*)>(g_real->xGetSystemCall(g_real, "openDirectory"));
    if (!g_real_open_directory ||
        g_real->xSetSystemCall(g_real, "openDirectory", reinterpret_cast<sqlite3_syscall_ptr>(open_directory)) !=
            SQLITE_OK)
      throw std::runtime_error("the unix VFS does not show its folder syncs");
    g_vfs.iVersion = 3;
    // SQLite allocates this many bytes for each file: our part followed by the real one.
    g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_real->szOsFile;
    g_vfs.mxPathname = g_real->mxPathname;
    g_vfs.zName = kName;
    g_vfs.xOpen = x_open;
    g_vfs.xDelete = x_delete;
    g_vfs.xAccess = x_access;
    g_vfs.xFullPathname = x_full_pathname;
    g_vfs.xDlOpen = x_dl_open;
    g_vfs.xDlError = x_dl_error;
    g_vfs.xDlSym = x_dl_sym;
    g_vfs.xDlClose = x_dl_close;
    g_vfs.xRandomness = x_randomness;
    g_vfs.xSleep = x_sleep;
    g_vfs.xCurrentTime = x_current_time;
    g_vfs.xGetLastError = x_last_error;
    g_vfs.xCurrentTimeInt64 = x_current_time64;
    g_vfs.xSetSystemCall = x_set_system_call;
    g_vfs.xGetSystemCall = x_get_system_call;
    g_vfs.xNextSystemCall = x_next_system_call;
    // Registered last, when every callback is in place. The 0 leaves the default VFS as it was, so
    // tests have to ask for this one by name.
    if (sqlite3_vfs_register(&g_vfs, 0) != SQLITE_OK) throw std::runtime_error("cannot register the fault VFS");
    return fault;
  }();
  return *instance;
}

void FaultVfs::reset() {
  std::lock_guard guard(mutex_);
  for (auto it = files_.begin(); it != files_.end();) {
    it->second.unsynced.clear();
    // An open handle still points at its record, so the record stays and only its changes are
    // forgotten.
    if (it->second.opened > 0) {
      ++it;
      continue;
    }
    ::close(it->second.fd);
    it = files_.erase(it);
  }
  history_.clear();
  for (auto& [folder, names] : names_) drop_names(names);
  names_.clear();
  // Zero also disarms both triggers: the counters are raised before they are compared, so they
  // never equal 0.
  count_ = data_count_ = syncs_ = crash_at_ = fail_at_ = 0;
  torn_ = failed_ = false;
  crashed_ = false;
}

void FaultVfs::crash_at(std::size_t operation, bool torn) {
  std::lock_guard guard(mutex_);
  // Counted from the last reset and starting at 1. After five operations, 6 hits the next one and
  // 3 no longer fires.
  crash_at_ = operation;
  torn_ = torn;
}

void FaultVfs::fail_at(std::size_t operation, Failure failure) {
  std::lock_guard guard(mutex_);
  // Compared with the count of writes, syncs and truncates alone, so deletes, renames and folder
  // syncs do not shift it.
  fail_at_ = operation;
  failure_ = failure;
}

void FaultVfs::power_cut(bool torn) {
  std::lock_guard guard(mutex_);
  // A second cut would have nothing to undo, so a simulation that has already crashed is left
  // alone.
  if (!crashed_) cut_locked(torn);
}

std::size_t FaultVfs::operations() const {
  std::lock_guard guard(mutex_);
  return count_;
}

std::size_t FaultVfs::data_operations() const {
  std::lock_guard guard(mutex_);
  return data_count_;
}

std::size_t FaultVfs::syncs() const {
  std::lock_guard guard(mutex_);
  return syncs_;
}

// Reads the flag without locking, since x_open calls this while it holds the lock.
bool FaultVfs::crashed() const { return crashed_; }

bool FaultVfs::failed() const {
  std::lock_guard guard(mutex_);
  return failed_;
}

std::size_t FaultVfs::unsynced() const {
  std::lock_guard guard(mutex_);
  // Counts changes, not files: three unsynced writes to one file give 3.
  return history_.size();
}

// The caller must hold the lock. An empty result means go ahead; a value is the SQLite error to
// return, and callers that mimic system calls use it only as a yes or no.
std::optional<int> FaultVfs::begin(Op op) {
  const auto refusal = [op] {
    switch (op) {
      case Op::Write:
        return SQLITE_IOERR_WRITE;
      case Op::Sync:
        return SQLITE_IOERR_FSYNC;
      case Op::Truncate:
        return SQLITE_IOERR_TRUNCATE;
      case Op::Delete:
        return SQLITE_IOERR_DELETE;
      case Op::Rename:
      case Op::FolderSync:
        break;
    }
    return SQLITE_IOERR;
  };
  // After the crash everything is refused and nothing is counted, so the totals stay at the moment
  // of the cut.
  if (crashed_) return refusal();
  ++count_;
  // The cut comes before this operation is carried out. With crash_at(3), the third call leaves no
  // trace, and a torn cut splits the newest change already recorded.
  if (count_ == crash_at_) {
    cut_locked(torn_);
    return refusal();
  }
  const bool data = op == Op::Write || op == Op::Sync || op == Op::Truncate;
  if (!data) return std::nullopt;
  ++data_count_;
  // An exact match makes the failure happen once; the next data operation goes through again.
  if (data_count_ == fail_at_) {
    failed_ = true;
    const bool full = failure_ == Failure::DiskFull;
    // A sync has no disk-full code here and falls through to its own I/O error.
    if (full && op != Op::Sync) return SQLITE_FULL;
    return refusal();
  }
  if (op == Op::Sync) ++syncs_;
  return std::nullopt;
}

FaultVfs::Tracked* FaultVfs::track(const std::string& path) {
  // The simulation needs a writable descriptor of its own, as undoing may happen after SQLite has
  // closed the file.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("fault VFS: cannot follow " + path);
  struct stat st {};
  ::fstat(fd, &st);
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  // The same inode means the same record, even under a new name, so its unsynced changes carry
  // over from one open to the next.
  if (auto it = files_.find(key); it != files_.end()) {
    ::close(fd);
    it->second.path = path;
    ++it->second.opened;
    return &it->second;
  }
  Tracked& t = files_[key];
  t.fd = fd;
  t.path = path;
  t.opened = 1;
  return &t;
}

void FaultVfs::record(Tracked* file, Change change) {
  file->unsynced.push_back(std::move(change));
  // The per-file list gives the order for undoing; this one tells which file changed last across
  // all of them.
  history_.push_back(file);
}

void FaultVfs::synced(Tracked* file) {
  file->unsynced.clear();
  // Removes every entry of this file and leaves the order of the others intact.
  std::erase(history_, file);
}

// Must run before the change itself, with the lock held. Only the first call for a name since the
// folder's last sync counts, because that is the state a cut returns to.
void FaultVfs::changing(const std::string& path) {
  const auto folder = folder_key(folder_of(path));
  // Without the folder there is no entry to preserve.
  if (!folder) return;
  auto& names = names_[*folder];
  const std::string name = std::filesystem::path(path).filename().string();
  if (names.contains(name)) return;  // what it named at the last sync is kept already
  // A descriptor of -1 records that the name did not exist.
  Name kept{path, -1};
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) throw std::runtime_error("fault VFS: only files are modelled: " + path);
    // The open descriptor keeps the contents reachable even after the last name is deleted or
    // replaced.
    kept.file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (kept.file < 0) throw std::runtime_error("fault VFS: cannot keep " + path);
  }
  names.emplace(name, std::move(kept));
}

// Once the folder is synced its current entries are the durable ones, so the older names are let
// go.
void FaultVfs::folder_synced(const std::string& folder) {
  const auto key = folder_key(folder);
  if (!key) return;
  const auto it = names_.find(*key);
  if (it == names_.end()) return;
  drop_names(it->second);
  names_.erase(it);
}

void FaultVfs::drop_names(std::map<std::string, Name>& names) {
  for (auto& [name, kept] : names) {
    if (kept.file >= 0) ::close(kept.file);
  }
  names.clear();
}

// The record and its descriptor outlive the last close, since unsynced bytes can still be lost
// then; reset() releases them.
void FaultVfs::closed(Tracked* file) { --file->opened; }

void FaultVfs::cut_locked(bool torn) {
  crashed_ = true;
  // Taken before the history is cleared, and used only when the cut is torn.
  Tracked* newest = history_.empty() ? nullptr : history_.back();
  for (auto& [key, file] : files_) {
    // Newest first, so each step meets the file as its change left it. If one write grows 1000
    // bytes to 1512 and a second overwrites the new part, undoing the second restores the first's
    // bytes and undoing the first cuts back to 1000.
    for (auto change = file.unsynced.rbegin(); change != file.unsynced.rend(); ++change) {
      // The bytes go back before the size is set: this order refills a truncated tail and then
      // trims whatever a write had added.
      write_range(file.fd, change->offset, change->before);
      if (::ftruncate(file.fd, change->size_before) != 0) throw std::runtime_error("fault VFS: cannot restore a size");
    }
    if (torn && &file == newest && !file.unsynced.empty()) {
      // The sectors a torn write got onto the disk before the power went.
      const Change& last = file.unsynced.back();
      // Half the write, rounded down to whole sectors: 4096 bytes keep 2048, 1500 keep 512, and
      // 512 keep none. A truncate has no new bytes and so keeps nothing.
      const auto kept = static_cast<std::int64_t>(last.after.size()) / 2 / kSector * kSector;
      if (kept > 0) write_range(file.fd, last.offset, last.after.substr(0, static_cast<std::size_t>(kept)));
    }
    file.unsynced.clear();
  }
  history_.clear();
  // The names, once every file holds its synced bytes again.
  for (auto& [folder, names] : names_) {
    for (auto& [name, kept] : names) {
      struct stat now {};
      const bool there = ::lstat(kept.path.c_str(), &now) == 0;
      struct stat then {};
      if (kept.file >= 0 && ::fstat(kept.file, &then) != 0) throw std::runtime_error("fault VFS: lost " + kept.path);
      // The name still leads to the file it had at the last sync, whose contents are already
      // restored. After an unsynced rename of X over Y this fails for both names: the target now
      // leads to X and is unlinked, the source is missing, and each gets back a copy of its own
      // file.
      if (there && kept.file >= 0 && now.st_dev == then.st_dev && now.st_ino == then.st_ino) continue;
      if (there && ::unlink(kept.path.c_str()) != 0) throw std::runtime_error("fault VFS: cannot drop " + kept.path);
      // The name did not exist at the last sync, so removing it is enough.
      if (kept.file < 0) continue;
      // The file itself may have no name left: it comes back as a copy.
      const int out = ::open(kept.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, then.st_mode & 07777);
      if (out < 0) throw std::runtime_error("fault VFS: cannot put back " + kept.path);
      // The size was read after the contents were rolled back, so the copy holds the synced bytes.
      write_range(out, 0, read_range(kept.file, 0, then.st_size));
      ::close(out);
    }
    drop_names(names);
  }
  names_.clear();
}

}  // namespace corvane::testsupport
