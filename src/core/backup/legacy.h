#pragma once
// Older backup documents: a dump of the page storage of earlier versions, one
// JSON text per domain ("corvane-tasks" or "oru-tasks", ...). They are turned
// into a snapshot through a private in-memory database that carries the
// modules' own tables, written with the modules' own readers and writers.
// Only the tables of the domains the document holds are replaced; the others
// keep their live rows. The live database is only read.
#include <expected>
#include <memory>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/backup/snapshot.h"
#include "core/error.h"
#include "core/qiv/qiv.h"

namespace corvane::core::backup {

asio::awaitable<std::expected<Snapshot, QivError>> import_legacy(std::shared_ptr<Qiv> live,
                                                                 const nlohmann::json& document);

}  // namespace corvane::core::backup
