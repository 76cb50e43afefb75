// The scheduler's one table, "registrations", and its three operations.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <asio.hpp>

#include "core/error.h"
#include "core/qiv/module_qiv.h"
#include "core/qiv/schema.h"
#include "modules/core_scheduler/registration.h"

namespace corvane::modules::core_scheduler {

template <class T>
using Result = std::expected<T, core::ModuleError>;

inline constexpr const char* kRegistrationsTable = "registrations";

std::vector<core::TableSchema> scheduler_table_schemas();

// Milliseconds since 1970-01-01T00:00:00Z; 0 when the clock reads earlier.
std::int64_t now_unix_ms();

namespace store {

asio::awaitable<Result<std::uint64_t>> save_registration(const core::ModuleQiv& qiv, const Registration& reg);
asio::awaitable<Result<std::uint64_t>> delete_registration(const core::ModuleQiv& qiv, std::string id);
// Every stored registration in the table's natural order; one row that
// cannot be rebuilt fails the whole load.
asio::awaitable<Result<std::vector<Registration>>> load_registrations(const core::ModuleQiv& qiv);

}  // namespace store

}  // namespace corvane::modules::core_scheduler
