#include "lib/lifecycle.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QtCore/QMetaObject>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QSystemTrayIcon>

#include "context/app_context.h"
#include "core/allocator.h"
#include "core/async/runtime.h"
#include "core/qiv/files.h"
#include "diagnostics/logging.h"
#include "diagnostics/panic_hook.h"
#include "lib/bridge.h"
#include "lib/commands.h"
#include "lib/daemon.h"
#include "lib/module_factories.h"
#include "lib/shell.h"
#include "lib/tray.h"
#include "platform/paths.h"

namespace corvane::lib {

namespace {

// The allocator's settings for this process, and its fixed mmap threshold
// for the engine's processes, started later, through the environment they
// inherit.
void set_up_allocator() {
  const char* user = std::getenv("GLIBC_TUNABLES");
  core::apply_allocator_settings(user ? user : "");
  auto tunables = tunables_with_mmap_threshold(user);
  if (tunables) ::setenv("GLIBC_TUNABLES", tunables->c_str(), 1);
}

}  // namespace

std::optional<std::string> tunables_with_mmap_threshold(const char* given) {
  const std::string_view set = given ? given : "";
  if (set.find(core::kMmapThresholdTunable) != std::string_view::npos) return std::nullopt;
  const std::string ours = std::string(core::kMmapThresholdTunable) + std::to_string(core::kMmapThresholdBytes);
  return set.empty() ? ours : std::string(set) + ":" + ours;
}

bool has_installer_quit(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == kInstallerQuitArg) return true;
  }
  return false;
}

std::string startup_line(std::string_view version) {
  return "CORVANE " + std::string(version) + " starting (" + std::string(kOsName) + " / " + std::string(kArchName) +
         ")";
}

std::string setup_failure_text(std::string_view error) {
  return "Failed to setup app: error encountered during setup hook: " + std::string(error);
}

namespace {

bool read_only_here(const std::filesystem::path& path, int mode) {
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) != 0 &&
         (errno == EACCES || errno == EROFS || errno == EPERM);
}

bool says_disk_full(std::string_view error) {
  return error.find("disk is full") != std::string_view::npos ||
         error.find(std::strerror(ENOSPC)) != std::string_view::npos;
}

// Below this the database cannot write its journal, let alone a page.
constexpr std::uint64_t kFullDiskBytes = 1024 * 1024;

}  // namespace

std::string data_failure_text(const std::filesystem::path& app_data_dir, std::string_view error) {
  namespace fs = std::filesystem;
  const fs::path db_dir = app_data_dir / "QIV" / "CORVANE";
  const std::string because = " (" + std::string(error) + ")";
  // The folders the database lives in, the outermost first; the deepest that
  // exists is where it was being made or opened.
  fs::path deepest;
  for (const fs::path& folder : {app_data_dir, app_data_dir / "QIV", db_dir, db_dir / core::qiv::kBackupsFolderName}) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
      if (errno == ENOENT) break;
      return "cannot inspect folder " + folder.string() + ": " + std::strerror(errno) + because;
    }
    if (!S_ISDIR(st.st_mode)) return "cannot create folder " + folder.string() + ": a file is in its place" + because;
    if (read_only_here(folder, W_OK | X_OK)) return "the data folder " + folder.string() + " is read-only" + because;
    deepest = folder;
  }
  if (deepest.empty()) return "cannot create folder " + db_dir.string() + because;
  const fs::path database = db_dir / core::qiv::kDatabaseFileName;
  if (::access(database.c_str(), F_OK) == 0 && read_only_here(database, R_OK | W_OK))
    return "the database file " + database.string() + " is read-only" + because;
  struct statvfs disk {};
  const bool little_room =
      ::statvfs(deepest.c_str(), &disk) == 0 && std::uint64_t{disk.f_bavail} * disk.f_frsize < kFullDiskBytes;
  if (little_room || says_disk_full(error))
    return "the disk holding the data folder " + deepest.string() + " is full" + because;
  return "cannot open the database in " + db_dir.string() + because;
}

