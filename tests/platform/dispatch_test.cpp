#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace corvane::platform {
namespace {

// A small allow table in the shape of the program's: some commands for the
// main window, some for widget windows, one for nobody.
bool fixture_permission(std::string_view label, std::string_view name) {
  const bool widget = label.starts_with("widget-");
  if (name == "plugin:window|show" || name == "plugin:event|listen") return label == "main" || widget;
  if (name == "plugin:window|close" || name == "plugin:autostart|enable") return label == "main";
  if (name == "plugin:window|start_dragging" || name == "plugin:window|set_resizable") return widget;
  if (name == "plugin:broken") return true;  // allowed, but not a well-formed plugin name
  return false;
}

struct Outcome {
  std::optional<std::expected<Json, std::string>> answer;
  std::optional<CommandCall> program_call;
  std::optional<PluginCall> plugin_call;
};

Outcome run(const std::string& label, const std::string& name, std::string_view args = "{}", bool own_origin = true) {
  Outcome out;
  DispatchTargets targets{
      fixture_permission,
      [&](CommandCall c) {
    out.program_call = c;
    c.reply.resolve("program");
      },
      [&](PluginCall c) {
    out.plugin_call = c;
    c.reply.resolve("plugin");
  },
      };
  dispatch_page_call(targets, own_origin, label, name, args,
                     Reply([&](std::expected<Json, std::string> r) { out.answer = std::move(r); }));
  return out;
}

TEST(BridgeDispatch, PermissionTableDecidesPluginCommandsOnly) {
  struct Case {
    const char* label;
    const char* name;
    const char* refusal;  // nullptr: goes ahead
  };
  const Case cases[] = {
      {"widget-calendar", "plugin:window|start_dragging", nullptr},
      {"widget-pomodoro", "plugin:window|set_resizable", nullptr},
      {"main", "plugin:window|start_dragging", "Command plugin:window|start_dragging not allowed by ACL"},
      {"main", "plugin:window|close", nullptr},
      {"widget-todayTasks", "plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {"widget-calendar", "plugin:autostart|enable", "Command plugin:autostart|enable not allowed by ACL"},
      {"main", "plugin:log|log", "Command plugin:log|log not allowed by ACL"},
      {"widget-calendar", "plugin:window|show", nullptr},
      {"other", "plugin:window|show", "Command plugin:window|show not allowed by ACL"},
      // The program's own commands are open to every window.
      {"widget-calendar", "corvane_call", nullptr},
      {"other", "corvane_quit", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.name);
    const auto out = run(c.label, c.name);
    ASSERT_TRUE(out.answer);
    if (c.refusal) {
      EXPECT_EQ(*out.answer, std::unexpected(std::string(c.refusal)));
      EXPECT_FALSE(out.program_call || out.plugin_call);
    } else {
      EXPECT_TRUE(out.answer->has_value());
      EXPECT_TRUE(out.program_call || out.plugin_call);
    }
  }
}

TEST(BridgeDispatch, CallsCarryTheNativeLabelAndParsedArguments) {
  const auto own = run("widget-calendar", "corvane_widget_set_visible", R"({"id":"calendar","visible":true})");
  ASSERT_TRUE(own.program_call);
  EXPECT_EQ(own.program_call->window_label, "widget-calendar");
  EXPECT_EQ(own.program_call->command, "corvane_widget_set_visible");
  EXPECT_EQ(own.program_call->args, Json({{"id", "calendar"}, {"visible", true}}));

  const auto plugin = run("widget-calendar", "plugin:window|start_dragging", R"({"label":"main"})");
  ASSERT_TRUE(plugin.plugin_call);
  EXPECT_EQ(plugin.plugin_call->window_label, "widget-calendar");
  EXPECT_EQ(plugin.plugin_call->plugin, "window");
  EXPECT_EQ(plugin.plugin_call->command, "start_dragging");
  EXPECT_EQ(plugin.plugin_call->args, Json({{"label", "main"}}));
}

TEST(BridgeDispatch, PagesOfOtherOriginsReachNothing) {
  for (const char* name : {"corvane_call", "plugin:window|show"}) {
    const auto out = run("main", name, "{}", /*own_origin=*/false);
    ASSERT_TRUE(out.answer);
    EXPECT_EQ(*out.answer, std::unexpected("Command " + std::string(name) + " not allowed by ACL"));
    EXPECT_FALSE(out.program_call || out.plugin_call);
  }
}

TEST(BridgeDispatch, ArgumentsMustBeAJsonObject) {
  struct Case {
    const char* args;
    std::optional<const char*> error;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"null", std::nullopt},
      {R"({"a":1})", std::nullopt},
      {"[1,2]", "invalid arguments: expected an object"},
      {"\"text\"", "invalid arguments: expected an object"},
      {"{", "invalid arguments: not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto out = run("main", "corvane_call", c.args);
    ASSERT_TRUE(out.answer);
    if (c.error) {
      EXPECT_EQ(*out.answer, std::unexpected(std::string(*c.error)));
    } else {
      ASSERT_TRUE(out.program_call);
      EXPECT_TRUE(out.program_call->args.is_object());
    }
  }
}

TEST(BridgeDispatch, MalformedPluginNameIsNotFound) {
  const auto out = run("main", "plugin:broken");
  ASSERT_TRUE(out.answer);
  EXPECT_EQ(*out.answer, std::unexpected(std::string("Command plugin:broken not found")));
}

TEST(BridgeDispatch, HandlerExceptionRejectsTheCall) {
  std::optional<std::expected<Json, std::string>> answer;
  DispatchTargets targets{fixture_permission, [](CommandCall) { throw std::runtime_error("handler broke"); }, {}};
  dispatch_page_call(targets, true, "main", "corvane_call", "{}",
                     Reply([&](std::expected<Json, std::string> r) { answer = std::move(r); }));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::unexpected(std::string("handler broke")));
}

TEST(Reply, AnswersOnceFromAnyThreadAndNeverHangs) {
  std::vector<std::expected<Json, std::string>> answers;
  std::mutex m;
  auto record = [&](std::expected<Json, std::string> r) {
    std::lock_guard lock(m);
    answers.push_back(std::move(r));
  };
  {
    Reply reply(record);
    Reply copy = reply;
    std::thread([copy] { copy.resolve(42); }).join();
    reply.reject("too late");
  }
  {
    Reply dropped(record);  // a handler that forgets to answer
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], Json(42));
  EXPECT_EQ(answers[1], std::unexpected(std::string("command ended without a reply")));
}

}  // namespace
}  // namespace corvane::platform
