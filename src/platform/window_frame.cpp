#include "platform/window_frame.h"

#include "platform/desktop_app_impl.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QtGui/QCloseEvent>
#include <QtGui/QCursor>
#include <QtGui/QHideEvent>
#include <QtGui/QIcon>
#include <QtGui/QMouseEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QtGui/QShowEvent>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWebEngineCore/QWebEngineContextMenuRequest>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

#include <xcb/xcb.h>

#include <spdlog/spdlog.h>

namespace corvane::platform {
namespace {

constexpr int kResizeMargin = 5;  // frameless windows: the band along the edges that resizes

std::string window_event_name(std::string_view what) { return "corvane://window-" + std::string(what); }

}  // namespace

WindowFrame::WindowFrame(DesktopAppImpl& app, const WindowSpec& spec, QWebEngineProfile* profile,
                         std::shared_ptr<MainThreadPoster> poster)
    : QWidget(nullptr),
      app_(app),
      spec_(spec),
      profile_(profile),
      poster_(std::move(poster)),
      resizable_(spec.resizable) {
  // Not Qt::Tool for a window without a taskbar button: Qt makes a tool
  // window transient for the application's group leader, and the window
  // manager then minimises it with the main window. The taskbar and the
  // pagers are told through the window's state instead (showEvent).
  Qt::WindowFlags flags = Qt::Window;
  if (!spec.decorations) flags |= Qt::FramelessWindowHint;
  if (spec.always_on_top) flags |= Qt::WindowStaysOnTopHint;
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
  // Text editing gets the usual menu; the page's navigation entries (back,
  // reload, view source) mean nothing in a program window.
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(view_, &QWidget::customContextMenuRequested, view_, [this](const QPoint& pos) {
    const QWebEngineContextMenuRequest* request = view_->lastContextMenuRequest();
    if (!page_ || !request || (!request->isContentEditable() && request->selectedText().isEmpty())) return;
    static const QWebEnginePage::WebAction kEditing[] = {QWebEnginePage::Undo,     QWebEnginePage::Redo,
                                                         QWebEnginePage::Cut,      QWebEnginePage::Copy,
                                                         QWebEnginePage::Paste,    QWebEnginePage::PasteAndMatchStyle,
                                                         QWebEnginePage::SelectAll};
    auto* menu = new QMenu(view_);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (auto action : kEditing) {
      QAction* a = page_->action(action);
      if (a->isEnabled() && (request->isContentEditable() || action == QWebEnginePage::Copy)) menu->addAction(a);
    }
    if (menu->isEmpty()) return delete menu;
    menu->popup(view_->mapToGlobal(pos));
  });
  layout->addWidget(view_);
  make_page();

  const std::string url = std::string(kPageOrigin) + "/" + (spec.url.starts_with("/") ? spec.url.substr(1) : spec.url);
  home_ = QUrl(QString::fromStdString(url));
  if (spec.visible) load_page();
}

void WindowFrame::make_page() {
  page_ = new CorvanePage(profile_, view_);
  if (spec_.transparent) page_->setBackgroundColor(Qt::transparent);
  // Windows listed without focus (the widgets) must not take it when their page loads.
  page_->settings()->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, spec_.focus);
  view_->setPage(page_);

  // The bridge and its channel belong to the page and go with it.
  auto* bridge = new BridgeObject(
      spec_.label, page_,
      [this](const std::string& label, bool own, const std::string& name, const QString& args, Reply reply) {
    app_.dispatch(label, own, name, args, std::move(reply));
      },
      poster_);
  bridge->setParent(page_);
  bridge_ = bridge;
  channel_ = new QWebChannel(page_);
  channel_->registerObject(QStringLiteral("corvane"), bridge);
  page_->setWebChannel(channel_);

  // One script: the channel client and our bootstrap share a scope, and run
  // before any script of the page.
  QWebEngineScript bootstrap;
  bootstrap.setName(QStringLiteral("corvane-bridge"));
  bootstrap.setSourceCode(qwebchannel_script() + QStringLiteral("\n") +
                          bridge_bootstrap_script(spec_.label, bridge->page_key()));
  bootstrap.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bootstrap.setWorldId(QWebEngineScript::MainWorld);
  bootstrap.setRunsOnSubFrames(false);
  page_->scripts().insert(bootstrap);

