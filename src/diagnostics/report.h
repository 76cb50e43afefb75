#pragma once
// Problem reports: the record the user reads before anything leaves the
// machine, its JSON and text forms, the newest log file and its scrubbed tail,
// and the report files saved when sending fails.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::diagnostics {

enum class Category : std::uint8_t { Bug, Idea, Question };

// "bug", "idea", "question".
std::string_view category_name(Category c);
std::optional<Category> category_from(std::string_view name);

inline constexpr std::size_t kLogTailBytes = 65536;
inline constexpr std::size_t kReportIdLength = 12;

struct Environment {
  std::string app_version;
  std::string os;
  std::string arch;
  std::string locale;

  // With this build's operating system and processor names.
  static Environment make(std::string app_version, std::string locale);
};

struct Report {
  std::string id;
  std::uint64_t created_at_ms = 0;
  Category category = Category::Bug;
  std::string message;
  Environment environment;
  std::string log_tail;

  // A fresh random id and the current time.
  static Report make(Category category, std::string message, Environment environment, std::string log_tail);

  nlohmann::ordered_json to_json() const;
  std::string to_text() const;
};

// 12 lower-case hexadecimal digits from a fresh UUID v4.
std::string new_report_id();

// The most recently modified "*.log" in the folder (of equal times the one
// listed last), or none.
std::optional<std::filesystem::path> latest_log_file(const std::filesystem::path& folder);

// The last `limit` bytes of the file as UTF-8 (invalid sequences replaced),
// without the cut first line when the file was longer, scrubbed.
std::expected<std::string, std::string> read_log_tail(const std::filesystem::path& file,
                                                      std::size_t limit = kLogTailBytes);

// {"report": ..., "text": ...}; the message and the tail are scrubbed, since
// both leave the machine. Fails only when the newest log cannot be read.
std::expected<nlohmann::ordered_json, std::string> build_report(Category category, std::string_view message,
                                                                std::string locale, bool include_log,
                                                                std::string app_version,
                                                                const std::optional<std::filesystem::path>& log_folder);

// Writes "<log folder>/reports/corvane-report-<id>.txt" and gives its path.
std::expected<std::filesystem::path, std::string> save_report(const std::filesystem::path& log_folder,
                                                              std::string_view id, std::string_view text);

}  // namespace corvane::diagnostics
