// CORVANE's desktop layer over Qt: the windows of the window list, the page
// scheme answered from the embedded assets, the invoke bridge between pages and
// native code, events to and between pages, and the plugins the pages use
// (single instance, launch at login, notifications, log).
//
// Threads: everything here runs on the Qt main thread unless a member says
// "any thread". Command handlers are called on the main thread in the order a
// window's page made its calls; their replies may be given from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QIcon;
class QWidget;

namespace corvane::platform {

using Json = nlohmann::json;

// Scheme and host every page is served from; all windows share this origin.
inline constexpr std::string_view kPageScheme = "corvane";
inline constexpr std::string_view kPageHost = "app";
inline constexpr std::string_view kPageOrigin = "corvane://app";

// The end of the program, as the pages take part in it: every page that
// listens for kBeforeQuitEvent receives it (payload null) once the exit has
// been asked for, and answers by emitting kQuitReadyEvent when the saves it
// had under way have been answered. ExitRequested, and with it the stop of
// the modules, waits for those answers, for at most kQuitSettleTimeoutMs.
inline constexpr std::string_view kBeforeQuitEvent = "corvane://before-quit";
inline constexpr std::string_view kQuitReadyEvent = "corvane://quit-ready";
inline constexpr int kQuitSettleTimeoutMs = 2000;

// A page whose renderer ends (a crash, the engine killing it) is loaded again,
// its address carrying kRendererEndedQuery so that the page knows it comes
// back rather than starts, at most kMaxPageReloads times within
// kPageReloadWindowMs; a page that ends more often than that is left ended,
// its window showing a plain error instead.
inline constexpr std::string_view kRendererEndedQuery = "after=renderer-ended";
inline constexpr int kMaxPageReloads = 3;
inline constexpr int kPageReloadWindowMs = 120000;

// The largest width or height a window may be asked for, in physical pixels:
// beyond any screen, and within what the web engine can paint.
inline constexpr int kMaxWindowExtent = 16384;

// One window of the window list. Sizes are logical (device-independent) pixels.
struct WindowSpec {
  std::string label;
  std::string url;  // application-relative page path, e.g. "index.html"
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool visible = true;       // shown when created
  bool focus = true;         // takes the keyboard focus when shown
  bool decorations = true;   // system title bar and frame
  bool transparent = false;  // see-through where the page paints nothing
  // No taskbar button and no place in pagers or window switchers, and not
  // tied to the other windows: minimising or hiding them leaves it be.
  bool skip_taskbar = false;
  bool resizable = true;
  bool always_on_top = false;  // above ordinary windows
  // Shown the first time without a place of its own (no set_position before),
  // the window goes to the right edge of the screen the list's first window
  // is on, below the windows listed before it that do the same.
  bool stack_at_right_edge = false;
};

// One answer of the page scheme.
struct ServedPage {
  std::string key;         // the asset that was served ("/index.html")
  std::string media_type;  // "text/html", "text/javascript", ...
  std::string body;        // decoded bytes
};

// Answers a page request path ("/", "/widget.html", "/assets/main-x.js"; still
// percent-encoded) from the embedded assets, with the fallbacks to the main
// page; nothing only when not even the main page can be served. Called on
// worker threads (not the main thread), possibly several at once.
using PageServer = std::function<std::optional<ServedPage>(std::string_view request_path)>;

// The per-window permission check for "plugin:..." invoke names: true when the
// window with this label may call the command.
using PermissionCheck = std::function<bool(std::string_view window_label, std::string_view invoke_name)>;

// Called in the running instance, on the main thread, when a second start hands
// over its argument list (program path first) and its working directory.
using SecondInstanceHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

struct AppConfig {
  std::string product_name = "CORVANE";
  // Reverse-domain application identifier; names the data folders, the web
  // view profile's folder, the single-instance socket and the autostart entry.
  std::string identifier;
  std::vector<WindowSpec> windows;
  PageServer serve_page;
  PermissionCheck permission_check;
  // The largest argument text (UTF-8 bytes) each program command accepts;
  // unset: core::limits::kMaxCommandArgsBytes for every command.
  std::function<std::size_t(std::string_view command)> command_args_limit;
  // Program commands whose argument text is handed on unread (CommandCall::
  // args_text), for the handler to read away from the main thread: their
  // arguments can be a whole document, whose reading would hold up every
  // window. Unset: every command's arguments are read before it is called.
  std::function<bool(std::string_view command)> command_reads_own_args;
  SecondInstanceHandler on_second_instance;
  bool single_instance = true;
  // The one origin outside the program that the pages may connect to
  // ("https://host[:port]"); empty: none. Every other connection of the web
  // engine, peer-to-peer ones included, is refused.
  std::string outside_origin;
};

// The answer to one page call: a JSON value, or an error text that the page's
// promise rejects with. Copyable; may be given from any thread; only the first
// answer counts. A reply dropped without an answer rejects the call.
class Reply {
 public:
  using Deliver = std::function<void(std::expected<Json, std::string>)>;
  // Takes an answer already written as JSON text, to be passed on as written.
  using DeliverText = std::function<void(std::string json_text)>;

