/*
 * Exercises the claim on a private folder that lets one process be the first instance and later
 * ones pass their arguments to it over a local socket. The first claim lives on the test's thread,
 * whose event loop must be pumped for a hand-over to arrive, while competing claims block on other
 * threads. Other tests cover the folder itself: its rights, links, owner and the choice of its
 * location from the environment. Each test works in a temporary folder of its own.
 */
#include "platform/paths.h"
#include "platform/single_instance.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <cstdlib>
#include <optional>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

// Runs the event loop (where the first instance reads hand-overs) until `done`.
template <class Pred>
bool pump_until(Pred done, std::chrono::milliseconds limit = 10s) {
  // The predicate is tested before the deadline, so a condition met just as time runs out still
  // counts as success.
  QDeadlineTimer deadline(limit.count());
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

mode_t mode_of(const std::string& path) {
  // Zeroed first: if lstat fails the result is 0, which matches none of the expected modes. A link
  // reports its own mode, not its target's.
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// The "instance" folder is only named here, not created, so a test can start from a missing folder
// or put its own in place.
struct Guards : ::testing::Test {
  QTemporaryDir tmp;
  std::string dir() const { return tmp.filePath("instance").toStdString(); }
};

TEST_F(Guards, SecondStartHandsOverArgumentsAndWorkingDirectory) {
  // Declared before the guard, so it outlives the callback that refers to it.
  std::optional<HandOver> received;
  auto first = SingleInstanceGuard::claim(
      dir(), {{"/usr/bin/corvane"}, "/"}, [&](HandOver h) { received = h; }, ::geteuid());
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->outcome, SingleInstanceGuard::Outcome::First);
  EXPECT_EQ(mode_of(dir()), 0700u);

  // Spaces and letters outside ASCII show that the arguments arrive unsplit and in the same
  // encoding.
  const HandOver second{{"/usr/bin/corvane", "--corvane-installer-quit", "ünïcode arg"}, "/home/someone/work dir"};
  // The second start blocks on its socket, so it runs beside this thread's event loop.
  auto outcome = std::async(std::launch::async, [&] {
    auto claim = SingleInstanceGuard::claim(dir(), second, {}, ::geteuid());
    return claim ? std::optional(claim->outcome) : std::nullopt;
  });
  // Pump for the delivery first, then for the future. Calling get() straight away would block this
  // thread, and with it the event loop the second claim is waiting on.
  ASSERT_TRUE(pump_until([&] { return received.has_value(); }));
  EXPECT_EQ(received->args, second.args);
  EXPECT_EQ(received->cwd, second.cwd);
  ASSERT_TRUE(pump_until([&] { return outcome.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(outcome.get(), SingleInstanceGuard::Outcome::HandedOver);
}

TEST_F(Guards, HandOverFromAnotherUserIsRefused) {
  std::atomic<int> received{0};
  // The first instance accepts only a user this process is not.
  auto first = SingleInstanceGuard::claim(
      dir(), {{"corvane"}, "/"}, [&](HandOver) { ++received; }, ::geteuid() + 1);
  ASSERT_TRUE(first) << first.error();
  // Only the end of the attempt matters here; whether it yields a value is left open.
  auto done = std::async(std::launch::async, [&] {
    return SingleInstanceGuard::claim(dir(), {{"corvane"}, "/"}, {}, ::geteuid()).has_value();
  });
  ASSERT_TRUE(pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }));
  // One more pass, so that a hand-over still queued would be counted before the check.
  QCoreApplication::processEvents();
  EXPECT_EQ(received.load(), 0);
}

TEST_F(Guards, LeftoverSocketOfAnEndedInstanceIsTakenOver) {
  {
    // The block ends this guard's life before the leftover file is put in its place.
    auto first = SingleInstanceGuard::claim(dir(), {{"corvane"}, "/"}, {}, ::geteuid());
    ASSERT_TRUE(first);
  }
  // As if the instance had crashed: a socket file without a listener.
  ASSERT_EQ(::mkdir(dir().c_str(), 0700) == 0 || errno == EEXIST, true);
  QFile stale(QString::fromStdString(dir() + "/instance.sock"));
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();
  auto again = SingleInstanceGuard::claim(dir(), {{"corvane"}, "/"}, {}, ::geteuid());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->outcome, SingleInstanceGuard::Outcome::First);
}

TEST_F(Guards, PrivateFolderRules) {
  const std::string wide = tmp.filePath("wide").toStdString();
  ASSERT_EQ(::mkdir(wide.c_str(), 0755), 0);
  ASSERT_TRUE(ensure_private_dir(wide));
  // An existing folder that is too open is narrowed, here from 0755 to 0700, rather than rejected.
  EXPECT_EQ(mode_of(wide), 0700u);

  // Neither "a" nor "b" exists yet, so missing parents have to be created too; only the innermost
  // folder's mode is checked.
  const std::string nested = tmp.filePath("a/b/c").toStdString();
  ASSERT_TRUE(ensure_private_dir(nested));
  EXPECT_EQ(mode_of(nested), 0700u);

  // A link planted where the folder should be is not followed; where the
  // user's own link is allowed, its target's rights are not changed.
  const std::string shared = tmp.filePath("shared").toStdString();
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  const std::string link = tmp.filePath("link").toStdString();
  ASSERT_EQ(::symlink(shared.c_str(), link.c_str()), 0);
  EXPECT_FALSE(ensure_private_dir(link));
  EXPECT_TRUE(ensure_private_dir(link, FolderLink::KeepAsIs));
  EXPECT_EQ(mode_of(shared), 0755u);

  const std::string file = tmp.filePath("file").toStdString();
  QFile f(QString::fromStdString(file));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  // Equal only when the result holds an error and its text matches, so success fails this check as
  // well.
  EXPECT_EQ(ensure_private_dir(file), std::unexpected("not a folder: " + file));
}

TEST_F(Guards, AFolderClaimedByAnotherUserIsAnErrorValue) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the right to give a folder away";
  ASSERT_EQ(::mkdir(dir().c_str(), 0700), 0);
  ASSERT_EQ(::chown(dir().c_str(), 65534, 65534), 0);
  auto claim = SingleInstanceGuard::claim(dir(), {{"corvane"}, "/"}, {}, ::geteuid());
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error(), "folder belongs to another user: " + dir());
}

