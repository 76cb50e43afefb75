// The calendar module, "corvane.calendar": a month of tasks, asked of the
// todo module one day at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/module.h"

namespace corvane::modules::calendar {

inline constexpr const char* kModuleId = "corvane.calendar";

// "2025-03-07"; the year zero-padded to four characters (a minus sign counts
// as one), longer years written in full.
std::string date_text(std::int64_t year, int month, int day);

// 28 to 31 by the Gregorian rule.
int days_in_month(std::int64_t year, int month);

class CalendarModule final : public core::Module {
 public:
  std::string id() const override { return kModuleId; }
  std::string name() const override { return "Calendar"; }
  std::vector<std::string> dependencies() const override { return {"corvane.todo"}; }
  std::vector<std::string> methods() const override { return {"list_for_month"}; }
  const std::vector<core::TableSchema>& table_schemas() const override { return schemas_; }

  asio::awaitable<std::expected<void, core::ModuleError>> on_load(core::ModuleContext ctx) override;
  asio::awaitable<std::expected<void, core::ModuleError>> handle_event(core::ModuleEvent event) override;
  asio::awaitable<std::expected<core::ModuleReply, core::ModuleError>> handle_request(
      core::ModuleRequest request) override;

 private:
  std::vector<core::TableSchema> schemas_;
  std::optional<core::ModuleContext> ctx_;
};

// Makes a fresh calendar module for the module manager.
core::ModuleFactory calendar_factory();

}  // namespace corvane::modules::calendar
