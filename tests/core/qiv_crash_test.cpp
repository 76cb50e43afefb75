// A writer killed with SIGKILL loses nothing it reported as committed.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "core/qiv/qiv.h"
#include "qiv_support.h"

namespace corvane::core {
namespace {

using namespace qivtest;

constexpr const char* kWriterDirVar = "CORVANE_QIV_CRASH_WRITER_DIR";
constexpr const char* kWriterFdVar = "CORVANE_QIV_CRASH_WRITER_FD";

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

// The test executable started again as the writer: it takes that role before
// anything else runs, in a fresh single-threaded process (forking a process
// that already runs threads is unreliable, above all under sanitizers).
const bool kStartedAsWriter = [] {
  const char* dir = std::getenv(kWriterDirVar);
  const char* fd = std::getenv(kWriterFdVar);
  if (dir && fd) write_rows_until_killed(dir, std::atoi(fd));
  return false;
}();

// Reads one id, waiting at most `timeout_ms`; false at the end or on timeout.
bool read_report(int fd, std::int64_t& id, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  return ::read(fd, &id, sizeof id) == static_cast<ssize_t>(sizeof id);
}

TEST_F(QivTest, EveryRowReportedCommittedIsThereAfterSigkill) {
  ASSERT_FALSE(kStartedAsWriter);
  fs::create_directories(backups_);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Everything the child needs is prepared before the fork.
  std::string dir_var = std::string(kWriterDirVar) + "=" + data_.string();
  std::string fd_var = std::string(kWriterFdVar) + "=" + std::to_string(fds[1]);
  std::string asan_var = "ASAN_OPTIONS=detect_leaks=0";
  char name[] = "corvane-qiv-writer";
  char* argv[] = {name, nullptr};
  char* envp[] = {dir_var.data(), fd_var.data(), asan_var.data(), nullptr};
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    ::execve("/proc/self/exe", argv, envp);
    ::_exit(127);
  }
  ::close(fds[1]);

  std::set<std::int64_t> reported;
  std::int64_t id = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (reported.size() < 500 && std::chrono::steady_clock::now() < give_up && read_report(fds[0], id, 5000)) {
    reported.insert(id);
  }
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own with " << WEXITSTATUS(status);
  // Ids written to the pipe before the kill are reports too.
  while (read_report(fds[0], id, 1000)) reported.insert(id);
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
