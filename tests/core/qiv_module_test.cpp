// Module tables and module database access: creation, the table registry's
// access check, "{table}", parameters, JSON to SQL and back, transactions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/qiv/module_qiv.h"
#include "qiv_support.h"

namespace corvane::core {
namespace {

using namespace qivtest;
using namespace ::testing;
using nlohmann::json;

// The columns differ so that the rendered SQL shows each clause: a text key, a nullable column,
// NOT NULL and a default. The argument of `with_default` is SQL text with its own quotes, so
// `'[]'` lands in the statement as it stands. One test compares the whole CREATE statement, so a
// new column, flag or order here has to be repeated there. Thanks to the default on `tags`,
// inserts can name just `id` and `sort_index`.
TableSchema tasks_table() {
  return {.name = "tasks",
          .columns = {{.name = "id", .primary_key = true, .not_null = true, .type = ColumnType::Text},
                      {.name = "date", .type = ColumnType::Text},
                      {.name = "sort_index", .not_null = true, .type = ColumnType::Integer},
                      Column{.name = "tags", .not_null = true, .type = ColumnType::Text}.with_default("'[]'")},
          .indexes = {Index{.columns = {"date", "sort_index"}}}};
}

// `v` is a blob column, which in SQLite converts nothing on storing, so `typeof(v)` reports the
// type that was really bound. `b` is declared before `a` on purpose: column order and key order
// then differ, and the tests can tell which of the two a result follows.
TableSchema values_table() {
  return {.name = "vals",
          .columns = {{.name = "id", .primary_key = true, .type = ColumnType::Integer},
                      {.name = "v", .type = ColumnType::Blob},
                      {.name = "b"},
                      {.name = "a"}}};
}

class QivModuleTest : public QivTest {
 protected:
  void SetUp() override {
    qiv_ = open_ok(app_);
    ASSERT_TRUE(qiv_);
    ASSERT_TRUE(run(qiv_->register_tables("corvane.todo", {tasks_table(), values_table()})));
    ASSERT_TRUE(
        run(qiv_->register_tables("corvane.notes", {TableSchema{.name = "notes", .columns = {{.name = "id"}}}})));
    todo_ = ModuleQiv("corvane.todo", qiv_);
  }
  // Reads through the bare connection, past the registry's access check and without `{table}`, so
  // `sql` has to use physical names such as `corvane_todo__tasks`. A failed query is recorded as a
  // non-fatal failure and then looks like an empty result.
  std::vector<json> raw(const std::string& sql) {
    auto rows = run(qiv_->with_connection([&](Connection& c) { return c.query(sql, {}); }));
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().message);
    return rows ? *rows : std::vector<json>{};
  }
  std::shared_ptr<Qiv> qiv_;
  ModuleQiv todo_;
};

// A physical name is the module id with its dot turned into an underscore, two underscores, then
// the table name; an index adds its columns to that, joined by underscores.
TEST_F(QivModuleTest, TablesAndIndexesAreCreatedUnderTheirPhysicalNames) {
  // The text primary key of `tasks` also makes SQLite create an automatic index, but its name
  // starts with `sqlite_autoindex_`, so the pattern leaves it out and the count stays at three.
  auto objects = raw("SELECT type, name, sql FROM sqlite_master WHERE name LIKE 'corvane_todo%' ORDER BY name");
  ASSERT_EQ(objects.size(), 3u);  // two tables and one index
  EXPECT_EQ(objects[0]["name"], "corvane_todo__tasks");
  // `id` is declared `not_null` as well as `primary_key`, yet just PRIMARY KEY is rendered for it.
  // SQLite keeps the text of the statement, so spacing and clause order count in this comparison.
  EXPECT_EQ(objects[0]["sql"],
            "CREATE TABLE corvane_todo__tasks (id TEXT PRIMARY KEY, date TEXT, sort_index INTEGER NOT NULL, "
            "tags TEXT NOT NULL DEFAULT '[]')");
  EXPECT_EQ(objects[1]["name"], "corvane_todo__tasks_date_sort_index");
  EXPECT_EQ(objects[1]["type"], "index");
  EXPECT_EQ(objects[2]["name"], "corvane_todo__vals");
  EXPECT_TRUE(run(qiv_->has_table("corvane.todo", "tasks")));
  // A second registration of the same list changes nothing.
  ASSERT_TRUE(run(qiv_->register_tables("corvane.todo", {tasks_table(), values_table()})));
  EXPECT_EQ(run(qiv_->tables_of("corvane.todo")), (std::set<std::string>{"tasks", "vals"}));
  EXPECT_EQ(raw("SELECT name FROM sqlite_master WHERE name LIKE 'corvane_todo%'").size(), 3u);
}

// Registration is not one atomic step in the database: tables made before the failure stay. The
// registry entry, however, is written for the whole list or not at all, and access follows the
// registry rather than what exists on disk.
TEST_F(QivModuleTest, FailedRegistrationKeepsCreatedTablesButRegistersNone) {
  TableSchema broken{.name = "second", .columns = {{.name = "x"}}, .indexes = {Index::on("missing_column")}};
  auto r =
      run(qiv_->register_tables("corvane.goals", {TableSchema{.name = "first", .columns = {{.name = "x"}}}, broken}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, QivError::Kind::Sqlite);
  EXPECT_THAT(r.error().to_string(), StartsWith("sqlite: "));
  // Both tables are there, because `second` is created before its index on the missing column
  // fails.
  EXPECT_EQ(raw("SELECT name FROM sqlite_master WHERE name LIKE 'corvane_goals%' ORDER BY name").size(), 2u);
  EXPECT_FALSE(run(qiv_->tables_of("corvane.goals")));
  ModuleQiv goals("corvane.goals", qiv_);
  // `corvane_goals__first` exists at this point, so the refusal can come from nothing but the
  // missing registry entry.
  EXPECT_EQ(run(goals.query("first", "SELECT * FROM {table}")).error().kind, QivError::Kind::AccessDenied);
}

// An empty declaration leaves an entry with an empty set, which differs from the missing entry
// that a failed registration leaves.
TEST_F(QivModuleTest, EmptyDeclarationGivesAnEntryAndEveryAccessIsRefused) {
  ASSERT_TRUE(run(qiv_->register_tables("corvane.calendar", {})));
  EXPECT_EQ(run(qiv_->tables_of("corvane.calendar")), std::set<std::string>{});
  ModuleQiv calendar("corvane.calendar", qiv_);
  // The SQL touches no table and would run by itself; it is refused because the check looks at the
  // table argument, not at the statement.
  EXPECT_EQ(run(calendar.query("tasks", "SELECT 1")).error().kind, QivError::Kind::AccessDenied);
}

// The check compares the logical name exactly. `Tasks` is refused although SQLite ignores case in
// table names, and so is the module's own physical name. The message repeats the name just as the
// caller gave it.
TEST_F(QivModuleTest, AccessCheck) {
  ModuleQiv notes("corvane.notes", qiv_);
  struct Case {
    const ModuleQiv* who;
    const char* table;
    const char* refusal;  // nullptr: allowed
  } cases[] = {
      {&todo_, "tasks", nullptr},
      {&todo_, "Tasks", "access denied: module corvane.todo cannot access Tasks"},
      {&notes, "tasks", "access denied: module corvane.notes cannot access tasks"},
      {&todo_, "notes", "access denied: module corvane.todo cannot access notes"},
      {&todo_, "corvane_todo__tasks", "access denied: module corvane.todo cannot access corvane_todo__tasks"},
  };
  for (const auto& c : cases) {
    auto r = run(c.who->query(c.table, "SELECT COUNT(*) AS n FROM {table}"));
    int rows_read = 0;
    // Rows handed to a callback must pass the same check as `query`; the counter shows that a
    // refused call never reaches the callback.
    auto each =
        run(c.who->each_row(c.table, "SELECT COUNT(*) AS n FROM {table}", {}, [&](const Row&) { ++rows_read; }));
    if (!c.refusal) {
      EXPECT_TRUE(r) << c.table;
      EXPECT_TRUE(each) << c.table;
      // COUNT(*) yields one row even for an empty table, so no data has to be inserted to see the
      // callback run.
      EXPECT_EQ(rows_read, 1) << c.table;
    } else {
      ASSERT_FALSE(r) << c.table;
      EXPECT_EQ(r.error().kind, QivError::Kind::AccessDenied);
      EXPECT_EQ(r.error().to_string(), c.refusal);
      ASSERT_FALSE(each) << c.table;
      EXPECT_EQ(each.error().to_string(), c.refusal);
      EXPECT_EQ(rows_read, 0) << c.table;
    }
  }
  EXPECT_EQ(run(todo_.resolve_table("tasks")).value(), "corvane_todo__tasks");
}

TEST_F(QivModuleTest, TablePlaceholderEverywhereAndOnlyTheFirstStatement) {
  // Both placeholders must be replaced, the one in the subquery too; text without a placeholder
  // comes back unchanged.
  EXPECT_EQ(render_sql("DELETE FROM {table} WHERE id IN ( SELECT id FROM {table} LIMIT 1 )", "t"),
            "DELETE FROM t WHERE id IN ( SELECT id FROM t LIMIT 1 )");
  EXPECT_EQ(render_sql("SELECT 1", "t"), "SELECT 1");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(run(todo_.execute("tasks", "INSERT INTO {table} (id, date, sort_index) VALUES (?1, ?2, ?3)",
                                  {"t" + std::to_string(i), "2024-01-01", i})));
  }
  // Keeps the one row with the highest `sort_index`. Descending order gives t2, t1, t0; OFFSET 1
  // skips t2, so t1 and t0 are deleted. SQLite accepts OFFSET only after a LIMIT, and a LIMIT of
  // -1 means no limit.
  auto removed = run(todo_.execute(
      "tasks", "DELETE FROM {table} WHERE id IN ( SELECT id FROM {table} ORDER BY sort_index DESC LIMIT -1 OFFSET ?1 )",
      {1}));
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 2u);
  // The DELETE removes t2, the last row, hence the count of 1. The DROP after the semicolon is not
  // run, which the lookup in `sqlite_master` confirms.
  auto two = run(todo_.execute("tasks", "DELETE FROM {table}; DROP TABLE {table}", {}));
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, 1u);
  EXPECT_EQ(raw("SELECT name FROM sqlite_master WHERE name = 'corvane_todo__tasks'").size(), 1u);
}

