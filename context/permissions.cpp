/*
 * Works out which window labels may invoke which plugin commands, and answers that question for
 * single calls. build_permission_tables first gives every listed command an allow and a deny
 * permission, then expands the references of each capability, through sets if need be, down to
 * single commands. Under each command's invoke name it files an entry with the capability's window
 * patterns. PermissionTables::check afterwards needs only a lookup by invoke name and a match of
 * label and origin against the entries found.
 */
#include "context/permissions.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace corvane::context {
namespace {

// The desktop layer's plugins and their commands. A plugin key "core:<name>"
// is invoked as "plugin:<name>|<command>".
struct PluginCommands {
  // The views refer to string literals, so rows can be copied and returned without lifetime
  // concerns.
  std::string_view key;
  std::vector<std::string_view> commands;
  // Commands of the default set in their order; empty: every command.
  std::vector<std::string_view> defaults;
};

// The framework-version command of "core:app" follows the same naming rule as
// the others; CORVANE's layer calls it after itself.
constexpr std::string_view kLayerVersionCommand = "corvane_version";

// Listing a command grants nothing by itself; a capability must reach it. Names in the third
// column must also appear in the second: a default without a matching command has no allow
// permission, and expand throws as soon as that default set is used.
std::vector<PluginCommands> plugin_commands() {
  return {
      {"autostart", {"disable", "enable", "is_enabled"}, {}},
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
        "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
        kLayerVersionCommand, "version"},
       {"version", "name", kLayerVersionCommand, "identifier", "bundle_type", "register_listener", "remove_listener"}},
      {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {}},
      {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
      {"core:menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"},
       {}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {}},
      {"core:resources", {"close"}, {}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_position", "webview_show", "webview_size"},
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"core:window",
       {"available_monitors",
        "center",
        "close",
        "create",
        "current_monitor",
        "cursor_position",
        "destroy",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "maximize",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "request_user_attention",
        "scale_factor",
        "set_always_on_bottom",
        "set_always_on_top",
        "set_background_color",
        "set_badge_count",
        "set_badge_label",
        "set_closable",
        "set_content_protected",
        "set_cursor_grab",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_decorations",
        "set_effects",
        "set_enabled",
        "set_focus",
        "set_focusable",
        "set_fullscreen",
        "set_icon",
        "set_ignore_cursor_events",
        "set_max_size",
        "set_maximizable",
        "set_min_size",
        "set_minimizable",
        "set_overlay_icon",
        "set_position",
        "set_progress_bar",
        "set_resizable",
        "set_shadow",
        "set_simple_fullscreen",
        "set_size",
        "set_size_constraints",
        "set_skip_taskbar",
        "set_theme",
        "set_title",
        "set_title_bar_style",
        "set_visible_on_all_workspaces",
        "show",
        "start_dragging",
        "start_resize_dragging",
        "theme",
        "title",
        "toggle_maximize",
        "unmaximize",
        "unminimize"},
       {"get_all_windows",    "scale_factor",
        "inner_position",     "outer_position",
        "inner_size",         "outer_size",
        "is_fullscreen",      "is_minimized",
        "is_maximized",       "is_focused",
        "is_decorated",       "is_resizable",
        "is_maximizable",     "is_minimizable",
        "is_closable",        "is_visible",
        "is_enabled",         "title",
        "current_monitor",    "primary_monitor",
        "monitor_from_point", "available_monitors",
        "cursor_position",    "theme",
        "is_always_on_top",   "internal_toggle_maximize"}},
      {"log", {"log"}, {}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"},
       {}},
  };
}

