// The application object behind DesktopApp: owns the Qt application, the one
// web engine profile shared by every window, the windows of the window list,
// the single-instance guard and the exit path (signals and exit requests end in
// one ordered tear-down), and answers the desktop layer's own plugin commands.
#pragma once

#include "platform/desktop_app.h"
#include "core/limits.h"
#include "platform/dispatch.h"
#include "platform/main_thread.h"
#include "platform/notifier.h"
#include "platform/page_scheme.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "platform/window_frame.h"

#include <QtCore/QSocketNotifier>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWidgets/QApplication>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// "host" or "host:port" of an origin ("https://host[:port][/path]"), as the
// engine's proxy bypass list takes it; empty for an empty or unusable origin.
std::string proxy_bypass_entry(const std::string& origin);

// The engine's host resolver rules for an outside origin: every name is "not
// found" without a lookup, but the origin's host and the refusing proxy's
// loopback address.
std::string host_resolver_rules(const std::string& origin);

// True when a GL renderer's name is one of Mesa's drivers that draw on the
// processor (llvmpipe, softpipe, swrast).
bool is_software_gl_renderer(std::string_view renderer);

class DesktopAppImpl final : public DesktopApp {
 public:
  DesktopAppImpl(int& argc, char** argv, AppConfig config);
  ~DesktopAppImpl() override;

  std::expected<void, BuildError> claim_instance();

  // Called again once the web engine is up: its start resets signal handlers.
  void install_exit_signals();

  void set_command_handler(CommandHandler handler) override { command_handler_ = std::move(handler); }
  void set_window_event_handler(WindowEventHandler handler) override { window_event_handler_ = std::move(handler); }

  int run(RunEventHandler on_run_event) override;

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
  void dispatch(const std::string& label, bool own_origin, const std::string& name, const QString& args, Reply reply) {
    DispatchTargets targets{config_.permission_check, command_handler_,
                            [this](PluginCall call) { handle_plugin(std::move(call)); }, nullptr,
                            config_.command_reads_own_args};
    if (config_.command_args_limit) {
      targets.args_limit = [this](std::string_view invoke_name) {
        return invoke_name.starts_with("plugin:") ? core::limits::kMaxCommandArgsBytes
                                                  : config_.command_args_limit(invoke_name);
      };
    }
    // Every UTF-16 unit of the page's text takes at least one byte in UTF-8,
    // so a text past the limit is refused before it is even converted.
    const std::size_t limit = targets.args_limit ? targets.args_limit(name) : core::limits::kMaxCommandArgsBytes;
    if (own_origin && static_cast<std::size_t>(args.size()) > limit) return reply.reject(args_too_large_text(limit));
    const QByteArray utf8 = args.toUtf8();
    dispatch_page_call(targets, own_origin, label, name, std::string_view(utf8.constData(), utf8.size()),
                       std::move(reply));
  }

 private:
  WindowFrame* frame(std::string_view label) {
    for (auto* w : windows_)
      if (w->label() == label) return w;
    return nullptr;
  }

  void create_profile();
  // The icon the program gave its windows (the first that has one), for the
  // notifications where the icon theme does not know the program's icon.
  QImage own_icon() const;
  // The windows listed hidden (the widgets) load their pages once the visible
  // ones have loaded theirs and had a moment to paint: loaded together, the
  // hidden pages' renderers and page files compete with the main page's way
  // to its first paint. A hidden window shown before then loads at once.
  void load_hidden_pages_later();
  static constexpr int kHiddenPagesAfterMs = 500;
  // Views go before their profile, the profile before the application: that
  // order lets the engine write out page storage set just before the end.
  void tear_down_views();
  void begin_exit(int code);
  // Sends kBeforeQuitEvent to the pages that listen; gives their labels.
  std::set<std::string> ask_pages_to_flush();
  // A page has settled its saves (kQuitReadyEvent).
  void page_ready_to_quit(const std::string& label);
  void finish_exit();

  // The desktop layer's own plugin commands (plugin_commands.cpp).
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
  bool exit_finished_ = false;
  std::set<std::string> awaiting_quit_ready_;  // labels of pages still settling their saves
  int exit_code_ = 0;
};

}  // namespace corvane::platform
