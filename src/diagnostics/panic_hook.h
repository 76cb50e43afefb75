#pragma once
// The crash hook. A "panic" in CORVANE is an exception that nothing handles:
// one escaping a module task is caught and logged by that module's supervisor;
// one escaping everything reaches std::terminate, whose handler writes the
// crash record to the log before the previous handler ends the process. Fatal
// signals (segmentation fault, bus error, ...) write one crash line with
// async-signal-safe calls only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::diagnostics {

struct PanicInfo {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::optional<std::string> message;
};

// An unrecoverable failure raised by a failed check; carries where it was raised.
class Panic : public std::runtime_error {
 public:
  Panic(std::string message, std::source_location where);
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// "file:line:column".
std::string panic_location(const PanicInfo& info);
// "panicked at " + location, then ":\n" + message when there is one.
std::string panic_description(const PanicInfo& info);
// The logged message: "panic at " + location + ": " + scrubbed description.
std::string panic_message(const PanicInfo& info);
// What an exception (or none) tells about the panic it ends with.
PanicInfo panic_info_from(std::exception_ptr error);

// Writes the panic's error record (target corvane_lib::diagnostics) when the
// log plugin is registered; otherwise does nothing.
void panic_hook(const PanicInfo& info);

// Keeps the current terminate handler and installs CORVANE's own in front of
// it, together with the fatal-signal handlers. Idempotent.
void install_panic_hook();

// The files the fatal-signal handler appends its line to (set by the log plugin).
void set_crash_files(const std::vector<std::filesystem::path>& files);

// The line the fatal-signal handler writes for `signo` at `unix_seconds`;
// formatted into `buf` without allocating. Returns the length written.
std::size_t format_signal_line(int signo, long long unix_seconds, char* buf, std::size_t cap) noexcept;

}  // namespace corvane::diagnostics