// The two UPDATE cases pass one value too few and one too many for their two placeholders. Either
// must be an error, since SQLite itself would treat an unbound parameter as NULL. A statement that
// returns rows is also refused by `execute`.
TEST_F(QivModuleTest, StatementErrors) {
  struct Case {
    const char* sql;
    SqlParams params;
  } cases[] = {
      {"UPDATE {table} SET sort_index = ?2 WHERE id = ?1", {"a"}},
      {"UPDATE {table} SET sort_index = ?2 WHERE id = ?1", {"a", 1, 2}},
      {"SELEC nonsense FROM {table}", {}},
      {"SELECT no_such_column FROM {table}", {}},
      {"INSERT INTO {table} (id, sort_index) VALUES (?1, NULL)", {"x"}},  // NOT NULL
      {"SELECT id FROM {table}", {}},                                     // rows from execute
  };
  ASSERT_TRUE(run(todo_.execute("tasks", "INSERT INTO {table} (id, sort_index) VALUES ('a', 1)", {})));
  for (const auto& c : cases) {
    auto r = run(todo_.execute("tasks", c.sql, c.params));
    ASSERT_FALSE(r) << c.sql;
    EXPECT_EQ(r.error().kind, QivError::Kind::Sqlite) << c.sql;
    EXPECT_THAT(r.error().to_string(), StartsWith("sqlite: ")) << c.sql;
  }
  EXPECT_EQ(raw("SELECT sort_index FROM corvane_todo__tasks")[0]["sort_index"], 1);  // nothing ran
}

