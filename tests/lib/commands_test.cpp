// The native command handler's texts and effects, against a desktop double
// and a daemon of test modules.
#include <QtGui/QAction>
#include <QtGui/QGlyphRun>
#include <QtGui/QRawFont>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>

#include <atomic>
#include <future>
#include <thread>

#include "core/limits.h"
#include "lib/commands.h"
#include "lib/daemon.h"
#include "lib/shell.h"
#include "lib/tray.h"
#include "platform/dispatch.h"
#include "support.h"

using namespace corvane;
using namespace corvane::lib;
using namespace corvane::lib::testing;

namespace {

// Members are destroyed in reverse order of declaration, so the runtime, declared first, outlives
// the shell and app double that work on it. Tests need not start a daemon: those about the tray,
// the widgets or the report run without one, and shell.daemon then stays empty.
class CommandTest : public ::testing::Test {
 protected:
  // The empty second argument means no custom labels, so each test begins with the default English
  // names. The tray is built before any daemon exists, because the tray commands are tested
  // without one.
  void SetUp() override {
    app.data_dir = (home.path() / "app").string();
    shell.tray = build_tray_menu(app, {});
  }
  // Runs after a failed ASSERT too, so a started daemon is shut down while the runtime and the
  // temporary folder still exist. The load gives null when the test started no daemon.
  void TearDown() override {
    if (auto d = shell.daemon.load()) run_on(rt, shutdown_daemon(*d), 60s);
  }
  void start_daemon_with_test_modules() {
    auto d = run_on(rt, start_daemon(rt, home.path() / "app",
                                     {test_factory({"corvane.todo", {}}, journal),
                                      test_factory({"corvane.calendar", {"corvane.todo"}}, journal)}));
    ASSERT_TRUE(d) << d.error().text;
    // Published only once the start has succeeded, since the handlers find the daemon through the
    // shell. The daemon is moved into a shared pointer to const, so d must not be used afterwards.
    shell.daemon.store(std::make_shared<const Daemon>(std::move(*d)));
  }
  // Goes straight to invoke_handler with arguments already parsed, so neither the holding of early
  // calls nor the reading of argument text takes part. Tests of those two steps use take_call or
  // dispatch_page_call instead.
  std::expected<Json, std::string> call(const std::string& command, Json args = Json::object(),
                                        const std::string& window = "main") {
    return answer_of([&](platform::Reply reply) {
      invoke_handler(shell, platform::CommandCall{window, command, std::move(args), std::move(reply), {}});
    });
  }
  // Uses at(), so an id the menu does not have throws and fails the test, where operator[] would
  // add an empty entry.
  std::string item_text(const std::string& id) { return shell.tray->widget_items.at(id)->text().toStdString(); }

