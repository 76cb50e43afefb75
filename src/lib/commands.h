#pragma once
// The native command handler: the thirteen program commands the pages call by
// name. Inline commands (tray labels, widget windows, quit) run on the main
// thread before the handler returns; task commands (everything that needs the
// daemon) run on the async runtime and answer later.
#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/desktop_app.h"

namespace corvane::lib {

struct Shell;

inline constexpr std::array<std::string_view, 13> kCommandNames = {
    "corvane_call",
    "corvane_list_modules",
    "corvane_enable_module",
    "corvane_disable_module",
    "corvane_export_backup",
    "corvane_import_backup",
    "corvane_widget_set_visible",
    "corvane_widget_is_visible",
    "corvane_set_tray_labels",
    "corvane_quit",
    "corvane_build_report",
    "corvane_save_report",
    "corvane_start_notice",
};

// The limit of one page-to-module call.
inline constexpr std::chrono::seconds kCallTimeout{30};

// The largest argument text a command accepts: the backup import carries a
// whole backup document, every other command core::limits::kMaxCommandArgsBytes.
std::size_t command_args_limit(std::string_view command);
// The commands that read their own argument text, off the main thread: the
// backup import, whose argument is a whole document.
bool command_reads_own_args(std::string_view command);

// "rpc[<code>] <message>".
std::string rpc_error_text(const core::RpcError& error);
// "Command <name> not found".
std::string command_not_found_text(std::string_view name);
// The text of a task command that runs before the daemon is published.
std::string state_missing_text(std::string_view command);

// Answers one call through its reply, at once or from a task.
void invoke_handler(Shell& shell, platform::CommandCall call);

// The pages' way in. While the daemon is still starting, a call is kept, in
// the order the calls came, and answered once the start has ended, exactly as
// a call made a moment later; afterwards calls go to invoke_handler at once.
// Main thread.
void take_call(Shell& shell, platform::CommandCall call);
// The start has ended (the daemon is published): the calls kept meanwhile are
// answered in their order, and every later one at once. Main thread.
void answer_calls_from_now(Shell& shell);

}  // namespace corvane::lib
