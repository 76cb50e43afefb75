#pragma once
// The steps on names beside the database that SQLite leaves to us: renames,
// deletions and the sync of a folder, without which a new or renamed name can
// be lost by a power cut even though the file's bytes were synced. Each goes
// through the SQLite VFS named `vfs` (the default when null) where that VFS
// hands out its own version through xGetSystemCall, under the names
// "rename", "renameat2" and "sync_folder" with the signatures of rename(2),
// renameat2(2) and int(const char* folder); the operating system's calls
// serve every other VFS. The tests' power-cut VFS models the names with them.
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace corvane::core::qiv {

// quarantine_files and rename_no_replace of files.h, through the VFS. The
// quarantine does not sync the folder; `database_kept`, when given, is set to
// the name the database file itself was moved to (left as it is when that
// file was not there or could not be moved).
std::error_code quarantine_files(const std::filesystem::path& database, std::int64_t unix_seconds, const char* vfs,
                                 std::filesystem::path* database_kept = nullptr);
std::error_code quarantine_files(const std::filesystem::path& database, const char* vfs,
                                 std::filesystem::path* database_kept = nullptr);
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, const char* vfs);

// Renames, replacing an existing target in one step.
std::error_code rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to, const char* vfs);
// Deletes a file; a file that is not there is no failure.
std::error_code remove_file(const std::filesystem::path& path, const char* vfs);
// Syncs the folder's entries, so the names created, renamed or deleted in it
// outlast a power cut.
std::error_code sync_folder(const std::filesystem::path& folder, const char* vfs);

}  // namespace corvane::core::qiv
