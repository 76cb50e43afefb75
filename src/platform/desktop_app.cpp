#include "platform/desktop_app.h"

#include "platform/desktop_app_impl.h"
#include "platform/session_connection.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtGui/QSessionManager>
#include <QtWebEngineCore/QWebEngineDownloadRequest>
#include <QtWebEngineCore/QWebEngineNotification>
#include <QtWebEngineCore/QWebEngineSettings>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {
namespace {

// ---------------------------------------------------------------------------
// Process-wide set-up that must happen before the application object exists.

// A loopback port this process holds and never listens on, so a connection to
// it is refused at once and no other program can take it: the engine's proxy.
// The socket stays open for the life of the process.
int refusing_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return 0;
  }
  return ntohs(addr.sin_port);
}

// The pages use no peer-to-peer connections, and a page script could carry
// data past the page's content policy inside one (a TURN server's user name,
// over UDP or TCP, from any frame). So the engine's network reaches nothing
// but the one outside origin the pages may use: every other connection goes
// to a proxy that refuses it, loopback included, and WebRTC may not send UDP
// that bypasses the proxy. The name a script gives (an ICE server's or a
// candidate's host, a resolver hint) would still be looked up before any
// connection, and so carry data out in the question itself: the engine's
// resolver answers every name but the outside origin's "not found" without
// asking. Appended last, these win over earlier ones; the quotes keep the
// rules' blanks inside the one switch.
std::string network_flags(const std::string& outside_origin) {
  int port = refusing_loopback_port();
  if (port == 0) port = 9;  // discard: nothing answers a proxy request there
  std::string bypass = "<-loopback>";
  if (auto entry = proxy_bypass_entry(outside_origin); !entry.empty()) bypass += ";" + entry;
  return " --force-webrtc-ip-handling-policy=disable_non_proxied_udp --proxy-server=http://127.0.0.1:" +
         std::to_string(port) + " --proxy-bypass-list=" + bypass +
         " \"--host-resolver-rules=" + host_resolver_rules(outside_origin) + "\"";
}

