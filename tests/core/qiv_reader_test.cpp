// The reading connections beside the program's: a short query is answered
// while a long read holds the connection lock or another query is still
// reading, callers at once each get their own row whether their reads run in
// place or are handed on, yet a query never overtakes a write asked for
// before it, a write that fails or never runs does not keep it waiting, and
// after a restore it reads what the restore wrote.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/qiv/module_qiv.h"
#include "qiv_support.h"

namespace corvane::core {
namespace {

using namespace qivtest;
using nlohmann::json;

// Long enough that a test which would hang fails instead; never reached when
// the code is right.
constexpr auto kHangGuard = std::chrono::seconds(30);

class QivReaderTest : public QivTest {
 protected:
  void SetUp() override {
    qiv_ = open_ok(app_);
    ASSERT_TRUE(qiv_);
    TableSchema items{.name = "items",
                      .columns = {{.name = "id", .primary_key = true, .not_null = true, .type = ColumnType::Text},
                                  {.name = "n", .not_null = true, .type = ColumnType::Integer}}};
    ASSERT_TRUE(run(qiv_->register_tables("corvane.todo", {items})));
    todo_ = ModuleQiv("corvane.todo", qiv_);
    for (const char* id : {"a", "b", "c"}) {
      ASSERT_TRUE(run(todo_.execute("items", "INSERT INTO {table} (id, n) VALUES (?1, 1)", {id})));
    }
  }

  // Every row as "id:n", in id order.
  json items() {
    auto read = run(todo_.query_scalar(
        "items", "SELECT coalesce(group_concat(id || ':' || n), '') FROM (SELECT * FROM {table} ORDER BY id)"));
    EXPECT_TRUE(read) << (read ? "" : read.error().to_string());
    return read && *read ? **read : json();
  }

  // Starts a list of every item whose first row waits for `go`; returns once
  // that row has been reached, the connection lock held.
  std::future<bool> list_waiting_for(std::shared_future<void> go) {
    std::promise<void> reached;
    auto reached_future = reached.get_future();
    auto list = std::async(std::launch::async, [this, go, reached = std::move(reached)]() mutable {
      bool first = true;
      auto done = run(todo_.each_row("items", "SELECT id FROM {table} ORDER BY id", {}, [&](const Row&) {
        if (!first) return;
        first = false;
        reached.set_value();
        if (go.wait_for(kHangGuard) != std::future_status::ready) throw std::runtime_error("never let go");
      }));
      return done.has_value();
    });
    reached_future.wait();
    return list;
  }

  std::shared_ptr<Qiv> qiv_;
  ModuleQiv todo_;
};

TEST_F(QivReaderTest, AQueryIsAnsweredWhileAListHoldsTheConnection) {
  std::promise<void> go;
  auto list = list_waiting_for(go.get_future().share());
  // Served from the reading connection while the list is stopped on its row.
  EXPECT_EQ(items(), json("a:1,b:1,c:1"));
  go.set_value();
  EXPECT_TRUE(list.get());
}

// Two windows' long queries are stopped inside their reads, each in its read
// transaction; a third window's short query is still answered. Round after
// round, so a reading connection a read has left counts as free again.
TEST_F(QivReaderTest, AQueryIsAnsweredWhileOtherQueriesAreStillReading) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::promise<void> go;
    auto let_go = go.get_future().share();
    std::vector<std::future<bool>> long_reads;
    for (int i = 0; i < 2; ++i) {
      std::promise<void> reached;
      auto reached_future = reached.get_future();
      long_reads.push_back(std::async(std::launch::async, [this, let_go, reached = std::move(reached)]() mutable {
        return run(qiv_->with_reader(0, [&](Connection& c) {
          bool first = true;
          auto read = c.each_row("SELECT id FROM corvane_todo__items ORDER BY id", {}, [&](const Row&) {
            if (!first) return;
            first = false;
            reached.set_value();
            if (let_go.wait_for(kHangGuard) != std::future_status::ready) throw std::runtime_error("never let go");
          });
          return read.has_value();
        }));
      }));
      ASSERT_EQ(reached_future.wait_for(kHangGuard), std::future_status::ready);
    }
    auto short_read = std::async(std::launch::async, [this] { return items(); });
    const bool answered = short_read.wait_for(kHangGuard) == std::future_status::ready;
    go.set_value();
    EXPECT_TRUE(answered);
    EXPECT_EQ(short_read.get(), json("a:1,b:1,c:1"));
    for (auto& r : long_reads) EXPECT_TRUE(r.get());
  }
}

