#pragma once
// What a module store answers for one statement that changes data: the
// changed-row count, or nothing but success, with a database error carried
// over as the module's own error.
#include <cstdint>
#include <expected>
#include <utility>

#include "core/error.h"

namespace corvane::core {

inline std::expected<std::uint64_t, ModuleError> rows_changed(std::expected<std::uint64_t, QivError> n) {
  if (!n) return std::unexpected(ModuleError(std::move(n.error())));
  return *n;
}

inline std::expected<void, ModuleError> statement_done(std::expected<std::uint64_t, QivError> n) {
  if (!n) return std::unexpected(ModuleError(std::move(n.error())));
  return {};
}

}  // namespace corvane::core
