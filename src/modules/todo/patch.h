// Edits of a stored task by a patch object, and the small readers of request
// parameters that the todo handler shares.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/error.h"
#include "modules/todo/task.h"

namespace corvane::modules::todo {

// The changed task, or InvalidParams "patch must be object".
std::expected<Task, core::ModuleError> apply_patch(Task task, const Json& patch);

// A JSON string member of the parameters; else InvalidParams "missing '<name>'".
std::expected<std::string, core::ModuleError> param_str(const Json& params, std::string_view name);

// A non-negative integer member; else InvalidParams "missing or invalid '<name>'".
std::expected<std::uint64_t, core::ModuleError> param_uint(const Json& params, std::string_view name);

}  // namespace corvane::modules::todo