// Statements stay prepared between calls: they must follow the table as it
// is now, whoever changed it, and the cache must not grow without bound.
TEST_F(QivModuleTest, KeptStatementsFollowTheSchemaAndStayBounded) {
  const std::string select_all = "SELECT * FROM {table} ORDER BY id";
  const std::string insert = "INSERT INTO {table} (id, v, b, a) VALUES (?1, ?2, ?3, ?4)";
  ASSERT_TRUE(run(todo_.execute("vals", insert, {1, nullptr, "bee", "ay"})));
  // Keys come out in alphabetical order because a json object sorts them, although the table
  // declares `id, v, b, a`.
  EXPECT_EQ(run(todo_.query("vals", select_all)).value().at(0).dump(), R"({"a":"ay","b":"bee","id":1,"v":null})");

  // A failed run (a duplicate key) leaves the text usable.
  ASSERT_FALSE(run(todo_.execute("vals", insert, {1, nullptr, "x", "y"})));
  // The same text as the failed run, so a kept statement that was not reset, or that still held
  // the old values, would show up here.
  ASSERT_TRUE(run(todo_.execute("vals", insert, {2, nullptr, "x", "y"})));

  // `SELECT *` was already prepared with four columns. The next run has to return five, and rows
  // written before the change read the default 7.
  ASSERT_TRUE(run(todo_.execute("vals", "ALTER TABLE {table} ADD COLUMN c INTEGER DEFAULT 7", {})));
  EXPECT_EQ(run(todo_.query("vals", select_all)).value().at(1).dump(), R"({"a":"y","b":"x","c":7,"id":2,"v":null})");

  // Dropped and made anew underneath the module, as a restore may: the
  // next run fails cleanly, and once the table is back the same texts work.
  ASSERT_TRUE(run(qiv_->with_connection([](Connection& c) { return c.exec("DROP TABLE corvane_todo__vals"); })));
  auto gone = run(todo_.query("vals", select_all));
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone.error().to_string(), HasSubstr("no such table"));
  // The new table lacks `c` and ends in `z`, so a column list remembered from either earlier shape
  // would give wrong keys in the result below.
  ASSERT_TRUE(run(qiv_->with_connection(
      [](Connection& c) { return c.exec("CREATE TABLE corvane_todo__vals (id INTEGER PRIMARY KEY, v, b, a, z)"); })));
  ASSERT_TRUE(run(todo_.execute("vals", insert, {3, 1.5, "p", "q"})));
  EXPECT_EQ(run(todo_.query("vals", select_all)).value(),
            std::vector<json>{json::parse(R"({"a":"q","b":"p","id":3,"v":1.5,"z":null})")});

  // The number is part of the SQL text, so each round is a different statement and cannot reuse a
  // kept one. Three times the capacity forces the cache to drop entries, while each answer must
  // still belong to its own text.
  for (int i = 0; i < 3 * static_cast<int>(StatementCache::kCapacity); ++i) {
    auto one = run(todo_.query_scalar("vals", "SELECT " + std::to_string(i) + " FROM {table} LIMIT 1"));
    ASSERT_TRUE(one);
    ASSERT_EQ(*one, std::optional<json>(json(i)));
  }
  EXPECT_LE(run(qiv_->with_connection([](Connection& c) { return c.kept_statements(); })), StatementCache::kCapacity);
}