std::expected<void, std::string> make_private_folder(const std::string& path) {
  // A folder the user has linked elsewhere is used as it is.
  if (auto r = platform::ensure_private_dir(path, platform::FolderLink::KeepAsIs); !r)
    return std::unexpected("io: " + r.error());
  return {};
}

namespace {

QIcon window_icon(const context::AppContext& ctx) {
  const auto& img = ctx.default_window_icon;
  if (img.width == 0 || img.height == 0 || img.rgba.size() < std::size_t{img.width} * img.height * 4) return {};
  QImage image(img.rgba.data(), static_cast<int>(img.width), static_cast<int>(img.height),
               static_cast<qsizetype>(img.width) * 4, QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(image.copy()));
}

}  // namespace

// The daemon, started, with the bridge's inbox subscribed on its bus.
struct StartedDaemon {
  std::shared_ptr<const Daemon> daemon;
  core::InboxReceiver inbox;
};
using DaemonStarted = std::expected<StartedDaemon, std::string>;

struct DaemonStart {
  std::future<DaemonStarted> result;
};

namespace {

asio::awaitable<DaemonStarted> start_daemon_and_bridge(core::async::Runtime& runtime, std::string data) {
  auto daemon = co_await start_daemon(runtime, data, builtin_factories());
  if (!daemon) co_return std::unexpected(data_failure_text(data, daemon.error().text));
  auto shared = std::make_shared<const Daemon>(std::move(*daemon));
  auto inbox = co_await subscribe_bridge(shared->bus());
  co_return StartedDaemon{std::move(shared), std::move(inbox)};
}

// Runs the start, then hands its end to the main thread. The shell and the
// context outlive the runtime's tasks: the runtime stops before either goes.
asio::awaitable<void> start_in_background(Shell& shell, const context::AppContext& ctx, std::string data,
                                          std::shared_ptr<std::promise<DaemonStarted>> promise) {
  try {
    promise->set_value(co_await start_daemon_and_bridge(shell.runtime, std::move(data)));
  } catch (...) {
    promise->set_exception(std::current_exception());
  }
  QMetaObject::invokeMethod(
      qApp, [&shell, &ctx] { finish_setup(shell, ctx); }, Qt::QueuedConnection);
}

// The dialog stands alone: the windows and the tray icon go first, and the
// pages' calls are never answered, so nothing looks started while it shows.
[[noreturn]] void end_failed_start(Shell& shell, const std::string& error) {
  const std::string text = setup_failure_text(error);
  // After the log plugin is in place the failure is recorded like any crash.
  diagnostics::panic_hook(diagnostics::PanicInfo{__FILE__, __LINE__, 1, text});
  std::fprintf(stderr, "%s\n", text.c_str());
  if (shell.tray && shell.tray->icon) shell.tray->icon->hide();
  if (auto* main = shell.app.window("main")) main->hide();
  for (auto id : kWidgetIds) {
    if (auto* w = shell.app.window(widget_window_label(id))) w->hide();
  }
  QMessageBox::critical(nullptr, "CORVANE", QString::fromStdString(text));
  std::fflush(nullptr);
  std::_Exit(kStartFailedExitCode);
}

}  // namespace

