// Which desktop-layer ("plugin:") commands each window may call. The tables
// are built once with the application context and never change; the
// program's own commands are outside this check and open to every window.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::context {

// A set of permissions of one plugin; its members are identifiers of the same
// plugin ("allow-version") or qualified references ("core:path:default").
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct CommandPermission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<std::vector<std::string>> scope_allow;
  std::optional<std::vector<std::string>> scope_deny;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform
  std::optional<std::uint64_t> version;
};

struct PluginCatalogue {
  std::optional<PermissionSet> default_set;
  std::map<std::string, CommandPermission> permissions;
  std::map<std::string, PermissionSet> sets;
  std::optional<std::string> global_scope_schema;
};

enum class ExecutionContext {
  Local,   // a page served from the embedded assets
  Remote,  // a page from elsewhere (no entry grants this)
};

struct AllowEntry {
  ExecutionContext context = ExecutionContext::Local;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over webview labels
  std::optional<std::uint64_t> scope_id;
};

using AccessTable = std::map<std::string, std::vector<AllowEntry>, std::less<>>;

struct PermissionTables {
  std::map<std::string, PluginCatalogue, std::less<>> catalogues;
  AccessTable allow;  // invoke name -> entries
  AccessTable deny;
  std::map<std::uint64_t, std::string> command_scopes;
  std::map<std::string, std::string> global_scopes;
  // false: the program's own commands are not checked against the tables.
  bool check_app_commands = false;

  // Whether the window with this label may call `invoke_name`. A refused call
  // fails with "Command <invoke name> not allowed by ACL". Names that do not
  // begin with "plugin:" are the program's own commands and always pass.
  std::expected<void, std::string> check(std::string_view window_label, std::string_view invoke_name,
                                         ExecutionContext origin = ExecutionContext::Local) const;
};

// The catalogues of every plugin, the two capabilities (main window and widget
// windows) and the allow table resolved from them.
PermissionTables build_permission_tables();

// "*" matches any run of characters (also none); every other character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// The refusal text for a command a window may not call.
std::string refusal_text(std::string_view invoke_name);

}  // namespace corvane::context
