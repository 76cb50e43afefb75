// One module query of a row through ModuleQiv beside the same query on the raw
// SQLite connection: prepared once and reused (the floor), and prepared anew
// for each call as ModuleQiv does. The empty blocking section shows what the
// connection lock and the hop to the blocking pool cost on their own.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>

#include "fixture.h"
#include "core/qiv/module_qiv.h"

namespace {

using namespace corvane::core;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 1000;
constexpr const char* kModuleSql = "SELECT id, title, done FROM {table} WHERE id = ?1";
constexpr const char* kRawSql = "SELECT id, title, done FROM bench_qiv__items WHERE id = ?1";

struct Fixture : corvane::bench::BenchDatabase {
  ModuleQiv module;

  Fixture() : BenchDatabase("qiv") {
    TableSchema items{.name = "items",
                      .columns = {{.name = "id", .primary_key = true, .type = ColumnType::Integer},
                                  {.name = "title", .not_null = true, .type = ColumnType::Text},
                                  {.name = "done", .not_null = true, .type = ColumnType::Integer}}};
    if (!rt.block_on(qiv->register_tables("bench.qiv", {items}))) throw std::runtime_error("register");
    module = ModuleQiv("bench.qiv", qiv);
    auto filled = rt.block_on(module.transaction([](ModuleTransaction& tx) -> std::expected<void, QivError> {
      for (int i = 0; i < kRows; ++i) {
        auto r = tx.execute("items", "INSERT INTO {table} (id, title, done) VALUES (?1, ?2, ?3)",
                            {i, "task number " + std::to_string(i), i % 2});
        if (!r) return std::unexpected(r.error());
      }
      return {};
    }));
    if (!filled) throw std::runtime_error(filled.error().to_string());
  }
};

asio::awaitable<double> module_batch(ModuleQiv module, int n) {
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    std::string table = "items";
    std::string sql = kModuleSql;
    // Built beforehand: g++ 12 cannot keep a braced list's array in a coroutine frame.
    SqlParams params{i % kRows};
    auto rows = co_await module.query(std::move(table), std::move(sql), std::move(params));
    if (!rows || rows->size() != 1) throw std::runtime_error("module query");
    benchmark::DoNotOptimize(rows);
  }
  co_return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

asio::awaitable<double> empty_section_batch(std::shared_ptr<Qiv> qiv, int n) {
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    auto r = co_await qiv->with_connection([](Connection& c) { return c.raw() != nullptr; });
    benchmark::DoNotOptimize(r);
  }
  co_return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// The connection's own query, its statement kept between calls, all in one
// section: what the row costs on the connection's thread, without the hop.
double connection_batch(Connection& c, int n) {
  const std::string sql = render_sql(kModuleSql, physical_table_name("bench.qiv", "items"));
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    auto rows = c.query(sql, SqlParams{i % kRows});
    if (!rows || rows->size() != 1) throw std::runtime_error("connection query");
    benchmark::DoNotOptimize(rows);
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// The connection's query in a section of its own for each row, as ModuleQiv
// runs it, but without the table check and the rendering.
asio::awaitable<double> connection_section_batch(std::shared_ptr<Qiv> qiv, int n) {
  const std::string sql = render_sql(kModuleSql, physical_table_name("bench.qiv", "items"));
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    SqlParams params{i % kRows};
    auto rows = co_await qiv->with_connection([&](Connection& c) { return c.query(sql, params); });
    if (!rows || rows->size() != 1) throw std::runtime_error("connection query");
    benchmark::DoNotOptimize(rows);
  }
  co_return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// The same query on the reading connection, where ModuleQiv runs it: each
// row in a section of its own, and every row in one section (what the row
// costs on that connection, without the hop).
asio::awaitable<double> reader_section_batch(std::shared_ptr<Qiv> qiv, int n) {
  const std::string sql = render_sql(kModuleSql, physical_table_name("bench.qiv", "items"));
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    SqlParams params{i % kRows};
    auto rows = co_await qiv->with_reader(qiv->read_mark(), [&](Connection& c) { return c.query(sql, params); });
    if (!rows || rows->size() != 1) throw std::runtime_error("reader query");
    benchmark::DoNotOptimize(rows);
  }
  co_return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// The row read the way a caller of the C API would: bind, step, read columns.
double raw_batch(Connection& c, int n, bool prepare_each) {
  sqlite3_stmt* stmt = nullptr;
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    if (prepare_each || !stmt) sqlite3_prepare_v2(c.raw(), kRawSql, -1, &stmt, nullptr);
    sqlite3_bind_int64(stmt, 1, i % kRows);
    if (sqlite3_step(stmt) != SQLITE_ROW) throw std::runtime_error("raw query");
    const auto id = sqlite3_column_int64(stmt, 0);
    std::string title(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
                      static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1)));
    const auto done = sqlite3_column_int64(stmt, 2);
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(title);
    benchmark::DoNotOptimize(done);
    if (prepare_each) {
      sqlite3_finalize(stmt);
      stmt = nullptr;
    } else {
      sqlite3_reset(stmt);
    }
  }
  sqlite3_finalize(stmt);
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

void BM_ModuleQivQueryVsRawSqlite(benchmark::State& state) {
  Fixture f;
  constexpr int kBatch = 500;
  double module_ns = 0, raw_ns = 0, raw_prepare_ns = 0, section_ns = 0, connection_ns = 0, connection_section_ns = 0;
  double reader_ns = 0, reader_section_ns = 0;
  std::int64_t ops = 0;
  for (auto _ : state) {
    module_ns += f.rt.block_on(module_batch(f.module, kBatch));
    reader_section_ns += f.rt.block_on(reader_section_batch(f.qiv, kBatch));
    reader_ns += f.rt.block_on(f.qiv->with_reader(0, [&](Connection& c) { return connection_batch(c, kBatch); }));
    raw_ns += f.rt.block_on(f.qiv->with_connection([&](Connection& c) { return raw_batch(c, kBatch, false); }));
    raw_prepare_ns += f.rt.block_on(f.qiv->with_connection([&](Connection& c) { return raw_batch(c, kBatch, true); }));
    section_ns += f.rt.block_on(empty_section_batch(f.qiv, kBatch));
    connection_section_ns += f.rt.block_on(connection_section_batch(f.qiv, kBatch));
    connection_ns += f.rt.block_on(f.qiv->with_connection([&](Connection& c) { return connection_batch(c, kBatch); }));
    ops += kBatch;
  }
  const double n = static_cast<double>(ops);
  state.counters["moduleqiv_ns"] = module_ns / n;
  state.counters["raw_prepared_ns"] = raw_ns / n;
  state.counters["raw_prepare_each_ns"] = raw_prepare_ns / n;
  state.counters["empty_section_ns"] = section_ns / n;
  state.counters["connection_query_ns"] = connection_ns / n;
  state.counters["connection_section_ns"] = connection_section_ns / n;
  state.counters["reader_query_ns"] = reader_ns / n;
  state.counters["reader_section_ns"] = reader_section_ns / n;
  state.counters["ratio"] = module_ns / raw_ns;
  state.counters["ratio_vs_prepare_each"] = module_ns / raw_prepare_ns;
}
BENCHMARK(BM_ModuleQivQueryVsRawSqlite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
