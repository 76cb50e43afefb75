#pragma once
// How a module declares its tables. The database layer turns the declarations
// into creation statements under physical names derived from the module id,
// so module code never spells a physical table name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::core {

enum class ColumnType : std::uint8_t { Integer = 0, Real = 1, Text = 2, Blob = 3 };

// "INTEGER", "REAL", "TEXT" or "BLOB".
std::string_view column_type_name(ColumnType type);

struct Column {
  std::string name{};
  // An SQL expression copied verbatim into the DDL ("'classic'", "0.5").
  std::optional<std::string> default_expr = std::nullopt;
  bool primary_key = false;
  bool not_null = false;
  ColumnType type = ColumnType::Text;

  // The same column with its default set to `expr` (replacing any earlier one).
  Column with_default(std::string_view expr) const;
};

// A column without a default. Not called `column`: stores that keep a builder
// of that name taking a default text would reach a core one through argument
// lookup on ColumnType, and the text ("25") would silently become `not_null`.
Column schema_column(std::string name, ColumnType type, bool not_null = false, bool primary_key = false);

struct Index {
  std::vector<std::string> columns{};              // at least one
  std::optional<std::string> name = std::nullopt;  // derived from table and columns when absent
  bool unique = false;

  // An unnamed, non-unique index over one column.
  static Index on(std::string column);
};

struct TableSchema {
  std::string name{};  // logical name, e.g. "tasks"
  std::vector<Column> columns{};
  std::vector<Index> indexes{};
};

// "corvane.todo" + "tasks" -> "corvane_todo__tasks".
std::string physical_table_name(std::string_view module_id, std::string_view table);

// "id TEXT PRIMARY KEY", "done INTEGER NOT NULL DEFAULT 0".
std::string column_ddl(const Column& column);

// "CREATE TABLE IF NOT EXISTS <physical> (<columns>)".
std::string table_ddl(std::string_view physical_table, const TableSchema& schema);

// "CREATE [UNIQUE ]INDEX IF NOT EXISTS <name> ON <physical> (<columns>)".
std::string index_ddl(std::string_view physical_table, const Index& index);

}  // namespace corvane::core
