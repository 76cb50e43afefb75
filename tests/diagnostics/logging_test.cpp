/*
 * Drives the logging plugin and the crash hooks against real files in a throwaway folder, then
 * reads those files back. Registration creates the log folder, and two files there, CORVANE.log
 * and oru.log, receive the same records; the cases then check layout, level filter, size limits or
 * failure. Logging is state shared by the whole process, so the fixture resets it after each case,
 * and a case that registers twice also resets in between. The crash cases register and install the
 * hook in a child process, let it die, and read the log from the parent.
 */
#include "diagnostics/logging.h"
#include "diagnostics/panic_hook.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;
namespace dx = corvane::diagnostics;

namespace {

// Owns one uniquely named folder and deletes it with its contents at the end of scope, so that no
// case reads the logs of another.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/corvane-diag-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed
// content check.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const fs::path& p, std::size_t n) {
  std::ofstream out(p, std::ios::binary);
  out << std::string(n, 'x');
}

class Logging : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so logging is reset before dir removes the
  // files.
  void TearDown() override { dx::reset_logging_for_tests(); }
  TempFolder dir;
};

TEST_F(Logging, WritesBothFilesWithLayoutAndLevelFilter) {
  // Neither state nor logs exists yet: registration has to create the whole chain, and the last
  // folder must come out with mode 0700.
  const fs::path logs = dir.path() / "state" / "logs";
  ASSERT_TRUE(dx::log_plugin().register_in(logs).has_value());
  EXPECT_EQ(fs::status(logs).permissions() & fs::perms::all, fs::perms::owner_all);

  dx::logger(dx::kTargetLib)->info("CORVANE 0.9.0 starting (linux / x86_64)");
  dx::logger(dx::kTargetBus)->warn("[bus] dropped");
  dx::logger(dx::kTargetBus)->debug("[bus] not written");

  const std::string main_log = read_file(logs / "CORVANE.log");
  EXPECT_EQ(main_log, read_file(logs / "oru.log"));
  const std::regex line(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[corvane_lib\]\[INFO\] CORVANE 0\.9\.0 starting \(linux / x86_64\)\n)"
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[corvane_lib::core::bus\]\[WARN\] \[bus\] dropped\n)");
  // regex_match has to consume the whole file, so a third line, such as the debug record, would
  // fail here just like a wrong field.
  EXPECT_TRUE(std::regex_match(main_log, line)) << main_log;
}

TEST_F(Logging, LoggerMadeBeforeRegistrationMovesToTheFiles) {
  // Obtained while there is no file to write to. Registration has to redirect loggers already
  // handed out, not just those requested later.
  auto early = dx::logger("corvane_lib::early");
  const fs::path logs = dir.path() / "logs";
  ASSERT_TRUE(dx::log_plugin().register_in(logs).has_value());
  early->error("late line");
  EXPECT_NE(read_file(logs / "oru.log").find("[corvane_lib::early][ERROR] late line"), std::string::npos);
}

struct SizeCase {
  std::size_t bytes;
  bool continued;
};

class OpenSizeRule : public ::testing::TestWithParam<SizeCase> {};

