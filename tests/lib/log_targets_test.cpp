// The log lines of a real daemon with the built-in modules, written through
// the real log outputs: each names the target its component logs under.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <sqlite3.h>

#include "diagnostics/logging.h"
#include "lib/daemon.h"
#include "lib/module_factories.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::lib;
using namespace corvane::lib::testing;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void run_daemon_once(core::async::Runtime& rt, const fs::path& app) {
  auto d = run_on(rt, start_daemon(rt, app, builtin_factories()), 60s);
  ASSERT_TRUE(d) << d.error().text;
  run_on(rt, shutdown_daemon(*d), 60s);
}

TEST(LogTargets, EachComponentsLinesNameItsTarget) {
  core::async::Runtime rt{3};
  TempHome home;
  const fs::path logs = home.path() / "logs";
  ASSERT_TRUE(diagnostics::log_plugin().register_in(logs).has_value());
  const fs::path app = home.path() / "app";
  run_daemon_once(rt, app);

  // A password an older build kept in plain text: the diary upgrades it at load.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((app / "QIV" / "CORVANE" / "corvane.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "INSERT OR REPLACE INTO corvane_diary__auth (id, password) VALUES ('main', 'hunter2')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  run_daemon_once(rt, app);
  diagnostics::reset_logging_for_tests();

  // The component's prefix in the message and the target it logs under.
  const std::vector<std::pair<std::string, std::string>> targets = {
      {"[diary] ", "corvane_lib::modules::diary::module"},
      {"[bus] ", "corvane_lib::core::bus"},
      {"[qiv] ", "corvane_lib::core::qiv"},
      {"[daemon] ", "corvane_lib"},
  };
  const std::regex layout(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[([^\]]+)\]\[(ERROR|WARN|INFO)\] (.*))");
  std::istringstream lines(read_file(logs / "CORVANE.log"));
  int diary_lines = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, layout)) << line;
    for (const auto& [prefix, target] : targets) {
      if (m[3].str().starts_with(prefix)) {
        EXPECT_EQ(m[1].str(), target) << line;
      }
    }
    if (m[3] == "[diary] upgraded legacy plaintext password to argon2 hash") ++diary_lines;
  }
  EXPECT_EQ(diary_lines, 1);
}

}  // namespace
