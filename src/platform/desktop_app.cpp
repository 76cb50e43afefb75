#include "platform/desktop_app.h"

#include "platform/autostart.h"
#include "platform/bridge.h"
#include "platform/dispatch.h"
#include "platform/main_thread.h"
#include "platform/notifier.h"
#include "platform/paths.h"
#include "platform/single_instance.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QDesktopServices>
#include <QtGui/QIcon>
#include <QtGui/QCloseEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtWebChannel/QWebChannel>
#include <QtWebEngineCore/QWebEngineContextMenuRequest>
#include <QtWebEngineCore/QWebEngineNewWindowRequest>
#include <QtWebEngineCore/QWebEngineNotification>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>
#include <QtWebEngineCore/QWebEngineUrlScheme>
#include <QtWebEngineCore/QWebEngineUrlSchemeHandler>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <spdlog/spdlog.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::platform {
namespace {

constexpr int kResizeMargin = 5;  // frameless windows: the band along the edges that resizes

std::string window_event_name(std::string_view what) { return "corvane://window-" + std::string(what); }

// ---------------------------------------------------------------------------
// Process-wide set-up that must happen before the application object exists.

void register_page_scheme() {
  QWebEngineUrlScheme scheme(QByteArray(kPageScheme.data(), kPageScheme.size()));
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

// Hidden widget pages keep their timers (alarms, the pomodoro view) at full rate.
void add_engine_flags() {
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
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

// SIGTERM and SIGINT become an ordinary exit request through a self-pipe.
int g_signal_pipe[2] = {-1, -1};
void on_exit_signal(int) {
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &byte, 1);
}

// ---------------------------------------------------------------------------

class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  PageSchemeHandler(PageServer serve, std::shared_ptr<MainThreadPoster> poster, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), serve_(std::move(serve)), poster_(std::move(poster)) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QUrl url = job->requestUrl();
    if (url.host() != QLatin1String(kPageHost.data(), kPageHost.size()) || job->requestMethod() != "GET") {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    const std::string path = url.path(QUrl::FullyEncoded).toStdString();
    QPointer<QWebEngineUrlRequestJob> guarded(job);
    // Decoding a large style sheet or font must not hold up the windows.
    QThreadPool::globalInstance()->start([serve = serve_, poster = poster_, path, guarded] {
      std::optional<ServedPage> served;
      try {
        if (serve) served = serve(path);
      } catch (const std::exception& e) {
        spdlog::warn("[scheme] serving a page file failed: {}", e.what());
      }
      poster->post([guarded, served = std::move(served)]() mutable {
        if (!guarded) return;  // the request was cancelled meanwhile
        if (!served) {
          guarded->fail(QWebEngineUrlRequestJob::UrlNotFound);
          return;
        }
        auto* buffer = new QBuffer(guarded);
        buffer->setData(QByteArray(served->body.data(), static_cast<qsizetype>(served->body.size())));
        buffer->open(QIODevice::ReadOnly);
        guarded->reply(QByteArray::fromStdString(served->media_type), buffer);
      });
    });
  }

 private:
  PageServer serve_;
  std::shared_ptr<MainThreadPoster> poster_;
};

bool is_own_page_url(const QUrl& url) {
  return url.scheme() == QLatin1String(kPageScheme.data(), kPageScheme.size()) &&
         url.host() == QLatin1String(kPageHost.data(), kPageHost.size()) && url.port() == -1;
}

// A page of a CORVANE window: stays on our origin, opens no windows, and
// hands links to other places to the desktop.
class CorvanePage : public QWebEnginePage {
 public:
  CorvanePage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [](QWebEngineNewWindowRequest& request) { open_externally(request.requestedUrl()); });
    connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl& origin, Feature feature) {
      const bool ours = is_own_page_url(origin) && feature == Notifications;
      setFeaturePermission(origin, feature, ours ? PermissionGrantedByUser : PermissionDeniedByUser);
    });
    // The program's pages may notify from the start, as a desktop program does.
    setFeaturePermission(QUrl(QString::fromLatin1(kPageOrigin.data(), kPageOrigin.size())), Notifications,
                         PermissionGrantedByUser);
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override {
    if (is_own_page_url(url)) return true;
    if (type == NavigationTypeLinkClicked) open_externally(url);
    spdlog::warn("[window] refused navigation away from the program's pages");
    return false;
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

 private:
  static void open_externally(const QUrl& url) {
    const QString scheme = url.scheme();
    if (scheme == "https" || scheme == "http" || scheme == "mailto") QDesktopServices::openUrl(url);
  }
};