// "set_focus" -> "set-focus"
std::string permission_stem(std::string_view command) {
  // Only permission identifiers use hyphens. Invoke names keep the underscores, so a stem must not
  // be passed to invoke_name.
  std::string s(command);
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

std::string plugin_name(std::string_view key) {
  // "core:window" becomes "window", while "autostart" stays as it is. A plugin outside the core
  // that bore the name of a core one would therefore share its invoke names.
  constexpr std::string_view core = "core:";
  if (key.starts_with(core)) key.remove_prefix(core.size());
  return std::string(key);
}

// "core:window" and "set_focus" give "plugin:window|set_focus". The result is the key of the
// access tables, so check finds an entry only if the caller's name has exactly this form.
std::string invoke_name(std::string_view plugin_key, std::string_view command) {
  return "plugin:" + plugin_name(plugin_key) + "|" + std::string(command);
}

// Builds both permissions for each command, for example allow-is-enabled and deny-is-enabled from
// is_enabled, and then the default set, which refers to the allow ones by identifier.
PluginCatalogue make_catalogue(const PluginCommands& plugin) {
  PluginCatalogue cat;
  for (auto command : plugin.commands) {
    const std::string stem = permission_stem(command);
    CommandPermission allow;
    allow.identifier = "allow-" + stem;
    allow.commands_allow = {std::string(command)};
    CommandPermission deny;
    deny.identifier = "deny-" + stem;
    deny.commands_deny = {std::string(command)};
    // The key is copied from the identifier before the permission is moved, because the map's pair
    // builds its first member first.
    cat.permissions.emplace(allow.identifier, std::move(allow));
    cat.permissions.emplace(deny.identifier, std::move(deny));
  }
  PermissionSet def;
  def.identifier = "default";
  // An empty default list stands for all commands. Without this fallback "autostart:default" would
  // expand to nothing and the windows would lose those commands.
  const auto& members = plugin.defaults.empty() ? plugin.commands : plugin.defaults;
  for (auto command : members) def.permissions.push_back("allow-" + permission_stem(command));
  cat.default_set = std::move(def);
  return cat;
}

// Grants every listed permission to every window whose label matches one of the patterns in
// windows.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;  // qualified references, in grant order
};

// "main" matches that one label, "widget-*" each label with that prefix. The default set of
// core:window lacks hide, show and set_focus, among others, so such commands are granted one by
// one. A new reference must name an existing plugin and permission, or building the tables throws.
std::vector<Capability> capabilities() {
  return {
      {"main-capability",
       {"main"},
       {"core:default", "core:event:default", "core:app:allow-app-hide", "core:app:allow-app-show", "autostart:default",
        "notification:default", "core:window:allow-close", "core:window:allow-destroy", "core:window:allow-hide",
        "core:window:allow-show", "core:window:allow-set-focus", "core:window:allow-set-position",
        "core:window:allow-set-size", "core:window:allow-unminimize"}},
      {"widget-capability",
       {"widget-*"},
       {"core:default", "core:event:default", "core:window:allow-hide", "core:window:allow-show",
        "core:window:allow-set-focus", "core:window:allow-set-position", "core:window:allow-set-size",
        "core:window:allow-unminimize", "core:window:allow-set-resizable", "core:window:allow-start-dragging"}},
  };
}

// Splits "core:window:allow-hide" into the plugin key "core:window" and the
// identifier "allow-hide": the identifier is what follows the last ":".
std::pair<std::string, std::string> split_reference(std::string_view ref) {
  // Searches from the end because plugin keys may contain a colon themselves; "core:default"
  // splits into "core" and "default".
  const auto colon = ref.rfind(':');
  if (colon == std::string_view::npos) throw std::logic_error("unqualified permission reference");
  return {std::string(ref.substr(0, colon)), std::string(ref.substr(colon + 1))};
}

// Appends the single permissions behind a reference to out, each with the key of the plugin that
// owns it. "core:default" leads to "core:path:default", then to allow-basename under "core:path".
// The sets must not form a cycle, as the recursion ends only at single permissions. The pointers
// lead into tables.catalogues and hold as long as those catalogues stay in place.
void expand(const PermissionTables& tables, const std::string& plugin_key, const std::string& identifier,
            std::vector<std::pair<std::string, const CommandPermission*>>& out) {
  const auto cat = tables.catalogues.find(plugin_key);
  if (cat == tables.catalogues.end()) throw std::logic_error("unknown plugin " + plugin_key);
  const PluginCatalogue& c = cat->second;
  // A single permission wins over a set of the same name.
  if (auto p = c.permissions.find(identifier); p != c.permissions.end()) {
    out.emplace_back(plugin_key, &p->second);
    return;
  }
  const PermissionSet* set = nullptr;
  if (identifier == "default" && c.default_set) set = &*c.default_set;
  // Looked up last, so a named set called "default" would replace default_set.
  if (auto s = c.sets.find(identifier); s != c.sets.end()) set = &s->second;
  if (!set) throw std::logic_error("unknown permission " + plugin_key + ":" + identifier);
  for (const auto& member : set->permissions) {
    // A member without a colon belongs to the plugin being expanded; a qualified one may switch to
    // another plugin, which is how "core" reaches the rest.
    if (member.find(':') == std::string::npos) {
      expand(tables, plugin_key, member, out);
    } else {
      auto [key, id] = split_reference(member);
      expand(tables, key, id, out);
    }
  }
}

