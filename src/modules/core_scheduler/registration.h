// The scheduler's records: a registration names an event to publish and when.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace corvane::modules::core_scheduler {

using Json = nlohmann::json;

struct Interval {
  std::uint64_t ms = 0;
  bool operator==(const Interval&) const = default;
};

struct MinuteAligned {
  std::uint32_t second = 0;
  bool operator==(const MinuteAligned&) const = default;
};

struct Schedule {
  std::variant<Interval, MinuteAligned> at;

  // {"kind": "interval", "ms": N} or {"kind": "minute_aligned", "second": N};
  // the number must be a non-negative JSON integer that fits its field.
  static std::expected<Schedule, std::string> from_json(const Json& value);
  Json to_json() const;

  // The stored form: ("interval", "{\"ms\":N}") or ("minute_aligned", ...).
  std::expected<std::pair<std::string, std::string>, core::ModuleError> to_columns() const;
  // Rebuilds a stored row. A kind_data member that is missing or not a
  // non-negative integer reads as 0; an unknown kind is an error.
  static std::expected<Schedule, core::ModuleError> from_row(const std::string& kind, const std::string& kind_data);

  bool operator==(const Schedule&) const = default;
};

struct Registration {
  std::string id;
  std::string target_event;
  Schedule at;
  std::optional<Json> payload;

  // An object {"id", "target_event", "at", "payload"?} or an array of three
  // or four values in that order; a null payload counts as none.
  static std::expected<Registration, std::string> from_json(const Json& value);
  Json to_json() const;

  bool operator==(const Registration&) const = default;
};

}  // namespace corvane::modules::core_scheduler