TEST_F(QivModuleTest, RowsAndScalars) {
  EXPECT_EQ(run(todo_.query("vals", "SELECT * FROM {table}")).value(), std::vector<json>{});
  // No row gives an empty optional, while a row holding NULL gives a json null, as checked below;
  // callers can tell the two apart.
  EXPECT_EQ(run(todo_.query_scalar("vals", "SELECT v FROM {table}")).value(), std::nullopt);
  ASSERT_TRUE(run(todo_.execute("vals", "INSERT INTO {table} (id, v, b, a) VALUES (1, NULL, 'bee', 'ay')", {})));
  EXPECT_EQ(run(todo_.query_scalar("vals", "SELECT v FROM {table}")).value(), std::optional<json>(json(nullptr)));
  // With the one row of id 1 this gives 1 + 1 = 2. On an empty table COALESCE would turn the NULL
  // maximum into -1 and the result into 0.
  EXPECT_EQ(run(todo_.query_scalar("vals", "SELECT COALESCE(MAX(id), -1) + 1 FROM {table}")).value(),
            std::optional<json>(json(2)));

  auto rows = run(todo_.query("vals", "SELECT b, a FROM {table}")).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].dump(), R"({"a":"ay","b":"bee"})");
  // Two columns share the name `x`; a json object holds one value per key, and the later column
  // wins.
  auto aliased = run(todo_.query("vals", "SELECT b AS x, a AS x FROM {table}")).value();
  EXPECT_EQ(aliased[0].dump(), R"({"x":"ay"})");
  // The first entry in key order, not in column order.
  EXPECT_EQ(run(todo_.query_scalar("vals", "SELECT b, a FROM {table}")).value(), std::optional<json>(json("ay")));
}

