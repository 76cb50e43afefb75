#include "platform/desktop_app_impl.h"

#include "platform/autostart.h"

#include <QtCore/QCoreApplication>

#include <spdlog/spdlog.h>

#include <cctype>
#include <cmath>

namespace corvane::platform {
namespace {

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

// A window width or height: a positive number no larger than kMaxWindowExtent.
std::expected<int, std::string> extent_arg(const Json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || !it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0.5)
    return std::unexpected(missing(name));
  if (it->get<double>() > kMaxWindowExtent)
    return std::unexpected(std::string("invalid argument '") + name + "': larger than " +
                           std::to_string(kMaxWindowExtent));
  return int(std::lround(it->get<double>()));
}

// Event names that pages may use: letters, digits, "-", "/", ":", "_".
bool valid_event_name(const std::string& name) {
  if (name.empty() || name.size() > 256) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

}  // namespace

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
    auto width = extent_arg(call.args, "width");
    if (!width) return call.reply.reject(width.error());
    auto height = extent_arg(call.args, "height");
    if (!height) return call.reply.reject(height.error());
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
  // A page's answer to kBeforeQuitEvent goes to the desktop layer, not to pages.
  if (call.command == "emit" && *event == kQuitReadyEvent) {
    page_ready_to_quit(call.window_label);
    return call.reply.resolve(nullptr);
  }
  // Names under "corvane://" belong to the desktop layer; pages cannot fake them.
  if (event->starts_with("corvane://")) return call.reply.reject("event name is reserved: " + *event);
  // Moved, not copied: the payload may be large.
  Json payload = nullptr;
  if (auto it = call.args.find("payload"); it != call.args.end()) payload = std::move(*it);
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

}  // namespace corvane::platform
