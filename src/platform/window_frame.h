// One window of the window list: a top-level widget holding the web view of
// its page, the page's invoke bridge, and the window's own move and resize for
// frameless windows (an edge band, and following the pointer where the window
// manager offers no move or resize). Its events go to its page and to the
// application's window event handler.
#pragma once

#include "platform/bridge.h"
#include "platform/corvane_page.h"
#include "platform/desktop_app.h"
#include "platform/main_thread.h"

#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QTimer>
#include <QtWebChannel/QWebChannel>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QWidget>

#include <chrono>
#include <cmath>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

namespace corvane::platform {

class DesktopAppImpl;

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

  // Held to the desktop the window is on: never larger than its free area,
  // never placed where its top edge cannot be reached.
  void set_size(PhysicalSize s) override;
  void set_position(PhysicalPosition p) override;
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
  void show() override {
    // Shown again, a window comes back where it was: left alone, the window
    // manager would place it anew wherever it had not been moved by us.
    const bool again = hidden_at_ && !isVisible();
    if (again) move(*hidden_at_);
    QWidget::show();
    // The window manager may still place the mapped window; the first move
    // it makes within a moment is undone.
    if (again) {
      restore_to_ = hidden_at_;
      QTimer::singleShot(1000, this, [this] { restore_to_.reset(); });
    }
  }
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
  bool listens(const std::string& event) const { return bridge_ && bridge_->listens(event); }
  // Shows the window if listed visible; from here on its events are reported.
  void open();
  // Starts loading the window's page, once; a window listed visible starts
  // at once, a hidden one when the application says so or when it is shown.
  void load_page();
  bool page_requested() const { return page_requested_; }
  QWebEnginePage* page() const { return page_; }
  void tear_down();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;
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
  // Adds freedesktop window states to the window before it is mapped.
  void add_net_wm_states(std::initializer_list<const char*> names);
  void place_at_right_edge();
  // The page's renderer ended: load the page again, or show the plain error
  // once it has ended too often (kMaxPageReloads).
  void page_ended(QWebEnginePage::RenderProcessTerminationStatus status, int exit_code);
  void show_page_failure();
  // The window's page with its bridge, channel and start-up script, shown in the view.
  void make_page();

  DesktopAppImpl& app_;
  WindowSpec spec_;
  QWebEngineProfile* profile_;
  std::shared_ptr<MainThreadPoster> poster_;
  bool resizable_;
  QWebEngineView* view_ = nullptr;
  CorvanePage* page_ = nullptr;
  QWebChannel* channel_ = nullptr;
  QPointer<BridgeObject> bridge_;
  QUrl home_;
  bool page_requested_ = false;
  std::deque<std::chrono::steady_clock::time_point> reloads_;  // of the last kPageReloadWindowMs
  bool page_failed_ = false;
  bool events_on_ = false;
  std::optional<QPoint> hidden_at_;   // where the window was when it was last hidden
  std::optional<QPoint> restore_to_;  // where a window just shown again belongs
  bool placed_ = false;               // given a place by the program (stack_at_right_edge)
  // Manual move and resize, where the window manager offers none.
  QTimer* drag_timer_ = nullptr;
  QPoint drag_origin_cursor_;
  QPoint drag_origin_window_;
  Qt::Edges manual_resize_edges_;
  QRect resize_origin_geometry_;
};

}  // namespace corvane::platform
