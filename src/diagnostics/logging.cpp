#include "diagnostics/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <vector>

#include <spdlog/details/registry.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "core/private_files.h"
#include "diagnostics/panic_hook.h"

namespace corvane::diagnostics {
namespace {

// Level names as they appear in a line: ERROR, WARN, INFO.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace:
        name = "TRACE";
        break;
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = "INFO";
        break;
      case spdlog::level::warn:
        name = "WARN";
        break;
      case spdlog::level::err:
        name = "ERROR";
        break;
      case spdlog::level::critical:
        name = "ERROR";
        break;
      default:
        name = "OFF";
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  f->add_flag<UpperLevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
  return f;
}

// A log file is the user's alone, whatever the umask: a new one is made 0600
// before the sink opens it, and one that an earlier run left wider is
// narrowed.
spdlog::file_event_handlers private_file_handlers() {
  spdlog::file_event_handlers handlers;
  handlers.before_open = [](const spdlog::filename_t& name) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
  };
  handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) { (void)::fchmod(::fileno(file), 0600); };
  return handlers;
}

// A log file held to its limit while the program runs, against a flood of
// records: once this run has written more than the limit, its own records are
// cut away before the next one and the file goes on from what it held when it
// was opened. The start's size rule already decided what of the earlier runs
// stays, so that part is never dropped here: a file holds at most what it was
// opened with, the limit and one record.
class BoundedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  BoundedFileSink(const std::filesystem::path& file, std::uintmax_t max_bytes)
      : file_(private_file_handlers()), path_(file), max_bytes_(max_bytes) {
    file_.open(file.string(), false);
    kept_ = file_.size();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (line.size() > max_bytes_) {
      // One record larger than the whole file keeps its start and its line end.
      line.resize(static_cast<std::size_t>(max_bytes_ - 1));
      line.push_back('\n');
    }
    if (written_ > max_bytes_) cut_back();
    file_.write(line);
    written_ += line.size();
  }
  void flush_() override { file_.flush(); }

 private:
  // Every write appends (the crash record's descriptor too), so records go on
  // from the cut. A file that cannot be cut back is begun anew instead, which
  // keeps the limit when the cut is refused.
  void cut_back() {
    file_.flush();
    // A file cut shorter by someone else meanwhile is not padded out again.
    kept_ = std::min<std::uintmax_t>(kept_, file_.size());
    std::error_code ec;
    std::filesystem::resize_file(path_, kept_, ec);
    if (ec) {
      file_.reopen(true);
      kept_ = 0;
    }
    written_ = 0;
  }

  spdlog::details::file_helper file_;
  std::filesystem::path path_;
  std::uintmax_t max_bytes_;
  std::uintmax_t kept_ = 0;     // the file's size when this run opened it
  std::uintmax_t written_ = 0;  // what this run wrote after it
};

struct Outputs {
  std::mutex mutex;
  std::vector<spdlog::sink_ptr> sinks;
  bool registered = false;
  std::filesystem::path folder;
};

Outputs& outputs() {
  static Outputs o;
  return o;
}

std::vector<spdlog::sink_ptr> current_sinks_locked(Outputs& o) {
  if (o.sinks.empty()) {
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    out->set_formatter(make_formatter());
    o.sinks.push_back(out);
  }
  return o.sinks;
}

void configure(spdlog::logger& l, const std::vector<spdlog::sink_ptr>& sinks) {
  l.sinks() = sinks;
  l.set_level(spdlog::level::info);
  l.flush_on(spdlog::level::info);
}

}  // namespace

LogPlugin log_plugin() { return LogPlugin{}; }

bool apply_open_size_rule(const std::filesystem::path& file, std::uintmax_t max_bytes) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size <= max_bytes) return true;
  return std::filesystem::remove(file, ec) && !ec;
}

std::expected<void, std::string> LogPlugin::register_in(const std::filesystem::path& folder) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (auto made = core::create_private_folders(folder); made)
    return std::unexpected("could not create log folder " + folder.string() + ": " + made.message());
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);

  std::vector<spdlog::sink_ptr> sinks;
  auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  out->set_formatter(make_formatter());
  sinks.push_back(out);
  std::vector<fs::path> files;
  for (const auto& name : {default_name, second_name}) {
    const fs::path file = folder / (name + ".log");
    if (!apply_open_size_rule(file, max_file_bytes)) {
      return std::unexpected("could not start log file " + file.string() + " anew");
    }
    try {
      auto sink = std::make_shared<BoundedFileSink>(file, max_file_bytes);
      sink->set_formatter(make_formatter());
      sinks.push_back(sink);
    } catch (const spdlog::spdlog_ex& e) {
      return std::unexpected(std::string("could not open log file ") + file.string() + ": " + e.what());
    }
    files.push_back(file);
  }

  auto& o = outputs();
  {
    std::lock_guard lock(o.mutex);
    o.sinks = sinks;
    o.registered = true;
    o.folder = folder;
    // Loggers made before registration (by any component) move to the new outputs.
    spdlog::details::registry::instance().apply_all(
        [&](const std::shared_ptr<spdlog::logger>& l) { configure(*l, sinks); });
  }
  set_crash_files(files);
  // The program's targets exist from here on, so components that look their
  // logger up by name find it; records without a target go out as the shell's.
  for (auto target : {kTargetBus, kTargetManager, kTargetQiv, kTargetDiagnostics}) logger(target);
  spdlog::set_default_logger(logger(kTargetLib));
  return {};
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  const std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  auto& o = outputs();
  std::lock_guard lock(o.mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto sinks = current_sinks_locked(o);
  auto l = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
  configure(*l, sinks);
  try {
    spdlog::register_logger(l);
  } catch (const spdlog::spdlog_ex&) {
    if (auto existing = spdlog::get(name)) return existing;
  }
  return l;
}

bool logging_registered() {
  auto& o = outputs();
  std::lock_guard lock(o.mutex);
  return o.registered;
}

std::filesystem::path log_folder() {
  auto& o = outputs();
  std::lock_guard lock(o.mutex);
  return o.folder;
}

void reset_logging_for_tests() {
  auto& o = outputs();
  {
    std::lock_guard lock(o.mutex);
    o.sinks.clear();
    o.registered = false;
    o.folder.clear();
    auto sinks = current_sinks_locked(o);
    spdlog::details::registry::instance().apply_all(
        [&](const std::shared_ptr<spdlog::logger>& l) { configure(*l, sinks); });
  }
  set_crash_files({});
}

}  // namespace corvane::diagnostics
