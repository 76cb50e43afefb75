#pragma once
// Checks a snapshot against the live tables before any row is touched: its
// shape, every row against the table's live columns, the primary keys, and
// the content rules the modules rely on. Reads only.
#include <expected>
#include <string_view>

#include "core/backup/snapshot.h"
#include "core/error.h"
#include "core/qiv/connection.h"

namespace corvane::core::backup {

// On a connection whose lock the caller holds. Migration carries the finding,
// Sqlite a failure to read the live column lists.
std::expected<void, QivError> validate_snapshot(Connection& connection, const Snapshot& snapshot);

}  // namespace corvane::core::backup
