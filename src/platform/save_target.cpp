#include "platform/save_target.h"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/private_files.h"

namespace corvane::platform {
namespace fs = std::filesystem;
namespace {

std::filesystem::path normal(const fs::path& p) { return p.lexically_normal(); }

bool empty_regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && fs::file_size(p, ec) == 0 && !ec;
}

std::optional<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Through a sibling and a rename, so the file is never seen half put back,
// with the rights it has (the engine empties a file in place): a file the
// user kept private stays private.
bool write_back(const fs::path& p, const std::string& bytes) {
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0 && !core::replace_file(p, bytes, st.st_mode & 07777)) return true;
  std::ofstream direct(p, std::ios::binary | std::ios::trunc);
  return direct && direct.write(bytes.data(), std::streamsize(bytes.size())) && direct.flush();
}

}  // namespace

void SaveTarget::picked(const fs::path& path) {
  path_ = normal(path);
  prepared_ = false;
  kept_.reset();
  std::error_code ec;
  existed_ = fs::exists(path_, ec);
  if (existed_ && fs::is_regular_file(path_, ec)) {
    const auto size = fs::file_size(path_, ec);
    if (!ec && size > 0 && size <= kMaxKeptBytes) kept_ = read_whole(path_);
  }
}

bool SaveTarget::is_picked(const fs::path& path) const { return !path_.empty() && normal(path) == path_; }

void SaveTarget::prepare_write() {
  if (path_.empty() || prepared_) return;
  prepared_ = true;
  if (!empty_regular_file(path_)) return;  // the engine did not empty it, or something else wrote it since
  if (!existed_) {
    std::error_code ec;
    fs::remove(path_, ec);
    if (ec) spdlog::warn("[window] could not remove the empty file of a save: {}", ec.message());
  } else if (kept_ && !write_back(path_, *kept_)) {
    spdlog::warn("[window] could not put back the contents of the file picked for a save");
  }
  kept_.reset();
}

void SaveTarget::clear() {
  path_.clear();
  existed_ = false;
  kept_.reset();
  prepared_ = false;
}

}  // namespace corvane::platform
