/*
 * Writes, deletes and reads back a desktop entry in the user's autostart folder. Enabling builds
 * the Exec value in two layers, argument quoting first and string escaping second, then replaces
 * the whole file. The object holds just the identifier and display name, so the file on disk is
 * the state, and a change made to it by another program shows at the next query.
 */
#include "platform/autostart.h"

#include "platform/paths.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/private_files.h"

namespace corvane::platform {
namespace {

// Exec values are also desktop-entry strings, in which a backslash is itself escaped.
std::string escape_string_value(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// For a line of just "\r", b is 0 and e is npos; e - b + 1 wraps round to 0, so the result is
// still empty.
std::string trim(std::string s) {
  const auto b = s.find_first_not_of(" \t");
  const auto e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

// Percent signs are doubled before the quoting decision, because Exec reads a single one as the
// start of a field code: 50% becomes 50%% and stays unquoted.
std::string quote_exec_argument(const std::string& arg) {
  std::string field_codes_escaped;
  for (char c : arg) {
    if (c == '%')
      field_codes_escaped += "%%";
    else
      field_codes_escaped += c;
  }
  // An empty argument must come out as a pair of quotes, or it would vanish from the command line.
  const bool plain = !arg.empty() && field_codes_escaped.find_first_of(" \t\n\"'\\><~|&;$*?#()`=") == std::string::npos;
  if (plain) return field_codes_escaped;
  std::string quoted = "\"";
  for (char c : field_codes_escaped) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

AutostartEntry::AutostartEntry(std::string identifier, std::string display_name)
    : identifier_(std::move(identifier)), display_name_(std::move(display_name)) {}

std::string AutostartEntry::path() const { return xdg_config_home() + "/autostart/" + identifier_ + ".desktop"; }

std::expected<void, std::string> AutostartEntry::enable(const std::string& program,
                                                        const std::vector<std::string>& args) const {
  std::string exec = quote_exec_argument(program);
  for (const auto& a : args) exec += " " + quote_exec_argument(a);
  // The finished exec is escaped once more as a whole: the argument a$b was quoted as "a\$b" and
  // is written as "a\\$b". A reader undoes the two layers in the opposite order.
  const std::string text =
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + escape_string_value(display_name_) +
      "\nExec=" + escape_string_value(exec) + "\nIcon=" + escape_string_value(identifier_) +
      "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  // The session runs the entry's Exec= as the user: no other account may
  // change the entry or the folder that holds it, whatever the umask.
  if (auto ec = core::create_private_folders(std::filesystem::path(path()).parent_path()))
    return std::unexpected("cannot create the autostart folder: " + ec.message());
  if (auto ec = core::replace_file(path(), text, 0644))
    return std::unexpected("cannot write " + path() + ": " + ec.message());
  return {};
}

std::expected<void, std::string> AutostartEntry::disable() const {
  std::error_code ec;
  std::filesystem::remove(path(), ec);
  if (ec) return std::unexpected("cannot remove " + path() + ": " + ec.message());
  return {};
}

bool AutostartEntry::is_enabled() const {
  std::ifstream in(path());
  if (!in) return false;
  std::string line;
  bool in_main_group = false;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.starts_with("[")) {
      // A header of another group ends the main one, so a Hidden=true further down, in an action's
      // group, does not switch the entry off.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

}  // namespace corvane::platform
