// A small desktop program on the platform layer: opens CORVANE's four windows
// on fixture pages and lets the pages check invoke, events, window operations,
// plugins and page storage from the inside. Prints "REPORT <json>" lines and
// exits 0 when every check of every page passed.
//
//   corvane_platform_host --assets=<dir> --phase=<roundtrip|write|read|idle> [--token=<text>]
#include "platform/answer_pickup.h"
#include "platform/desktop_app.h"

#include <QtCore/QFile>
#include <QtCore/QTimer>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "../support/hostile_text.h"

using corvane::platform::Json;
namespace platform = corvane::platform;

namespace {

std::string option(int argc, char** argv, const std::string& name, const std::string& fallback = "") {
  const std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).starts_with(prefix)) return std::string(argv[i]).substr(prefix.size());
  return fallback;
}

void say(const std::string& line) { std::cout << line << std::endl; }

// Files from the fixture folder and the folder with the built page client.
std::optional<std::string> read_asset(const std::vector<std::string>& roots, const std::string& key) {
  if (key.find("..") != std::string::npos) return std::nullopt;
  for (const auto& root : roots) {
    QFile f(QString::fromStdString(root + key));
    if (f.open(QIODevice::ReadOnly)) return f.readAll().toStdString();
  }
  return std::nullopt;
}

std::string type_of(const std::string& key) {
  if (key.ends_with(".js")) return "text/javascript";
  if (key.ends_with(".css")) return "text/css";
  return "text/html";
}

// The program's grants, in short: widget windows may drag and switch
// resizing, only the main window may close and use autostart/notifications.
bool permitted(std::string_view label, std::string_view name) {
  const bool main = label == "main", widget = label.starts_with("widget-");
  static const std::set<std::string_view> both = {"plugin:event|listen",
                                                  "plugin:event|unlisten",
                                                  "plugin:event|emit",
                                                  "plugin:event|emit_to",
                                                  "plugin:window|get_all_windows",
                                                  "plugin:window|inner_size",
                                                  "plugin:window|outer_position",
                                                  "plugin:window|is_minimized",
                                                  "plugin:window|is_visible",
                                                  "plugin:window|set_size",
                                                  "plugin:window|set_position",
                                                  "plugin:window|show",
                                                  "plugin:window|hide",
                                                  "plugin:window|unminimize",
                                                  "plugin:window|set_focus",
                                                  "plugin:window|internal_toggle_maximize",
                                                  "plugin:window|is_resizable"};
  static const std::set<std::string_view> main_only = {"plugin:window|close",
                                                       "plugin:autostart|enable",
                                                       "plugin:autostart|disable",
                                                       "plugin:autostart|is_enabled",
                                                       "plugin:notification|is_permission_granted",
                                                       "plugin:notification|request_permission",
                                                       "plugin:notification|notify"};
  static const std::set<std::string_view> widget_only = {"plugin:window|set_resizable", "plugin:window|start_dragging"};
  if (both.contains(name)) return main || widget;
  if (main_only.contains(name)) return main;
  if (widget_only.contains(name)) return widget;
  return false;
}

