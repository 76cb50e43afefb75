#pragma once
// Replacing the eight backed-up tables with a validated snapshot: the safety
// copy first, then one transaction that deletes and inserts every table.
#include <expected>
#include <filesystem>
#include <memory>

#include <asio/awaitable.hpp>

#include "core/backup/snapshot.h"
#include "core/backup/validate.h"
#include "core/error.h"
#include "core/qiv/qiv.h"

namespace corvane::core::backup {

// On a connection whose lock the caller holds: "BEGIN DEFERRED", deletes the
// tables last to first, inserts them first to last and commits. Any failure
// rolls back and leaves the tables as they were.
std::expected<void, QivError> restore_snapshot(Connection& connection, const ValidatedSnapshot& snapshot);

// "pre-user-import-" + a fresh UUID v4.
std::string pre_import_reason();

// Validates, takes the safety copy and restores, each on a connection of its
// own when the database is a file, so the program's connection keeps serving
// every other call (otherwise each under its own hold of the connection
// lock). The safety copy is kept whatever follows.
asio::awaitable<std::expected<void, QivError>> import_snapshot(std::shared_ptr<Qiv> qiv, const Snapshot& snapshot);

}  // namespace corvane::core::backup
