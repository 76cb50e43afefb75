#pragma once
// The tray icon and its menu: "Show CORVANE", the "Widgets" submenu with one
// item per widget window (its mark tells whether the window is visible) and
// "Quit". The page replaces the texts with its translations.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QIcon;

namespace corvane::platform {
class DesktopApp;
}

namespace corvane::lib {

inline constexpr std::array<std::string_view, 3> kWidgetIds = {"todayTasks", "calendar", "pomodoro"};
inline constexpr std::string_view kWidgetTogglePrefix = "widget_toggle:";

bool is_widget_id(std::string_view id);
std::string widget_window_label(std::string_view id);  // "widget-" + id

// The main page's event telling it that a widget window was shown or hidden
// outside its settings view (tray, the widget's own close), so the widget's
// setting follows: {"id", "visible"}.
inline constexpr std::string_view kWidgetVisibilityEvent = "widget-visibility-changed";
void tell_widget_visibility(platform::DesktopApp& app, std::string_view id);
std::string default_widget_label(std::string_view id);
// Mark (U+25CF visible, U+25CB hidden), two blanks, the label.
std::string widget_item_text(bool visible, std::string_view label);

// The menu's item handles and the page's custom widget labels, behind one mutex.
struct TrayState {
  std::mutex mutex;
  QMenu* menu = nullptr;
  QAction* show_item = nullptr;
  QAction* quit_item = nullptr;
  QMenu* widgets_menu = nullptr;
  std::map<std::string, QAction*> widget_items;  // key: bare widget id
  std::map<std::string, std::string> widget_labels;
  QSystemTrayIcon* icon = nullptr;
};

// Actions the tray's handlers take on the application.
struct TrayActions {
  std::function<void()> show_main;
  std::function<void()> quit;
  std::function<void(std::string_view id)> toggle_widget;
};

// Builds the menu and the state (the widget marks from the windows' current
// visibility). The menu's items call `actions` with their ids.
std::shared_ptr<TrayState> build_tray_menu(platform::DesktopApp& app, TrayActions actions);
// Builds the tray icon "main" with tooltip "CORVANE"; the menu opens on the
// right button only, a left click shows the main window.
void build_tray_icon(TrayState& tray, const QIcon& image, std::function<void()> on_left_click);

// The tray's picture at the sizes trays ask for (16 to 64 px): the window
// icon's crescent and dot without its paper tile, the crescent light with a
// dark rim, so it reads on a dark panel as on a light one.
QIcon tray_icon();
inline constexpr std::array<int, 6> kTrayIconSizes = {16, 22, 24, 32, 48, 64};

// Dispatch of a chosen menu entry by its id.
void on_tray_menu_event(std::string_view id, const TrayActions& actions);

// Sets one widget item's text from the flag and the item's label.
void refresh_widget_menu_item(TrayState* tray, std::string_view id, bool visible);

// Shows, unminimizes and focuses window "main" when it exists.
void show_main_window(platform::DesktopApp& app);

// Tray toggle of one widget: hides a visible window, shows a hidden one
// without focus, then refreshes its item with the new state.
void toggle_widget(platform::DesktopApp& app, TrayState* tray, std::string_view id);

}  // namespace corvane::lib
