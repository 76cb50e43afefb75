#pragma once
// The database layer's file work: backup-copy names, the weekday of a copy,
// moving damaged files aside and choosing restore candidates. All of it is
// blocking and runs on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace corvane::core::qiv {

inline constexpr std::string_view kDatabaseFileName = "corvane.db";
inline constexpr std::string_view kBackupsFolderName = "backups";
inline constexpr std::string_view kSchemaVersionTable = "corvane_meta__schema_version";

// Seconds since the Unix epoch; 0 when the clock reads before it.
std::int64_t unix_seconds_now();

// "Thu" for day 0 of the epoch, then "Fri", "Sat", ...; the UTC weekday.
std::string_view weekday_name(std::int64_t unix_seconds);

// The path whose final name is `path`'s final name followed by `suffix`.
std::filesystem::path with_name_suffix(const std::filesystem::path& path, std::string_view suffix);

// Whether the file's name marks a restorable backup copy: extension exactly
// "sqlite" and a name beginning with "corvane.db.backup-", "corvane.db.weekly-",
// "oru.db.backup-" or "oru.db.weekly-".
bool is_backup_file(const std::filesystem::path& path);

// Every qualifying copy in the folder, newest last-write time first (among
// equal times the one listed later comes first). Empty when the folder
// cannot be listed.
std::vector<std::filesystem::path> backup_candidates(const std::filesystem::path& backups_dir);

// The newest qualifying copy, if any.
std::optional<std::filesystem::path> latest_backup(const std::filesystem::path& backups_dir);

// Moves the database file and its "-wal" and "-shm" files aside, each to its
// name + ".corrupt-<seconds>". A name that is taken is never replaced: the
// group gets a counter ("-1", "-2", ...) so an earlier quarantined file is
// kept. Returns the first failure when a file that exists could not be moved
// (it is then still in place, and nothing may be written over it).
std::error_code quarantine_files(const std::filesystem::path& database, std::int64_t unix_seconds);
std::error_code quarantine_files(const std::filesystem::path& database);

// Renames without ever replacing an existing target. Fails with EEXIST when the
// target exists.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The text of a path inside a single-quoted SQL literal: every "'" doubled.
std::string quoted_path_literal(const std::filesystem::path& path);

// The reason text with every character that is neither a letter or digit (of
// any script) nor "-" replaced by "_".
std::string sanitize_reason(std::string_view reason);

}  // namespace corvane::core::qiv
