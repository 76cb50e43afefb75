/*
 * Turns table declarations into SQLite creation statements by plain string building, with no
 * shared state and no database access. A module id and logical name first become a physical name,
 * which the caller then passes to both the table and the index builder so that they agree. Names
 * and default expressions go into the SQL unquoted and unescaped, so they must already be valid
 * there.
 */
#include "core/qiv/schema.h"

#include <utility>

namespace corvane::core {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

}  // namespace

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer:
      return "INTEGER";
    case ColumnType::Real:
      return "REAL";
    case ColumnType::Text:
      return "TEXT";
    case ColumnType::Blob:
      return "BLOB";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "TEXT";
}

Column Column::with_default(std::string_view expr) const {
  Column c = *this;
  c.default_expr = std::string(expr);
  return c;
}

Column schema_column(std::string name, ColumnType type, bool not_null, bool primary_key) {
  Column c;
  c.name = std::move(name);
  c.type = type;
  c.not_null = not_null;
  c.primary_key = primary_key;
  return c;
}

Index Index::on(std::string column) {
  Index i;
  i.columns.push_back(std::move(column));
  return i;
}

std::string physical_table_name(std::string_view module_id, std::string_view table) {
  std::string out(module_id);
  // Only dots are replaced, since an unquoted SQL name cannot contain one; the logical name is
  // appended unchanged.
  for (auto& c : out) {
    if (c == '.') c = '_';
  }
  out.append("__");
  out.append(table);
  return out;
}

std::string column_ddl(const Column& column) {
  std::string out = column.name;
  out.push_back(' ');
  out.append(column_type_name(column.type));
  // The primary key flag wins: a column with both flags set gets no NOT NULL.
  if (column.primary_key) {
    out.append(" PRIMARY KEY");
  } else if (column.not_null) {
    out.append(" NOT NULL");
  }
  if (column.default_expr) {
    out.append(" DEFAULT ");
    out.append(*column.default_expr);
  }
  return out;
}

std::string table_ddl(std::string_view physical_table, const TableSchema& schema) {
  std::vector<std::string> defs;
  defs.reserve(schema.columns.size());
  for (const auto& c : schema.columns) defs.push_back(column_ddl(c));
  // An existing table is left as it is, so a column added to a declaration later does not reach it
  // through this statement.
  std::string out = "CREATE TABLE IF NOT EXISTS ";
  out.append(physical_table);
  out.append(" (");
  out.append(join(defs, ", "));
  out.append(")");
  return out;
}

std::string index_ddl(std::string_view physical_table, const Index& index) {
  // Columns "list" and "done" on corvane_todo__tasks give corvane_todo__tasks_list_done;
  // uniqueness does not enter the name.
  const std::string name = index.name ? *index.name : std::string(physical_table) + "_" + join(index.columns, "_");
  std::string out = "CREATE ";
  if (index.unique) out.append("UNIQUE ");
  out.append("INDEX IF NOT EXISTS ");
  out.append(name);
  out.append(" ON ");
  out.append(physical_table);
  out.append(" (");
  out.append(join(index.columns, ", "));
  out.append(")");
  return out;
}

}  // namespace corvane::core