// An empty pattern list matches no window.
bool matches_any(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& p : patterns)
    if (glob_match(p, label)) return true;
  return false;
}

// One entry must satisfy both conditions: a matching label in one entry and a matching origin in
// another do not add up to a grant.
bool entry_grants(const std::vector<AllowEntry>& entries, std::string_view label, ExecutionContext origin) {
  for (const auto& e : entries)
    if (e.context == origin && matches_any(e.windows, label)) return true;
  return false;
}

}  // namespace

// Walks both strings together and returns to the latest "*" on a mismatch. Earlier stars need no
// second try, since the text between them has already matched at its earliest place.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with one backtrack point: linear enough for labels.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // The star first stands for an empty run; star and mark record where to resume if that
      // fails.
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the star take one more character and retries the rest of the pattern. With "widget-*"
      // and "widget-7" the star is met at position 7, the pattern is then used up, and this step
      // consumes the "7".
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so only trailing stars may remain: "main*" matches "main", but
  // "main-x" does not. An empty pattern matches only an empty text.
  return p == pattern.size();
}

std::string refusal_text(std::string_view invoke_name) {
  return "Command " + std::string(invoke_name) + " not allowed by ACL";
}

// Deny entries are consulted first and override any allow entry. A command without a matching
// entry is refused as well, with the same text, so the caller can't tell the two cases apart.
std::expected<void, std::string> PermissionTables::check(std::string_view window_label, std::string_view invoke_name,
                                                         ExecutionContext origin) const {
  // With check_app_commands set, names without the "plugin:" prefix go on to the tables and need
  // an allow entry like the others.
  if (!invoke_name.starts_with("plugin:") && !check_app_commands) return {};
  if (auto d = deny.find(invoke_name); d != deny.end() && entry_grants(d->second, window_label, origin))
    return std::unexpected(refusal_text(invoke_name));
  if (auto a = allow.find(invoke_name); a != allow.end() && entry_grants(a->second, window_label, origin)) return {};
  return std::unexpected(refusal_text(invoke_name));
}

PermissionTables build_permission_tables() {
  PermissionTables tables;
  std::vector<std::string> core_defaults;
  for (const auto& plugin : plugin_commands()) {
    // Every catalogue has to be in place before the capabilities are resolved, because expand
    // follows references from one plugin to another.
    tables.catalogues.emplace(std::string(plugin.key), make_catalogue(plugin));
    if (plugin.key.starts_with("core:")) core_defaults.push_back(std::string(plugin.key) + ":default");
  }
  // "core" carries no permissions of its own, only the default sets of the
  // core plugins, in this order.
  PluginCatalogue core;
  // "core:default" splits into plugin "core" and identifier "default", so this entry must exist
  // for the reference to resolve.
  core.default_set = PermissionSet{"default", "", {}};
  // Each name needs a row in plugin_commands, otherwise expanding "core:default" throws.
  for (std::string_view name : {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"})
    core.default_set->permissions.push_back("core:" + std::string(name) + ":default");
  tables.catalogues.emplace("core", std::move(core));

  // Resolve the capabilities in identifier order; a command reached twice
  // within one capability keeps both entries.
  auto caps = capabilities();
  // Makes the order of entries under a command independent of the order in which capabilities()
  // lists them.
  std::sort(caps.begin(), caps.end(), [](const auto& a, const auto& b) { return a.identifier < b.identifier; });
  for (const auto& cap : caps) {
    for (const auto& ref : cap.permissions) {
      std::vector<std::pair<std::string, const CommandPermission*>> expanded;
      auto [key, id] = split_reference(ref);
      expand(tables, key, id, expanded);
      for (const auto& [plugin_key, perm] : expanded) {
        // "core:window:allow-hide" in both capabilities leaves two entries under
        // "plugin:window|hide", first the one for "main", then the one for "widget-*". The
        // catalogues are not touched here, so the pointers in expanded stay valid.
        for (const auto& command : perm->commands_allow)
          tables.allow[invoke_name(plugin_key, command)].push_back(
              AllowEntry{ExecutionContext::Local, cap.windows, {}, std::nullopt});
        // The capabilities above reach only allow permissions, so the deny table stays empty until
        // one of them names a deny permission.
        for (const auto& command : perm->commands_deny)
          tables.deny[invoke_name(plugin_key, command)].push_back(
              AllowEntry{ExecutionContext::Local, cap.windows, {}, std::nullopt});
      }
    }
  }
  return tables;
}

}  // namespace corvane::context
