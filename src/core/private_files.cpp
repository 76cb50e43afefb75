#include "core/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace corvane::core {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::error_code create_private_folders(const fs::path& folder) {
  // The missing folders, the outermost last.
  std::vector<fs::path> missing;
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
      break;
    }
    if (errno != ENOENT) return last_error();
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // The umask can only take bits away from 0700.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  }
  return {};
}

std::error_code replace_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  std::string sibling = path.string() + ".XXXXXX";
  const int fd = ::mkostemp(sibling.data(), O_CLOEXEC);  // 0600
  if (fd < 0) return last_error();
  std::error_code ec;
  for (std::size_t done = 0; done < bytes.size() && !ec;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      ec = last_error();
    else
      done += static_cast<std::size_t>(n);
  }
  if (!ec && ::fchmod(fd, mode) != 0) ec = last_error();
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (!ec && ::rename(sibling.c_str(), path.c_str()) != 0) ec = last_error();
  if (ec) {
    ::unlink(sibling.c_str());
    return ec;
  }
  // Renamed: the new name's folder entry must reach the disk as well. Some
  // file systems refuse to sync a folder; the file is in place all the same.
  (void)sync_folder(path.parent_path().empty() ? fs::path(".") : path.parent_path());
  return {};
}

std::error_code sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code ec;
  if (::fsync(fd) != 0) ec = last_error();
  ::close(fd);
  return ec;
}

}  // namespace corvane::core
