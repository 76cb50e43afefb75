#include "support/fault_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <stdexcept>

namespace corvane::testsupport {

namespace {

constexpr std::int64_t kSector = 512;

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs{};
FaultVfs* g_fault = nullptr;

// Our file: the unix VFS's file follows it in the same allocation.
struct File {
  sqlite3_file base;
  FaultVfs::Tracked* tracked;  // null for files without a name
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* as_file(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* real_of(sqlite3_file* f) { return as_file(f)->real(); }

std::int64_t size_of(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_size : 0;
}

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
    if (n <= 0) throw std::runtime_error("fault VFS: cannot restore a file");
    done += static_cast<std::size_t>(n);
  }
}

int x_close(sqlite3_file* f) {
  if (as_file(f)->tracked) {
    std::lock_guard guard(g_fault->lock());
    g_fault->closed(as_file(f)->tracked);
  }
  sqlite3_file* real = real_of(f);
  const int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
  f->pMethods = nullptr;
  return rc;
}

int x_read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  return real_of(f)->pMethods->xRead(real_of(f), out, amount, offset);
}

int x_write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  File* file = as_file(f);
  if (!file->tracked) return file->real()->pMethods->xWrite(file->real(), data, amount, offset);
  std::lock_guard guard(g_fault->lock());
  if (auto refused = g_fault->begin(FaultVfs::Op::Write)) return *refused;
  FaultVfs::Change change;
  change.offset = offset;
  change.size_before = size_of(file->tracked->fd);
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
  const int rc = file->real()->pMethods->xSync(file->real(), flags);
  if (rc == SQLITE_OK) g_fault->synced(file->tracked);
  return rc;
}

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

const sqlite3_io_methods kMethods = {
    3,          x_close,       x_read,           x_write,        x_truncate,    x_sync,   x_file_size,
    x_lock,     x_unlock,      x_check_reserved, x_file_control, x_sector_size, x_device, x_shm_map,
    x_shm_lock, x_shm_barrier, x_shm_unmap,      x_fetch,        x_unfetch,
};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  File* file = as_file(f);
  file->base.pMethods = nullptr;
  file->tracked = nullptr;
  const int rc = g_real->xOpen(g_real, name, file->real(), flags, out_flags);
  if (rc != SQLITE_OK) {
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
  {
    std::lock_guard guard(g_fault->lock());
    if (g_fault->crashed()) return SQLITE_IOERR_DELETE;
    g_fault->forget(name);
  }
  return g_real->xDelete(g_real, name, sync_dir);
}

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
  static FaultVfs* instance = [] {
    auto* fault = new FaultVfs();
    g_fault = fault;
    g_real = sqlite3_vfs_find(nullptr);
    if (!g_real) throw std::runtime_error("no default SQLite VFS");
    g_vfs.iVersion = 2;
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
    if (sqlite3_vfs_register(&g_vfs, 0) != SQLITE_OK) throw std::runtime_error("cannot register the fault VFS");
    return fault;
  }();
  return *instance;
}

void FaultVfs::reset() {
  std::lock_guard guard(mutex_);
  for (auto it = files_.begin(); it != files_.end();) {
    it->second.unsynced.clear();
    if (it->second.opened > 0) {
      ++it;
      continue;
    }
    ::close(it->second.fd);
    it = files_.erase(it);
  }
  history_.clear();
  count_ = syncs_ = crash_at_ = fail_at_ = 0;
  torn_ = failed_ = false;
  crashed_ = false;
}

void FaultVfs::crash_at(std::size_t operation, bool torn) {
  std::lock_guard guard(mutex_);
  crash_at_ = operation;
  torn_ = torn;
}

void FaultVfs::fail_at(std::size_t operation, Failure failure) {
  std::lock_guard guard(mutex_);
  fail_at_ = operation;
  failure_ = failure;
}

void FaultVfs::power_cut(bool torn) {
  std::lock_guard guard(mutex_);
  if (!crashed_) cut_locked(torn);
}

std::size_t FaultVfs::operations() const {
  std::lock_guard guard(mutex_);
  return count_;
}

std::size_t FaultVfs::syncs() const {
  std::lock_guard guard(mutex_);
  return syncs_;
}

bool FaultVfs::crashed() const { return crashed_; }

bool FaultVfs::failed() const {
  std::lock_guard guard(mutex_);
  return failed_;
}

std::size_t FaultVfs::unsynced() const {
  std::lock_guard guard(mutex_);
  return history_.size();
}

std::optional<int> FaultVfs::begin(Op op) {
  if (crashed_)
    return op == Op::Write ? SQLITE_IOERR_WRITE : op == Op::Sync ? SQLITE_IOERR_FSYNC : SQLITE_IOERR_TRUNCATE;
  ++count_;
  if (count_ == crash_at_) {
    cut_locked(torn_);
    return begin(op);
  }
  if (count_ == fail_at_) {
    failed_ = true;
    const bool full = failure_ == Failure::DiskFull;
    switch (op) {
      case Op::Write:
        return full ? SQLITE_FULL : SQLITE_IOERR_WRITE;
      case Op::Sync:
        return SQLITE_IOERR_FSYNC;
      case Op::Truncate:
        return full ? SQLITE_FULL : SQLITE_IOERR_TRUNCATE;
    }
  }
  if (op == Op::Sync) ++syncs_;
  return std::nullopt;
}

FaultVfs::Tracked* FaultVfs::track(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("fault VFS: cannot follow " + path);
  struct stat st {};
  ::fstat(fd, &st);
  const auto key = std::make_pair(st.st_dev, st.st_ino);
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
  history_.push_back(file);
}

void FaultVfs::synced(Tracked* file) {
  file->unsynced.clear();
  std::erase(history_, file);
}

void FaultVfs::forget(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  const auto it = files_.find({st.st_dev, st.st_ino});
  if (it == files_.end()) return;
  std::erase(history_, &it->second);
  it->second.unsynced.clear();
  if (it->second.opened > 0) return;
  ::close(it->second.fd);
  files_.erase(it);
}

void FaultVfs::closed(Tracked* file) { --file->opened; }

void FaultVfs::cut_locked(bool torn) {
  crashed_ = true;
  Tracked* newest = history_.empty() ? nullptr : history_.back();
  for (auto& [key, file] : files_) {
    for (auto change = file.unsynced.rbegin(); change != file.unsynced.rend(); ++change) {
      write_range(file.fd, change->offset, change->before);
      if (::ftruncate(file.fd, change->size_before) != 0) throw std::runtime_error("fault VFS: cannot restore a size");
    }
    if (torn && &file == newest && !file.unsynced.empty()) {
      // The sectors a torn write got onto the disk before the power went.
      const Change& last = file.unsynced.back();
      const auto kept = static_cast<std::int64_t>(last.after.size()) / 2 / kSector * kSector;
      if (kept > 0) write_range(file.fd, last.offset, last.after.substr(0, static_cast<std::size_t>(kept)));
    }
    file.unsynced.clear();
  }
  history_.clear();
}

}  // namespace corvane::testsupport
