// Edits of a stored task by a patch object, and the small readers of request
// parameters that the todo handler shares.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "modules/todo/task.h"

namespace corvane::modules::todo {

// The changed task, or InvalidParams "patch must be object".
std::expected<Task, core::ModuleError> apply_patch(Task task, const Json& patch);

// The first text field of `task` longer than its limit, as
//   '<field>' is longer than <n> bytes
// under the field's page name; nothing when every field fits. With a patch,
// only the fields the patch names are looked at: a text stored earlier does
// not block an edit of another field.
std::optional<std::string> oversized_field(const Task& task, const Json* patch = nullptr);

// A JSON string member of the parameters; else InvalidParams "missing '<name>'".
std::expected<std::string, core::ModuleError> param_str(const Json& params, std::string_view name);

// A non-negative integer member; else InvalidParams "missing or invalid '<name>'".
std::expected<std::uint64_t, core::ModuleError> param_uint(const Json& params, std::string_view name);

}  // namespace corvane::modules::todo
