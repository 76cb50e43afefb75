#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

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
      nullptr, nullptr,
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

std::string nested_params(std::size_t depth) {
  return R"({"method":"corvane.todo.list","params":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST(BridgeDispatch, ArgumentsMustBeAJsonObjectOfLimitedNesting) {
  struct Case {
    std::string args;
    std::optional<const char*> error;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"null", std::nullopt},
      {R"({"a":1})", std::nullopt},
      {"[1,2]", "invalid arguments: expected an object"},
      {"\"text\"", "invalid arguments: expected an object"},
      {"{", "invalid arguments: not JSON"},
      // The arguments object is one level: 255 more fit.
      {nested_params(255), std::nullopt},
      {nested_params(256), "invalid arguments: nested deeper than 256 levels"},
      {nested_params(200'000), "invalid arguments: nested deeper than 256 levels"},
      // A text cut in the middle of an emoji, as the page writes it.
      {R"({"title":"cut \ud83d"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.substr(0, 60));
    const auto out = run("main", "corvane_call", c.args);
    ASSERT_TRUE(out.answer);
    if (c.error) {
      EXPECT_EQ(*out.answer, std::unexpected(std::string(*c.error)));
      EXPECT_FALSE(out.program_call);
    } else {
      ASSERT_TRUE(out.program_call);
      EXPECT_TRUE(out.program_call->args.is_object());
    }
  }
  EXPECT_EQ(run("main", "corvane_call", R"({"title":"cut \ud83d"})").program_call->args.at("title"),
            "cut \xEF\xBF\xBD");
}

TEST(BridgeDispatch, ArgumentTextsPastTheCommandsLimitAreRefusedUnread) {
  std::vector<std::string> reached;
  DispatchTargets targets{fixture_permission,
                          [&](CommandCall c) {
    reached.push_back(c.command);
    c.reply.resolve(nullptr);
                          },
                          {},
                          [](std::string_view name) -> std::size_t { return name == "big_command" ? 64 : 16; },
                          nullptr};
  struct Case {
    const char* name;
    std::string args;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"corvane_call", R"({"a":"12345678"})", std::nullopt},  // 16 bytes
      {"corvane_call", R"({"a":"123456789"})", "invalid arguments: the argument text is larger than 16 bytes"},
      // Refused before it is read: not even the JSON is looked at.
      {"corvane_call", std::string(17, '{'), "invalid arguments: the argument text is larger than 16 bytes"},
      {"big_command", R"({"a":")" + std::string(56, 'x') + "\"}", std::nullopt},
      {"big_command", R"({"a":")" + std::string(57, 'x') + "\"}",
       "invalid arguments: the argument text is larger than 64 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (" " + c.args));
    std::optional<std::expected<Json, std::string>> answer;
    dispatch_page_call(targets, true, "main", c.name, c.args,
                       Reply([&](std::expected<Json, std::string> r) { answer = std::move(r); }));
    ASSERT_TRUE(answer);
    if (c.error)
      EXPECT_EQ(*answer, std::unexpected(*c.error));
    else
      EXPECT_TRUE(answer->has_value());
  }
  EXPECT_EQ(reached, (std::vector<std::string>{"corvane_call", "big_command"}));
  EXPECT_EQ(args_too_large_text(16 * 1024 * 1024), "invalid arguments: the argument text is larger than 16 MiB");
}

TEST(BridgeDispatch, MalformedPluginNameIsNotFound) {
  const auto out = run("main", "plugin:broken");
  ASSERT_TRUE(out.answer);
  EXPECT_EQ(*out.answer, std::unexpected(std::string("Command plugin:broken not found")));
}

TEST(BridgeDispatch, HandlerExceptionRejectsTheCall) {
  std::optional<std::expected<Json, std::string>> answer;
  DispatchTargets targets{
      fixture_permission, [](CommandCall) { throw std::runtime_error("handler broke"); }, {}, nullptr, nullptr};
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