class DesktopAppImpl;

// ---------------------------------------------------------------------------

class WindowFrame final : public QWidget, public Window {
 public:
  WindowFrame(DesktopAppImpl& app, const WindowSpec& spec, QWebEngineProfile* profile,
              std::shared_ptr<MainThreadPoster> poster);
  ~WindowFrame() override;

  const std::string& label() const override { return spec_.label; }
  bool is_visible() const override { return isVisible(); }
  bool is_minimized() const override { return isMinimized(); }
  bool is_maximized() const override { return isMaximized(); }
  bool is_focused() const override { return isActiveWindow(); }
  bool is_resizable() const override { return resizable_; }
  double scale_factor() const override { return devicePixelRatioF(); }
  PhysicalSize inner_size() const override { return physical(size()); }
  PhysicalSize outer_size() const override { return physical(frameGeometry().size()); }
  PhysicalPosition outer_position() const override { return physical(frameGeometry().topLeft()); }
  PhysicalPosition inner_position() const override { return physical(geometry().topLeft()); }

  void set_size(PhysicalSize s) override {
    const double r = scale_factor();
    const QSize logical(int(std::lround(s.width / r)), int(std::lround(s.height / r)));
    if (!resizable_ && spec_.decorations)
      setFixedSize(logical);
    else
      resize(logical);
  }
  void set_position(PhysicalPosition p) override {
    const double r = scale_factor();
    move(int(std::lround(p.x / r)), int(std::lround(p.y / r)));
  }
  void set_resizable(bool resizable) override {
    resizable_ = resizable;
    if (!spec_.decorations) {
      if (!resizable) unsetCursor();
      return;  // our own edge band resizes frameless windows
    }
    if (resizable) {
      setMinimumSize(int(spec_.min_width.value_or(0)), int(spec_.min_height.value_or(0)));
      setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
      setFixedSize(size());
    }
  }
  void set_icon(const QIcon& icon) override { setWindowIcon(icon); }
  void show() override { QWidget::show(); }
  void hide() override { QWidget::hide(); }
  void unminimize() override {
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  }
  void set_focus() override {
    raise();
    activateWindow();
  }
  void toggle_maximize() override {
    if (!resizable_) return;
    if (isMaximized())
      showNormal();
    else
      showMaximized();
  }
  bool start_dragging() override;
  void emit_event(std::string_view event, const Json& payload) override { deliver(std::string(event), payload); }
  QWidget* widget() override { return this; }

  // The bridge is reachable from the page, so it is never taken for granted.
  void deliver(const std::string& event, const Json& payload) {
    if (bridge_) bridge_->deliver(event, payload);
  }
  void subscribe(const std::string& event, bool on) {
    if (!bridge_) return;
    if (on)
      bridge_->subscribe(event);
    else
      bridge_->unsubscribe(event);
  }
  // Shows the window if listed visible; from here on its events are reported.
  void open();
  void tear_down();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  PhysicalSize physical(QSize s) const {
    const double r = scale_factor();
    return {int(std::lround(s.width() * r)), int(std::lround(s.height() * r))};
  }
  PhysicalPosition physical(QPoint p) const {
    const double r = scale_factor();
    return {int(std::lround(p.x() * r)), int(std::lround(p.y() * r))};
  }
  Qt::Edges edges_at(QPoint pos) const;
  void notify(WindowEventKind kind);