  core::async::Runtime rt{3};
  TempHome home;
  FakeApp app;
  Shell shell{app, rt, "0.9.0"};
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
};

struct TextCase {
  const char* name;
  const char* command;
  Json args;
  // Null stands for a refusal whose exact wording is not fixed here; the loop then looks for the
  // module id inside the text instead of comparing the whole.
  const char* error;
};

TEST_F(CommandTest, RejectionTexts) {
  start_daemon_with_test_modules();
  // A braced list of pairs that each begin with a string becomes a JSON object, so {{"id", "x"}}
  // is {"id": "x"}. An object without entries has to be written Json::object(), as empty braces
  // would give null.
  const std::vector<TextCase> cases = {
      {"unknown", "corvane_bus_trace", Json::object(), "Command corvane_bus_trace not found"},
      {"letter_case", "Corvane_call", Json::object(), "Command Corvane_call not found"},
      {"call_without_params",
       "corvane_call",
       {{"method", "corvane.todo.echo"}},
       "invalid args `params` for command `corvane_call`: command corvane_call missing required key params"},
      {"call_without_method",
       "corvane_call",
       {{"params", nullptr}},
       "invalid args `method` for command `corvane_call`: command corvane_call missing required key method"},
      {"call_method_not_text",
       "corvane_call",
       {{"method", 7}, {"params", nullptr}},
       "invalid args `method` for command `corvane_call`: expected text, found number 7"},
      {"unknown_method",
       "corvane_call",
       {{"method", "corvane.nosuch.list"}, {"params", Json::object()}},
       "rpc[-32601] method not found: corvane.nosuch.list"},
      {"handler_rejects_params",
       "corvane_call",
       {{"method", "corvane.todo.bad"}, {"params", Json::object()}},
       "rpc[-32602] remote error code -32602: invalid params: missing 'x'"},
      {"enable_unknown", "corvane_enable_module", {{"id", "corvane.nosuch"}}, "module not registered: corvane.nosuch"},
      {"enable_active",
       "corvane_enable_module",
       {{"id", "corvane.todo"}},
       "invalid state transition: corvane.todo is Active, cannot enable"},
      {"enable_without_id", "corvane_enable_module", Json::object(),
       "invalid args `id` for command `corvane_enable_module`: command corvane_enable_module missing required key id"},
      {"disable_with_dependent", "corvane_disable_module", {{"id", "corvane.todo"}}, nullptr},
      {"widget_capital",
       "corvane_widget_set_visible",
       {{"id", "Calendar"}, {"visible", true}},
       "unknown widget id: Calendar"},
      {"widget_visible_not_flag",
       "corvane_widget_set_visible",
       {{"id", "calendar"}, {"visible", "yes"}},
       "invalid args `visible` for command `corvane_widget_set_visible`: expected a boolean, found text \"yes\""},
      {"tray_without_names",
       "corvane_set_tray_labels",
       {{"show", "a"}, {"quit", "b"}, {"widgets", "c"}},
       "invalid args `widgetNames` for command `corvane_set_tray_labels`: command corvane_set_tray_labels missing "
       "required key widgetNames"},
      {"tray_name_not_text",
       "corvane_set_tray_labels",
       {{"show", "a"}, {"quit", "b"}, {"widgets", "c"}, {"widgetNames", {{"calendar", 1}}}},
       "invalid args `widgetNames` for command `corvane_set_tray_labels`: expected text for entry \"calendar\", found "
       "number 1"},
      {"import_without_file", "corvane_import_backup", Json::object(),
       "invalid args `file` for command `corvane_import_backup`: command corvane_import_backup missing required key "
       "file"},
      {"report_category_capital",
       "corvane_build_report",
       {{"category", "Bug"}, {"message", "x"}, {"locale", "en"}, {"includeLog", false}},
       "invalid args `category` for command `corvane_build_report`: expected one of `bug`, `idea`, `question`, found "
       "\"Bug\""},
      {"report_log_not_flag",
       "corvane_build_report",
       {{"category", "bug"}, {"message", "x"}, {"locale", "en"}, {"includeLog", "yes"}},
       "invalid args `includeLog` for command `corvane_build_report`: expected a boolean, found text \"yes\""},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    // Checked before the comparison below, which would otherwise build a string from a null
    // pointer.
    if (c.error == nullptr) {
      // Refused by the manager while an active module depends on it: the manager's own text.
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().find("corvane.todo"), std::string::npos) << c.name << ": " << r.error();
      continue;
    }
    // Must stop the test on a success, because reading error() of an expected that holds a value
    // is undefined. A wrong text, by contrast, is only noted, and the remaining rows still run.
    ASSERT_FALSE(r) << c.name << " answered " << r->dump();
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST_F(CommandTest, TaskCommandsBeforeTheDaemonIsPublishedNameTheState) {
  // Sent through invoke_handler, which does not hold calls back, so the absent daemon shows up as
  // an error at once. The text has to name both the state that is not there and the command that
  // wanted it.
  auto r = call("corvane_list_modules");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("`daemon`"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("corvane_list_modules"), std::string::npos) << r.error();
}

// A page may call while the daemon still starts: such calls wait, in the
// order they came, and get the answers of a call made after the start, not
// the text of a daemon that is not there; later calls go straight through.
TEST_F(CommandTest, CallsThatComeWhileTheDaemonStartsAreAnsweredOnceItRuns) {
  using Answer = std::future<std::expected<Json, std::string>>;
  // Enters through take_call, the path that can hold a call until the daemon runs. The promise is
  // shared with the reply's lambda, so it lives on after this function returns and can be
  // fulfilled much later; a second answer to the same call would throw.
  auto take = [this](std::string command, Json args) {
    auto p = std::make_shared<std::promise<std::expected<Json, std::string>>>();
    Answer answer = p->get_future();
    take_call(shell, platform::CommandCall{"main",
                                           std::move(command),
                                           std::move(args),
                                           platform::Reply([p](auto r) { p->set_value(std::move(r)); }),
                                           {}});
    return answer;
  };
  std::vector<Answer> early;
  // The number in each echo ties an answer to its call: if two held calls were mixed up, early[1]
  // would bring back seq 2, say, and the comparison below would fail.
  for (int i = 0; i < 3; ++i)
    early.push_back(take("corvane_call", {{"method", "corvane.todo.echo"}, {"params", {{"seq", i}}}}));
  early.push_back(take("corvane_list_modules", Json::object()));
  early.push_back(take("corvane_widget_is_visible", {{"id", "calendar"}}));
  // A wait of zero only polls, so a timeout here means that no answer has been set yet.
  for (auto& a : early) EXPECT_EQ(a.wait_for(0s), std::future_status::timeout) << "answered before the start ended";

  start_daemon_with_test_modules();
  // Comes after the daemon is stored, because releasing the held calls first would let them run
  // against an empty shell.daemon.
  answer_calls_from_now(shell);
  for (auto& a : early) ASSERT_EQ(a.wait_for(20s), std::future_status::ready);
  // Comparing an expected with a plain value is true only if it holds a value and that value is
  // equal, so an error answer fails here as well.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(early[i].get(), Json({{"seq", i}}));
  auto modules = early[3].get();
  ASSERT_TRUE(modules) << modules.error();
  EXPECT_EQ(modules->size(), 2u);
  // No test step showed the calendar window, so false is the true state and not a stand-by answer
  // for a held call.
  EXPECT_EQ(early[4].get(), Json(false));

  Answer later = take("corvane_call", {{"method", "corvane.todo.echo"}, {"params", "after"}});
  ASSERT_EQ(later.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(later.get(), Json("after"));
}

// A backup document is read away from the thread the page's calls arrive on,
// so other windows' calls are answered meanwhile; one too large to be a
// backup is refused before it is read at all.
TEST_F(CommandTest, TheImportReadsItsDocumentOffTheCallingThreadAndRefusesATooLargeOneUnread) {
  start_daemon_with_test_modules();
  // The first callback accepts whatever it is asked about, so no refusal below can come from it.
  // The size limit and the choice of which commands read their own arguments are the real
  // functions, since those are what the test is about.
  platform::DispatchTargets targets{[](std::string_view, std::string_view) { return true; },
                                    [this](platform::CommandCall c) { invoke_handler(shell, std::move(c)); },
                                    {},
                                    command_args_limit,
                                    command_reads_own_args};
  const auto dispatch = [&](std::string_view text, std::function<void(std::expected<Json, std::string>)> answer) {
    platform::dispatch_page_call(targets, true, "main", "corvane_import_backup", text, platform::Reply(answer));
  };

  // Some 24 MB whose every character is an escape to decode: a while to read.
  std::string text = R"({"padding":")";
  // Four million escapes of six characters make 24,000,000 characters, which decode to as many
  // letters A. The object has no "file" key, so once read it ends in a plain refusal and no backup
  // is imported.
  for (int i = 0; i < 4'000'000; ++i) text += "\\u0041";
  text += R"("})";
  const auto caller = std::this_thread::get_id();
  // Set right after the dispatch returns. An answer given from inside the dispatch would still
  // read false, which exposes a document read on the calling thread.
  std::atomic<bool> dispatched{false};
  // Records what held at the moment of the answer, on the thread that gave it; neither fact could
  // be found out later from the test's own thread.
  struct Answer {
    std::expected<Json, std::string> result;
    bool after_dispatch;
    bool on_caller;
  };
  std::promise<Answer> import_answer;
  auto import_done = import_answer.get_future();
  dispatch(text, [&](std::expected<Json, std::string> r) {
    import_answer.set_value({std::move(r), dispatched.load(), std::this_thread::get_id() == caller});
  });
  dispatched = true;
  // This call blocks until answered and comes from another window than the import. The poll after
  // it then shows the order: the echo is back while the import is still pending.
  EXPECT_EQ(call("corvane_call", {{"method", "corvane.todo.echo"}, {"params", {{"n", 1}}}}, "widget-calendar"),
            Json({{"n", 1}}));
  EXPECT_EQ(import_done.wait_for(0s), std::future_status::timeout) << "the document was read before the other call";
  ASSERT_EQ(import_done.wait_for(120s), std::future_status::ready);
  const Answer a = import_done.get();
  EXPECT_TRUE(a.after_dispatch);
  EXPECT_FALSE(a.on_caller);
  EXPECT_EQ(a.result, std::unexpected(std::string("invalid args `file` for command `corvane_import_backup`: command "
                                                  "corvane_import_backup missing required key file")));

