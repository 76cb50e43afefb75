#pragma once
// Checks a snapshot against the live tables before any row is touched: its
// shape, every row against the table's live columns and the size limits the
// owning modules keep, the primary keys, and the content rules the modules
// rely on. Reads only.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/backup/snapshot.h"
#include "core/error.h"
#include "core/qiv/connection.h"

namespace corvane::core::backup {

// On a connection whose lock the caller holds. Migration carries the finding,
// Sqlite a failure to read the live column lists.
std::expected<void, QivError> validate_snapshot(Connection& connection, const Snapshot& snapshot);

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

// The most bytes a text value of the column may hold, as the owning module
// itself would store it; a column whose module keeps no limit of its own holds
// at most what one call from the page can carry.
std::size_t text_limit(std::string_view table, std::string_view column);

}  // namespace corvane::core::backup