TEST_F(Guards, WithoutAPrivateRuntimeFolderTheGuardLivesInTheStateFolder) {
  const std::string state = tmp.filePath("state").toStdString();
  const std::string runtime = tmp.filePath("runtime").toStdString();
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  // Later setenv calls may invalidate these pointers. The texts are therefore copied, and the
  // pointers serve only to tell whether a variable was set.
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* old_state = std::getenv("XDG_STATE_HOME");
  const std::string keep_runtime = old_runtime ? old_runtime : "";
  const std::string keep_state = old_state ? old_state : "";
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);

  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // With mode 0700 the runtime folder is used directly; the fallback path below gains an extra
  // "instance" level.
  EXPECT_EQ(instance_dir_for("com.example.app"), runtime + "/com.example.app");
  ::chmod(runtime.c_str(), 0777);  // open to others: not trusted
  EXPECT_EQ(instance_dir_for("com.example.app"), state + "/com.example.app/instance");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(instance_dir_for("com.example.app"), state + "/com.example.app/instance");

  // No else is needed here, since the variable is already unset at this point; the state variable
  // still holds the test's value and has to be removed.
  if (old_runtime) ::setenv("XDG_RUNTIME_DIR", keep_runtime.c_str(), 1);
  if (old_state)
    ::setenv("XDG_STATE_HOME", keep_state.c_str(), 1);
  else
    ::unsetenv("XDG_STATE_HOME");
}

TEST_F(Guards, AHugelyNestedHandOverIsIgnoredAndTheNextOneIsTaken) {
  // Touched by this thread alone, because the callback runs inside pump_until; that is why it
  // needs no lock.
  std::vector<HandOver> received;
  auto first = SingleInstanceGuard::claim(
      dir(), {{"corvane"}, "/"}, [&](HandOver h) { received.push_back(std::move(h)); }, ::geteuid());
  ASSERT_TRUE(first) << first.error();
  auto hostile = std::async(std::launch::async, [&] {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(dir() + "/instance.sock"));
    if (!socket.waitForConnected(5000)) return false;
    // The brackets balance, so this is well-formed JSON of 1,000,000 bytes, nested 500,000 deep,
    // plus a newline. A parser that recurses without a limit could exhaust the stack.
    const QByteArray deep = QByteArray(500'000, '[') + QByteArray(500'000, ']') + "\n";
    socket.write(deep);
    socket.waitForBytesWritten(5000);
    // Gives the first instance time to react before the socket closes; a reply is not required.
    socket.waitForReadyRead(5000);
    return true;
  });
  ASSERT_TRUE(pump_until([&] { return hostile.wait_for(0s) == std::future_status::ready; }));
  EXPECT_TRUE(hostile.get());
  auto second = std::async(std::launch::async, [&] {
    return SingleInstanceGuard::claim(dir(), {{"corvane", "again"}, "/"}, {}, ::geteuid()).has_value();
  });
  ASSERT_TRUE(pump_until([&] { return !received.empty(); }));
  ASSERT_TRUE(pump_until([&] { return second.wait_for(0s) == std::future_status::ready; }));
  // Exactly one entry shows that the nested message never reached the callback and did not stop
  // the listener either.
  EXPECT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"corvane", "again"}));
}

}  // namespace
}  // namespace corvane::platform