// Callers on several threads at once, more of them than there are reading
// connections: some reads run in place, the others on the connections'
// threads, and each gets its own row.
TEST_F(QivReaderTest, QueriesFromManyCallersAtOnceEachGetTheirOwnRow) {
  std::vector<std::future<int>> callers;
  for (int t = 0; t < 6; ++t) {
    callers.push_back(std::async(std::launch::async, [this, t] {
      int wrong = 0;
      for (int i = 0; i < 300; ++i) {
        const std::string id(1, static_cast<char>('a' + (t + i) % 3));
        auto rows = run(todo_.query("items", "SELECT id, n FROM {table} WHERE id = ?1", {id}));
        if (!rows || rows->size() != 1 || rows->front().at("id") != id) ++wrong;
      }
      return wrong;
    }));
  }
  for (auto& c : callers) {
    ASSERT_EQ(c.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(c.get(), 0);
  }
}

// A write is asked for, then a query, at once; the write's section is held
// until the query has either answered or is waiting, so a query that does not
// wait for the write answers without it.
TEST_F(QivReaderTest, AQueryAskedForAfterAWriteSeesIt) {
  std::promise<json> answered;
  auto answer = answered.get_future().share();
  std::promise<void> query_asked;
  auto asked = query_asked.get_future().share();
  auto write = todo_.transaction([&](ModuleTransaction& tx) -> std::expected<void, QivError> {
    asked.wait();
    while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready && qiv_->reads_waiting() == 0)
      std::this_thread::yield();
    auto r = tx.execute("items", "UPDATE {table} SET n = n + 1 WHERE id = 'b'");
    if (!r) return std::unexpected(r.error());
    return {};
  });
  auto read = todo_.query_scalar("items", "SELECT n FROM {table} WHERE id = 'b'");
  auto written = std::async(std::launch::async, [&] { return run(std::move(write)).has_value(); });
  auto reading = std::async(std::launch::async, [&] {
    auto r = run(std::move(read));
    answered.set_value(r && *r ? **r : json());
  });
  query_asked.set_value();
  EXPECT_TRUE(written.get());
  reading.get();
  EXPECT_EQ(answer.get(), json(2));
  EXPECT_EQ(qiv_->writes_out(), 0u);
}

// Whatever way a write ends, its ticket comes back: a later query is
// answered and sees exactly what was committed.
TEST_F(QivReaderTest, AWriteThatFailsOrNeverRunsDoesNotHoldUpALaterQuery) {
  const auto failing_transaction = [this] {
    return run(todo_.transaction([](ModuleTransaction& tx) -> std::expected<void, QivError> {
      if (auto d = tx.execute("items", "DELETE FROM {table}"); !d) return std::unexpected(d.error());
      auto dup = tx.execute("items", "INSERT INTO {table} (id, n) VALUES ('x', 1), ('x', 2)");
      if (!dup) return std::unexpected(dup.error());
      return {};
    }));
  };
  const auto throwing_transaction = [this] {
    return run(todo_.transaction([](ModuleTransaction& tx) -> std::expected<void, QivError> {
      (void)tx.execute("items", "DELETE FROM {table}");
      throw std::runtime_error("no");
    }));
  };
  const struct {
    const char* name;
    std::function<void()> write;
    const char* then_reads;
  } cases[] = {
      {"a constraint the statement breaks",
       [this] { EXPECT_FALSE(run(todo_.execute("items", "INSERT INTO {table} (id, n) VALUES ('a', 9)"))); },
       "a:1,b:1,c:1"},
      {"a table the module does not own", [this] { EXPECT_FALSE(run(todo_.execute("nope", "DELETE FROM {table}"))); },
       "a:1,b:1,c:1"},
      {"a transaction that ends in an error", [&] { EXPECT_FALSE(failing_transaction()); }, "a:1,b:1,c:1"},
      {"a transaction that throws", [&] { EXPECT_THROW(throwing_transaction(), std::runtime_error); }, "a:1,b:1,c:1"},
      {"a write asked for and dropped unawaited", [this] { (void)todo_.execute("items", "DELETE FROM {table}"); },
       "a:1,b:1,c:1"},
      {"a write that commits", [this] { ASSERT_TRUE(run(todo_.execute("items", "DELETE FROM {table}"))); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.write();
    EXPECT_EQ(qiv_->writes_out(), 0u);
    auto read = std::async(std::launch::async, [this] { return items(); });
    ASSERT_EQ(read.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(read.get(), json(c.then_reads));
  }
}

// The restore's way: its own connection replaces the rows in one
// transaction, then the handle is told. The reading connection, which had
// read and kept statements before, reads the restored rows.
TEST_F(QivReaderTest, AfterARestoreAQueryReadsTheRestoredRows) {
  ASSERT_EQ(items(), json("a:1,b:1,c:1"));
  auto own = run(qiv_->open_own_connection(true));
  ASSERT_TRUE(own) << own.error().to_string();
  auto replaced = run(async::run_blocking([&] {
    return own->exec(
        "BEGIN DEFERRED; DELETE FROM corvane_todo__items; "
        "INSERT INTO corvane_todo__items (id, n) VALUES ('r', 7), ('s', 8); COMMIT");
  }));
  ASSERT_TRUE(replaced) << replaced.error().message;
  run(async::run_blocking([&] {
    own->close();
    return 0;
  }));
  run(qiv_->after_restore());
  EXPECT_EQ(items(), json("r:7,s:8"));
}

}  // namespace
}  // namespace corvane::core