  DesktopAppImpl& app_;
  WindowSpec spec_;
  bool resizable_;
  QWebEngineView* view_ = nullptr;
  CorvanePage* page_ = nullptr;
  QWebChannel* channel_ = nullptr;
  QPointer<BridgeObject> bridge_;
  bool events_on_ = false;
  // Manual move and resize, where the window manager offers none.
  QTimer* drag_timer_ = nullptr;
  QPoint drag_origin_cursor_;
  QPoint drag_origin_window_;
  Qt::Edges manual_resize_edges_;
  QRect resize_origin_geometry_;
};

// ---------------------------------------------------------------------------

class DesktopAppImpl final : public DesktopApp {
 public:
  DesktopAppImpl(int& argc, char** argv, AppConfig config)
      : config_(std::move(config)), qt_app_(std::make_unique<QApplication>(argc, argv)) {
    for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
    QApplication::setQuitOnLastWindowClosed(false);  // the tray keeps the program running
    // The application name places the engine's own folders: with the
    // identifier they land in the program's data folder and nowhere else.
    QApplication::setApplicationName(QString::fromStdString(config_.identifier));
    QApplication::setApplicationDisplayName(QString::fromStdString(config_.product_name));
    QApplication::setDesktopFileName(QString::fromStdString(config_.identifier));
    context_ = new QObject();
    poster_ = std::make_shared<MainThreadPoster>(context_);
    notifier_ = std::make_unique<DesktopNotifier>(config_.product_name);
  }

  ~DesktopAppImpl() override {
    tear_down_views();
    poster_->close();
    guard_.reset();
    delete signal_notifier_;
    delete context_;
    qt_app_.reset();
  }