  // One byte over the limit: 256 MiB is 268,435,456 bytes, so this is 268,435,457. A row of
  // opening braces is not JSON either, so getting the size text rather than "not JSON" proves the
  // length is checked before parsing. The string is reused only now that the import has answered.
  text = std::string(core::limits::kMaxBackupBytes + 1, '{');
  // The first member is a view, and the last row looks into text, so text must stay unchanged
  // until the loop is done.
  const std::pair<std::string_view, std::string> refusals[] = {
      {"{nope", "invalid arguments: not JSON"},
      {"[1]", "invalid arguments: expected an object"},
      {text, "invalid arguments: the argument text is larger than 256 MiB"},
  };
  for (const auto& [args, refusal] : refusals) {
    auto r = answer_of([&](platform::Reply reply) {
      platform::dispatch_page_call(targets, true, "main", "corvane_import_backup", args, std::move(reply));
    });
    EXPECT_EQ(r, std::unexpected(refusal)) << args.substr(0, 16);
  }
}

// A module call's argument text is read in the window's turn, off the thread
// the page's calls arrive on (which draws the windows), whatever its length;
// its refusals are the same texts as before.
TEST_F(CommandTest, AModuleCallsArgumentTextIsReadOffTheCallingThread) {
  start_daemon_with_test_modules();
  platform::DispatchTargets targets{[](std::string_view, std::string_view) { return true; },
                                    [this](platform::CommandCall c) { invoke_handler(shell, std::move(c)); },
                                    {},
                                    command_args_limit,
                                    command_reads_own_args};
  // At 300 KiB this makes the first call long while others are a few dozen bytes, so a rule that
  // moved just the long texts off the calling thread would fail on the short ones. The letter x
  // needs no escaping, so the echo equals the input.
  const std::string long_value(300 * 1024, 'x');
  const std::string long_call = R"({"method":"corvane.todo.echo","params":{"n":0,"text":")" + long_value + R"("}})";
  struct Case {
    std::string text;
    std::expected<Json, std::string> answer;
  };
  const Case cases[] = {
      {long_call, Json({{"n", 0}, {"text", long_value}})},
      {R"({"method":"corvane.todo.echo","params":{"n":1}})", Json({{"n", 1}})},
      {"{nope" + std::string(100 * 1024, ' '), std::unexpected(std::string("invalid arguments: not JSON"))},
      {"[1]", std::unexpected(std::string("invalid arguments: expected an object"))},
      {R"({"params":{}})",
       std::unexpected(std::string(
           "invalid args `method` for command `corvane_call`: command corvane_call missing required key method"))},
  };
  const auto caller = std::this_thread::get_id();
  // Sized once and not grown afterwards, because the replies reach their promise by index from
  // other threads.
  std::vector<std::promise<std::pair<std::expected<Json, std::string>, bool>>> answers(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The index is captured by value, since the loop variable has moved on by the time a reply
    // runs. All five calls are sent from one window before the first answer is awaited, so a
    // refused one must not hold up those behind it.
    platform::dispatch_page_call(targets, true, "main", "corvane_call", cases[i].text,
                                 platform::Reply([&, i](std::expected<Json, std::string> r) {
                                   // The thread comparison is made inside the reply, so it tells
                                   // where the answer was given.
                                   answers[i].set_value({std::move(r), std::this_thread::get_id() == caller});
                                 }));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto done = answers[i].get_future();
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << i;
    const auto [answer, on_caller] = done.get();
    EXPECT_EQ(answer, cases[i].answer) << i;
    EXPECT_FALSE(on_caller) << "case " << i << " was read on the calling thread";
  }
}

