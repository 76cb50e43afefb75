// Table declarations: physical names and the creation statements they give.
#include <gtest/gtest.h>

#include "core/qiv/schema.h"

namespace corvane::core {
namespace {

// The expected names are spelled out in full because stored tables carry them: under a changed
// rule, CREATE TABLE IF NOT EXISTS would make a new empty table beside the old one. The raw SQL in
// QivReaderTest also relies on the rule by naming corvane_todo__items itself. Letter case is kept,
// so "Tasks" stays "plain__Tasks".
TEST(QivSchema, PhysicalNamesReplaceEveryDotAndJoinWithDoubleUnderscore) {
  struct Case {
    const char* module;
    const char* table;
    const char* physical;
  } cases[] = {
      {"corvane.todo", "tasks", "corvane_todo__tasks"},
      {"corvane.core.scheduler", "registrations", "corvane_core_scheduler__registrations"},
      {"corvane.core.audio", "profiles", "corvane_core_audio__profiles"},
      {"plain", "Tasks", "plain__Tasks"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(physical_table_name(c.module, c.table), c.physical) << c.module << " " << c.table;
  }
}

// A primary key gives no NOT NULL even when not_null is set, as the id row shows. Default text
// goes into the statement as written, so a string default must bring its own SQL quotes, as in
// "'[]'". A second with_default replaces the first: "1" then "0" ends as DEFAULT 0.
TEST(QivSchema, ColumnDefinitions) {
  struct Case {
    Column column;
    const char* ddl;
  } cases[] = {
      {{.name = "id", .primary_key = true, .not_null = true, .type = ColumnType::Text}, "id TEXT PRIMARY KEY"},
      {{.name = "deleted_at_ms", .not_null = true, .type = ColumnType::Integer}, "deleted_at_ms INTEGER NOT NULL"},
      {Column{.name = "tags", .not_null = true, .type = ColumnType::Text}.with_default("'[]'"),
       "tags TEXT NOT NULL DEFAULT '[]'"},
      {Column{.name = "done", .type = ColumnType::Integer}.with_default("1").with_default("0"),
       "done INTEGER DEFAULT 0"},
      {{.name = "volume", .type = ColumnType::Real}, "volume REAL"},
      {{.name = "data", .type = ColumnType::Blob}, "data BLOB"},
  };
  for (const auto& c : cases) EXPECT_EQ(column_ddl(c.column), c.ddl);
}

TEST(QivSchema, TableAndIndexStatements) {
  const TableSchema deleted{
      .name = "deleted_tasks",
      .columns = {{.name = "id", .primary_key = true, .not_null = true, .type = ColumnType::Text},
                  {.name = "task_json", .not_null = true, .type = ColumnType::Text},
                  {.name = "deleted_at_ms", .not_null = true, .type = ColumnType::Integer}},
      .indexes = {Index::on("deleted_at_ms")},
  };
  const auto physical = physical_table_name("corvane.todo", deleted.name);
  EXPECT_EQ(table_ddl(physical, deleted),
            "CREATE TABLE IF NOT EXISTS corvane_todo__deleted_tasks (id TEXT PRIMARY KEY, task_json "
            "TEXT NOT NULL, deleted_at_ms INTEGER NOT NULL)");
  EXPECT_EQ(index_ddl(physical, deleted.indexes[0]),
            "CREATE INDEX IF NOT EXISTS corvane_todo__deleted_tasks_deleted_at_ms ON "
            "corvane_todo__deleted_tasks (deleted_at_ms)");

  // Without a name, the index is called after the physical table and its columns in order, joined
  // by single underscores.
  EXPECT_EQ(index_ddl("corvane_todo__tasks", Index{.columns = {"date", "sort_index"}}),
            "CREATE INDEX IF NOT EXISTS corvane_todo__tasks_date_sort_index ON corvane_todo__tasks "
            "(date, sort_index)");
  // A given name is used as it stands, with no table prefix. SQLite keeps index names in one
  // namespace per database, so such a name must not recur on another table.
  EXPECT_EQ(index_ddl("corvane_todo__tasks", Index{.columns = {"date", "sort_index"}, .name = "idx_tasks_date_sort"}),
            "CREATE INDEX IF NOT EXISTS idx_tasks_date_sort ON corvane_todo__tasks (date, sort_index)");
  EXPECT_EQ(index_ddl("corvane_diary__entries",
                      Index{.columns = {"date"}, .name = "idx_entries_date_unique", .unique = true}),
            "CREATE UNIQUE INDEX IF NOT EXISTS idx_entries_date_unique ON corvane_diary__entries (date)");
}

}  // namespace
}  // namespace corvane::core