  QObject::connect(page_, &QWebEnginePage::loadStarted, bridge, [bridge] { bridge->reset_for_new_document(); });
  QObject::connect(
      page_, &QWebEnginePage::renderProcessTerminated, this,
      [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) { page_ended(status, code); });
}

void WindowFrame::load_page() {
  if (page_requested_ || !page_) return;
  page_requested_ = true;
  page_->load_home(home_);
}

void WindowFrame::page_ended(QWebEnginePage::RenderProcessTerminationStatus status, int exit_code) {
  if (!page_ || app_.exiting() || page_failed_) return;
  static constexpr const char* kHow[] = {"ended", "ended abnormally", "crashed", "was killed"};
  const int how = std::clamp(int(status), 0, 3);
  spdlog::warn("[window] the page of window {} {} (exit code {})", spec_.label, kHow[how], exit_code);
  const auto now = std::chrono::steady_clock::now();
  while (!reloads_.empty() && now - reloads_.front() > std::chrono::milliseconds(kPageReloadWindowMs))
    reloads_.pop_front();
  if (reloads_.size() >= std::size_t(kMaxPageReloads)) return show_page_failure();
  reloads_.push_back(now);
  const QString marker = QString::fromLatin1(kRendererEndedQuery.data(), kRendererEndedQuery.size());
  QUrl again = home_;
  again.setQuery(again.hasQuery() ? again.query() + u'&' + marker : marker);
  // Not from inside the engine's news of the ended renderer. A new page
  // takes the ended one's place: loaded in the same page, the document that
  // followed a renderer's end was at times left without the page's start-up
  // scripts (the bridge among them), drawn but reaching nothing.
  QTimer::singleShot(0, this, [this, again] {
    if (!page_ || app_.exiting()) return;
    CorvanePage* ended = page_;
    make_page();
    ended->setWebChannel(nullptr);
    ended->deleteLater();
    spdlog::info("[window] loading the page of window {} again", spec_.label);
    QObject::connect(
        page_, &QWebEnginePage::loadFinished, this,
        [this](bool ok) {
      if (ok)
        spdlog::info("[window] the page of window {} is back", spec_.label);
      else
        spdlog::warn("[window] the page of window {} did not load again", spec_.label);
        },
        Qt::SingleShotConnection);
    page_->load_home(home_, again);
  });
}

void WindowFrame::show_page_failure() {
  page_failed_ = true;
  spdlog::error("[window] the page of window {} ended {} times within {} s and is not loaded again", spec_.label,
                kMaxPageReloads + 1, kPageReloadWindowMs / 1000);
  view_->hide();
  auto* text = new QLabel(QStringLiteral("This window stopped working again and again, so it was not loaded again.\n"
                                         "Quit CORVANE and start it again."),
                          this);
  text->setObjectName(QStringLiteral("page-failure"));
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  text->setMargin(16);
  text->setAutoFillBackground(true);  // the widgets' windows are see-through
  layout()->addWidget(text);
}

namespace {

// The free area of the whole desktop (all screens), in logical pixels.
QRect desktop_area(const QWidget& w) {
  const QScreen* screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
  if (!screen) return QRect(0, 0, kMaxWindowExtent, kMaxWindowExtent);
  const QRect area = screen->availableVirtualGeometry();
  return area.isEmpty() ? screen->virtualGeometry() : area;
}

// The part of a window that stays on the desktop, so it can still be grabbed.
constexpr int kKeptOnDesktop = 48;

}  // namespace

void WindowFrame::set_size(PhysicalSize s) {
  const double r = scale_factor();
  const QRect area = desktop_area(*this);
  // The frame takes its part of the free area too.
  const QSize frame = frameGeometry().size() - size();
  const int max_width = std::min(kMaxWindowExtent, std::max(1, area.width() - frame.width()));
  const int max_height = std::min(kMaxWindowExtent, std::max(1, area.height() - frame.height()));
  const QSize logical(std::clamp(int(std::lround(s.width / r)), 1, max_width),
                      std::clamp(int(std::lround(s.height / r)), 1, max_height));
  if (!resizable_ && spec_.decorations)
    setFixedSize(logical);
  else
    resize(logical);
}

