// A writer killed with SIGKILL loses nothing it reported as committed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <set>

#include "core/qiv/qiv.h"
#include "qiv_support.h"

namespace corvane::core {
namespace {

using namespace qivtest;

// The child: opens the database the way start-up does and inserts rows one
// statement at a time, reporting each id once its statement has returned.
[[noreturn]] void write_rows_until_killed(const fs::path& data_dir, int report_fd) {
  auto opened = Qiv::open_with_recovery(data_dir / "corvane.db", data_dir / "backups");
  if (!opened) ::_exit(2);
  Connection& c = opened->connection;
  if (!c.exec("CREATE TABLE IF NOT EXISTS crash_rows (id INTEGER PRIMARY KEY, payload TEXT NOT NULL)")) ::_exit(3);
  for (std::int64_t id = 1;; ++id) {
    if (!c.execute("INSERT INTO crash_rows (id, payload) VALUES (?1, ?2)",
                   {id, std::string(200, static_cast<char>('a' + id % 26))})) {
      ::_exit(4);
    }
    if (::write(report_fd, &id, sizeof id) != static_cast<ssize_t>(sizeof id)) ::_exit(5);
  }
}

TEST_F(QivTest, EveryRowReportedCommittedIsThereAfterSigkill) {
  fs::create_directories(backups_);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    write_rows_until_killed(data_, fds[1]);
  }
  ::close(fds[1]);

  std::set<std::int64_t> reported;
  std::int64_t id = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (reported.size() < 500 && std::chrono::steady_clock::now() < give_up &&
         ::read(fds[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id)) {
    reported.insert(id);
  }
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own with " << WEXITSTATUS(status);
  // Ids written to the pipe before the kill are reports too.
  while (::read(fds[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id)) reported.insert(id);
  ::close(fds[0]);
  ASSERT_GE(reported.size(), 500u);

  LogCapture log;
  auto q = open_ok(app_);
  ASSERT_TRUE(q);
  EXPECT_TRUE(quarantined_in(data_).empty());
  EXPECT_TRUE(log.lines().empty());  // healthy: no recovery was needed
  auto rows = run(q->with_connection([](Connection& c) { return c.query("SELECT id FROM crash_rows", {}); }));
  ASSERT_TRUE(rows);
  std::set<std::int64_t> stored;
  for (const auto& r : *rows) stored.insert(r["id"].get<std::int64_t>());
  for (const auto reported_id : reported) {
    ASSERT_TRUE(stored.contains(reported_id)) << "row " << reported_id << " was reported committed but is gone";
  }
}

}  // namespace
}  // namespace corvane::core
