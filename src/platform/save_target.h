// The one file a page may write through its save picker: the file the user
// picked in the save dialog that page asked for.
//
//   SaveTarget target;
//   target.picked("/home/me/backup.json");   // the dialog's answer, before the engine sees it
//   ...
//   if (target.is_picked(path)) { target.prepare_write(); grant(); } else { refuse(); }
//
// The engine creates the picked file, or empties an existing one, as soon as
// the dialog closes, long before the page has anything to write; it writes
// the page's data to a temporary copy and moves that into place only when the
// page closes its writer. `prepare_write`, run when the page asks to write,
// puts the file back as it was before the dialog, so the file changes only
// with a finished write, and a save that fails or is given up leaves no empty
// file behind (nor an emptied one).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane::platform {

class SaveTarget {
 public:
  // The contents of an existing file are kept only up to this size; a larger
  // file is left to the engine's own handling.
  static constexpr std::uintmax_t kMaxKeptBytes = 128ull * 1024 * 1024;

  // Records the file the user picked, and what it held, before the engine touches it.
  void picked(const std::filesystem::path& path);
  bool is_picked(const std::filesystem::path& path) const;
  // Undoes the engine's emptying of the picked file, once per pick.
  void prepare_write();
  void clear();

 private:
  std::filesystem::path path_;
  bool existed_ = false;
  std::optional<std::string> kept_;  // what an existing file held
  bool prepared_ = false;
};

}  // namespace corvane::platform