  std::expected<void, BuildError> claim_instance() {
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

  // Called again once the web engine is up: its start resets signal handlers.
  void install_exit_signals() {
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
    if (signal_notifier_) return;
    signal_notifier_ = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(signal_notifier_, &QSocketNotifier::activated, context_, [this] {
      char buf[16];
      [[maybe_unused]] auto n = ::read(g_signal_pipe[0], buf, sizeof buf);
      request_exit(0);
    });
  }

  void set_command_handler(CommandHandler handler) override { command_handler_ = std::move(handler); }
  void set_window_event_handler(WindowEventHandler handler) override { window_event_handler_ = std::move(handler); }

  int run(RunEventHandler on_run_event) override {
    on_run_event_ = std::move(on_run_event);
    create_profile();
    for (const auto& spec : config_.windows) windows_.push_back(new WindowFrame(*this, spec, profile_, poster_));
    for (auto* w : windows_) w->open();
    install_exit_signals();
    QTimer::singleShot(0, context_, [this] {
      if (!exiting_ && on_run_event_) on_run_event_(RunEvent::Ready);
    });
    const int code = QApplication::exec();
    tear_down_views();
    if (on_run_event_) on_run_event_(RunEvent::Exit);
    return exiting_ ? exit_code_ : code;
  }

  void request_exit(int code) override {
    poster_->post([this, code] { begin_exit(code); });
  }

  void emit_event(std::string event, Json payload) override {
    poster_->post([this, event = std::move(event), payload = std::move(payload)] {
      for (auto* w : windows_) w->deliver(event, payload);
    });
  }
  void emit_to(std::string label, std::string event, Json payload) override {
    poster_->post([this, label = std::move(label), event = std::move(event), payload = std::move(payload)] {
      if (auto* w = frame(label)) w->deliver(event, payload);
    });
  }

  Window* window(std::string_view label) override { return frame(label); }
  std::vector<Window*> windows() override { return {windows_.begin(), windows_.end()}; }
  const std::vector<std::string>& args() const override { return args_; }
  const AppConfig& config() const override { return config_; }
  std::string app_data_dir() const override { return xdg_data_home() + "/" + config_.identifier; }
  std::string app_local_data_dir() const override { return xdg_state_home() + "/" + config_.identifier; }

  // -- used by the windows -------------------------------------------------

  bool exiting() const { return exiting_; }
  void window_event(WindowEvent& e) {
    if (window_event_handler_) window_event_handler_(e);
  }
  void dispatch(const std::string& label, bool own_origin, const std::string& name, std::string_view args,
                Reply reply) {
    DispatchTargets targets{config_.permission_check, command_handler_,
                            [this](PluginCall call) { handle_plugin(std::move(call)); }};
    dispatch_page_call(targets, own_origin, label, name, args, std::move(reply));
  }

 private:
  WindowFrame* frame(std::string_view label) {
    for (auto* w : windows_)
      if (w->label() == label) return w;
    return nullptr;
  }

  void create_profile() {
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

    // The page's Notifications API shows desktop notifications.
    profile_->setNotificationPresenter([this](std::unique_ptr<QWebEngineNotification> n) {
      if (!is_own_page_url(n->origin())) return;
      notifier_->notify(n->title().toStdString(), n->message().toStdString());
      n->show();
    });
  }

  // Views go before their profile, the profile before the application: that
  // order lets the engine write out page storage set just before the end.
  void tear_down_views() {
    for (auto* w : windows_) w->tear_down();
    for (auto* w : windows_) delete w;
    windows_.clear();
    if (profile_) {
      delete profile_;
      profile_ = nullptr;
    }
  }

  void begin_exit(int code) {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    // The program is going: its windows go at once, not after the daemon has stopped.
    for (auto* w : windows_) w->QWidget::hide();
    if (on_run_event_) on_run_event_(RunEvent::ExitRequested);
    tear_down_views();
    QApplication::exit(code);
  }

  void handle_plugin(PluginCall call);
  void handle_window_command(PluginCall& call);
  void handle_event_command(PluginCall& call);

  AppConfig config_;
  std::unique_ptr<QApplication> qt_app_;
  std::vector<std::string> args_;
  QObject* context_ = nullptr;
  std::shared_ptr<MainThreadPoster> poster_;
  std::unique_ptr<DesktopNotifier> notifier_;
  std::unique_ptr<SingleInstanceGuard> guard_;
  QSocketNotifier* signal_notifier_ = nullptr;
  QWebEngineProfile* profile_ = nullptr;
  PageSchemeHandler* scheme_handler_ = nullptr;
  std::vector<WindowFrame*> windows_;
  CommandHandler command_handler_;
  WindowEventHandler window_event_handler_;
  RunEventHandler on_run_event_;
  bool exiting_ = false;
  int exit_code_ = 0;
};

// ---------------------------------------------------------------------------
// Window frame

WindowFrame::WindowFrame(DesktopAppImpl& app, const WindowSpec& spec, QWebEngineProfile* profile,
                         std::shared_ptr<MainThreadPoster> poster)
    : QWidget(nullptr), app_(app), spec_(spec), resizable_(spec.resizable) {
  Qt::WindowFlags flags = spec.skip_taskbar ? Qt::Tool : Qt::Window;
  if (!spec.decorations) flags |= Qt::FramelessWindowHint;
  setWindowFlags(flags);
  if (spec.transparent) setAttribute(Qt::WA_TranslucentBackground);
  if (!spec.focus) setAttribute(Qt::WA_ShowWithoutActivating);
  setWindowTitle(QString::fromStdString(spec.title));
  resize(int(spec.width), int(spec.height));
  if (spec.min_width || spec.min_height)
    setMinimumSize(int(spec.min_width.value_or(0)), int(spec.min_height.value_or(0)));

  auto* layout = new QVBoxLayout(this);
  const int margin = spec.decorations ? 0 : kResizeMargin;
  layout->setContentsMargins(margin, margin, margin, margin);
  setMouseTracking(true);

  view_ = new QWebEngineView(this);
  page_ = new CorvanePage(profile, view_);
  if (spec.transparent) page_->setBackgroundColor(Qt::transparent);
  // Windows listed without focus (the widgets) must not take it when their page loads.
  page_->settings()->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, spec.focus);
  view_->setPage(page_);
  // Text editing gets the usual menu; the page's navigation entries (back,
  // reload, view source) mean nothing in a program window.
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(view_, &QWidget::customContextMenuRequested, view_, [view = view_, page = page_](const QPoint& pos) {
    const QWebEngineContextMenuRequest* request = view->lastContextMenuRequest();
    if (!request || (!request->isContentEditable() && request->selectedText().isEmpty())) return;
    static const QWebEnginePage::WebAction kEditing[] = {QWebEnginePage::Undo,     QWebEnginePage::Redo,
                                                         QWebEnginePage::Cut,      QWebEnginePage::Copy,
                                                         QWebEnginePage::Paste,    QWebEnginePage::PasteAndMatchStyle,
                                                         QWebEnginePage::SelectAll};
    auto* menu = new QMenu(view);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (auto action : kEditing) {
      QAction* a = page->action(action);
      if (a->isEnabled() && (request->isContentEditable() || action == QWebEnginePage::Copy)) menu->addAction(a);
    }
    if (menu->isEmpty()) return delete menu;
    menu->popup(view->mapToGlobal(pos));
  });
  layout->addWidget(view_);