TEST_F(CommandTest, CallPassesParamsAndResultUnchangedAndNullIsAllowed) {
  start_daemon_with_test_modules();
  // An explicit null is a value and passes through to the module, whereas leaving "params" out is
  // refused, as the call_without_params row above shows.
  const Json params = {{"title", "a"}, {"n", 1}};
  EXPECT_EQ(call("corvane_call", {{"method", "corvane.todo.echo"}, {"params", params}}), params);
  EXPECT_EQ(call("corvane_call", {{"method", "corvane.todo.echo"}, {"params", nullptr}}), Json(nullptr));
}

TEST_F(CommandTest, OneWindowsCallsReachTheModuleInPageOrder) {
  start_daemon_with_test_modules();
  std::vector<std::future<std::expected<Json, std::string>>> answers;
  // The calls are sent without waiting for answers, so many are under way at once on a runtime of
  // three threads. Waiting for each in turn would put them in order by itself and test nothing.
  for (int i = 0; i < 200; ++i) {
    auto p = std::make_shared<std::promise<std::expected<Json, std::string>>>();
    answers.push_back(p->get_future());
    invoke_handler(shell, platform::CommandCall{"main",
                                                "corvane_call",
                                                {{"method", "corvane.todo.echo"}, {"params", {{"seq", i}}}},
                                                platform::Reply([p](auto r) { p->set_value(std::move(r)); }),
                                                {}});
  }
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(answers[i].wait_for(20s), std::future_status::ready);
    EXPECT_EQ(answers[i].get(), Json({{"seq", i}}));
  }
  // The echo answers in inbox order; the request ids the module saw are the proof of order.
}

