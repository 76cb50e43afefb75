/*
 * Records a crash by two routes, then lets the process end. An uncaught exception reaches the
 * terminate handler, which describes it as a PanicInfo and logs it through spdlog before calling
 * the handler it displaced. A fatal signal bypasses spdlog: its line is formatted into a stack
 * buffer and written to standard output and to descriptors that set_crash_files opened beforehand.
 * An atomic flag links the two, so the abort after a terminate adds no second record.
 */
#include "diagnostics/panic_hook.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <exception>
#include <ctime>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "diagnostics/logging.h"
#include "diagnostics/scrub.h"

namespace corvane::diagnostics {
namespace {

std::terminate_handler g_previous_terminate = nullptr;
std::atomic<bool> g_installed{false};
std::atomic<bool> g_terminate_logged{false};

constexpr std::size_t kMaxCrashFds = 2;
// -1 marks an empty slot, which the signal handler skips. Raising kMaxCrashFds needs another -1
// here: a slot left out would start at 0, a valid descriptor.
std::array<std::atomic<int>, kMaxCrashFds> g_crash_fds{-1, -1};

constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

const char* signal_name(int signo) noexcept {
  switch (signo) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

// Small formatting helpers that neither allocate nor lock.
struct Out {
  char* buf;
  std::size_t cap;
  std::size_t len = 0;
  void put(char c) noexcept {
    // One byte stays free for the terminating NUL; characters beyond that are dropped.
    if (len + 1 < cap) buf[len++] = c;
  }
  void put(const char* s) noexcept {
    while (*s) put(*s++);
  }
  void num(long long v, int width) noexcept {
    char digits[24];
    int n = 0;
    bool neg = v < 0;
    unsigned long long u = neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0 && n < 23);
    if (neg) put('-');
    // Digits were gathered last first, so the padding goes out before they are read backwards: 7
    // with width 2 gives "07".
    for (int k = n; k < width; ++k) put('0');
    while (n > 0) put(digits[--n]);
  }
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian), the usual way.
void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) noexcept {
  // Counting from 1 March of year 0 puts the leap day at the end of a year. Day 0 becomes 719468:
  // era 4, doe 135080, yoe 369, doy 306, mp 10, hence day 1, month 1, and the last step turns 1969
  // into 1970.
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

void write_all(int fd, const char* data, std::size_t len) noexcept {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n <= 0) return;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
}

void on_fatal_signal(int signo) {
  // An abort that follows a logged terminate is the same crash; one record is enough.
  if (!(signo == SIGABRT && g_terminate_logged.load())) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    char line[256];
    const std::size_t len = format_signal_line(signo, ts.tv_sec, line, sizeof line);
    write_all(STDOUT_FILENO, line, len);
    for (auto& fd : g_crash_fds) {
      const int f = fd.load();
      if (f >= 0) write_all(f, line, len);
    }
  }
  // SA_RESETHAND put the default action back; raising again ends the process
  // with the signal's own status (and core dump where enabled).
  raise(signo);
}

void on_terminate() {
  if (!g_terminate_logged.exchange(true)) {
    try {
      panic_hook(panic_info_from(std::current_exception()));
      spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    } catch (...) {
      // Logging failed; the previous handler still reports the crash.
    }
  }
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

// Gives the handler room to run when a segmentation fault comes from an exhausted stack.
alignas(16) char g_alt_stack[64 * 1024];

}  // namespace

Panic::Panic(std::string message, std::source_location where) : std::runtime_error(std::move(message)), where_(where) {}

void panic(std::string message, std::source_location where) { throw Panic(std::move(message), where); }

std::string panic_location(const PanicInfo& info) {
  return info.file + ":" + std::to_string(info.line) + ":" + std::to_string(info.column);
}

std::string panic_description(const PanicInfo& info) {
  std::string d = "panicked at " + panic_location(info);
  if (info.message) d += ":\n" + *info.message;
  return d;
}

std::string panic_message(const PanicInfo& info) {
  return "panic at " + panic_location(info) + ": " + scrub(panic_description(info));
}

PanicInfo panic_info_from(std::exception_ptr error) {
  PanicInfo info;
  info.file = "<unknown>";
  if (!error) {
    info.message = "terminate called without an active exception";
    return info;
  }
  try {
    // Rethrowing is how the stored exception's type is found. Panic must be caught before its base
    // std::exception, or its location would be lost; other exceptions keep "<unknown>" with line
    // and column 0.
    std::rethrow_exception(error);
  } catch (const Panic& p) {
    info.file = p.where().file_name();
    info.line = p.where().line();
    info.column = p.where().column();
    info.message = p.what();
  } catch (const std::exception& e) {
    info.message = e.what();
  } catch (...) {
    // A thrown value that is no exception carries no text.
  }
  return info;
}

void panic_hook(const PanicInfo& info) {
  if (!logging_registered()) return;
  logger(kTargetDiagnostics)->error("{}", panic_message(info));
}

void install_panic_hook() {
  // A second pass would store on_terminate as its own previous handler, and a terminate would then
  // call itself without end.
  if (g_installed.exchange(true)) return;
  // Read the user's folders and names now, not first inside a crashing process.
  (void)own_folders();
  (void)own_names();
  g_previous_terminate = std::set_terminate(on_terminate);

  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  sigaltstack(&ss, nullptr);

  struct sigaction sa {};
  sa.sa_handler = on_fatal_signal;
  sigemptyset(&sa.sa_mask);
  // SA_NODEFER leaves the signal unblocked inside the handler, so the closing raise takes effect
  // at once.
  sa.sa_flags = SA_RESETHAND | SA_ONSTACK | SA_NODEFER;
  for (int s : kFatalSignals) sigaction(s, &sa, nullptr);
}

void set_crash_files(const std::vector<std::filesystem::path>& files) {
  for (std::size_t k = 0; k < kMaxCrashFds; ++k) {
    int fd = -1;
    if (k < files.size()) fd = ::open(files[k].c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // The new descriptor is in place before the old one is closed, so the slot never holds a
    // closed one. A file that could not be opened, or an empty list, leaves -1.
    const int old = g_crash_fds[k].exchange(fd);
    if (old >= 0) ::close(old);
  }
}

std::size_t format_signal_line(int signo, long long unix_seconds, char* buf, std::size_t cap) noexcept {
  if (cap == 0) return 0;
  long long days = unix_seconds / 86400;
  long long secs = unix_seconds % 86400;
  // Division truncates toward zero, so times before 1970 borrow a day: -1 gives day -1 and second
  // 86399, which is 1969-12-31 23:59:59.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  long long y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  Out o{buf, cap};
  o.put('[');
  o.num(y, 4);
  o.put('-');
  o.num(m, 2);
  o.put('-');
  o.num(d, 2);
  o.put("][");
  o.num(secs / 3600, 2);
  o.put(':');
  o.num(secs % 3600 / 60, 2);
  o.put(':');
  o.num(secs % 60, 2);
  o.put("][corvane_lib::diagnostics][ERROR] panic at signal: fatal signal ");
  o.num(signo, 0);
  o.put(" (");
  o.put(signal_name(signo));
  o.put(")\n");
  buf[o.len] = '\0';
  return o.len;
}

}  // namespace corvane::diagnostics