void WindowFrame::set_position(PhysicalPosition p) {
  const double r = scale_factor();
  const QRect area = desktop_area(*this);
  const int x =
      std::clamp(int(std::lround(p.x / r)), area.left(), std::max(area.left(), area.right() - kKeptOnDesktop));
  const int y = std::clamp(int(std::lround(p.y / r)), area.top(), std::max(area.top(), area.bottom() - kKeptOnDesktop));
  move(x, y);
  hidden_at_.reset();  // placed on purpose: shown, it goes here
  placed_ = true;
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
  // A page left ended cannot answer a close it is asked about.
  if (!e.close_prevented || page_failed_) QWidget::hide();
}

void WindowFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!events_on_ || app_.exiting()) return;
  const auto s = inner_size();
  deliver(window_event_name("resized"), Json{{"width", s.width}, {"height", s.height}});
  notify(WindowEventKind::Resized);
}

void WindowFrame::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) {
    // Shown by the program: the window is not mapped yet, which is when its
    // own state and place are taken by the window manager.
    if (spec_.skip_taskbar) add_net_wm_states({"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
    if (spec_.stack_at_right_edge && !placed_) place_at_right_edge();
  }
  load_page();  // a hidden window shown before its page was asked for
}

void WindowFrame::add_net_wm_states(std::initializer_list<const char*> names) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || windowHandle() == nullptr) return;
  xcb_connection_t* c = x11->connection();
  const auto intern = [c](const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return atom;
  };
  const xcb_atom_t state = intern("_NET_WM_STATE");
  const auto window = static_cast<xcb_window_t>(windowHandle()->winId());
  // An unmapped window's states are its own property; Qt adds its own
  // (above, and so on) to what it finds there when it maps the window.
  std::vector<xcb_atom_t> atoms;
  if (xcb_get_property_reply_t* r =
          xcb_get_property_reply(c, xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 1024), nullptr)) {
    if (r->format == 32 && r->type == XCB_ATOM_ATOM) {
      const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
      atoms.assign(values, values + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
  }
  for (const char* name : names) {
    const xcb_atom_t a = intern(name);
    if (a != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), a) == atoms.end()) atoms.push_back(a);
  }
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32, std::uint32_t(atoms.size()),
                      atoms.data());
  xcb_flush(c);
}

void WindowFrame::place_at_right_edge() {
  constexpr int kEdgeGap = 16;  // from the screen's edge and between the windows
  const auto windows = app_.windows();
  const QWidget* first = windows.empty() ? nullptr : windows.front()->widget();
  const QScreen* screen = first && first->screen() ? first->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  // The slots of this window and of those listed before it, top to bottom,
  // a new column to the left when one is full.
  int right = area.right() + 1 - kEdgeGap, top = area.top() + kEdgeGap, column_width = 0;
  for (Window* w : windows) {
    auto* frame = dynamic_cast<WindowFrame*>(w);
    if (frame == nullptr || !frame->spec_.stack_at_right_edge) continue;
    // While a window is being mapped, the window manager's frame can report
    // a passing size (a height of one pixel was seen), which put the next
    // window over it; the size the program gave it is never smaller.
    const QSize s = frame->frameGeometry().size().expandedTo(frame->size());
    if (top > area.top() + kEdgeGap && top + s.height() > area.bottom() + 1) {
      right -= column_width + kEdgeGap;
      top = area.top() + kEdgeGap;
      column_width = 0;
    }
    if (frame == this) {
      move(std::max(area.left(), right - s.width()), top);
      placed_ = true;
      return;
    }
    top += s.height() + kEdgeGap;
    column_width = std::max(column_width, s.width());
  }
}

void WindowFrame::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous()) hidden_at_ = pos();
}

void WindowFrame::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (restore_to_ && pos() != *restore_to_) {
    const QPoint back = *restore_to_;
    restore_to_.reset();
    move(back);
    return;
  }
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

}  // namespace corvane::platform
