/*
 * Lets the shell's code run without a desktop and makes what it did readable afterwards. A test
 * hands the app double to the code under test, calls a handler itself, then compares the recorded
 * window operations, events and exit requests with what it expects. Records are kept in call order
 * and are not reset between steps, so a test clears them or counts on from the earlier ones. Test
 * modules report through a shared journal in the same way.
 */
#pragma once
// Helpers for the shell tests: a temp home, a desktop double that records what
// the shell does to windows, a test module and a runtime wait with a limit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/async/runtime.h"
#include "../support/run_on.h"
#include "core/module.h"
#include "platform/desktop_app.h"

namespace corvane::lib::testing {

using namespace std::chrono_literals;
using Json = nlohmann::json;

template <class T>
T run_on(core::async::Runtime& rt, asio::awaitable<T> a, std::chrono::seconds limit = 30s) {
  return testsupport::run_within(rt, std::move(a), limit);
}

// Owns its directory and deletes it with everything inside at the end of its life. Declare it
// before whatever keeps files open there, so that it is destroyed last.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// What one test module does, in order, across all test modules.
struct Journal {
  // Modules write from runtime threads while the test reads, so go through the two methods rather
  // than touching the lines directly.
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  // Returns what follows the prefix, in order, as a copy that can be read without the lock. With
  // the lines "load a", "unload a" and "load b", the prefix "load " gives "a" and "b"; "unload a"
  // does not start with it. Keep the space in the prefix, or it stays at the front of each result.
  std::vector<std::string> with_prefix(const std::string& prefix) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (l.starts_with(prefix)) out.push_back(l.substr(prefix.size()));
    }
    return out;
  }
};

// The id also serves as the module's name and as the ending of its journal lines.
struct TestModuleSpec {
  std::string id;
  std::vector<std::string> deps;
  // Makes on_load return an internal error with the text "seed failed in " and the id.
  bool fail_load = false;
};

// Methods: "<id>.echo" answers its params; "<id>.text" answers with the
// JSON text its params hold, as written; "<id>.hang" never answers;
// "<id>.bad" fails with InvalidParams "missing 'x'".
core::ModuleFactory test_factory(TestModuleSpec spec, std::shared_ptr<Journal> journal);

// A window of the desktop double.
class FakeWindow : public platform::Window {
 public:
  explicit FakeWindow(std::string label, bool visible = false) : label_(std::move(label)), visible_(visible) {}
  const std::string& label() const override { return label_; }
  bool is_visible() const override { return visible_; }
  bool is_minimized() const override { return minimized_; }
  bool is_maximized() const override { return false; }
  bool is_focused() const override { return focused_; }
  bool is_resizable() const override { return true; }
  double scale_factor() const override { return 1; }
  platform::PhysicalSize inner_size() const override { return {}; }
  platform::PhysicalSize outer_size() const override { return {}; }
  platform::PhysicalPosition outer_position() const override { return {}; }
  platform::PhysicalPosition inner_position() const override { return {}; }
  void set_size(platform::PhysicalSize) override {}
  void set_position(platform::PhysicalPosition) override {}
  void set_resizable(bool) override {}
  void set_icon(const QIcon&) override {}
  void show() override {
    visible_ = true;
    ops.push_back("show");
  }
  void hide() override {
    visible_ = false;
    ops.push_back("hide");
  }
  // No method sets the minimized flag, so is_minimized() is false throughout; the call shows only
  // in the record.
  void unminimize() override {
    minimized_ = false;
    ops.push_back("unminimize");
  }
  void set_focus() override {
    // Hiding the window does not take the focus away again.
    focused_ = true;
    ops.push_back("focus");
  }
  void toggle_maximize() override {}
  bool start_dragging() override { return false; }
  // Only the event's name is kept, as in "emit theme"; a test that needs the payload has to look
  // at the app's own records.
  void emit_event(std::string_view event, const Json&) override { ops.push_back("emit " + std::string(event)); }
  QWidget* widget() override { return nullptr; }

  // Order matters to the tests that compare this list. Sizing, moving, icon and maximize calls
  // leave no entry. There is no lock here, unlike in the app double.
  std::vector<std::string> ops;

 private:
  std::string label_;
  bool visible_;
  bool minimized_ = false;
  bool focused_ = false;
};

class FakeApp : public platform::DesktopApp {
 public:
  FakeApp();
  void set_command_handler(platform::CommandHandler) override {}
  void set_window_event_handler(platform::WindowEventHandler) override {}
  // Returns at once, and the handlers passed to the setters are dropped. No event loop delivers
  // anything, so tests call the shell's functions directly.
  int run(platform::RunEventHandler) override { return 0; }
  // Only notes the code: the program goes on, and the test can check that exactly one exit was
  // asked for.
  void request_exit(int code) override {
    std::lock_guard lock(mutex);
    exit_requests.push_back(code);
  }
  void emit_event(std::string event, Json payload) override {
    std::lock_guard lock(mutex);
    emitted.emplace_back(std::move(event), std::move(payload));
  }
  void emit_to(std::string label, std::string event, Json payload) override {
    std::lock_guard lock(mutex);
    emitted_to.push_back({std::move(label), std::move(event), std::move(payload)});
  }
  // An unknown or removed label gives null. The app keeps ownership, and the pointer is good until
  // remove_window() is called for that label.
  platform::Window* window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  // The map sorts by label, so main comes first, then the calendar, pomodoro and todayTasks
  // widgets.
  std::vector<platform::Window*> windows() override {
    std::vector<platform::Window*> out;
    for (auto& [_, w] : windows_) out.push_back(w.get());
    return out;
  }
  const std::vector<std::string>& args() const override { return args_; }
  const platform::AppConfig& config() const override { return config_; }
  std::string app_data_dir() const override { return data_dir; }
  std::string app_local_data_dir() const override { return local_dir; }

  // Gives access to the recorded operations, which the Window interface does not have. An unknown
  // label throws out_of_range.
  FakeWindow& fake(const std::string& label) { return *windows_.at(label); }
  void remove_window(const std::string& label) { windows_.erase(label); }

  // Guards the three lists of requests and events, which may be filled from runtime threads. The
  // map of windows is not covered by it.
  std::mutex mutex;
  std::vector<int> exit_requests;
  std::vector<std::pair<std::string, Json>> emitted;
  struct Targeted {
    std::string label, event;
    Json payload;
  };
  std::vector<Targeted> emitted_to;
  // Both directories are empty until a test sets them.
  std::string data_dir;
  std::string local_dir;
  std::vector<std::string> args_{"corvane"};

 private:
  std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
  platform::AppConfig config_;
};

// Calls `fn` with a reply and waits for the answer.
std::expected<Json, std::string> answer_of(const std::function<void(platform::Reply)>& fn,
                                           std::chrono::seconds limit = 30s);

}  // namespace corvane::lib::testing
