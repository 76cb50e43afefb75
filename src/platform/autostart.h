// Launch at login: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<identifier>.desktop.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace corvane::platform {

class AutostartEntry {
 public:
  AutostartEntry(std::string identifier, std::string display_name);

  std::string path() const;
  // Writes the entry starting `program` with `args` (replacing an older one).
  std::expected<void, std::string> enable(const std::string& program, const std::vector<std::string>& args = {}) const;
  // Removes the entry; no entry is no error.
  std::expected<void, std::string> disable() const;
  // An entry exists and is not switched off (Hidden=true or X-GNOME-Autostart-enabled=false).
  bool is_enabled() const;

 private:
  std::string identifier_;
  std::string display_name_;
};

// One argument of a desktop entry's Exec key, quoted and escaped as that key's
// rules require.
std::string quote_exec_argument(const std::string& arg);

}  // namespace corvane::platform
