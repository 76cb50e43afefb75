/*
 * Picks restore candidates among backup copies, moves damaged database files aside, and prepares
 * paths and reasons as text. Choosing a backup filters a folder by name and file type, then sorts
 * by write time. A quarantine first looks for a set of free names and then moves the files one by
 * one through rename_no_replace, which asks the SQLite VFS for its own call before using the
 * system's. Renames and deletions do not sync the folder; a caller that needs them to survive a
 * power cut must call sync_folder afterwards.
 */
#include "core/qiv/files.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <locale.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "core/private_files.h"
#include "core/qiv/folder_steps.h"
#include "core/qiv/sql_value.h"

namespace corvane::core::qiv {

namespace fs = std::filesystem;

std::int64_t unix_seconds_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

// Cuts three letters out of the packed names at three times the day index. For 345600 seconds the
// day is 4, so the cut starts at 12 and gives "Mon"; a negative time counts as day 0.
std::string_view weekday_name(std::int64_t unix_seconds) {
  static constexpr std::string_view kNames = "ThuFriSatSunMonTueWed";
  const std::int64_t index = unix_seconds < 0 ? 0 : (unix_seconds / 86400) % 7;
  return kNames.substr(static_cast<std::size_t>(index) * 3, 3);
}

fs::path with_name_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out.replace_filename(path.filename().string() + std::string(suffix));
  return out;
}

bool is_backup_file(const fs::path& path) {
  if (path.extension() != ".sqlite") return false;
  const std::string name = sanitize_utf8(path.filename().string());
  static constexpr std::string_view kPrefixes[] = {
      "corvane.db.backup-",
      "corvane.db.weekly-",
      "oru.db.backup-",
      "oru.db.weekly-",
  };
  for (const auto& prefix : kPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

std::vector<fs::path> backup_candidates(const fs::path& backups_dir) {
  struct Entry {
    fs::path path;
    fs::file_time_type written;
    std::size_t order;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(backups_dir, ec);
  if (ec) return {};
  std::size_t order = 0;
  // An error while stepping ends the walk but keeps the copies already found.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (!is_backup_file(p)) continue;
    // A separate error code, so a copy that vanishes or cannot be examined is skipped without
    // ending the walk.
    std::error_code mec;
    if (!fs::is_regular_file(p, mec)) continue;
    const auto written = fs::last_write_time(p, mec);
    if (mec) continue;
    entries.push_back({p, written, order++});
  }
  // std::sort does not keep equal elements in place, so the listing number settles equal times: of
  // entries 0 and 1 written at the same moment, 1 comes first.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.written != b.written) return a.written > b.written;
    return a.order > b.order;
  });
  std::vector<fs::path> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(std::move(e.path));
  return out;
}

std::optional<fs::path> latest_backup(const fs::path& backups_dir) {
  auto all = backup_candidates(backups_dir);
  if (all.empty()) return std::nullopt;
  return all.front();
}

