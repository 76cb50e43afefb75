#include "lib/tray.h"

#include <algorithm>

#include <QtGui/QAction>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>

#include "platform/desktop_app.h"

namespace corvane::lib {

bool is_widget_id(std::string_view id) {
  for (auto w : kWidgetIds) {
    if (w == id) return true;
  }
  return false;
}

std::string widget_window_label(std::string_view id) { return "widget-" + std::string(id); }

std::string default_widget_label(std::string_view id) {
  if (id == "todayTasks") return "Today's Tasks";
  if (id == "calendar") return "Calendar";
  if (id == "pomodoro") return "Pomodoro";
  return "Widget";
}

std::string widget_item_text(bool visible, std::string_view label) {
  return std::string(visible ? "\u25CF" : "\u25CB") + "  " + std::string(label);
}

namespace {

bool window_visible(platform::DesktopApp& app, std::string_view id) {
  auto* w = app.window(widget_window_label(id));
  return w != nullptr && w->is_visible();
}

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QAction* make_item(QObject* parent, std::string_view id, std::string_view text) {
  auto* a = new QAction(qs(text), parent);
  a->setObjectName(qs(id));
  a->setEnabled(true);
  return a;
}

}  // namespace

std::shared_ptr<TrayState> build_tray_menu(platform::DesktopApp& app, TrayActions actions) {
  auto state = std::make_shared<TrayState>();
  auto* menu = new QMenu();
  state->menu = menu;
  auto dispatch = [actions](std::string id) { on_tray_menu_event(id, actions); };

  state->show_item = make_item(menu, "show", "Show CORVANE");
  state->widgets_menu = new QMenu(qs("Widgets"), menu);
  state->widgets_menu->setObjectName("widgets");
  for (auto id : kWidgetIds) {
    const std::string item_id = std::string(kWidgetTogglePrefix) + std::string(id);
    auto* item =
        make_item(state->widgets_menu, item_id, widget_item_text(window_visible(app, id), default_widget_label(id)));
    QObject::connect(item, &QAction::triggered, item, [dispatch, item_id] { dispatch(item_id); });
    state->widgets_menu->addAction(item);
    state->widget_items.emplace(std::string(id), item);
  }
  state->quit_item = make_item(menu, "quit", "Quit");
  QObject::connect(state->show_item, &QAction::triggered, state->show_item, [dispatch] { dispatch("show"); });
  QObject::connect(state->quit_item, &QAction::triggered, state->quit_item, [dispatch] { dispatch("quit"); });

  menu->addAction(state->show_item);
  menu->addMenu(state->widgets_menu);
  menu->addAction(state->quit_item);
  return state;
}

void build_tray_icon(TrayState& tray, const QIcon& image, std::function<void()> on_left_click) {
  auto* icon = new QSystemTrayIcon(image, tray.menu);
  icon->setObjectName("main");
  icon->setToolTip("CORVANE");
  // The context menu is the right button's; a left click (Trigger) only
  // brings the main window forward. A double click is two clicks.
  icon->setContextMenu(tray.menu);
  QObject::connect(icon, &QSystemTrayIcon::activated, icon, [on_left_click](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) on_left_click();
  });
  icon->show();
  tray.icon = icon;
}

namespace {

// The picture of the window icon (context/tools/make-icon.py) in its 512-unit
// square: a crescent, a disc less a disc, and the amber dot in its hollow.
QImage draw_tray_icon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Without the tile, the crescent and the dot fill the tray's square.
  constexpr double kFrom = 62, kSpan = 384;
  p.scale(size / kSpan, size / kSpan);
  p.translate(-kFrom, -kFrom);
  const double rim = std::max(1.5, size / 14.0) * kSpan / size;  // in pixels: a rim a small icon still shows
  QPainterPath disc, bite, dot;
  disc.addEllipse(QPointF(250, 256), 172 - rim / 2, 172 - rim / 2);
  bite.addEllipse(QPointF(348, 206), 150 + rim / 2, 150 + rim / 2);
  dot.addEllipse(QPointF(360, 168), 44, 44);
  p.setPen(QPen(QColor(0x1C, 0x1C, 0x1E), rim, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(QColor(0xFA, 0xFA, 0xF8));
  p.drawPath(disc.subtracted(bite));
  p.setBrush(QColor(0xE0, 0xA3, 0x2E));
  p.drawPath(dot);
  return image;
}

}  // namespace

QIcon tray_icon() {
  QIcon icon;
  for (int size : kTrayIconSizes) icon.addPixmap(QPixmap::fromImage(draw_tray_icon(size)));
  return icon;
}

void on_tray_menu_event(std::string_view id, const TrayActions& actions) {
  if (id == "show") {
    if (actions.show_main) actions.show_main();
  } else if (id == "quit") {
    if (actions.quit) actions.quit();
  } else if (id.starts_with(kWidgetTogglePrefix)) {
    if (actions.toggle_widget) actions.toggle_widget(id.substr(kWidgetTogglePrefix.size()));
  }
}

void refresh_widget_menu_item(TrayState* tray, std::string_view id, bool visible) {
  if (tray == nullptr) return;
  std::lock_guard lock(tray->mutex);
  auto item = tray->widget_items.find(std::string(id));
  if (item == tray->widget_items.end()) return;
  auto custom = tray->widget_labels.find(std::string(id));
  const std::string label = custom != tray->widget_labels.end() ? custom->second : default_widget_label(id);
  item->second->setText(qs(widget_item_text(visible, label)));
}

void show_main_window(platform::DesktopApp& app) {
  if (auto* w = app.window("main")) {
    w->show();
    w->unminimize();
    w->set_focus();
  }
}

void tell_widget_visibility(platform::DesktopApp& app, std::string_view id) {
  auto* w = app.window(widget_window_label(id));
  if (w == nullptr) return;
  app.emit_to("main", std::string(kWidgetVisibilityEvent),
              platform::Json{{"id", std::string(id)}, {"visible", w->is_visible()}});
}

void toggle_widget(platform::DesktopApp& app, TrayState* tray, std::string_view id) {
  auto* w = app.window(widget_window_label(id));
  if (w == nullptr) return;
  const bool now_visible = !w->is_visible();
  if (now_visible) {
    w->show();
  } else {
    w->hide();
  }
  refresh_widget_menu_item(tray, id, now_visible);
  tell_widget_visibility(app, id);
}

}  // namespace corvane::lib