// Booleans are stored as 1 and 0 and read back as numbers. Integers fit up to 9223372036854775807,
// the signed 64-bit maximum; one more no longer fits and is stored as a real, which can lose low
// digits. Arrays and objects become compact JSON text with sorted keys, and they read back as that
// text, not as a structure.
TEST_F(QivModuleTest, JsonParametersRoundTrip) {
  struct Case {
    json param;
    const char* stored_type;
    json read_back;
  } cases[] = {
      {nullptr, "null", nullptr},
      {true, "integer", 1},
      {false, "integer", 0},
      {json(std::int64_t{-42}), "integer", -42},
      {json::parse("9223372036854775807"), "integer", json::parse("9223372036854775807")},
      {json::parse("9223372036854775808"), "real", 9223372036854775808.0},
      {json::parse("18446744073709551615"), "real", 18446744073709551615.0},
      {1.5, "real", 1.5},
      {json::parse("1e3"), "real", 1000.0},
      {"할 일 ✓", "text", "할 일 ✓"},
      {json::parse(R"({"b":1,"a":[2,{"d":null,"c":true}]})"), "text", R"({"a":[2,{"c":true,"d":null}],"b":1})"},
      {json::array({1, "x"}), "text", R"([1,"x"])"},
  };
  int id = 0;
  for (const auto& c : cases) {
    ++id;
    ASSERT_TRUE(run(todo_.execute("vals", "INSERT INTO {table} (id, v) VALUES (?1, ?2)", {id, c.param})));
    auto row = run(todo_.query("vals", "SELECT typeof(v) AS t, v FROM {table} WHERE id = ?1", {id})).value();
    ASSERT_EQ(row.size(), 1u);
    // Needed beside the value check, because json compares numbers by value: 1000 and 1000.0 are
    // equal there, and only `typeof` shows which one was stored.
    EXPECT_EQ(row[0]["t"], c.stored_type) << c.param.dump();
    EXPECT_EQ(row[0]["v"], c.read_back) << c.param.dump();
  }
}