std::expected<void, std::string> setup(Shell& shell, const context::AppContext& ctx) {
  auto& app = shell.app;
  // 1. The installer asks a starting copy to end at once, before it touches anything.
  if (has_installer_quit(app.args())) {
    app.request_exit(0);
    return {};
  }

  // 2. Tray.
  TrayActions actions{
      [&app] { show_main_window(app); },
      [&app] { app.request_exit(0); },
      [&shell](std::string_view id) { toggle_widget(shell.app, shell.tray.get(), id); },
  };
  shell.tray = build_tray_menu(app, actions);
  // Not the window icon: its paper tile shows as a white square on a dark panel.
  build_tray_icon(*shell.tray, tray_icon(), [&app] { show_main_window(app); });

  // 3-4. Logging, then the crash hook.
  const std::string local = app.app_local_data_dir();
  if (auto r = make_private_folder(local); !r) return std::unexpected(r.error());
  if (auto r = diagnostics::log_plugin().register_in(std::filesystem::path(local) / "logs"); !r) {
    return std::unexpected(r.error());
  }
  diagnostics::install_panic_hook();

  // 5. Start-up line.
  diagnostics::logger(diagnostics::kTargetLib)->info("{}", startup_line(shell.version));

  // 6. Data folder, private to the user.
  const std::string data = app.app_data_dir();
  if (auto r = make_private_folder(data); !r) return std::unexpected(r.error());

  // 7. Daemon: the database is opened and checked and the modules are loaded
  // and enabled on the runtime, while the main thread goes on serving the
  // windows their page files; the pages' calls of that time wait for it
  // (take_call), and a damaged database still ends the start before any call
  // reaches a module.
  auto start = std::make_shared<DaemonStart>();
  auto promise = std::make_shared<std::promise<DaemonStarted>>();
  start->result = promise->get_future();
  shell.start = start;
  shell.runtime.spawn(start_in_background(shell, ctx, data, std::move(promise)));
  return {};
}

void finish_setup(Shell& shell, const context::AppContext& ctx) {
  auto start = std::move(shell.start);
  if (!start) return;  // finished already, or never begun (the installer's quit)
  // Rethrows what escaped the start, as the blocking wait did.
  DaemonStarted started = start->result.get();
  if (!started) end_failed_start(shell, started.error());
  auto& app = shell.app;

  // 8-9. Bridge, subscribed before the daemon is published.
  platform::DesktopApp* app_ptr = &app;
  shell.runtime.spawn(run_bridge(
      [app_ptr](std::string event, nlohmann::json payload) -> std::expected<void, std::string> {
        app_ptr->emit_event(std::move(event), std::move(payload));
        return {};
      },
      std::move(started->inbox)));

  // 10. Publish, then answer the calls that came while the daemon started.
  shell.daemon.store(std::move(started->daemon));
  answer_calls_from_now(shell);

  // 11. Main window icon.
  const QIcon icon = window_icon(ctx);
  if (auto* main = app.window("main"); main != nullptr && !icon.isNull()) main->set_icon(icon);
}

void on_window_event(Shell& shell, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEventKind::CloseRequested) return;
  if (event.label == "main") {
    event.prevent_close();
    // Without a tray a hidden window could only be reached by starting the
    // program again: closing it ends the program as the tray's Quit does.
    if (!shell.tray_available()) {
      shell.app.request_exit(0);
      return;
    }
    // The main page decides: it may ask, hide or quit.
    shell.app.emit_event("close-requested", nullptr);
  } else if (event.label.starts_with("widget-")) {
    event.prevent_close();
    if (auto* w = shell.app.window(event.label)) {
      w->hide();
      tell_widget_visibility(shell.app, event.label.substr(std::string_view("widget-").size()));
    }
  }
}

void on_second_instance(Shell& shell, const std::vector<std::string>& args, const std::string&) {
  if (has_installer_quit(args)) {
    shell.app.request_exit(0);
    return;
  }
  show_main_window(shell.app);
}

void on_run_event(Shell& shell, const context::AppContext& ctx, platform::RunEvent event) {
  switch (event) {
    case platform::RunEvent::Ready: {
      auto r = setup(shell, ctx);
      if (!r) end_failed_start(shell, r.error());
      break;
    }
    case platform::RunEvent::ExitRequested:
      // An exit asked for while the daemon still starts waits for the start,
      // then stops the daemon like any other.
      finish_setup(shell, ctx);
      if (auto d = shell.daemon.load()) shell.runtime.block_on(shutdown_daemon(*d));
      break;
    case platform::RunEvent::Exit:
      break;
  }
}

namespace {

// ------------------------------------------------------------------ context thread

struct ContextJob {
  std::optional<context::AppContext> result;
  bool panicked = false;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result.emplace(context::build_app_context());
  } catch (...) {
    job->panicked = true;
  }
  return nullptr;
}