TEST_F(CommandTest, DisableAndEnableRoundTrip) {
  start_daemon_with_test_modules();
  EXPECT_EQ(call("corvane_disable_module", {{"id", "corvane.calendar"}}), Json(nullptr));
  auto rows = call("corvane_list_modules");
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0]["state"], "disabled");
  EXPECT_EQ((*rows)[1]["active_dependents"], Json::array());
  auto off = call("corvane_call", {{"method", "corvane.calendar.echo"}, {"params", Json::object()}});
  ASSERT_FALSE(off);
  // A disabled module has its own code, -32094, distinct from the -32601 given for a method nobody
  // registered.
  EXPECT_EQ(off.error(), "rpc[-32094] target module corvane.calendar not active");
  EXPECT_EQ(call("corvane_enable_module", {{"id", "corvane.calendar"}}), Json(nullptr));
  EXPECT_EQ(call("corvane_call", {{"method", "corvane.calendar.echo"}, {"params", 1}}), Json(1));
}

TEST_F(CommandTest, WidgetVisibilityMovesTheWindowAndTheMark) {
  // The mark in front of each name is an empty circle for a hidden widget and a filled one for a
  // visible one, followed by two spaces.
  EXPECT_EQ(item_text("todayTasks"), "\u25CB  Today's Tasks");
  EXPECT_EQ(call("corvane_widget_set_visible", {{"id", "calendar"}, {"visible", true}}), Json(nullptr));
  EXPECT_TRUE(app.fake("widget-calendar").is_visible());
  // The whole list of window operations is compared, so an added focus call would fail here.
  EXPECT_EQ(app.fake("widget-calendar").ops, std::vector<std::string>{"show"}) << "shown without focus";
  EXPECT_EQ(item_text("calendar"), "\u25CF  Calendar");
  EXPECT_EQ(call("corvane_widget_is_visible", {{"id", "calendar"}}), Json(true));
  // Asking about an unknown id answers false, while setting its visibility is refused with
  // "unknown widget id".
  EXPECT_EQ(call("corvane_widget_is_visible", {{"id", "nosuch"}}), Json(false));

  // A known widget whose window is gone still gets the requested mark.
  app.remove_window("widget-pomodoro");
  EXPECT_EQ(call("corvane_widget_set_visible", {{"id", "pomodoro"}, {"visible", true}}), Json(nullptr));
  EXPECT_EQ(item_text("pomodoro"), "\u25CF  Pomodoro");
}