// Hidden widget pages keep their timers (alarms, the pomodoro view) at full rate.
void add_engine_flags(const std::string& outside_origin) {
  std::string flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") ? std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") : "";
  for (const char* f : {"--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                        "--disable-backgrounding-occluded-windows"}) {
    if (flags.find(f) == std::string::npos) flags += std::string(flags.empty() ? "" : " ") + f;
  }
  // Only the last --disable-features switch counts, so join ours into an existing one.
  static const std::regex disable_features(R"((--disable-features=)(\S*))");
  std::smatch m;
  if (std::regex_search(flags, m, disable_features)) {
    if (m[2].str().find("IntensiveWakeUpThrottling") == std::string::npos)
      flags.replace(m.position(2), m.length(2), m[2].str() + (m[2].length() ? "," : "") + "IntensiveWakeUpThrottling");
  } else {
    flags += " --disable-features=IntensiveWakeUpThrottling";
  }
  flags += network_flags(outside_origin);
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

// True when the engine's switches hold `name` as a switch of its own.
bool has_engine_switch(std::string_view flags, std::string_view name) {
  std::size_t at = 0;
  while (at < flags.size()) {
    const std::size_t end = std::min(flags.find_first_of(" \t", at), flags.size());
    if (flags.substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

// With the engine's GPU switched off its frames are drawn in software anyway;
// showing them through OpenGL then only adds a software GL driver, whose
// shaders are compiled on the main thread (the engine's browser thread) at a
// window's first frame, ahead of its page's requests. Qt Quick's software
// renderer shows the same frames without that. A renderer chosen in the
// environment stands.
void use_software_scene_graph_without_gpu() {
  if (std::getenv("QT_QUICK_BACKEND") != nullptr || std::getenv("QMLSCENE_DEVICE") != nullptr) return;
  const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (flags == nullptr || !has_engine_switch(flags, "--disable-gpu")) return;
  ::setenv("QT_QUICK_BACKEND", "software", 1);
}

// The renderer's name of the GL driver the views would be shown through,
// asked of the context all of them share; empty without one.
std::string shared_gl_renderer() {
  QOpenGLContext* shared = QOpenGLContext::globalShareContext();
  if (shared == nullptr || !shared->isValid()) return {};
  QOffscreenSurface surface;
  surface.setFormat(shared->format());
  surface.create();
  if (!shared->makeCurrent(&surface)) return {};
  const auto* name = reinterpret_cast<const char*>(shared->functions()->glGetString(GL_RENDERER));
  std::string renderer = name != nullptr ? name : "";
  shared->doneCurrent();
  return renderer;
}

// A software GL driver draws the views' frames on the processor just as Qt
// Quick's software renderer does, only through more steps: every frame is a
// texture upload and a drawing by the driver, on the main thread, which is
// the engine's browser thread. So the software renderer is taken whenever the
// driver is a software one, before the first view exists; a renderer chosen
// in the environment stands.
void use_software_scene_graph_on_software_gl() {
  if (std::getenv("QT_QUICK_BACKEND") != nullptr || std::getenv("QMLSCENE_DEVICE") != nullptr) return;
  const std::string renderer = shared_gl_renderer();
  if (!is_software_gl_renderer(renderer)) return;
  ::setenv("QT_QUICK_BACKEND", "software", 1);
  spdlog::info("[window] the GL driver draws in software ({}): views are shown through Qt Quick's software renderer",
               renderer);
}

// Without a session bus's address, D-Bus looks for the user's bus at
// $XDG_RUNTIME_DIR/bus and, failing that, starts a bus of its own through
// dbus-launch (its autolaunch), which stays after the program with its
// dbus-daemon, a pair for every start. A bus of the program's own reaches
// none of the session's services (its tray host, a running notification
// service), so where there is no user bus the address says there is none:
// notifications are then logged and dropped, as on a desktop without the
// service, and the tray icon is the X one.
void keep_the_session_bus_from_autolaunching() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime != nullptr && *runtime != '\0' && ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 &&
      S_ISSOCK(st.st_mode) && st.st_uid == ::getuid())
    return;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

// SIGTERM, SIGINT and SIGHUP become an ordinary exit request through a self-pipe.
int g_signal_pipe[2] = {-1, -1};
void on_exit_signal(int) {
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &byte, 1);
}

// The session's end reaches the application as a Quit event (XSMP's "die").
// Qt's own answer closes every window, and a window's close asks the page or
// hides it, so the quit was refused or the loop ended without the modules'
// stop; here the event is the program's exit request instead.
class SessionAwareApplication final : public QApplication {
 public:
  SessionAwareApplication(int& argc, char** argv, std::function<void()> on_quit)
      : QApplication(argc, argv), on_quit_(std::move(on_quit)) {}

 protected:
  bool event(QEvent* e) override {
    if (e->type() != QEvent::Quit) return QApplication::event(e);
    on_quit_();
    return true;
  }

 private:
  std::function<void()> on_quit_;
};

}  // namespace

DesktopAppImpl::DesktopAppImpl(int& argc, char** argv, AppConfig config)
    : config_(std::move(config)),
      qt_app_(std::make_unique<SessionAwareApplication>(argc, argv, [this] { begin_exit(0); })) {
  for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
  QApplication::setQuitOnLastWindowClosed(false);  // the tray keeps the program running
  // The application name places the engine's own folders: with the
  // identifier they land in the program's data folder and nowhere else.
  QApplication::setApplicationName(QString::fromStdString(config_.identifier));
  QApplication::setApplicationDisplayName(QString::fromStdString(config_.product_name));
  QApplication::setDesktopFileName(QString::fromStdString(config_.identifier));
  context_ = new QObject();
  poster_ = std::make_shared<MainThreadPoster>(context_);
  notifier_ =
      std::make_unique<DesktopNotifier>(config_.product_name, config_.identifier, [this] { return own_icon(); });
  // The session manager asks for the data before it ends the session (or
  // only saves it): the pages hand over the saves they hold, and nothing is
  // shown or ended; the end itself comes as the Quit event.
  QObject::connect(qt_app_.get(), &QGuiApplication::commitDataRequest, context_,
                   [this](QSessionManager&) { ask_pages_to_flush(); });
  // The session manager's connection breaking (the session ending under
  // us) ends the program in order too, not with libICE's exit() on the spot.
  on_session_connection_lost([] { on_exit_signal(0); });
}

DesktopAppImpl::~DesktopAppImpl() {
  tear_down_views();
  poster_->close();
  guard_.reset();
  delete signal_notifier_;
  delete context_;
  qt_app_.reset();
}

std::expected<void, BuildError> DesktopAppImpl::claim_instance() {
  if (!config_.single_instance) return {};
  HandOver mine{args_, QDir::currentPath().toStdString()};
  auto handler = [this](HandOver h) {
    if (config_.on_second_instance) config_.on_second_instance(std::move(h.args), std::move(h.cwd));
  };
  auto claim = SingleInstanceGuard::claim(instance_dir_for(config_.identifier), mine, handler, ::geteuid());
  if (!claim) return std::unexpected(BuildError{BuildError::Kind::Failed, "single instance: " + claim.error()});
  if (claim->outcome == SingleInstanceGuard::Outcome::HandedOver)
    return std::unexpected(BuildError{BuildError::Kind::SecondInstance, "handed over to the running instance"});
  guard_ = std::move(claim->guard);
  return {};
}

void DesktopAppImpl::install_exit_signals() {
  if (g_signal_pipe[0] < 0) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_pipe) != 0) return;
    ::fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK);
  }
  struct sigaction sa {};
  sa.sa_handler = on_exit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);
  if (signal_notifier_) return;
  signal_notifier_ = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read);
  QObject::connect(signal_notifier_, &QSocketNotifier::activated, context_, [this] {
    char buf[16];
    [[maybe_unused]] auto n = ::read(g_signal_pipe[0], buf, sizeof buf);
    request_exit(0);
  });
}