  auto* bridge = new BridgeObject(
      spec.label, page_,
      [this](const std::string& label, bool own, const std::string& name, std::string_view args, Reply reply) {
    app_.dispatch(label, own, name, args, std::move(reply));
      },
      std::move(poster));
  bridge->setParent(this);
  bridge_ = bridge;
  channel_ = new QWebChannel(this);
  channel_->registerObject(QStringLiteral("corvane"), bridge);
  page_->setWebChannel(channel_);

  // One script: the channel client and our bootstrap share a scope, and run
  // before any script of the page.
  QWebEngineScript bootstrap;
  bootstrap.setName(QStringLiteral("corvane-bridge"));
  bootstrap.setSourceCode(qwebchannel_script() + QStringLiteral("\n") + bridge_bootstrap_script(spec.label));
  bootstrap.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bootstrap.setWorldId(QWebEngineScript::MainWorld);
  bootstrap.setRunsOnSubFrames(false);
  page_->scripts().insert(bootstrap);

  QObject::connect(page_, &QWebEnginePage::loadStarted, bridge, [bridge] { bridge->reset_for_new_document(); });

  const std::string url = std::string(kPageOrigin) + "/" + (spec.url.starts_with("/") ? spec.url.substr(1) : spec.url);
  page_->load(QUrl(QString::fromStdString(url)));
}

void WindowFrame::open() {
  events_on_ = true;
  if (spec_.visible) QWidget::show();
}

WindowFrame::~WindowFrame() = default;

void WindowFrame::tear_down() {
  if (!page_) return;
  QWidget::hide();
  page_->setWebChannel(nullptr);
  view_->setPage(nullptr);
  delete page_;
  page_ = nullptr;
}

void WindowFrame::notify(WindowEventKind kind) {
  WindowEvent e{spec_.label, kind};
  app_.window_event(e);
}

void WindowFrame::closeEvent(QCloseEvent* event) {
  event->ignore();  // windows live until the process ends
  if (app_.exiting()) return;
  WindowEvent e{spec_.label, WindowEventKind::CloseRequested};
  app_.window_event(e);
  if (!e.close_prevented) QWidget::hide();
}

void WindowFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!events_on_ || app_.exiting()) return;
  const auto s = inner_size();
  deliver(window_event_name("resized"), Json{{"width", s.width}, {"height", s.height}});
  notify(WindowEventKind::Resized);
}