// The context holds large constant tables; build it on its own 8 MiB stack.
ContextJob build_context_on_big_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  if (int err = pthread_create(&thread, &attr, build_context_thread, &job); err != 0) {
    pthread_attr_destroy(&attr);
    diagnostics::panic("could not start the context thread: " + std::string(std::strerror(err)));
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  return job;
}

platform::WindowSpec window_spec(const context::WindowEntry& e) {
  platform::WindowSpec s;
  s.label = e.label;
  s.url = e.url;
  s.title = e.title;
  s.width = e.width;
  s.height = e.height;
  s.min_width = e.min_width;
  s.min_height = e.min_height;
  s.visible = e.visible;
  s.focus = e.focus;
  s.decorations = e.decorations;
  s.transparent = e.transparent;
  s.skip_taskbar = e.skip_taskbar;
  s.resizable = e.resizable;
  s.always_on_top = e.always_on_top;
  // The widgets are desktop panels: the settings describe each as "an
  // always-on-top panel", which is what the user is promised, so they are
  // kept above other windows whatever the list's own setting says. With no
  // place of their own yet, they line up along the screen's right edge.
  if (e.label.starts_with("widget-")) {
    s.always_on_top = true;
    s.stack_at_right_edge = true;
  }
  return s;
}

}  // namespace

int run(int argc, char** argv) {
  set_up_allocator();
  ContextJob job = build_context_on_big_stack();
  if (job.panicked || !job.result) {
    std::fputs("CORVANE: building the application context panicked\n", stderr);
    return 101;
  }
  const context::AppContext& ctx = *job.result;

  Shell* shell_ptr = nullptr;
  platform::AppConfig config;
  config.product_name = ctx.product_name;
  config.identifier = ctx.identifier;
  for (const auto& w : ctx.windows) {
    if (w.create) config.windows.push_back(window_spec(w));
  }
  config.serve_page = [&ctx](std::string_view path) -> std::optional<platform::ServedPage> {
    auto served = ctx.lookup_asset(path);
    if (!served) return std::nullopt;
    return platform::ServedPage{std::move(served->key), std::move(served->mime), std::move(served->bytes)};
  };
  config.command_args_limit = command_args_limit;
  // The problem-report service, when the page files were built for one.
  config.outside_origin = std::string(context::report_endpoint());
  config.command_reads_own_args = command_reads_own_args;
  config.permission_check = [&ctx](std::string_view label, std::string_view name) {
    return ctx.check_permission(label, name).has_value();
  };
  config.on_second_instance = [&shell_ptr](std::vector<std::string> args, std::string cwd) {
    if (shell_ptr != nullptr) on_second_instance(*shell_ptr, args, cwd);
  };

  auto built = platform::DesktopApp::build(argc, argv, std::move(config));
  if (!built) {
    if (built.error().kind == platform::BuildError::Kind::SecondInstance) return 0;
    // No window exists yet (a broken single-instance folder, say): the user
    // still gets the start-up error dialog, and the process a plain exit.
    const std::string text = "building the application failed: " + built.error().message;
    std::fprintf(stderr, "CORVANE: %s\n", text.c_str());
    QApplication dialog_app(argc, argv);
    QMessageBox::critical(nullptr, "CORVANE", QString::fromStdString(text));
    return kStartFailedExitCode;
  }
  platform::DesktopApp& app = **built;

  core::async::Runtime runtime;
  Shell shell(app, runtime, ctx.version);
  shell.tray_available = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  shell_ptr = &shell;
  app.set_command_handler([&shell](platform::CommandCall call) { take_call(shell, std::move(call)); });
  app.set_window_event_handler([&shell](platform::WindowEvent& e) { on_window_event(shell, e); });

  const int code = app.run([&shell, &ctx](platform::RunEvent e) { on_run_event(shell, ctx, e); });
  shell_ptr = nullptr;
  runtime.stop();
  return code;
}

}  // namespace corvane::lib