  Reply() = default;
  explicit Reply(Deliver deliver, DeliverText deliver_text = {});

  void operator()(std::expected<Json, std::string> result) const;
  void resolve(Json value) const { (*this)(std::move(value)); }
  void reject(std::string error) const { (*this)(std::unexpected(std::move(error))); }
  // An answer whose object members keep the order they were written in, which
  // a Json value (its members sorted by name) would not. A reply without a
  // text deliverer reads the text into a Json value.
  void resolve_text(std::string json_text) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One call of a program command (any name not starting with "plugin:").
struct CommandCall {
  std::string window_label;  // bound natively to the calling window, never from the page
  std::string command;
  Json args;  // always a JSON object
  Reply reply;
  // For a command that reads its own arguments (AppConfig::
  // command_reads_own_args): their text, within the command's size limit but
  // unread; `args` is then an empty object. read_command_args reads it.
  std::string args_text;
};
using CommandHandler = std::function<void(CommandCall)>;

enum class RunEvent {
  Ready,          // windows exist; the set-up step runs here
  ExitRequested,  // first exit request, once the pages settled their saves; stop the daemon here (blocking is fine)
  Exit,           // views and profile are torn down; the loop has ended
};
using RunEventHandler = std::function<void(RunEvent)>;

enum class WindowEventKind { CloseRequested, Resized, Moved, Focused, Unfocused };

struct WindowEvent {
  std::string label;
  WindowEventKind kind;
  // For CloseRequested: keep the window (the default is to hide it).
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};
using WindowEventHandler = std::function<void(WindowEvent&)>;

struct PhysicalSize {
  int width = 0;
  int height = 0;
};
struct PhysicalPosition {
  int x = 0;
  int y = 0;
};

// A window of the window list. Handles live until the process ends.
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_resizable() const = 0;
  virtual double scale_factor() const = 0;
  virtual PhysicalSize inner_size() const = 0;  // client area, physical pixels
  virtual PhysicalSize outer_size() const = 0;  // with the frame, physical pixels
  virtual PhysicalPosition outer_position() const = 0;
  virtual PhysicalPosition inner_position() const = 0;

  virtual void set_size(PhysicalSize inner) = 0;
  virtual void set_position(PhysicalPosition outer) = 0;
  virtual void set_resizable(bool resizable) = 0;
  virtual void set_icon(const QIcon& icon) = 0;
  virtual void show() = 0;  // windows listed without focus are shown without taking it
  virtual void hide() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool start_dragging() = 0;  // move the window with the pointer while the button is held

  // Sends an event to this window's page only.
  virtual void emit_event(std::string_view event, const Json& payload) = 0;

  // The top-level Qt widget, for the shell's own needs (e.g. a parent for a dialog).
  virtual QWidget* widget() = 0;
};

struct BuildError {
  enum class Kind {
    SecondInstance,  // another instance runs and has received this start's arguments: exit 0
    Failed,          // the application could not be built
  };
  Kind kind;
  std::string message;
};

// Why the windows have nowhere to be shown, in a few words, when the process
// has no display (neither DISPLAY nor WAYLAND_DISPLAY set, and no platform
// plugin chosen that needs none); empty when it has one. Qt would end such a
// start with an abort, so it is asked before anything of Qt starts.
std::string missing_display();

class DesktopApp {
 public:
  // Registers the page scheme and the engine's settings, creates the
  // application object, and runs the single-instance guard: in a second start
  // it hands over the arguments and working directory and returns
  // BuildError::SecondInstance. Windows are created by run(), not here.
  // argc/argv must outlive the DesktopApp. Call once per process.
  static std::expected<std::unique_ptr<DesktopApp>, BuildError> build(int& argc, char** argv, AppConfig config);

  virtual ~DesktopApp() = default;

  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;

  // Creates the windows of the window list, sends Ready, runs the event loop
  // until an exit request has been carried out, and returns its exit code.
  virtual int run(RunEventHandler on_run_event) = 0;

  // Any thread. The first request wins: the windows hide at once, the pages
  // that listen get kBeforeQuitEvent, and when they have answered (or after
  // kQuitSettleTimeoutMs) ExitRequested is delivered on the main thread, then
  // the views and the profile are torn down and the loop ends.
  virtual void request_exit(int code) = 0;

  // Any thread. Events to every window's page, or to the page of one window.
  virtual void emit_event(std::string event, Json payload) = 0;
  virtual void emit_to(std::string label, std::string event, Json payload) = 0;

  // nullptr when no window has this label (or before run() created them).
  virtual Window* window(std::string_view label) = 0;
  virtual std::vector<Window*> windows() = 0;

  // The process arguments, program path first.
  virtual const std::vector<std::string>& args() const = 0;
  virtual const AppConfig& config() const = 0;

  // $XDG_DATA_HOME (default ~/.local/share) + identifier: roaming application data.
  virtual std::string app_data_dir() const = 0;
  // $XDG_STATE_HOME (default ~/.local/state) + identifier: logs and reports.
  virtual std::string app_local_data_dir() const = 0;
};

}  // namespace corvane::platform
