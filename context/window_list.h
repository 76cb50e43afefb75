// The fixed window list: the main window and the three widget windows. The
// desktop layer creates every window from its entry at start-up; everything
// else addresses a window by its label.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::context {

enum class TitleBarStyle { Visible };
enum class ScrollBarStyle { Default };

// One window of the list. Sizes and positions are logical pixels; an absent
// optional leaves the behaviour to the desktop layer. The member defaults are
// the record defaults, so an entry spells out only what CORVANE chose.
struct WindowEntry {
  std::string label = "main";
  std::string url = "index.html";  // application-relative page, served from the embedded assets
  std::string title;

  // creation and placement
  bool create = true;
  std::optional<double> x;
  std::optional<double> y;
  bool center = false;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<bool> prevent_overflow;

  // window behaviour
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focusable = true;
  bool focus = true;              // takes the keyboard focus when created
  bool visible = true;            // shown when created
  bool decorations = true;        // system title bar and frame
  bool transparent = false;       // see-through where the page paints nothing
  bool skip_taskbar = false;      // no taskbar button
  bool drag_drop_enabled = true;  // false: the page gets the web view's own drag-and-drop events
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool shadow = true;

  // appearance
  std::optional<std::string> theme;  // absent: follows the system
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<std::string> background_color;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;

  // web view: every window shares one persistent profile and one origin
  std::optional<std::string> user_agent;
  std::optional<std::string> additional_browser_args;
  std::optional<std::string> proxy_url;
  bool incognito = false;
  std::optional<std::string> data_directory;
  std::optional<std::string> data_store_identifier;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool javascript_disabled = false;
  std::optional<bool> background_throttling;
  bool allow_link_preview = true;

  // relations
  std::optional<std::string> parent;
};

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kWidgetLabelPrefix = "widget-";

// The four entries in list order: "main", "widget-todayTasks",
// "widget-calendar", "widget-pomodoro".
std::vector<WindowEntry> build_window_list();

// The widget id of a widget window's label ("widget-calendar" -> "calendar"),
// nothing for any other label.
std::optional<std::string_view> widget_id_of(std::string_view label);

}  // namespace corvane::context
