#pragma once
// CORVANE's log outputs: standard output plus "CORVANE.log" and "oru.log" in
// the log folder, level info and above, one line layout for all three.
//
// Every record names its target (the component that wrote it) in the line:
//   [2026-12-15][21:50:05][corvane_lib][INFO] CORVANE 0.9.0 starting (linux / x86_64)
// A target is a spdlog logger of that name; `logger(target)` gives it, sharing
// the outputs. Before the plugin is registered the loggers write to standard
// output only.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace corvane::diagnostics {

inline constexpr std::uintmax_t kMaxLogFileBytes = 0x200000;
inline constexpr std::string_view kDefaultLogName = "CORVANE";
inline constexpr std::string_view kSecondLogName = "oru";

// Targets used across the program.
inline constexpr std::string_view kTargetLib = "corvane_lib";
inline constexpr std::string_view kTargetBus = "corvane_lib::core::bus";
inline constexpr std::string_view kTargetManager = "corvane_lib::core::manager";
inline constexpr std::string_view kTargetQiv = "corvane_lib::core::qiv";
inline constexpr std::string_view kTargetDiagnostics = "corvane_lib::diagnostics";

// The settings of the logging outputs; `register_in` opens the files.
struct LogPlugin {
  std::string default_name{kDefaultLogName};
  std::string second_name{kSecondLogName};
  std::uintmax_t max_file_bytes = kMaxLogFileBytes;

  // Creates the folder (private to the user), applies the size rule to each
  // file, opens both for appending and routes every logger to standard output
  // and the two files. Fails with a text naming the file or folder.
  std::expected<void, std::string> register_in(const std::filesystem::path& log_folder) const;
};

LogPlugin log_plugin();

// The size rule applied when a log file is opened: a file larger than
// `max_bytes` is deleted so the log begins anew; a smaller or equal one is
// continued. Returns false when the file could not be removed. While the
// program runs, what this run wrote is held to `max_bytes` and one record:
// past that, its own records are cut away, and what the file held when it was
// opened stays.
bool apply_open_size_rule(const std::filesystem::path& file, std::uintmax_t max_bytes);

// The logger of one target, created on first use with the current outputs.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// True once `register_in` has succeeded in this process.
bool logging_registered();

// The log files opened by the plugin (empty before registration).
std::filesystem::path log_folder();

// Drops the file outputs again (tests re-register in a fresh folder).
void reset_logging_for_tests();

}  // namespace corvane::diagnostics
