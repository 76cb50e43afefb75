/*
 * Assembles a user's report from a category, a message, the environment and, if wanted, the end of
 * the newest log, and renders it as JSON and as plain text. The message and the log tail are made
 * valid UTF-8 and scrubbed before they enter the Report, so both renderings carry the same cleaned
 * text. Saving is a separate step that takes an id and a text from its caller and writes them
 * under the log folder. Failures come back as text in std::expected.
 */
#include "diagnostics/report.h"

#include <fcntl.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/private_files.h"
#include "diagnostics/logging.h"
#include "diagnostics/scrub.h"

namespace corvane::diagnostics {

namespace fs = std::filesystem;

namespace {

// This build's names, as in the start-up line.
constexpr std::string_view kOs = "linux";
constexpr std::string_view kArch = "x86_64";

// A report holds the log's tail: the user's alone, whatever the umask.
bool write_private_file(const fs::path& file, std::string_view text) {
  // O_NOFOLLOW makes the open fail if the file name itself is a symbolic link. O_TRUNC means that
  // saving the same id again replaces the earlier text.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A signal that interrupts the write is no failure; the same bytes are tried again. Short
    // writes go on from `done`.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  // close may change errno, and save_report puts errno in its message, so the write's error is
  // kept. If only close fails, its own errno stands.
  const int err = errno;
  if (::close(fd) != 0 && ok) return false;
  errno = err;
  return ok;
}

// Fixed comparisons do not depend on the locale and accept negative char values, for which
// std::isspace is undefined.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the caller's text, which must outlive it; text of nothing but white
// space gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0 rather than wrapping to a huge unsigned value.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Ill-formed UTF-8 becomes U+FFFD, one per maximal bad stretch start.
std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // 0 marks a byte that cannot start a character: a continuation byte, C0 or C1 (overlong
    // forms), or F5 and above (past U+10FFFF).
    std::size_t len = b0 < 0x80                    ? 1
                      : (b0 >= 0xC2 && b0 <= 0xDF) ? 2
                      : (b0 >= 0xE0 && b0 <= 0xEF) ? 3
                      : (b0 >= 0xF0 && b0 <= 0xF4) ? 4
                                                   : 0;
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      unsigned char lo = 0x80, hi = 0xBF;
      // The second byte has a narrower range after four lead bytes: E0 and F0 exclude overlong
      // forms, ED excludes surrogates and F4 excludes values past U+10FFFF. ED A0 80 thus fails at
      // A0, and the whole run becomes one U+FFFD.
      if (k == 1 && b0 == 0xE0) lo = 0xA0;
      if (k == 1 && b0 == 0xED) hi = 0x9F;
      if (k == 1 && b0 == 0xF0) lo = 0x90;
      if (k == 1 && b0 == 0xF4) hi = 0x8F;
      ok = b >= lo && b <= hi;
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

// The id becomes part of a file name, so only ASCII letters and digits pass; a slash or a dot
// would let it change the path.
bool is_report_id(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

}  // namespace

std::string_view category_name(Category c) {
  switch (c) {
    case Category::Bug:
      return "bug";
    case Category::Idea:
      return "idea";
    case Category::Question:
      return "question";
  }
  return "bug";
}

std::optional<Category> category_from(std::string_view name) {
  if (name == "bug") return Category::Bug;
  if (name == "idea") return Category::Idea;
  if (name == "question") return Category::Question;
  return std::nullopt;
}

Environment Environment::make(std::string app_version, std::string locale) {
  return Environment{std::move(app_version), std::string(kOs), std::string(kArch), std::move(locale)};
}

// Each byte gives two hex digits, high half first (0xA7 becomes "a7"), without dashes, so the id
// meets is_report_id.
std::string new_report_id() {
  uuid_t u;
  uuid_generate_random(u);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : u) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0x0f]);
  }
  return hex.substr(0, kReportIdLength);
}