int DesktopAppImpl::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  create_profile();
  for (const auto& spec : config_.windows) windows_.push_back(new WindowFrame(*this, spec, profile_, poster_));
  for (auto* w : windows_) w->open();
  load_hidden_pages_later();
  install_exit_signals();
  QTimer::singleShot(0, context_, [this] {
    if (!exiting_ && on_run_event_) on_run_event_(RunEvent::Ready);
  });
  const int code = QApplication::exec();
  // However the loop ended, the daemon is stopped before the views go.
  if (!exit_finished_) {
    exit_finished_ = true;
    if (on_run_event_) on_run_event_(RunEvent::ExitRequested);
  }
  tear_down_views();
  if (on_run_event_) on_run_event_(RunEvent::Exit);
  return exiting_ ? exit_code_ : code;
}

void DesktopAppImpl::load_hidden_pages_later() {
  auto loading = std::make_shared<int>(0);
  auto load_the_rest = [this] {
    QTimer::singleShot(kHiddenPagesAfterMs, context_, [this] {
      if (exiting_) return;
      for (auto* w : windows_) w->load_page();
    });
  };
  for (auto* w : windows_) {
    if (!w->page_requested()) continue;
    ++*loading;
    QObject::connect(
        w->page(), &QWebEnginePage::loadFinished, context_,
        [loading, load_the_rest](bool) {
      if (--*loading == 0) load_the_rest();
        },
        Qt::SingleShotConnection);
  }
  if (*loading == 0) load_the_rest();
}

void DesktopAppImpl::create_profile() {
  const std::string root = app_data_dir();
  if (auto ok = ensure_private_dir(root); !ok) spdlog::warn("[window] {}", ok.error());

  // One named, disk-backed profile for every window: one page storage,
  // shared between the windows and kept across starts, in
  // <data folder>/QtWebEngine/corvane.
  profile_ = new QWebEngineProfile(QStringLiteral("corvane"));
  profile_->setCachePath(profile_->persistentStoragePath() + QStringLiteral("/cache"));
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
  profile_->setSpellCheckEnabled(false);

  auto* s = profile_->settings();
  s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  s->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);

  scheme_handler_ = new PageSchemeHandler(config_.serve_page, poster_, profile_);
  profile_->installUrlSchemeHandler(QByteArray(kPageScheme.data(), kPageScheme.size()), scheme_handler_);

  // A download goes where the user says, and only a program page may start one.
  QObject::connect(profile_, &QWebEngineProfile::downloadRequested, context_, [](QWebEngineDownloadRequest* download) {
    if (auto* page = dynamic_cast<CorvanePage*>(download->page()))
      page->answer_download(download);
    else
      download->cancel();
  });

  // The page's Notifications API shows desktop notifications.
  profile_->setNotificationPresenter([this](std::unique_ptr<QWebEngineNotification> n) {
    if (!is_own_page_url(n->origin())) return;
    notifier_->notify(n->title().toStdString(), n->message().toStdString());
    n->show();
  });
}

QImage DesktopAppImpl::own_icon() const {
  for (auto* w : windows_) {
    const QIcon icon = w->windowIcon();
    if (icon.isNull()) continue;
    QSize largest(64, 64);
    const QList<QSize> sizes = icon.availableSizes();
    if (!sizes.isEmpty())
      largest = *std::max_element(sizes.begin(), sizes.end(),
                                  [](QSize a, QSize b) { return a.width() * a.height() < b.width() * b.height(); });
    return icon.pixmap(largest, 1.0).toImage();
  }
  return {};
}

void DesktopAppImpl::tear_down_views() {
  for (auto* w : windows_) w->tear_down();
  for (auto* w : windows_) delete w;
  windows_.clear();
  if (profile_) {
    delete profile_;
    profile_ = nullptr;
  }
}