void WindowFrame::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (!events_on_ || app_.exiting()) return;
  const auto p = outer_position();
  deliver(window_event_name("moved"), Json{{"x", p.x}, {"y", p.y}});
  notify(WindowEventKind::Moved);
}

void WindowFrame::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::ActivationChange || !events_on_ || app_.exiting()) return;
  const bool focused = isActiveWindow();
  deliver(window_event_name("focus"), Json{{"focused", focused}});
  notify(focused ? WindowEventKind::Focused : WindowEventKind::Unfocused);
}

bool WindowFrame::start_dragging() {
  if (windowHandle() && windowHandle()->startSystemMove()) return true;
  // No window manager support: follow the pointer while the button is held.
  if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) return false;
  drag_origin_cursor_ = QCursor::pos();
  drag_origin_window_ = frameGeometry().topLeft();
  if (!drag_timer_) {
    drag_timer_ = new QTimer(this);
    drag_timer_->setInterval(16);
    QObject::connect(drag_timer_, &QTimer::timeout, this, [this] {
      if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
        drag_timer_->stop();
        return;
      }
      move(drag_origin_window_ + (QCursor::pos() - drag_origin_cursor_));
    });
  }
  drag_timer_->start();
  return true;
}

Qt::Edges WindowFrame::edges_at(QPoint pos) const {
  Qt::Edges edges;
  if (spec_.decorations || !resizable_ || isMaximized()) return edges;
  if (pos.x() < kResizeMargin) edges |= Qt::LeftEdge;
  if (pos.x() >= width() - kResizeMargin) edges |= Qt::RightEdge;
  if (pos.y() < kResizeMargin) edges |= Qt::TopEdge;
  if (pos.y() >= height() - kResizeMargin) edges |= Qt::BottomEdge;
  return edges;
}

void WindowFrame::mouseMoveEvent(QMouseEvent* event) {
  if (manual_resize_edges_) {
    QRect g = resize_origin_geometry_;
    const QPoint d = event->globalPosition().toPoint() - drag_origin_cursor_;
    if (manual_resize_edges_ & Qt::LeftEdge) g.setLeft(g.left() + d.x());
    if (manual_resize_edges_ & Qt::RightEdge) g.setRight(g.right() + d.x());
    if (manual_resize_edges_ & Qt::TopEdge) g.setTop(g.top() + d.y());
    if (manual_resize_edges_ & Qt::BottomEdge) g.setBottom(g.bottom() + d.y());
    if (g.width() >= minimumWidth() && g.height() >= minimumHeight() && g.width() > 2 * kResizeMargin &&
        g.height() > 2 * kResizeMargin)
      setGeometry(g);
    return;
  }
  const Qt::Edges e = edges_at(event->position().toPoint());
  if (!e)
    unsetCursor();
  else if (e == (Qt::LeftEdge | Qt::TopEdge) || e == (Qt::RightEdge | Qt::BottomEdge))
    setCursor(Qt::SizeFDiagCursor);
  else if (e == (Qt::RightEdge | Qt::TopEdge) || e == (Qt::LeftEdge | Qt::BottomEdge))
    setCursor(Qt::SizeBDiagCursor);
  else if (e & (Qt::LeftEdge | Qt::RightEdge))
    setCursor(Qt::SizeHorCursor);
  else
    setCursor(Qt::SizeVerCursor);
}

void WindowFrame::mousePressEvent(QMouseEvent* event) {
  const Qt::Edges e = edges_at(event->position().toPoint());
  if (event->button() != Qt::LeftButton || !e) return QWidget::mousePressEvent(event);
  if (windowHandle() && windowHandle()->startSystemResize(e)) return;
  manual_resize_edges_ = e;
  drag_origin_cursor_ = event->globalPosition().toPoint();
  resize_origin_geometry_ = geometry();
}

void WindowFrame::mouseReleaseEvent(QMouseEvent* event) {
  manual_resize_edges_ = {};
  QWidget::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------------------
// Plugins

std::optional<int> int_arg(const Json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v) || std::abs(v) > 1e7) return std::nullopt;
  return int(std::lround(v));
}

