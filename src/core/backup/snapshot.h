#pragma once
// The database part of a backup: every row of the eight backed-up tables, each
// row a JSON object keyed by column name. Reading it from the live database,
// writing it as JSON and reading it back from a backup document.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/qiv/connection.h"
#include "core/qiv/qiv.h"

namespace corvane::core::backup {

// The tables a backup holds, in the order they are read, validated and
// inserted (deleted in the reverse order).
inline constexpr std::array<std::string_view, 8> kBackupTables = {
    "corvane_notes__folders", "corvane_notes__notes", "corvane_todo__tasks",        "corvane_todo__deleted_tasks",
    "corvane_diary__entries", "corvane_diary__auth",  "corvane_pomodoro__settings", "corvane_core_audio__profiles",
};

inline constexpr std::uint32_t kSnapshotSchema = 1;

struct Snapshot {
  std::uint32_t schema = kSnapshotSchema;
  // Physical table name -> rows in read order; each row an object with every
  // column of the table (keys in byte order).
  std::map<std::string, std::vector<nlohmann::json>> tables;

  bool operator==(const Snapshot&) const = default;
};

// Reads the eight tables on a connection whose lock the caller holds. The
// first SQLite failure ends the read; no partial snapshot is returned.
std::expected<Snapshot, QivError> read_snapshot(Connection& connection);

// Takes the connection lock and reads the snapshot as one blocking section.
asio::awaitable<std::expected<Snapshot, QivError>> export_snapshot(std::shared_ptr<Qiv> qiv);

// {"schema":1,"tables":{...}}, tables and row members in byte order of names.
nlohmann::json snapshot_to_json(const Snapshot& snapshot);
// The same, moving the rows instead of copying them.
nlohmann::json snapshot_to_json(Snapshot&& snapshot);

// Reads a snapshot from {"schema", "tables"} (exactly these members) or from
// [schema, tables]. Row shapes are left to validation. The error names the
// first problem found. Rows are moved out of the value, never copied, so a
// deeply nested value costs no recursion here.
std::expected<Snapshot, std::string> snapshot_from_json(nlohmann::json value);

}  // namespace corvane::core::backup
