// Installer argument, start-up line, window events and second starts.
#include "lib/lifecycle.h"
#include "lib/shell.h"
#include "support.h"

using namespace corvane;
using namespace corvane::lib;
using namespace corvane::lib::testing;

namespace {

TEST(InstallerQuit, MatchesOnlyTheWholeArgument) {
  struct Case {
    std::vector<std::string> args;
    bool quits;
  };
  const std::vector<Case> cases = {
      {{"corvane", "--corvane-installer-quit"}, true},
      {{"corvane", "--x", "--corvane-installer-quit", "y"}, true},
      {{"corvane"}, false},
      {{"corvane", "--corvane-installer-quit=1"}, false},
      {{"corvane", "--CORVANE-INSTALLER-QUIT"}, false},
      {{"corvane", "x--corvane-installer-quit"}, false},
  };
  // The last argument labels a failing case, so a new case needs at least one argument.
  for (const auto& c : cases) EXPECT_EQ(has_installer_quit(c.args), c.quits) << c.args.back();
}

// A threshold of ours goes after whatever the user gave, joined with a colon, so
// "glibc.malloc.arena_max=2" keeps its place at the front. An empty variable counts as unset and
// gets no leading colon. If the user already names the threshold, even with another value such as
// 65536, the result is nullopt: there is nothing to set.
TEST(AllocatorTunables, OursFollowTheUsersUnlessTheyFixTheThreshold) {
  struct Case {
    const char* given;
    std::optional<std::string> set;
  };
  const std::vector<Case> cases = {
      {nullptr, "glibc.malloc.mmap_threshold=131072"},
      {"", "glibc.malloc.mmap_threshold=131072"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=131072"},
      {"glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=65536", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tunables_with_mmap_threshold(c.given), c.set) << (c.given ? c.given : "unset");
}

// The expected text is fixed, so this passes only in a build for linux on x86_64. The setup error
// is carried over unchanged behind its fixed prefix.
TEST(StartupLine, NamesVersionAndThisBuildsPlatform) {
  EXPECT_EQ(startup_line("0.9.0"), "CORVANE 0.9.0 starting (linux / x86_64)");
  EXPECT_EQ(setup_failure_text("io: Permission denied"),
            "Failed to setup app: error encountered during setup hook: io: Permission denied");
}

// The shell is built from the app and the runtime, so it has to stay declared after both; it is
// then also destroyed before them. Each test gets a new set, with empty records.
class LifecycleTest : public ::testing::Test {
 protected:
  core::async::Runtime rt{2};
  FakeApp app;
  Shell shell{app, rt, "0.9.0"};
};

TEST_F(LifecycleTest, ClosingMainAsksThePageAndClosingAWidgetHidesIt) {
  platform::WindowEvent main{"main", platform::WindowEventKind::CloseRequested};
  on_window_event(shell, main);
  EXPECT_TRUE(main.close_prevented);
  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(app.emitted[0].first, "close-requested");
  EXPECT_TRUE(app.emitted[0].second.is_null());
  EXPECT_TRUE(app.fake("main").is_visible());

  // Widgets start hidden in the double. Without this show() the visibility check below would pass
  // even if the close did nothing.
  app.fake("widget-calendar").show();
  platform::WindowEvent widget{"widget-calendar", platform::WindowEventKind::CloseRequested};
  on_window_event(shell, widget);
  EXPECT_TRUE(widget.close_prevented);
  EXPECT_FALSE(app.fake("widget-calendar").is_visible());

  platform::WindowEvent moved{"main", platform::WindowEventKind::Moved};
  on_window_event(shell, moved);
  // Still the one event from closing main: neither hiding the widget nor moving main told the page
  // anything.
  EXPECT_EQ(app.emitted.size(), 1u);
}

// Where the desktop has no tray, a hidden main window could not be reached:
// closing it ends the program, and the page is not asked. A tray that comes
// later brings the question back.
TEST_F(LifecycleTest, ClosingMainWithoutATrayEndsTheProgram) {
  bool tray = false;
  // The callback reads the local variable by reference, so setting it to true below changes the
  // answer for the next close. This catches a shell that asks once and keeps the answer.
  shell.tray_available = [&tray] { return tray; };
  platform::WindowEvent close{"main", platform::WindowEventKind::CloseRequested};
  on_window_event(shell, close);
  EXPECT_TRUE(close.close_prevented) << "the exit takes the window down, after the pages' saves";
  EXPECT_EQ(app.exit_requests, std::vector<int>{0});
  EXPECT_TRUE(app.emitted.empty());

  tray = true;
  platform::WindowEvent again{"main", platform::WindowEventKind::CloseRequested};
  on_window_event(shell, again);
  // The list still holds only the exit of the first close. The second close added an event
  // instead.
  EXPECT_EQ(app.exit_requests, std::vector<int>{0});
  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(app.emitted[0].first, "close-requested");
}

TEST_F(LifecycleTest, SecondStartBringsMainForwardOrQuitsOnTheInstallerArgument) {
  // Hidden first, so that bringing it forward has something to undo. This call is recorded too,
  // which is why the expected list starts with "hide".
  app.fake("main").hide();
  on_second_instance(shell, {"corvane", "--other"}, "/tmp");
  EXPECT_EQ(app.fake("main").ops, (std::vector<std::string>{"hide", "show", "unminimize", "focus"}));
  EXPECT_TRUE(app.exit_requests.empty());

  // Emptied so that the check at the end sees only what the installer start does to the window.
  app.fake("main").ops.clear();
  on_second_instance(shell, {"corvane", "--corvane-installer-quit"}, "/tmp");
  EXPECT_EQ(app.exit_requests, std::vector<int>{0});
  EXPECT_TRUE(app.fake("main").ops.empty()) << "the main window is not shown first";
}

}  // namespace
