// Routing of one page call: origin and permission checks, argument parsing,
// and the hand-off to the program's command handler or to one of the desktop
// layer's own plugins.
#pragma once

#include "platform/desktop_app.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::platform {

// A call of one of the desktop layer's plugin commands, "plugin:<plugin>|<command>".
struct PluginCall {
  std::string window_label;
  std::string plugin;   // "window", "event", "autostart", "notification", "log", ...
  std::string command;  // "set_size", ...
  Json args;            // always a JSON object
  Reply reply;
};

// The largest argument text (UTF-8 bytes) a command accepts; bigger texts are
// refused before they are read.
using ArgsLimit = std::function<std::size_t(std::string_view invoke_name)>;

struct DispatchTargets {
  PermissionCheck permission;                // for "plugin:..." names
  std::function<void(CommandCall)> program;  // every other name
  std::function<void(PluginCall)> plugin;
  ArgsLimit args_limit;  // unset: core::limits::kMaxCommandArgsBytes for every command
  // Program commands that get their argument text unread (CommandCall::args_text).
  std::function<bool(std::string_view invoke_name)> reads_own_args;
};

std::string not_allowed_text(std::string_view invoke_name);  // "Command <name> not allowed by ACL"
std::string not_found_text(std::string_view invoke_name);    // "Command <name> not found"
// "invalid arguments: the argument text is larger than <n> MiB"
std::string args_too_large_text(std::size_t limit_bytes);

// Reads a command's argument text: the object it holds (an empty text or
// "null" is an empty object), or the text the call is refused with ("invalid
// arguments: ..."). Reading stops at the nesting limit of
// core::limits::kMaxJsonDepth. Safe on any thread.
std::expected<Json, std::string> read_command_args(std::string_view args_json);

// Routes one call made by the page of window `window_label`. `own_origin` says
// whether that page is one of the program's own (served by the page scheme);
// other pages reach nothing. The argument text is read once, with the nesting
// limit of core::limits::kMaxJsonDepth, and moved on to the handler, unread
// for a command that reads its own. Handlers run before this returns, so calls
// reach them in the order the page made them. Never throws: a handler's
// exception rejects the call with its message.
void dispatch_page_call(const DispatchTargets& targets, bool own_origin, const std::string& window_label,
                        const std::string& invoke_name, std::string_view args_json, Reply reply);

}  // namespace corvane::platform
