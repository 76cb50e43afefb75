// The pomodoro's tables, "state" and "settings", each using its row "main".
#pragma once

#include <expected>
#include <vector>

#include <asio.hpp>

#include "core/error.h"
#include "core/qiv/module_qiv.h"
#include "core/qiv/schema.h"
#include "modules/pomodoro/records.h"

namespace corvane::modules::pomodoro {

template <class T>
using Result = std::expected<T, core::ModuleError>;

inline constexpr const char* kStateTable = "state";
inline constexpr const char* kSettingsTable = "settings";

std::vector<core::TableSchema> pomodoro_table_schemas();

namespace store {

// The defaults when the table has no row "main".
asio::awaitable<Result<PomodoroSettings>> load_settings(const core::ModuleQiv& qiv);
asio::awaitable<Result<void>> save_settings(const core::ModuleQiv& qiv, const PomodoroSettings& settings);
// A fresh work session of `work_minutes` when the table has no row "main".
asio::awaitable<Result<PomodoroState>> load_state(const core::ModuleQiv& qiv, std::int64_t work_minutes);
asio::awaitable<Result<void>> save_state(const core::ModuleQiv& qiv, const PomodoroState& state);

}  // namespace store

}  // namespace corvane::modules::pomodoro