std::optional<std::string> string_arg(const Json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string missing(const char* name) { return std::string("missing argument '") + name + "'"; }

// Event names that pages may use: letters, digits, "-", "/", ":", "_".
bool valid_event_name(const std::string& name) {
  if (name.empty() || name.size() > 256) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

void DesktopAppImpl::handle_plugin(PluginCall call) {
  const std::string name = "plugin:" + call.plugin + "|" + call.command;
  if (call.plugin == "window") return handle_window_command(call);
  if (call.plugin == "event") return handle_event_command(call);
  if (call.plugin == "autostart") {
    AutostartEntry entry(config_.identifier, config_.product_name);
    if (call.command == "is_enabled") return call.reply.resolve(entry.is_enabled());
    std::expected<void, std::string> done;
    if (call.command == "enable")
      done = entry.enable(QCoreApplication::applicationFilePath().toStdString());
    else if (call.command == "disable")
      done = entry.disable();
    else
      return call.reply.reject(not_found_text(name));
    if (!done) return call.reply.reject(done.error());
    return call.reply.resolve(nullptr);
  }
  if (call.plugin == "notification") {
    // Desktop notifications need no permission of the user on this desktop.
    if (call.command == "is_permission_granted") return call.reply.resolve(true);
    if (call.command == "request_permission" || call.command == "permission_state" ||
        call.command == "check_permissions")
      return call.reply.resolve("granted");
    if (call.command == "notify" || call.command == "show") {
      auto title = string_arg(call.args, "title");
      if (!title) return call.reply.reject(missing("title"));
      notifier_->notify(*title, string_arg(call.args, "body").value_or(""), string_arg(call.args, "icon").value_or(""));
      return call.reply.resolve(nullptr);
    }
    return call.reply.reject(not_found_text(name));
  }
  if (call.plugin == "log" && call.command == "log") {
    const std::string message = string_arg(call.args, "message").value_or("");
    const auto level = int_arg(call.args, "level").value_or(3);
    if (level >= 5)
      spdlog::error("[page] {}", message);
    else if (level == 4)
      spdlog::warn("[page] {}", message);
    else
      spdlog::info("[page] {}", message);
    return call.reply.resolve(nullptr);
  }
  call.reply.reject(not_found_text(name));
}

void DesktopAppImpl::handle_window_command(PluginCall& call) {
  const std::string name = "plugin:window|" + call.command;
  if (call.command == "get_all_windows") {
    Json labels = Json::array();
    for (auto* w : windows_) labels.push_back(w->label());
    return call.reply.resolve(std::move(labels));
  }
  // The command acts on the named window (the caller's own by default); the
  // permission was checked for the caller.
  const std::string target = string_arg(call.args, "label").value_or(call.window_label);
  WindowFrame* w = frame(target);
  if (!w) return call.reply.reject("window not found: " + target);
  const std::string& c = call.command;
  auto size_json = [](PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; };
  auto pos_json = [](PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; };

  if (c == "is_minimized") return call.reply.resolve(w->is_minimized());
  if (c == "is_maximized") return call.reply.resolve(w->is_maximized());
  if (c == "is_visible") return call.reply.resolve(w->is_visible());
  if (c == "is_focused") return call.reply.resolve(w->is_focused());
  if (c == "is_resizable") return call.reply.resolve(w->is_resizable());
  if (c == "is_decorated") return call.reply.resolve(!(w->windowFlags() & Qt::FramelessWindowHint));
  if (c == "scale_factor") return call.reply.resolve(w->scale_factor());
  if (c == "title") return call.reply.resolve(w->windowTitle().toStdString());
  if (c == "inner_size") return call.reply.resolve(size_json(w->inner_size()));
  if (c == "outer_size") return call.reply.resolve(size_json(w->outer_size()));
  if (c == "outer_position") return call.reply.resolve(pos_json(w->outer_position()));
  if (c == "inner_position") return call.reply.resolve(pos_json(w->inner_position()));
  if (c == "set_size") {
    auto width = int_arg(call.args, "width"), height = int_arg(call.args, "height");
    if (!width || *width <= 0) return call.reply.reject(missing("width"));
    if (!height || *height <= 0) return call.reply.reject(missing("height"));
    w->set_size({*width, *height});
    return call.reply.resolve(nullptr);
  }
  if (c == "set_position") {
    auto x = int_arg(call.args, "x"), y = int_arg(call.args, "y");
    if (!x) return call.reply.reject(missing("x"));
    if (!y) return call.reply.reject(missing("y"));
    w->set_position({*x, *y});
    return call.reply.resolve(nullptr);
  }
  if (c == "set_resizable") {
    auto it = call.args.find("value");
    if (it == call.args.end() || !it->is_boolean()) return call.reply.reject(missing("value"));
    w->set_resizable(it->get<bool>());
    return call.reply.resolve(nullptr);
  }
  if (c == "show") return w->show(), call.reply.resolve(nullptr);
  if (c == "hide") return w->hide(), call.reply.resolve(nullptr);
  if (c == "unminimize") return w->unminimize(), call.reply.resolve(nullptr);
  if (c == "set_focus") return w->set_focus(), call.reply.resolve(nullptr);
  if (c == "close") return w->close(), call.reply.resolve(nullptr);
  if (c == "internal_toggle_maximize") return w->toggle_maximize(), call.reply.resolve(nullptr);
  if (c == "start_dragging") {
    if (!w->start_dragging()) return call.reply.reject(std::string("the window cannot be dragged now"));
    return call.reply.resolve(nullptr);
  }
  call.reply.reject(not_found_text(name));
}

void DesktopAppImpl::handle_event_command(PluginCall& call) {
  const std::string name = "plugin:event|" + call.command;
  auto event = string_arg(call.args, "event");
  if (!event) return call.reply.reject(missing("event"));
  if (!valid_event_name(*event)) return call.reply.reject("invalid event name: " + *event);
  WindowFrame* caller = frame(call.window_label);
  if (call.command == "listen" || call.command == "unlisten") {
    if (caller) {
      caller->subscribe(*event, call.command == "listen");
    }
    return call.reply.resolve(nullptr);
  }
  // Names under "corvane://" belong to the desktop layer; pages cannot fake them.
  if (event->starts_with("corvane://")) return call.reply.reject("event name is reserved: " + *event);
  const Json payload = call.args.contains("payload") ? call.args["payload"] : Json(nullptr);
  if (call.command == "emit") {
    for (auto* w : windows_) w->deliver(*event, payload);
    return call.reply.resolve(nullptr);
  }
  if (call.command == "emit_to") {
    auto target = string_arg(call.args, "target");
    if (!target) return call.reply.reject(missing("target"));
    if (auto* w = frame(*target)) w->deliver(*event, payload);
    return call.reply.resolve(nullptr);
  }
  call.reply.reject(not_found_text(name));
}

}  // namespace

std::expected<std::unique_ptr<DesktopApp>, BuildError> DesktopApp::build(int& argc, char** argv, AppConfig config) {
  static std::atomic<bool> built{false};
  if (built.exchange(true))
    return std::unexpected(BuildError{BuildError::Kind::Failed, "the application was already built"});
  if (config.identifier.empty() || config.identifier.find('/') != std::string::npos ||
      config.identifier.starts_with("."))
    return std::unexpected(BuildError{BuildError::Kind::Failed, "invalid application identifier"});
  register_page_scheme();
  add_engine_flags();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  auto app = std::make_unique<DesktopAppImpl>(argc, argv, std::move(config));
  if (auto claimed = app->claim_instance(); !claimed) return std::unexpected(claimed.error());
  app->install_exit_signals();
  return app;
}

}  // namespace corvane::platform
