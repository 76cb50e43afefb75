#pragma once
// Folders and files of the user's own that no other account may change,
// whatever the umask the program was started with: a new folder is made 0700
// and a replaced file gets the mode its caller names, not the umask's. Both
// only ever narrow what the umask leaves; folders that exist already are
// left as they are.
#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace corvane::core {

// Creates the folder and every missing folder above it, each new one 0700.
std::error_code create_private_folders(const std::filesystem::path& folder);

// Puts `bytes` under `path` in one step: written to a new sibling (never
// readable by others while it is written), given `mode`, synced, renamed over
// `path` and the folder synced, so a power cut leaves the old file or the new
// one, never a part.
std::error_code replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Syncs a folder's entries, so the names made, renamed or removed in it
// outlast a power cut.
std::error_code sync_folder(const std::filesystem::path& folder);

}  // namespace corvane::core