void DesktopAppImpl::begin_exit(int code) {
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  // The program is going: its windows go at once, not after the daemon has stopped.
  for (auto* w : windows_) w->QWidget::hide();
  // An edit typed a moment ago may still be on its way to its module, or
  // waiting to be tried again: the pages that keep such saves get a moment
  // to deliver them before the modules stop.
  awaiting_quit_ready_ = ask_pages_to_flush();
  if (awaiting_quit_ready_.empty()) return finish_exit();
  QTimer::singleShot(kQuitSettleTimeoutMs, context_, [this] {
    if (!exit_finished_ && !awaiting_quit_ready_.empty())
      spdlog::warn("[window] quitting without the answer of {} page(s) still saving", awaiting_quit_ready_.size());
    finish_exit();
  });
}

std::set<std::string> DesktopAppImpl::ask_pages_to_flush() {
  std::set<std::string> asked;
  for (auto* w : windows_) {
    if (!w->listens(std::string(kBeforeQuitEvent))) continue;
    asked.insert(w->label());
    w->deliver(std::string(kBeforeQuitEvent), nullptr);
  }
  return asked;
}

void DesktopAppImpl::page_ready_to_quit(const std::string& label) {
  if (!exiting_ || exit_finished_ || awaiting_quit_ready_.erase(label) == 0 || !awaiting_quit_ready_.empty()) return;
  // Not from inside the page's own call: the exit tears that page down.
  QTimer::singleShot(0, context_, [this] { finish_exit(); });
}

void DesktopAppImpl::finish_exit() {
  if (exit_finished_) return;
  exit_finished_ = true;
  if (on_run_event_) on_run_event_(RunEvent::ExitRequested);
  tear_down_views();
  QApplication::exit(exit_code_);
}

bool is_software_gl_renderer(std::string_view renderer) {
  std::string name(renderer);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* driver : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
    if (name.find(driver) != std::string::npos) return true;
  return false;
}

std::string proxy_bypass_entry(const std::string& origin) {
  const QUrl url(QString::fromStdString(origin));
  if (origin.empty() || !url.isValid() || url.host().isEmpty()) return {};
  std::string host = url.host().toStdString();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return url.port() == -1 ? host : host + ":" + std::to_string(url.port());
}

std::string host_resolver_rules(const std::string& origin) {
  std::string rules = "MAP * ~NOTFOUND, EXCLUDE 127.0.0.1";
  const QUrl url(QString::fromStdString(origin));
  if (origin.empty() || !url.isValid() || url.host().isEmpty()) return rules;
  const std::string host = url.host().toStdString();
  if (host == "127.0.0.1") return rules;
  rules += ", EXCLUDE " + host;
  // The engine names an IPv6 host with its brackets in some places and without in others.
  if (host.find(':') != std::string::npos) rules += ", EXCLUDE [" + host + "]";
  return rules;
}

std::string missing_display() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  if (set("DISPLAY") || set("WAYLAND_DISPLAY")) return {};
  // A platform plugin chosen in the environment that draws elsewhere
  // (offscreen, vnc, eglfs) needs neither; unset, Qt takes xcb.
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  std::istringstream platforms(chosen != nullptr ? chosen : "");
  for (std::string entry; std::getline(platforms, entry, ';');) {
    const std::string name = entry.substr(0, entry.find(':'));
    if (!name.empty() && name != "xcb" && !name.starts_with("wayland")) return {};
  }
  return "no display to show the windows on: DISPLAY and WAYLAND_DISPLAY are not set (start CORVANE in a desktop "
         "session)";
}

std::expected<std::unique_ptr<DesktopApp>, BuildError> DesktopApp::build(int& argc, char** argv, AppConfig config) {
  static std::atomic<bool> built{false};
  if (built.exchange(true))
    return std::unexpected(BuildError{BuildError::Kind::Failed, "the application was already built"});
  if (config.identifier.empty() || config.identifier.find('/') != std::string::npos ||
      config.identifier.starts_with("."))
    return std::unexpected(BuildError{BuildError::Kind::Failed, "invalid application identifier"});
  register_page_scheme();
  keep_the_session_bus_from_autolaunching();
  add_engine_flags(config.outside_origin);
  use_software_scene_graph_without_gpu();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  auto app = std::make_unique<DesktopAppImpl>(argc, argv, std::move(config));
  if (auto claimed = app->claim_instance(); !claimed) return std::unexpected(claimed.error());
  use_software_scene_graph_on_software_gl();
  app->install_exit_signals();
  return app;
}

}  // namespace corvane::platform
