// The goals module, "corvane.goals": the user's goals in one table, every
// change announced as "corvane.goals.changed".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/module.h"

namespace corvane::modules::goals {

inline constexpr const char* kModuleId = "corvane.goals";
inline constexpr const char* kGoalsTable = "goals";

std::vector<core::TableSchema> goals_table_schemas();

class GoalsModule final : public core::Module {
 public:
  GoalsModule();

  std::string id() const override { return kModuleId; }
  std::string name() const override { return "Goals"; }
  std::vector<std::string> methods() const override;
  const std::vector<core::TableSchema>& table_schemas() const override { return schemas_; }

  asio::awaitable<std::expected<void, core::ModuleError>> on_load(core::ModuleContext ctx) override;
  asio::awaitable<std::expected<void, core::ModuleError>> handle_event(core::ModuleEvent event) override;
  asio::awaitable<std::expected<core::ModuleReply, core::ModuleError>> handle_request(
      core::ModuleRequest request) override;

 private:
  std::vector<core::TableSchema> schemas_;
  std::optional<core::ModuleContext> ctx_;
};

// Makes a fresh goals module for the module manager.
core::ModuleFactory goals_factory();

}  // namespace corvane::modules::goals
