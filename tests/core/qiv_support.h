#pragma once
// Helpers for the database tests: temporary folders, small SQLite files made
// directly with SQLite, and a capture of the database layer's log lines.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/async/runtime.h"
#include "core/qiv/qiv.h"

namespace corvane::core::qivtest {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "corvane-qiv-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A small database holding one table "marker" with the given text, written
// with a rollback journal so the file stands alone.
inline void make_database(const fs::path& p, const std::string& marker, int filler_rows = 0) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
  std::string sql = "BEGIN; CREATE TABLE marker (v TEXT); INSERT INTO marker VALUES ('" + marker +
                    "'); CREATE TABLE filler (x TEXT);";
  for (int i = 0; i < filler_rows; ++i) sql += "INSERT INTO filler VALUES (hex(randomblob(400)));";
  sql += "COMMIT;";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// The marker text of a database, or "" when it has none.
inline std::string read_marker(const fs::path& p) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT v FROM marker", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

inline void set_age(const fs::path& p, std::chrono::hours age) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

// Names in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<std::string> quarantined_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& n : names_in(dir)) {
    if (n.find(".corrupt-") != std::string::npos) out.push_back(n);
  }
  return out;
}

// Captures the lines the database layer logs while it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    spdlog::drop("corvane_lib::core::qiv");
    logger_ = std::make_shared<spdlog::logger>("corvane_lib::core::qiv", sink_);
    logger_->set_pattern("%l %v");
    spdlog::register_logger(logger_);
  }
  ~LogCapture() { spdlog::drop("corvane_lib::core::qiv"); }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> logger_;
};

// One runtime for a test, driving awaitables from the test's thread.
class QivTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> a) {
    return runtime_.block_on(std::move(a));
  }
  std::shared_ptr<Qiv> open_ok(const fs::path& app_dir) {
    auto q = run(Qiv::open(app_dir));
    EXPECT_TRUE(q.has_value()) << (q ? "" : q.error().to_string());
    return q ? *q : nullptr;
  }

  TempDir tmp_;
  fs::path app_ = tmp_.path() / "app";
  fs::path data_ = app_ / "QIV" / "CORVANE";
  fs::path db_ = data_ / "corvane.db";
  fs::path backups_ = data_ / "backups";
  async::Runtime runtime_{2};
};

}  // namespace corvane::core::qivtest
