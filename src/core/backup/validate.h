#pragma once
// Checks a snapshot against the live tables before any row is touched: its
// shape, every row against the table's live columns and the size limits the
// owning modules keep, the primary keys, and the content rules the modules
// rely on. Reads only.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/backup/snapshot.h"
#include "core/error.h"
#include "core/qiv/connection.h"

namespace corvane::core::backup {

// A snapshot validate_snapshot has passed, and the only way to hand one to the
// restore, which relies on the checks (every table present, every row's
// members the live column names) and does not make them again. It refers to
// the snapshot, which must outlive it unchanged.
class ValidatedSnapshot {
 public:
  const Snapshot& snapshot() const noexcept { return *snapshot_; }

 private:
  explicit ValidatedSnapshot(const Snapshot& snapshot) noexcept : snapshot_(&snapshot) {}
  friend std::expected<ValidatedSnapshot, QivError> validate_snapshot(Connection&, const Snapshot&);

  const Snapshot* snapshot_;
};

// On a connection whose lock the caller holds. Migration carries the finding,
// Sqlite a failure to read the live column lists.
std::expected<ValidatedSnapshot, QivError> validate_snapshot(Connection& connection, const Snapshot& snapshot);

// A refusal and where it was found: the table and, when one row is at fault,
// that row's primary-key value (null when the row has none to give).
struct LocatedFinding {
  QivError error;
  std::string table;
  std::optional<nlohmann::json> row_id;

  // The error's text, followed by the table and row when they are known:
  //   migration failed: Missing note folder (corvane_notes__notes, row id "n1")
  std::string to_string() const;
};

// The same checks in the same order as validate_snapshot, reporting where
// the first finding lies.
std::expected<void, LocatedFinding> validate_snapshot_located(Connection& connection, const Snapshot& snapshot);

// A column of a backed-up table as the database declares it.
struct LiveColumn {
  std::string name;
  std::string declared_type;
  bool not_null = false;
  bool primary_key = false;
  std::size_t text_limit = 0;
};

// One value of a row as the checks see it: what a JSON row holds under the
// column's name, or what reading the column gives (a text is the text the
// reader hands out, a BLOB its hexadecimal digits, a REAL that is not finite
// null).
struct Cell {
  enum class Kind : std::uint8_t { Absent, Null, Integer, BigUnsigned, Real, Text, Other };
  Kind kind = Kind::Absent;
  std::int64_t integer = 0;
  double real = 0;
  std::string_view text;
  const nlohmann::json* value = nullptr;  // the row's own value, when the row is JSON

  // The value itself, to name a row in a finding.
  nlohmann::json to_json() const;
};

// The checks of validate_snapshot_located, fed the tables in the order of
// kBackupTables and each table's rows in order as they come, so rows read
// from the database can be checked without being held. The finding is the
// one the whole snapshot's validation gives.
class RowChecker {
 public:
  // Starts the next table: reads its live columns. False when they cannot be
  // read (settled() is then true).
  bool begin_table(Connection& connection, std::string_view table);
  const std::vector<LiveColumn>& columns() const noexcept { return columns_; }
  // One row as a cell per live column, in the columns' order.
  void check_row(std::span<const Cell> cells);
  // One row as a JSON value of the snapshot.
  void check_json_row(const nlohmann::json& row);
  void end_table();
  // A finding nothing after it can come before: the rest need not be checked.
  bool settled() const noexcept { return shape_.has_value(); }
  // After the last table.
  std::expected<void, LocatedFinding> result() &&;

 private:
  enum class Kind : std::uint8_t { Other, Folders, Notes, Tasks, Deleted, Auth, Settings };
  int column_of(std::string_view name) const;
  std::optional<nlohmann::json> id_of(std::span<const Cell> cells, int column) const;
  void check_content(std::span<const Cell> cells);

  std::string table_;
  Kind kind_ = Kind::Other;
  std::vector<LiveColumn> columns_;
  int key_ = -1;
  int id_ = -1;
  // The columns the table's own checks read (by kind_): folder_id and tags,
  // recurrence_json and completed_dates_json, task_json, password, and the
  // four timer durations.
  int first_ = -1;
  int second_ = -1;
  std::array<int, 4> durations_{};
  std::vector<Cell> cells_;  // a JSON row's cells
  std::unordered_set<std::string> seen_;
  std::unordered_set<std::string> folder_ids_;
  std::size_t auth_rows_ = 0;
  std::size_t settings_rows_ = 0;
  std::optional<LocatedFinding> shape_;
  // The first finding of each later check, in the order they are made.
  std::optional<LocatedFinding> auth_, folders_, tasks_, tags_, settings_;
};

// The most bytes a text value of the column may hold, as the owning module
// itself would store it; a column whose module keeps no limit of its own holds
// at most what one call from the page can carry.
std::size_t text_limit(std::string_view table, std::string_view column);

}  // namespace corvane::core::backup
