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

// Creates `path` (and missing parents) and makes sure the last folder is a
// real folder (not a symbolic link) owned by this user with no access for
// group or others (0700). An existing folder of ours with wider rights is
// narrowed; a folder of another user is refused.
std::expected<void, std::string> ensure_private_dir(const std::string& path);

}  // namespace corvane::platform
