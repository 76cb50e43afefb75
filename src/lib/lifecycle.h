#pragma once
// Process entry, the set-up step, the window events, second starts and the
// exit path.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "platform/desktop_app.h"

namespace corvane::context {
struct AppContext;
}

namespace corvane::lib {

struct Shell;

inline constexpr std::string_view kInstallerQuitArg = "--corvane-installer-quit";
// The exit code of a start that failed after the user was shown why.
inline constexpr int kStartFailedExitCode = 101;
// This build's names in the start-up line and in reports.
inline constexpr std::string_view kOsName = "linux";
inline constexpr std::string_view kArchName = "x86_64";

// GLIBC_TUNABLES with the allocator's fixed mmap threshold (core/allocator.h) after the `given` ones (null when
// unset); nothing when `given` sets a threshold of its own.
std::optional<std::string> tunables_with_mmap_threshold(const char* given);

// True when one argument equals the installer's quit argument exactly.
bool has_installer_quit(const std::vector<std::string>& args);

// "CORVANE <version> starting (linux / x86_64)".
std::string startup_line(std::string_view version);

// "Failed to setup app: error encountered during setup hook: <error>".
std::string setup_failure_text(std::string_view error);

// A failed start of the daemon told the user: the folder or file of the
// database in `app_data_dir` and what failed there ("cannot create folder
// <path>: a file is in its place", "the data folder <path> is read-only", "the
// database file <path> is read-only", "the disk holding the data folder <path>
// is full", else "cannot open the database in <path>"), the start's own error
// after it in brackets.
std::string data_failure_text(const std::filesystem::path& app_data_dir, std::string_view error);

// The set-up step on the loop's Ready event. An error ends the program. The
// daemon's start it begins goes on on the runtime and ends in finish_setup.
std::expected<void, std::string> setup(Shell& shell, const context::AppContext& ctx);
// The set-up's end, on the main thread, once the daemon's start has ended: a
// failed start ends the program; a good one is published and the calls that
// waited for it are answered. Waits while the start still runs (an exit asked
// for meanwhile); does nothing once done.
void finish_setup(Shell& shell, const context::AppContext& ctx);

void on_window_event(Shell& shell, platform::WindowEvent& event);
void on_second_instance(Shell& shell, const std::vector<std::string>& args, const std::string& cwd);
void on_run_event(Shell& shell, const context::AppContext& ctx, platform::RunEvent event);

// Creates a folder with its parents; the folder itself is made private to the
// user (0700). A folder of another user is refused; a link in the folder's
// place is followed to use the folder but its target's rights are not changed.
std::expected<void, std::string> make_private_folder(const std::string& path);

// The whole program: returns the process's exit code.
int run(int argc, char** argv);

}  // namespace corvane::lib