Report Report::make(Category category, std::string message, Environment environment, std::string log_tail) {
  return Report{new_report_id(), now_ms(), category, std::move(message), std::move(environment), std::move(log_tail)};
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// output.
nlohmann::ordered_json Report::to_json() const {
  nlohmann::ordered_json env;
  env["app_version"] = environment.app_version;
  env["os"] = environment.os;
  env["arch"] = environment.arch;
  env["locale"] = environment.locale;
  nlohmann::ordered_json out;
  out["id"] = id;
  out["created_at_ms"] = created_at_ms;
  out["category"] = category_name(category);
  out["message"] = message;
  out["environment"] = std::move(env);
  out["log_tail"] = log_tail;
  return out;
}

std::string Report::to_text() const {
  std::string out;
  out.reserve(log_tail.size() + message.size() + 512);
  out += "CORVANE " + std::string(category_name(category)) + " report\n";
  out += "id: " + id + "\n";
  out += "version: " + environment.app_version + "\n";
  out += "system: " + environment.os + " / " + environment.arch + " / " + environment.locale + "\n";
  out += "\n--- what happened ---\n";
  const auto said = trim(message);
  out += said.empty() ? std::string_view("(no description given)") : said;
  out += "\n\n--- log tail (scrubbed) ---\n";
  if (trim(log_tail).empty()) {
    out += "(no log file yet)\n";
  } else {
    out += log_tail;
    // back() is defined here because the check above has ruled out an empty tail.
    if (log_tail.back() != '\n') out += '\n';
  }
  return out;
}

std::optional<fs::path> latest_log_file(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::pair<fs::file_time_type, fs::path>> kept;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    if (path.extension() != ".log") continue;
    std::error_code time_ec;
    const auto when = it->last_write_time(time_ec);
    // A file whose time cannot be read, for instance because it has just been removed, is passed
    // over and the search goes on.
    if (time_ec) continue;
    kept.emplace_back(when, path);
  }
  if (kept.empty()) return std::nullopt;
  // Oldest first, so the newest is at the back; of files with equal times, the one listed last
  // wins.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return kept.back().second;
}

std::expected<std::string, std::string> read_log_tail(const fs::path& file, std::size_t limit) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return std::unexpected(std::string(std::strerror(errno)));
  // Closes the file on every return path. The error texts are built before this runs, so fclose
  // cannot change the errno they report.
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  if (std::fseek(f, 0, SEEK_END) != 0) return std::unexpected(std::string(std::strerror(errno)));
  const long size = std::ftell(f);
  if (size < 0) return std::unexpected(std::string(std::strerror(errno)));
  const bool cut = static_cast<std::size_t>(size) > limit;
  // With 1000 bytes and a limit of 300, reading starts at 700; a file within the limit is read
  // from 0.
  const long start = cut ? size - static_cast<long>(limit) : 0;
  if (std::fseek(f, start, SEEK_SET) != 0) return std::unexpected(std::string(std::strerror(errno)));
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  if (std::ferror(f)) return std::unexpected(std::string(std::strerror(errno)));
  // The file may have shrunk since its size was taken; the unread rest would otherwise stay as NUL
  // bytes.
  bytes.resize(got);
  std::string text = to_valid_utf8(bytes);
  if (cut) {
    // A cut usually lands inside a line, so the text up to the first line end is dropped, along
    // with any character split by the cut. Text without a line end is kept whole.
    if (const auto nl = text.find('\n'); nl != std::string::npos) text.erase(0, nl + 1);
  }
  return scrub(text);
}

std::expected<nlohmann::ordered_json, std::string> build_report(Category category, std::string_view message,
                                                                std::string locale, bool include_log,
                                                                std::string app_version,
                                                                const std::optional<fs::path>& log_folder) {
  std::string tail;
  // No folder, no log file or a caller who declines the log leaves the tail empty, which is no
  // error; a log that is found but cannot be read fails the whole report.
  if (include_log && log_folder) {
    if (auto newest = latest_log_file(*log_folder)) {
      auto read = read_log_tail(*newest);
      if (!read) return std::unexpected("could not read the log: " + read.error());
      tail = std::move(*read);
    }
  }
  // nlohmann's dump throws by default on ill-formed UTF-8, so the message is repaired before it
  // goes into the JSON.
  const Report report = Report::make(category, scrub(to_valid_utf8(message)),
                                     Environment::make(std::move(app_version), std::move(locale)), std::move(tail));
  nlohmann::ordered_json out;
  out["report"] = report.to_json();
  out["text"] = report.to_text();
  return out;
}

std::expected<fs::path, std::string> save_report(const fs::path& log_folder, std::string_view id,
                                                 std::string_view text) {
  const fs::path folder = log_folder / "reports";
  if (auto ec = core::create_private_folders(folder))
    return std::unexpected("could not create " + folder.string() + ": " + ec.message());
  if (!is_report_id(id)) return std::unexpected(std::string("malformed report id"));
  const fs::path file = folder / ("corvane-report-" + std::string(id) + ".txt");
  if (!write_private_file(file, text))
    return std::unexpected("could not write " + file.string() + ": " + std::strerror(errno));
  logger(kTargetLib)->info("bug report saved locally: {}", file.string());
  return file;
}

}  // namespace corvane::diagnostics
