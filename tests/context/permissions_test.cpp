// Which window may call which desktop-layer command, and the refusal text.
#include "context/app_context.h"

#include <gtest/gtest.h>

#include <set>

namespace ctx = corvane::context;

namespace {

// The tables are built on the first call and shared read-only, so the tests here do not depend on
// the order they run in.
const ctx::PermissionTables& tables() {
  static const ctx::PermissionTables t = ctx::build_permission_tables();
  return t;
}

// An empty text can mark an allowed call because the refusals in the table below all carry text.
constexpr std::string_view kAllowed = "";

}  // namespace

TEST(Permissions, CallerLabelTimesInvokeName) {
  struct Case {
    std::string_view label;
    std::string_view invoke;
    std::string_view refusal;  // empty: allowed
  };
  // Commands without a grant, unknown ones and malformed names get the same refusal, with the
  // invoke name repeated as sent, so a caller cannot tell them apart. Names without the "plugin:"
  // prefix pass for any label listed, even "settings", which has no grants. Labels are compared
  // with case and in full, apart from what the "*" of "widget-*" stands for.
  const Case cases[] = {
      // widget only
      {"widget-calendar", "plugin:window|start_dragging", kAllowed},
      {"widget-calendar", "plugin:window|set_resizable", kAllowed},
      {"widget-pomodoro", "plugin:window|start_dragging", kAllowed},
      {"main", "plugin:window|start_dragging", "Command plugin:window|start_dragging not allowed by ACL"},
      {"main", "plugin:window|set_resizable", "Command plugin:window|set_resizable not allowed by ACL"},
      // main only
      {"main", "plugin:window|close", kAllowed},
      {"main", "plugin:window|destroy", kAllowed},
      {"widget-calendar", "plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {"widget-todayTasks", "plugin:window|destroy", "Command plugin:window|destroy not allowed by ACL"},
      {"main", "plugin:autostart|enable", kAllowed},
      {"main", "plugin:autostart|is_enabled", kAllowed},
      {"widget-pomodoro", "plugin:autostart|enable", "Command plugin:autostart|enable not allowed by ACL"},
      {"widget-pomodoro", "plugin:autostart|disable", "Command plugin:autostart|disable not allowed by ACL"},
      {"main", "plugin:notification|notify", kAllowed},
      {"main", "plugin:notification|is_permission_granted", kAllowed},
      {"widget-calendar", "plugin:notification|notify", "Command plugin:notification|notify not allowed by ACL"},
      {"widget-calendar", "plugin:notification|request_permission",
       "Command plugin:notification|request_permission not allowed by ACL"},
      {"main", "plugin:app|app_hide", kAllowed},
      {"widget-todayTasks", "plugin:app|app_hide", "Command plugin:app|app_hide not allowed by ACL"},
      {"widget-todayTasks", "plugin:app|app_show", "Command plugin:app|app_show not allowed by ACL"},
      // both: geometry, visibility and focus, also of another window
      {"main", "plugin:window|is_minimized", kAllowed},
      {"widget-calendar", "plugin:window|inner_size", kAllowed},
      {"widget-calendar", "plugin:window|outer_position", kAllowed},
      {"widget-calendar", "plugin:window|set_size", kAllowed},
      {"main", "plugin:window|set_position", kAllowed},
      {"widget-todayTasks", "plugin:window|show", kAllowed},
      {"widget-todayTasks", "plugin:window|unminimize", kAllowed},
      {"widget-todayTasks", "plugin:window|set_focus", kAllowed},
      {"widget-todayTasks", "plugin:window|get_all_windows", kAllowed},
      {"widget-pomodoro", "plugin:window|internal_toggle_maximize", kAllowed},
      {"main", "plugin:window|hide", kAllowed},
      {"main", "plugin:app|version", kAllowed},
      {"widget-calendar", "plugin:app|identifier", kAllowed},
      {"main", "plugin:path|join", kAllowed},
      {"widget-calendar", "plugin:menu|popup", kAllowed},
      {"widget-calendar", "plugin:tray|set_tooltip", kAllowed},
      {"main", "plugin:webview|webview_size", kAllowed},
      // event commands (two entries per window pattern: the same answer)
      {"main", "plugin:event|listen", kAllowed},
      {"main", "plugin:event|emit_to", kAllowed},
      {"widget-calendar", "plugin:event|unlisten", kAllowed},
      {"widget-calendar", "plugin:event|emit", kAllowed},
      // nobody's
      {"main", "plugin:log|log", "Command plugin:log|log not allowed by ACL"},
      {"widget-calendar", "plugin:log|log", "Command plugin:log|log not allowed by ACL"},
      {"main", "plugin:window|set_always_on_top", "Command plugin:window|set_always_on_top not allowed by ACL"},
      {"widget-pomodoro", "plugin:window|set_always_on_top",
       "Command plugin:window|set_always_on_top not allowed by ACL"},
      {"main", "plugin:webview|create_webview_window",
       "Command plugin:webview|create_webview_window not allowed by ACL"},
      {"main", "plugin:app|set_app_theme", "Command plugin:app|set_app_theme not allowed by ACL"},
      {"main", "plugin:app|default_window_icon", "Command plugin:app|default_window_icon not allowed by ACL"},
      {"main", "plugin:window|maximize", "Command plugin:window|maximize not allowed by ACL"},
      {"main", "plugin:window|set_title", "Command plugin:window|set_title not allowed by ACL"},
      // unknown commands and malformed names
      {"main", "plugin:window|no_such_command", "Command plugin:window|no_such_command not allowed by ACL"},
      {"main", "plugin:nosuch|show", "Command plugin:nosuch|show not allowed by ACL"},
      {"main", "plugin:core:window|show", "Command plugin:core:window|show not allowed by ACL"},
      {"main", "plugin:window|Show", "Command plugin:window|Show not allowed by ACL"},
      // other labels get nothing; a label merely starting "widget-" gets the widget grants
      {"settings", "plugin:window|show", "Command plugin:window|show not allowed by ACL"},
      {"", "plugin:window|show", "Command plugin:window|show not allowed by ACL"},
      {"Main", "plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {"main-2", "plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {"widget", "plugin:window|start_dragging", "Command plugin:window|start_dragging not allowed by ACL"},
      {"widget-", "plugin:window|start_dragging", kAllowed},
      {"widget-anything", "plugin:window|set_resizable", kAllowed},
      // the program's own commands are open to every window
      {"main", "corvane_call", kAllowed},
      {"widget-calendar", "corvane_call", kAllowed},
      {"widget-pomodoro", "corvane_list_modules", kAllowed},
      {"widget-todayTasks", "corvane_quit", kAllowed},
      {"settings", "corvane_widget_set_visible", kAllowed},
  };
  for (const auto& c : cases) {
    const auto result = tables().check(c.label, c.invoke);
    if (c.refusal.empty()) {
      // error() may be read only when the result holds no value. gtest evaluates the streamed
      // message only on failure, so an allowed call never reaches it.
      EXPECT_TRUE(result.has_value()) << c.label << " x " << c.invoke << ": " << result.error();
    } else {
      ASSERT_FALSE(result.has_value()) << c.label << " x " << c.invoke;
      EXPECT_EQ(result.error(), c.refusal) << c.label << " x " << c.invoke;
    }
  }
}

TEST(Permissions, RemotePagesGetNoGrants) {
  // Grants are bound to local pages, which ResolvedAllowTable checks for each entry, so a label
  // and command that pass locally are refused from a remote page. The program's own command passes
  // there too, because check_app_commands is off.
  EXPECT_FALSE(tables().check("main", "plugin:window|show", ctx::ExecutionContext::Remote).has_value());
  EXPECT_TRUE(tables().check("main", "corvane_call", ctx::ExecutionContext::Remote).has_value());
}

// The shape of the resolved allow table: which commands each window reaches.
TEST(Permissions, ResolvedAllowTable) {
  const auto& allow = tables().allow;
  std::size_t entries = 0;
  for (const auto& [name, list] : allow) {
    entries += list.size();
    for (const auto& e : list) {
      EXPECT_EQ(e.context, ctx::ExecutionContext::Local) << name;
      // The size must be settled before windows[0] is read, so a wrong count ends the test here.
      ASSERT_EQ(e.windows.size(), 1u) << name;
      EXPECT_TRUE(e.windows[0] == "main" || e.windows[0] == "widget-*") << name;
      EXPECT_TRUE(e.webviews.empty()) << name;
      EXPECT_FALSE(e.scope_id.has_value()) << name;
    }
  }
  // The numbers follow from the decisions counted below. 94 commands for both kinds of window, 23
  // for main and 2 for widgets make 119 names. 117 grants for main and 96 for widgets make 213
  // entries, and the four event commands add 8 by having two entries per pattern. A changed grant
  // has to be carried through all of these.
  EXPECT_EQ(allow.size(), 119u);
  EXPECT_EQ(entries, 221u);
  // With no deny entries, a refusal comes from the lack of a grant and not from an explicit ban.
  EXPECT_TRUE(tables().deny.empty());
  EXPECT_TRUE(tables().command_scopes.empty());
  EXPECT_TRUE(tables().global_scopes.empty());
  EXPECT_FALSE(tables().check_app_commands);

  // Each event command: main, main, widget-*, widget-*.
  for (std::string_view ev :
       {"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten"}) {
    // The order counts as well as the number: adding the widget grants before the main ones would
    // fail here, though both windows would still get the same answers.
    const auto& list = allow.find(ev)->second;
    ASSERT_EQ(list.size(), 4u) << ev;
    EXPECT_EQ(list[0].windows[0], "main");
    EXPECT_EQ(list[1].windows[0], "main");
    EXPECT_EQ(list[2].windows[0], "widget-*");
    EXPECT_EQ(list[3].windows[0], "widget-*");
  }

  // Every catalogued command, decided for each kind of window.
  std::size_t all = 0, main_only = 0, widget_only = 0, both = 0, nobody = 0;
  for (const auto& [key, cat] : tables().catalogues) {
    // Invoke names leave out "core:", so the catalogue "core:window" gives "plugin:window|show";
    // the longer "plugin:core:window|show" is refused. Other keys are used unchanged.
    const std::string plugin = key.starts_with("core:") ? key.substr(5) : key;
    for (const auto& [id, perm] : cat.permissions) {
      // A "deny-" permission has an empty commands_allow and is skipped by this loop, so a command
      // is counted once, through its "allow-" permission.
      for (const auto& command : perm.commands_allow) {
        ++all;
        const std::string invoke = "plugin:" + plugin + "|" + command;
        const bool m = tables().check("main", invoke).has_value();
        const bool w = tables().check("widget-calendar", invoke).has_value();
        // Each bool adds 0 or 1, and exactly one of the four counters grows per command: 94 + 23 +
        // 2 + 60 = 179.
        both += m && w;
        main_only += m && !w;
        widget_only += !m && w;
        nobody += !m && !w;
      }
    }
  }
  EXPECT_EQ(all, 179u);
  EXPECT_EQ(both + main_only, 117u);
  EXPECT_EQ(both + widget_only, 96u);
  EXPECT_EQ(main_only, 23u);
  EXPECT_EQ(widget_only, 2u);
  EXPECT_EQ(nobody, 60u);
}

TEST(Permissions, CatalogueNaming) {
  const auto& cats = tables().catalogues;
  EXPECT_EQ(cats.size(), 13u);
  std::size_t permissions = 0;
  for (const auto& [key, cat] : cats) {
    permissions += cat.permissions.size();
    ASSERT_TRUE(cat.default_set.has_value()) << key;
    EXPECT_EQ(cat.default_set->identifier, "default");
    EXPECT_TRUE(cat.sets.empty());
    for (const auto& [id, perm] : cat.permissions) {
      EXPECT_EQ(id, perm.identifier);
      // One command across both lists means that an empty allow list leaves it in the deny list.
      // The next line relies on this when it reads element 0.
      EXPECT_EQ(perm.commands_allow.size() + perm.commands_deny.size(), 1u) << id;
      const std::string& command = perm.commands_allow.empty() ? perm.commands_deny[0] : perm.commands_allow[0];
      std::string stem = command;
      // Identifiers use hyphens where commands use underscores: "set_focus" gives
      // "allow-set-focus" and "deny-set-focus".
      for (char& ch : stem)
        if (ch == '_') ch = '-';
      EXPECT_EQ(id, (perm.commands_allow.empty() ? "deny-" : "allow-") + stem);
    }
  }
  // This is twice the 179 commands counted in ResolvedAllowTable, one "allow-" and one "deny-"
  // permission for each.
  EXPECT_EQ(permissions, 358u);
  EXPECT_TRUE(cats.at("core").permissions.empty());
  // "core" has no permissions of its own; its default set names the default sets of other
  // catalogues. Checking the first and last name fixes the order at both ends.
  EXPECT_EQ(cats.at("core").default_set->permissions.front(), "core:path:default");
  EXPECT_EQ(cats.at("core").default_set->permissions.back(), "core:tray:default");
  EXPECT_TRUE(cats.at("core:window").permissions.contains("allow-set-focus"));
  EXPECT_EQ(cats.at("core:window").permissions.at("deny-set-focus").commands_deny.at(0), "set_focus");
}

TEST(Permissions, GlobMatch) {
  struct Case {
    std::string_view pattern, text;
    bool match;
  };
  // A pattern must cover the whole text, and "*" stands for any run of characters, also an empty
  // one, so "widget-" matches "widget-*" but "widget" lacks the hyphen. In "abxbc" the second "*"
  // can take "xb" before the final "c"; "acb" fails because nothing may follow that "c".
  const Case cases[] = {
      {"main", "main", true},
      {"main", "mainx", false},
      {"main", "mai", false},
      {"widget-*", "widget-", true},
      {"widget-*", "widget-a-b", true},
      {"widget-*", "widget", false},
      {"widget-*", "xwidget-a", false},
      {"*", "", true},
      {"*-*", "a-b", true},
      {"a*b*c", "abxbc", true},
      {"a*b*c", "acb", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ctx::glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}