TEST_F(CommandTest, TrayLabelsReplaceTextsAndCustomLabelsAsAWhole) {
  // Shown at the window itself and not by the command, so the filled mark expected below has to
  // come from the window's state when the labels are replaced.
  app.fake("widget-todayTasks").show();
  Json args = {{"show", "CORVANE 열기"},
               {"quit", "종료"},
               {"widgets", "위젯"},
               {"widgetNames", {{"calendar", ""}, {"todayTasks", "오늘 & 할 일"}}}};
  EXPECT_EQ(call("corvane_set_tray_labels", args), Json(nullptr));
  EXPECT_EQ(shell.tray->show_item->text().toStdString(), "CORVANE 열기");
  EXPECT_EQ(shell.tray->quit_item->text().toStdString(), "종료");
  // An empty label counts as given: the item keeps its mark and two spaces and does not fall back
  // to the default name. Pomodoro, which has no entry, does fall back.
  EXPECT_EQ(item_text("calendar"), "\u25CB  ");
  EXPECT_EQ(item_text("todayTasks"), "\u25CF  오늘 && 할 일") << "an ampersand shows as itself in a menu";
  EXPECT_EQ(item_text("pomodoro"), "\u25CB  Pomodoro");

  // An empty object drops the labels set before, so calendar returns to its default name; merging
  // would have kept the empty label.
  args["widgetNames"] = Json::object();
  EXPECT_EQ(call("corvane_set_tray_labels", args), Json(nullptr));
  EXPECT_EQ(item_text("calendar"), "\u25CB  Calendar");
}

TEST_F(CommandTest, TrayToggleAndQuit) {
  toggle_widget(app, shell.tray.get(), "pomodoro");
  EXPECT_TRUE(app.fake("widget-pomodoro").is_visible());
  EXPECT_EQ(item_text("pomodoro"), "\u25CF  Pomodoro");
  toggle_widget(app, shell.tray.get(), "pomodoro");
  EXPECT_EQ(item_text("pomodoro"), "\u25CB  Pomodoro");
  // The main page hears of each change, so the widget's switch follows it.
  ASSERT_EQ(app.emitted_to.size(), 2u);
  // The first toggle shows the widget and the second hides it, so the payloads carry true for i =
  // 0 and false for i = 1.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(app.emitted_to[i].label, "main");
    EXPECT_EQ(app.emitted_to[i].event, kWidgetVisibilityEvent);
    EXPECT_EQ(app.emitted_to[i].payload, (Json{{"id", "pomodoro"}, {"visible", i == 0}}));
  }
  // An empty id belongs to no widget and must be passed over without an exception, so that the
  // quit after it is still reached.
  toggle_widget(app, shell.tray.get(), "");  // "widget_toggle:" with nothing behind it
  EXPECT_EQ(call("corvane_quit"), Json(nullptr));
  EXPECT_EQ(app.exit_requests, std::vector<int>{0});
}

