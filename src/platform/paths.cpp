#include "platform/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <pwd.h>

namespace corvane::platform {
namespace {

std::string home_dir() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::string xdg_dir(const char* variable, std::string_view fallback_below_home) {
  // The base-directory rules ignore relative values.
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  return home_dir() + "/" + std::string(fallback_below_home);
}

}  // namespace

std::string xdg_data_home() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
std::string xdg_state_home() { return xdg_dir("XDG_STATE_HOME", ".local/state"); }
std::string xdg_config_home() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::expected<void, std::string> ensure_private_dir(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path dir(path);
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("cannot create folder " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return std::unexpected("cannot inspect folder " + path + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected("not a folder: " + path);
  if (st.st_uid != ::geteuid()) return std::unexpected("folder belongs to another user: " + path);
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
    return std::unexpected("cannot make folder private " + path + ": " + std::strerror(errno));
  return {};
}

}  // namespace corvane::platform