namespace {

// The VFS's own version of a call, or null.
template <class Call>
Call vfs_call(const char* vfs_name, const char* name) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(vfs_name);
  // The version is tested before the pointer because a VFS older than version 3 has no
  // xGetSystemCall field to read.
  if (!vfs || vfs->iVersion < 3 || !vfs->xGetSystemCall) return nullptr;
  return reinterpret_cast<Call>(vfs->xGetSystemCall(vfs, name));
}

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::error_code rename_no_replace(const fs::path& from, const fs::path& to, const char* vfs) {
  using Renameat2 = int (*)(int, const char*, int, const char*, unsigned);
  const auto renameat2 = vfs_call<Renameat2>(vfs, "renameat2");
  if ((renameat2 ? renameat2 : ::renameat2)(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  const int err = errno;
  // EINVAL and ENOSYS lead to the hard-link way below; any other error, EEXIST included, is final.
  if (err != EINVAL && err != ENOSYS) return {err, std::generic_category()};
  // A file system without the no-replace flag: a hard link fails on an
  // existing name just the same, and the old name is dropped afterwards.
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  // When the old name cannot be dropped, the new link is taken away again. The error is saved
  // first because the second unlink may overwrite errno.
  if (::unlink(from.c_str()) != 0) {
    const int unlink_err = errno;
    ::unlink(to.c_str());
    return {unlink_err, std::generic_category()};
  }
  return {};
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  return rename_no_replace(from, to, nullptr);
}

std::error_code rename_replacing(const fs::path& from, const fs::path& to, const char* vfs) {
  using Rename = int (*)(const char*, const char*);
  const auto rename = vfs_call<Rename>(vfs, "rename");
  if ((rename ? rename : ::rename)(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

std::error_code remove_file(const fs::path& path, const char* vfs_name) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(vfs_name);
  if (!vfs) return std::make_error_code(std::errc::no_such_device);
  // xDelete answers with an SQLite code, so errno is cleared to keep a value left by an earlier
  // call from being reported as the reason. If none is set, the failure becomes io_error.
  errno = 0;
  const int rc = vfs->xDelete(vfs, path.c_str(), 0);
  if (rc == SQLITE_OK || rc == SQLITE_IOERR_DELETE_NOENT) return {};
  return errno != 0 ? last_error() : std::make_error_code(std::errc::io_error);
}

std::error_code sync_folder(const fs::path& folder, const char* vfs) {
  using SyncFolder = int (*)(const char*);
  if (const auto sync = vfs_call<SyncFolder>(vfs, "sync_folder"))
    return sync(folder.c_str()) == 0 ? std::error_code{} : last_error();
  return core::sync_folder(folder);
}

std::error_code quarantine_files(const fs::path& database, std::int64_t unix_seconds, const char* vfs,
                                 fs::path* database_kept) {
  static constexpr std::string_view kSuffixes[] = {"", "-wal", "-shm"};
  const std::string stamp = ".corrupt-" + std::to_string(unix_seconds < 0 ? 0 : unix_seconds);
  const auto exists = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
  };
  // One counter for the whole group, so the three files of one quarantine
  // keep matching names.
  const auto target_for = [&](std::string_view suffix, int counter) {
    // The order is suffix, stamp, counter: "corvane.db" with "-wal", 100 seconds and counter 1
    // gives "corvane.db-wal.corrupt-100-1".
    std::string tail = std::string(suffix) + stamp;
    if (counter > 0) tail += "-" + std::to_string(counter);
    return with_name_suffix(database, tail);
  };
  int counter = 0;
  // A counter is accepted when all three targets are free, even for files that are not there to
  // move. One leftover "-shm" name from the same second moves the whole group on to "-1".
  for (;; ++counter) {
    bool taken = false;
    for (const auto suffix : kSuffixes) {
      if (exists(target_for(suffix, counter))) {
        taken = true;
        break;
      }
    }
    if (!taken) break;
  }
  std::error_code failure;
  for (const auto suffix : kSuffixes) {
    const fs::path source = with_name_suffix(database, suffix);
    if (!exists(source)) continue;
    // Another process can take a name between the check and the rename. This file alone then tries
    // the next counter, so its number can end up higher than the group's.
    for (int c = counter;; ++c) {
      const fs::path target = target_for(suffix, c);
      const auto ec = rename_no_replace(source, target, vfs);
      if (!ec) {
        if (suffix.empty() && database_kept) *database_kept = target;
        break;
      }
      if (ec.value() != EEXIST) {
        // The remaining files are still tried after a failure, and the first error is the one
        // returned.
        if (!failure) failure = ec;
        break;
      }
    }
  }
  return failure;
}

std::error_code quarantine_files(const fs::path& database, const char* vfs, fs::path* database_kept) {
  return quarantine_files(database, unix_seconds_now(), vfs, database_kept);
}

std::error_code quarantine_files(const fs::path& database, std::int64_t unix_seconds) {
  return quarantine_files(database, unix_seconds, nullptr);
}

std::error_code quarantine_files(const fs::path& database) { return quarantine_files(database, nullptr); }

std::string quoted_path_literal(const fs::path& path) {
  const std::string text = sanitize_utf8(path.string());
  std::string out;
  out.reserve(text.size() + 2);
  for (const char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out;
}

namespace {

// Decodes one code point of valid UTF-8 (the text was sanitized first).
char32_t decode(std::string_view s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = b(i);
  if (b0 < 0x80) {
    i += 1;
    return b0;
  }
  // The text must be whole, valid UTF-8, since no length is checked before the following bytes are
  // read. The bytes C3 A9 give (3 << 6) | 0x29 = 0xE9, and i moves on by 2.
  if (b0 < 0xE0) {
    const char32_t cp = ((b0 & 0x1F) << 6) | (b(i + 1) & 0x3F);
    i += 2;
    return cp;
  }
  if (b0 < 0xF0) {
    const char32_t cp = ((b0 & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    i += 3;
    return cp;
  }
  const char32_t cp = ((b0 & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  i += 4;
  return cp;
}

bool is_letter_or_digit(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  }
  // Made once and kept, so the answer does not depend on the process locale. Where it cannot be
  // made, characters beyond ASCII count as neither letter nor digit.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (!utf8) return false;
  return ::iswalnum_l(static_cast<wint_t>(cp), utf8) != 0;
}

}  // namespace

// Works by code point, so a replaced character of several bytes turns into one "_", and
// neighbouring ones are not merged: "disk full: x" becomes "disk_full__x".
std::string sanitize_reason(std::string_view reason) {
  const std::string text = sanitize_utf8(reason);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t cp = decode(text, i);
    if (cp == U'-' || is_letter_or_digit(cp)) {
      out.append(text, start, i - start);
    } else {
      out.push_back('_');
    }
  }
  return out;
}

}  // namespace corvane::core::qiv
