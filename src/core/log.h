#pragma once
// Log targets of the core. A target is a logger registered under the target's
// name (the diagnostics set-up may register one with its own sinks); one not
// registered yet is made on the default logger's outputs, so every line names
// its target.
#include <spdlog/spdlog.h>

#include <string_view>

namespace corvane::core {

inline constexpr const char* kBusLogTarget = "corvane_lib::core::bus";
inline constexpr const char* kManagerLogTarget = "corvane_lib::core::manager";

std::shared_ptr<spdlog::logger> log_target(const char* target);

}  // namespace corvane::core