// The texts a JSON writer can get wrong, as a module writes them into its
// reply text; a long one is padded with characters of several bytes to some
// megabytes, fetched in pieces that would end inside them.
std::string hostile_answer_text(bool long_answer) {
  Json texts = Json::array();
  for (const auto& [name, text] : corvane::testsupport::hostile_texts()) texts.push_back(text);
  if (long_answer) {
    std::string padding;
    while (padding.size() < 3 * 1024 * 1024 + platform::kFetchedAnswerBytes) padding += "\U0001F600\u00E9\uD55C";
    texts.push_back(std::move(padding));
  }
  return texts.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// An error text with every control character raw, and the rest as above.
std::string hostile_error_text(bool long_answer) {
  return corvane::testsupport::every_control_character() + hostile_answer_text(long_answer);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string phase = option(argc, argv, "phase", "roundtrip");
  const std::string token = option(argc, argv, "token");
  const std::vector<std::string> roots = {CORVANE_HOST_FIXTURES, option(argc, argv, "assets", ".")};

  platform::AppConfig config;
  config.identifier = "com.corvane.platformhost";
  config.windows = {
      {.label = "main",
       .url = "index.html",
       .title = "CORVANE",
       .width = 1000,
       .height = 700,
       .min_width = 760,
       .min_height = 560},
  };
  for (auto [label, w, h] :
       {std::tuple{"widget-todayTasks", 280, 380}, {"widget-calendar", 320, 320}, {"widget-pomodoro", 240, 260}})
    config.windows.push_back({.label = label,
                              .url = "widget.html",
                              .title = "CORVANE Widget",
                              .width = double(w),
                              .height = double(h),
                              .min_width = std::nullopt,
                              .min_height = std::nullopt,
                              .visible = false,
                              .focus = false,
                              .decorations = false,
                              .transparent = true,
                              .skip_taskbar = true});
  config.serve_page = [roots](std::string_view path) -> std::optional<platform::ServedPage> {
    std::string key(path);
    if (key.empty() || key == "/") key = "/index.html";
    if (auto body = read_asset(roots, key)) return platform::ServedPage{key, type_of(key), std::move(*body)};
    if (auto body = read_asset(roots, "/index.html"))
      return platform::ServedPage{"/index.html", "text/html", std::move(*body)};
    return std::nullopt;
  };
  config.permission_check = permitted;
  config.on_second_instance = [](std::vector<std::string> args, std::string cwd) {
    say("SECOND_INSTANCE " + Json{{"args", args}, {"cwd", cwd}}.dump());
  };

  auto built = platform::DesktopApp::build(argc, argv, std::move(config));
  if (!built) {
    say(std::string("BUILD ") +
        (built.error().kind == platform::BuildError::Kind::SecondInstance ? "second-instance" : "failed: ") +
        (built.error().kind == platform::BuildError::Kind::SecondInstance ? "" : built.error().message));
    return built.error().kind == platform::BuildError::Kind::SecondInstance ? 0 : 1;
  }
  auto& app = **built;

  std::mutex mutex;
  std::vector<int> arrivals;
  std::map<std::string, bool> reports;  // page label -> all checks passed
  bool failed = false;

  app.set_window_event_handler([&](platform::WindowEvent& e) {
    if (e.kind == platform::WindowEventKind::Moved || e.kind == platform::WindowEventKind::Resized) {
      auto* w = app.window(e.label);
      if (!w) return;
      const auto p = w->outer_position();
      const auto s = w->inner_size();
      say("GEOMETRY " + e.label + " " + Json{{"x", p.x}, {"y", p.y}, {"width", s.width}, {"height", s.height}}.dump());
      return;
    }
    if (e.kind != platform::WindowEventKind::CloseRequested) return;
    if (e.label == "main") {
      e.prevent_close();
      app.emit_event("close-requested", nullptr);
    }
  });

  app.set_command_handler([&](platform::CommandCall call) {
    if (call.command == "echo") {
      {
        std::lock_guard lock(mutex);
        arrivals.push_back(call.args.value("n", -1));
      }
      // Answers come back from other threads, in a scrambled order.
      std::thread([call] {
        static thread_local std::mt19937 rng(std::random_device{}());
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 30));
        call.reply.resolve(call.args);
      }).detach();
      return;
    }
    if (call.command == "arrivals") {
      std::lock_guard lock(mutex);
      return call.reply.resolve(arrivals);
    }
    if (call.command == "fail") return call.reply.reject("boom");
    if (call.command == "hostile_answer" || call.command == "hostile_error") {
      const bool long_answer = call.args.value("long", false);
      std::thread([call, long_answer] {
        if (call.command == "hostile_answer")
          call.reply.resolve_text(hostile_answer_text(long_answer));
        else
          call.reply.reject(hostile_error_text(long_answer));
      }).detach();
      return;
    }
    // What the page got, written again by the page, against what was sent.
    if (call.command == "same_as_hostile") {
      const bool long_answer = call.args.value("long", false);
      const std::string sent =
          call.args.value("error", false) ? hostile_error_text(long_answer) : hostile_answer_text(long_answer);
      return call.reply.resolve(call.args.value("text", std::string()) == sent);
    }
    if (call.command == "whoami") return call.reply.resolve(call.window_label);
    if (call.command == "phase") return call.reply.resolve(Json{{"phase", phase}, {"token", token}});
    if (call.command == "emit_native") {
      std::thread([&app, call] {
        app.emit_event(call.args.value("event", ""), call.args.value("payload", Json()));
        call.reply.resolve(nullptr);
      }).detach();
      return;
    }
    if (call.command == "report") {
      const bool ok = call.args.value("ok", false);
      say("REPORT " + call.window_label + " " + call.args.dump());
      reports[call.window_label] = ok;
      if (!ok) failed = true;
      call.reply.resolve(nullptr);
      if (call.args.value("done", false)) {
        const bool all = (phase != "roundtrip" || reports.size() == 4) && !failed;
        say(all ? "ALL_PASSED" : "SOME_FAILED");
        // Leave a moment for a screenshot of the windows.
        QTimer::singleShot(phase == "roundtrip" ? 4000 : 0, [&app, all] { app.request_exit(all ? 0 : 1); });
        say("SHOT_READY");
      }
      return;
    }
    if (call.command == "shown") {
      say("SHOWN");
      return call.reply.resolve(nullptr);
    }
    if (call.command == "reports_count") return call.reply.resolve(reports.size());
    if (call.command == "quit") {
      call.reply.resolve(nullptr);
      return app.request_exit(0);
    }
    call.reply.reject("Command " + call.command + " not found");
  });

  QTimer::singleShot(90000, [&app] {
    say("TIMEOUT");
    app.request_exit(2);
  });

  const int code = app.run([&](platform::RunEvent e) {
    switch (e) {
      case platform::RunEvent::Ready:
        say("READY");
        break;
      case platform::RunEvent::ExitRequested:
        say("EXIT_REQUESTED");
        break;
      case platform::RunEvent::Exit:
        say("EXIT");
        break;
    }
  });
  say("CODE " + std::to_string(code));
  return code;
}
