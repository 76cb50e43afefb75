#include "platform/paths.h"
#include "platform/single_instance.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

// Runs the event loop (where the first instance reads hand-overs) until `done`.
template <class Pred>
bool pump_until(Pred done, std::chrono::milliseconds limit = 10s) {
  QDeadlineTimer deadline(limit.count());
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}

struct Guards : ::testing::Test {
  QTemporaryDir tmp;
  std::string dir() const { return tmp.filePath("instance").toStdString(); }
};

TEST_F(Guards, SecondStartHandsOverArgumentsAndWorkingDirectory) {
  std::optional<HandOver> received;
  auto first = SingleInstanceGuard::claim(
      dir(), {{"/usr/bin/corvane"}, "/"}, [&](HandOver h) { received = h; }, ::geteuid());
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->outcome, SingleInstanceGuard::Outcome::First);
  EXPECT_EQ(mode_of(dir()), 0700u);

  const HandOver second{{"/usr/bin/corvane", "--corvane-installer-quit", "ünïcode arg"}, "/home/someone/work dir"};
  // The second start blocks on its socket, so it runs beside this thread's event loop.
  auto outcome = std::async(std::launch::async, [&] {
    auto claim = SingleInstanceGuard::claim(dir(), second, {}, ::geteuid());
    return claim ? std::optional(claim->outcome) : std::nullopt;
  });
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
  auto done = std::async(std::launch::async, [&] {
    return SingleInstanceGuard::claim(dir(), {{"corvane"}, "/"}, {}, ::geteuid()).has_value();
  });
  ASSERT_TRUE(pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(received.load(), 0);
}

TEST_F(Guards, LeftoverSocketOfAnEndedInstanceIsTakenOver) {
  {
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
  EXPECT_EQ(mode_of(wide), 0700u);

  const std::string nested = tmp.filePath("a/b/c").toStdString();
  ASSERT_TRUE(ensure_private_dir(nested));
  EXPECT_EQ(mode_of(nested), 0700u);

  // A link planted where the folder should be is not followed.
  const std::string link = tmp.filePath("link").toStdString();
  ASSERT_EQ(::symlink(wide.c_str(), link.c_str()), 0);
  EXPECT_FALSE(ensure_private_dir(link));
}

}  // namespace
}  // namespace corvane::platform
