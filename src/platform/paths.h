// Per-user folders of the desktop layer, after the XDG base-directory rules.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace corvane::platform {

// $XDG_DATA_HOME, or ~/.local/share when it is unset or not absolute.
std::string xdg_data_home();
// $XDG_STATE_HOME, or ~/.local/state.
std::string xdg_state_home();
// $XDG_CONFIG_HOME, or ~/.config.
std::string xdg_config_home();

// What to do when the folder's place holds a symbolic link.
enum class FolderLink {
  Refuse,    // a link is refused: the folder must be a real one
  KeepAsIs,  // a link of the user's own making is used, and its target's rights are left alone
};

// Creates `path` (and missing parents) and makes sure the last folder is a
// real folder owned by this user with no access for group or others (0700).
// An existing folder of ours with wider rights is narrowed; a folder of
// another user is refused. The rights are changed on the folder that was
// checked, never through a link.
std::expected<void, std::string> ensure_private_dir(const std::string& path, FolderLink link = FolderLink::Refuse);

}  // namespace corvane::platform