// Blobs read as lowercase hex, and infinities as null because JSON has no number for them. Bytes
// that are not valid UTF-8 become U+FFFD: one for a cut-off sequence such as E2 82, but three for
// ED A0 80, since A0 may not follow ED and each byte is then replaced on its own.
TEST_F(QivModuleTest, SqlValuesReadAsJson) {
  struct Case {
    const char* expr;
    json value;
  } cases[] = {
      {"X'00AB'", "00ab"},
      {"X''", ""},
      {"9e999", nullptr},  // infinity
      {"-9e999", nullptr},
      {"0.25", 0.25},
      {"CAST(X'61FF62' AS TEXT)",
       "a\xEF\xBF\xBD"
       "b"},                                                                // invalid UTF-8 replaced
      {"CAST(X'E282' AS TEXT)", "\xEF\xBF\xBD"},                            // cut-off sequence
      {"CAST(X'EDA080' AS TEXT)", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
      {"NULL", nullptr},
      {"-7", -7},
      {"'할 일'", "할 일"},
      // Past a run of eight and more ASCII bytes, read a word at a time.
      {"'abcdefgh할 일 and more plain text'", "abcdefgh할 일 and more plain text"},
      {"CAST(X'616263646566676869FF' AS TEXT)", "abcdefghi\xEF\xBF\xBD"},
      {"CAST(X'6162636465666768E282' AS TEXT)", "abcdefgh\xEF\xBF\xBD"},
      {"CAST(X'61626364656667686162636465666768C0' AS TEXT)", "abcdefghabcdefgh\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const std::string sql = std::string("SELECT ") + c.expr + " AS v";
    auto rows = run(todo_.query("vals", sql));
    ASSERT_TRUE(rows) << c.expr;
    EXPECT_EQ((*rows)[0]["v"], c.value) << c.expr;
    // `dump` throws on a string that is not valid UTF-8, so this also proves that the replacement
    // left valid text.
    EXPECT_NO_THROW((void)(*rows)[0].dump()) << c.expr;
    // Read column by column, the row gives the same values.
    std::vector<std::tuple<json, std::optional<std::string>, std::optional<std::int64_t>, int>> seen;
    ASSERT_TRUE(run(todo_.each_row("vals", sql, {}, [&](const Row& row) {
      seen.emplace_back(row.json(0), row.text(0), row.integer(0), row.find("v"));
    }))) << c.expr;
    ASSERT_EQ(seen.size(), 1u) << c.expr;
    const auto& [value, text, integer, at] = seen[0];
    EXPECT_EQ(value, c.value) << c.expr;
    // `text` gives a value wherever the json form is a string, so a blob yields its hex digits
    // here; for numbers and NULL it is empty.
    EXPECT_EQ(text, c.value.is_string() ? std::optional<std::string>(c.value.get<std::string>()) : std::nullopt)
        << c.expr;
    // `integer` does not convert: 0.25 gives nothing, and among these cases only -7 gives a
    // number.
    EXPECT_EQ(integer,
              c.value.is_number_integer() ? std::optional<std::int64_t>(c.value.get<std::int64_t>()) : std::nullopt)
        << c.expr;
    EXPECT_EQ(at, 0) << c.expr;
  }
}

TEST_F(QivModuleTest, InvalidUtf8InAStoredRowNeverThrowsWhenWrittenOut) {
  // CAST from blob to text does not check the bytes in SQLite, so the column really holds invalid
  // UTF-8.
  ASSERT_TRUE(run(todo_.execute("vals", "INSERT INTO {table} (id, v) VALUES (1, CAST(X'C0AF7B7D' AS TEXT))", {})));
  auto rows = run(todo_.query("vals", "SELECT * FROM {table}"));
  ASSERT_TRUE(rows);
  std::string text;
  EXPECT_NO_THROW(text = json(*rows).dump());
  EXPECT_THAT(text, HasSubstr("\xEF\xBF\xBD"));
  // And a value built from it goes back into the database as valid text.
  ASSERT_TRUE(
      run(todo_.execute("vals", "INSERT INTO {table} (id, v) VALUES (2, ?1)", {json{{"copy", (*rows)[0]["v"]}}})));
}

// One committed transaction over two tables sets the starting state: task `a` and a `vals` row
// holding 'a'. Each failing body then changes something before it fails, and that state must be
// found again.
TEST_F(QivModuleTest, TransactionAppliesAllOrNothing) {
  using Result = std::expected<int, QivError>;
  auto both = run(todo_.transaction([](ModuleTransaction& tx) -> Result {
    if (auto r = tx.execute("tasks", "INSERT INTO {table} (id, sort_index) VALUES ('a', 0)"); !r)
      return std::unexpected(r.error());
    if (auto r = tx.execute("vals", "INSERT INTO {table} (id, v) VALUES (1, 'a')"); !r)
      return std::unexpected(r.error());
    return 2;
  }));
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, 2);

  struct Case {
    const char* name;
    std::function<Result(ModuleTransaction&)> body;
    QivError::Kind kind;
  } failing[] = {
      {"a failing statement",
       [](ModuleTransaction& tx) -> Result {
         (void)tx.execute("tasks", "INSERT INTO {table} (id, sort_index) VALUES ('b', 1)");
         // `a` already exists, so this breaks the primary key. The insert of `b` just before it
         // succeeded and has to be undone with it.
         if (auto r = tx.execute("tasks", "INSERT INTO {table} (id, sort_index) VALUES ('a', 2)"); !r)
           return std::unexpected(r.error());
         return 0;
       },
       QivError::Kind::Sqlite},
      {"another module's table",
       [](ModuleTransaction& tx) -> Result {
         (void)tx.execute("tasks", "INSERT INTO {table} (id, sort_index) VALUES ('b', 1)");
         if (auto r = tx.query("notes", "SELECT * FROM {table}"); !r) return std::unexpected(r.error());
         return 0;
       },
       QivError::Kind::AccessDenied},
      {"a failure that made SQLite roll the transaction back, statements going on after it",
       [](ModuleTransaction& tx) -> Result {
         (void)tx.execute("tasks", "INSERT INTO {table} (id, sort_index) VALUES ('b', 1)");
         (void)tx.execute("tasks", "INSERT OR ROLLBACK INTO {table} (id, sort_index) VALUES ('a', 2)");
         (void)tx.execute("tasks", "INSERT INTO {table} (id, sort_index) VALUES ('c', 3)");
         // The body reports success, but OR ROLLBACK has already ended the transaction. Without a
         // check, `c` would run outside any transaction and stay; the call must therefore return
         // an error and leave no `c` behind.
         return 0;
       },
       QivError::Kind::Sqlite},
      {"the module's own refusal",
       [](ModuleTransaction& tx) -> Result {
         (void)tx.execute("vals", "UPDATE {table} SET v = 'changed'");
         // An error the body makes up itself rolls back just as a database error does, and reaches
         // the caller with its kind unchanged.
         return std::unexpected(QivError::migration("task b not found"));
       },
       QivError::Kind::Migration},
  };
  for (auto& c : failing) {
    auto r = run(todo_.transaction(c.body));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    // One row means that `a` alone is left: neither `b` nor `c` was kept.
    EXPECT_EQ(raw("SELECT id FROM corvane_todo__tasks").size(), 1u) << c.name;
    EXPECT_EQ(raw("SELECT v FROM corvane_todo__vals")[0]["v"], "a") << c.name;
  }

  EXPECT_THROW(run(todo_.transaction([](ModuleTransaction& tx) -> Result {
                 (void)tx.execute("tasks", "DELETE FROM {table}");
                 // The exception has to reach the caller, but only after the DELETE has been
                 // undone; the row count below checks that.
                 throw std::runtime_error("handler bug");
               })),
               std::runtime_error);
  EXPECT_EQ(raw("SELECT id FROM corvane_todo__tasks").size(), 1u);
  // The connection is usable and outside any transaction afterwards.
  EXPECT_TRUE(run(todo_.execute("tasks", "DELETE FROM {table}", {})));
  EXPECT_EQ(raw("SELECT id FROM corvane_todo__tasks").size(), 0u);
}

TEST_F(QivModuleTest, TransactionWithModuleErrors) {
  auto r = run(todo_.transaction([](ModuleTransaction& tx) -> std::expected<std::optional<json>, ModuleError> {
    auto v = tx.query_scalar("vals", "SELECT COUNT(*) FROM {table}");
    // The body's error type is `ModuleError` here, so the `QivError` of a failed call is wrapped
    // by hand before it is returned.
    if (!v) return std::unexpected(ModuleError(v.error()));
    return *v;
  }));
  ASSERT_TRUE(r);
  // The first star opens the expected result, the second the optional scalar inside it.
  EXPECT_EQ(**r, 0);
}

}  // namespace
}  // namespace corvane::core
