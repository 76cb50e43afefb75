#include "context/window_list.h"

namespace corvane::context {
namespace {

WindowEntry widget_window(std::string id, double width, double height) {
  WindowEntry w;
  w.label = std::string(kWidgetLabelPrefix) + id;
  w.url = "widget.html";
  w.title = "CORVANE Widget";
  w.width = width;
  w.height = height;
  // Widgets float on the desktop: created hidden, frameless, see-through,
  // without a taskbar button, and shown without taking the focus.
  w.drag_drop_enabled = true;
  w.focus = false;
  w.visible = false;
  w.decorations = false;
  w.transparent = true;
  w.skip_taskbar = true;
  // Widgets are meant to be glanced at over the other windows.
  w.always_on_top = true;
  return w;
}

}  // namespace

std::vector<WindowEntry> build_window_list() {
  std::vector<WindowEntry> list;
  list.reserve(4);

  WindowEntry main;
  main.label = std::string(kMainWindowLabel);
  main.url = "index.html";
  main.title = "CORVANE";
  main.width = 1000;
  main.height = 700;
  main.min_width = 760;
  main.min_height = 560;
  // The main page reorders tasks and the sidebar by dragging; the desktop
  // layer must not take those drags for file drops.
  main.drag_drop_enabled = false;
  main.focus = true;
  main.visible = true;
  main.decorations = true;
  main.transparent = false;
  main.skip_taskbar = false;
  list.push_back(std::move(main));

  list.push_back(widget_window("todayTasks", 280, 380));
  list.push_back(widget_window("calendar", 320, 320));
  list.push_back(widget_window("pomodoro", 240, 260));
  return list;
}

std::optional<std::string_view> widget_id_of(std::string_view label) {
  if (!label.starts_with(kWidgetLabelPrefix) || label.size() == kWidgetLabelPrefix.size()) return std::nullopt;
  return label.substr(kWidgetLabelPrefix.size());
}

}  // namespace corvane::context