// The comparison is strict: 2097152 bytes (0x200000) survive with their size unchanged, and with
// one byte more the file is gone. The result is true in both cases, so it does not tell whether
// the file was kept.
TEST_P(OpenSizeRule, OnlyALargerFileBeginsAnew) {
  TempFolder dir;
  const fs::path file = dir.path() / "CORVANE.log";
  write_bytes(file, GetParam().bytes);
  ASSERT_TRUE(dx::apply_open_size_rule(file, dx::kMaxLogFileBytes));
  EXPECT_EQ(fs::exists(file), GetParam().continued);
  if (GetParam().continued) {
    EXPECT_EQ(fs::file_size(file), GetParam().bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Limit, OpenSizeRule,
                         ::testing::Values(SizeCase{0x200000 + 1, false}, SizeCase{0x200000, true},
                                           SizeCase{10, true}));

TEST_F(Logging, RegistrationAppliesTheRuleToBothFilesAndTheLimitHoldsWhileRunning) {
  const fs::path logs = dir.path() / "logs";
  fs::create_directories(logs);
  write_bytes(logs / "CORVANE.log", 0x200000 + 1);
  write_bytes(logs / "oru.log", 0x200000);
  ASSERT_TRUE(dx::log_plugin().register_in(logs).has_value());
  auto log = dx::logger(dx::kTargetLib);
  log->info("after open");
  // Too large at open: begun anew. Exactly full: continued.
  const std::string fresh = read_file(logs / "CORVANE.log");
  EXPECT_EQ(fresh.find("xx"), std::string::npos);
  EXPECT_NE(fresh.find("after open"), std::string::npos);
  const std::string continued = read_file(logs / "oru.log");
  EXPECT_EQ(continued.substr(0, 0x200000), std::string(0x200000, 'x'));
  // Whatever follows the old 2097152 bytes must equal the other file byte for byte: both got the
  // same record, one behind old content and one at the start.
  EXPECT_EQ(continued.substr(0x200000), fresh);
  // Past the limit now, but only through what the start kept: the records go on after it.
  log->info("next");
  const std::string grown = read_file(logs / "oru.log");
  EXPECT_EQ(grown.substr(0, 0x200000), std::string(0x200000, 'x'));
  EXPECT_NE(grown.find("after open", 0x200000), std::string::npos);
  EXPECT_NE(grown.find("[INFO] next", 0x200000), std::string::npos);
}

// A flood of records cuts away only this run's own older records: what the
// start rule kept stays at the head of the file, whatever its size.
TEST_F(Logging, AFloodNeverCutsWhatTheStartKept) {
  constexpr std::uintmax_t kLimit = 4096;
  // One kept part is as large as the limit itself, the other far smaller. If kept bytes counted
  // towards the limit, the first would leave no room for new records.
  for (const std::size_t kept : {std::size_t{kLimit}, std::size_t{10}}) {
    SCOPED_TRACE(kept);
    TempFolder run;
    const fs::path logs = run.path() / "logs";
    fs::create_directories(logs);
    write_bytes(logs / "CORVANE.log", kept);
    dx::LogPlugin plugin = dx::log_plugin();
    // The lowered limit makes cuts frequent: 500 records of about 90 bytes come to some 46,000
    // bytes, many times 4096.
    plugin.max_file_bytes = kLimit;
    ASSERT_TRUE(plugin.register_in(logs).has_value());
    auto log = dx::logger(dx::kTargetLib);
    bool cut = false;
    std::uintmax_t last = 0;
    for (int i = 0; i < 500; ++i) {
      log->info("line {} {}", i, std::string(40, 'a'));
      const std::string now = read_file(logs / "CORVANE.log");
      // Checked after each record, because any of them may trigger a cut. The kept bytes must
      // still lead the file, with the newest record behind them.
      ASSERT_EQ(now.substr(0, kept), std::string(kept, 'x')) << i;
      ASSERT_NE(now.find("line " + std::to_string(i) + " ", kept), std::string::npos) << i;
      // A line of this run is under 100 bytes.
      ASSERT_LE(now.size(), kept + kLimit + 100u) << i;
      // A file smaller than after the previous record means older records were cut. The flag
      // proves that the flood got that far.
      cut = cut || now.size() < last;
      last = now.size();
    }
    EXPECT_TRUE(cut);
    // The folder of this pass goes away before TearDown runs, so logging is reset here; the next
    // pass then registers from scratch.
    dx::reset_logging_for_tests();
  }
}

// No file exists at the start, so nothing is kept and the limit covers the whole file. A record
// that finds more than 4096 bytes begins the file anew; otherwise it is appended whole. With
// 92-byte records, 4090 bytes grow to 4182, and the next record leaves a file of 92.
TEST_F(Logging, ALongRunHoldsAFileToItsLimitAndOneRecord) {
  const fs::path logs = dir.path() / "logs";
  dx::LogPlugin plugin = dx::log_plugin();
  plugin.max_file_bytes = 4096;
  ASSERT_TRUE(plugin.register_in(logs).has_value());
  auto log = dx::logger(dx::kTargetLib);
  bool began_anew = false;
  std::uintmax_t last = 0;
  for (int i = 0; i < 500; ++i) {
    log->info("line {} {}", i, std::string(40, 'a'));
    const auto size = fs::file_size(logs / "CORVANE.log");
    // A line of this run is under 100 bytes.
    ASSERT_LE(size, 4096u + 100u) << i;
    if (size < last) {
      began_anew = true;
      EXPECT_GT(last, 4096u) << "begun anew at " << last << " bytes, not above the limit";
    }
    last = size;
  }
  EXPECT_TRUE(began_anew);
  EXPECT_NE(read_file(logs / "oru.log").find("line 499 "), std::string::npos);
  // One record larger than the whole file is cut to the limit, line end kept.
  log->warn("huge {}", std::string(10000, 'h'));
  const std::string after = read_file(logs / "CORVANE.log");
  // At worst the huge record lands behind 4096 bytes, which are not yet over the limit, and adds
  // 4096 of its own.
  EXPECT_LE(after.size(), 2 * 4096u);
  const auto huge = after.rfind("[WARN] huge");
  ASSERT_NE(huge, std::string::npos);
  // No line feed before the record means that it began the file anew, so its line starts at offset
  // 0.
  const auto line_start = after.rfind('\n', huge);
  const std::string tail = after.substr(line_start == std::string::npos ? 0 : line_start + 1);
  EXPECT_EQ(tail.size(), 4096u);
  EXPECT_EQ(tail.back(), '\n');
}

TEST_F(Logging, UnwritableFolderFailsWithItsName) {
  // A regular file in the place of a parent folder makes creation fail for root as well, which
  // removed permissions would not.
  const fs::path blocker = dir.path() / "file";
  write_bytes(blocker, 1);
  auto r = dx::log_plugin().register_in(blocker / "logs");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find((blocker / "logs").string()), std::string::npos);
}

// The location appears twice, and only the description after it is scrubbed. Without a description
// the text ends at the second location, with no colon or line feed.
TEST(PanicMessage, CarriesLocationAndScrubbedDescription) {
  dx::PanicInfo with{"src/x.cpp", 12, 5, "cannot open /home/ann/db for a@b.com"};
  EXPECT_EQ(dx::panic_message(with),
            "panic at src/x.cpp:12:5: panicked at src/x.cpp:12:5:\ncannot open <home>/db for <email>");
  dx::PanicInfo without{"src/x.cpp", 3, 1, std::nullopt};
  EXPECT_EQ(dx::panic_message(without), "panic at src/x.cpp:3:1: panicked at src/x.cpp:3:1");
}

TEST(PanicMessage, PanicExceptionKeepsWhereItWasRaised) {
  try {
    dx::panic("bad state");
  } catch (...) {
    // The exception carries its own origin, so file, line and message are recovered from the
    // exception_ptr alone. The file is this one: the place of the panic call is recorded, not that
    // of its implementation.
    auto info = dx::panic_info_from(std::current_exception());
    EXPECT_NE(info.file.find("logging_test.cpp"), std::string::npos);
    EXPECT_GT(info.line, 0u);
    EXPECT_EQ(info.message, "bad state");
  }
}

TEST(SignalLine, FormatsUtcDateAndSignal) {
  // The caller supplies the buffer and gets the length back, which suits a signal handler, where
  // allocating is not allowed. The comparison takes exactly n bytes and needs no terminator.
  char buf[256];
  const std::size_t n = dx::format_signal_line(SIGSEGV, 1781215805, buf, sizeof buf);  // 2026-06-11 22:10:05 UTC
  EXPECT_EQ(std::string(buf, n),
            "[2026-06-11][22:10:05][corvane_lib::diagnostics][ERROR] panic at signal: fatal signal 11 (SIGSEGV)\n");
}

using CrashHookDeathTest = Logging;

// Googletest runs suites whose names end in DeathTest ahead of the others; the alias gives the
// same fixture such a name.
TEST_F(CrashHookDeathTest, UncaughtExceptionIsLoggedBeforeTheProcessEnds) {
  const fs::path logs = dir.path() / "logs";
  // The block runs in a child process, and the empty pattern accepts any error output. Leaving
  // through _Exit(3) would count as a death too, but then the expected record is absent and the
  // checks below fail.
  EXPECT_DEATH(
      {
        if (!dx::log_plugin().register_in(logs)) std::_Exit(3);
        dx::install_panic_hook();
        // Escaping a noexcept frame is what reaching std::terminate looks like.
        []() noexcept { dx::panic("disk gone under /home/ann/x"); }();
      },
      "");
  const std::string log = read_file(logs / "CORVANE.log");
  EXPECT_NE(log.find("[corvane_lib::diagnostics][ERROR] panic at "), std::string::npos) << log;
  EXPECT_NE(log.find("disk gone under <home>/x"), std::string::npos) << log;
  // The abort that follows is the same crash: no second record.
  EXPECT_EQ(log.find("fatal signal"), std::string::npos) << log;
}

// No exception is in flight here, so the record has no source location, just the signal's number
// and name. SIGBUS is 7 on Linux for x86 and ARM. Reading oru.log shows that the second file gets
// the crash line too.
TEST_F(CrashHookDeathTest, FatalSignalWritesTheCrashLine) {
  const fs::path logs = dir.path() / "logs";
  EXPECT_DEATH(
      {
        if (!dx::log_plugin().register_in(logs)) std::_Exit(3);
        dx::install_panic_hook();
        std::raise(SIGBUS);
      },
      "");
  const std::string log = read_file(logs / "oru.log");
  EXPECT_NE(log.find("[corvane_lib::diagnostics][ERROR] panic at signal: fatal signal 7 (SIGBUS)"), std::string::npos)
      << log;
}

}  // namespace
