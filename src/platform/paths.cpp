#include "platform/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <pwd.h>

#include "core/private_files.h"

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

std::expected<void, std::string> ensure_private_dir(const std::string& path, FolderLink link) {
  // Missing folders above it (~/.local, ~/.local/share, ...) are made 0700 as
  // well, as the base-directory rules ask, whatever the umask; a failure
  // there shows in the folder's own creation below.
  const std::filesystem::path dir(path);
  if (dir.has_parent_path()) (void)core::create_private_folders(dir.parent_path());
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("cannot create folder " + path + ": " + std::strerror(errno));
  // One descriptor for the check and the change: nothing can be swapped in between.
  bool through_link = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat link_st {};
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR) && ::lstat(path.c_str(), &link_st) == 0 &&
      S_ISLNK(link_st.st_mode)) {
    if (link == FolderLink::Refuse) return std::unexpected("not a folder: " + path);
    through_link = true;
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) {
    if (errno == ENOTDIR || errno == ELOOP) return std::unexpected("not a folder: " + path);
    return std::unexpected("cannot inspect folder " + path + ": " + std::strerror(errno));
  }
  struct stat st {};
  std::expected<void, std::string> result;
  if (::fstat(fd, &st) != 0)
    result = std::unexpected("cannot inspect folder " + path + ": " + std::strerror(errno));
  else if (st.st_uid != ::geteuid())
    result = std::unexpected("folder belongs to another user: " + path);
  else if (!through_link && (st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
    result = std::unexpected("cannot make folder private " + path + ": " + std::strerror(errno));
  ::close(fd);
  return result;
}

}  // namespace corvane::platform