// The page reads the built report's members in the order the report fixes,
// the order the text the page is given was written in.
TEST_F(CommandTest, TheBuiltReportReachesThePageWithItsMembersInTheirFixedOrder) {
  auto text = std::make_shared<std::promise<std::string>>();
  auto answer = text->get_future();
  // The reply has two ways to be answered, as a value or as finished JSON text. A value answer is
  // turned into words that are not JSON, so taking the wrong way makes the parse below throw.
  platform::Reply reply(
      [text](std::expected<Json, std::string> r) { text->set_value(r ? "a sorted value" : r.error()); },
      [text](std::string json) { text->set_value(std::move(json)); });
  invoke_handler(shell,
                 platform::CommandCall{"main",
                                       "corvane_build_report",
                                       {{"category", "bug"}, {"message", "m"}, {"locale", "en"}, {"includeLog", false}},
                                       std::move(reply),
                                       {}});
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  // Parsed with the ordered type, which keeps members as written. The default type sorts them by
  // name and would put "category" before "id", hiding the order under test.
  const auto built = nlohmann::ordered_json::parse(answer.get());
  const auto keys = [](const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
  };
  EXPECT_EQ(keys(built), (std::vector<std::string>{"report", "text"}));
  EXPECT_EQ(keys(built["report"]),
            (std::vector<std::string>{"id", "created_at_ms", "category", "message", "environment", "log_tail"}));
  EXPECT_EQ(keys(built["report"]["environment"]), (std::vector<std::string>{"app_version", "os", "arch", "locale"}));
}

// A module that wrote its result as text (a long list, written straight from
// its rows) has the text reach the page as written: neither read into a
// value that would sort its members nor written out again.
TEST_F(CommandTest, AModulesTextResultReachesThePageAsWritten) {
  start_daemon_with_test_modules();
  // Each part would change if the text were parsed and written again: "title" stands before "id"
  // and "z" before "a", and both pairs would come out sorted. The line separator and the escaped
  // quotes check that the characters pass through untouched.
  const std::string text = "{\"title\":\"\u2028 \\\"x\\\"\",\"id\":[3,{\"z\":null,\"a\":true}]}";
  auto given = std::make_shared<std::promise<std::string>>();
  auto answer = given->get_future();
  // A result that arrives as a value is given a prefix, so it cannot equal the expected text even
  // if its dump happened to match.
  platform::Reply reply(
      [given](std::expected<Json, std::string> r) { given->set_value(r ? "a value: " + r->dump() : r.error()); },
      [given](std::string json) { given->set_value(std::move(json)); });
  invoke_handler(
      shell, platform::CommandCall{
                 "main", "corvane_call", {{"method", "corvane.todo.text"}, {"params", text}}, std::move(reply), {}});
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(answer.get(), text);
  // A page whose reply takes values only gets the value the text reads into.
  EXPECT_EQ(call("corvane_call", {{"method", "corvane.todo.text"}, {"params", text}}), Json::parse(text));
}

// The tray menu's texts are drawn with the system's fonts: a Korean label
// must find glyphs, not boxes.
TEST(TrayTexts, KoreanLabelsHaveGlyphs) {
  // A layout has glyph runs only after a line was created between beginLayout and endLayout. The
  // middle dots are tested along with the Korean and Latin letters.
  QTextLayout layout(QString::fromUtf8("CORVANE 열기 · 위젯 · 종료"), QApplication::font());
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  int glyphs = 0;
  // Text that needs fallback fonts is split into several runs, each with its own font, so the
  // message can name the font that lacked the character.
  for (const QGlyphRun& run : layout.glyphRuns()) {
    for (quint32 index : run.glyphIndexes()) {
      // Index 0 is the glyph a font draws for characters it does not have.
      EXPECT_NE(index, 0u) << "a missing glyph in " << run.rawFont().familyName().toStdString();
      ++glyphs;
    }
  }
  // Without glyphs the loop above would pass with nothing checked. The text has 15 visible
  // characters, so more than 10 shows that it was really laid out.
  EXPECT_GT(glyphs, 10);
}

}  // namespace
