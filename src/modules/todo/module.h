// The todo module, "corvane.todo": the user's tasks, their order within a
// day, completion per date and the undo stack of deletions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/module.h"
#include "modules/todo/store.h"

namespace corvane::modules::todo {

inline constexpr const char* kModuleId = "corvane.todo";
// How many deletions "undo_delete" can take back.
inline constexpr int kUndoDepth = 20;

class TodoModule final : public core::Module {
 public:
  TodoModule();

  std::string id() const override { return kModuleId; }
  std::string name() const override { return "Todo"; }
  std::vector<std::string> methods() const override;
  const std::vector<core::TableSchema>& table_schemas() const override { return schemas_; }
  // The tasks kept between requests, as the last request left them.
  const TaskCache& kept_tasks() const noexcept { return cache_; }

  asio::awaitable<std::expected<void, core::ModuleError>> on_load(core::ModuleContext ctx) override;
  asio::awaitable<std::expected<void, core::ModuleError>> handle_event(core::ModuleEvent event) override;
  asio::awaitable<std::expected<core::ModuleReply, core::ModuleError>> handle_request(
      core::ModuleRequest request) override;

 private:
  std::vector<core::TableSchema> schemas_;
  std::optional<core::ModuleContext> ctx_;
  TaskCache cache_;
};

// Makes a fresh todo module for the module manager.
core::ModuleFactory todo_factory();

}  // namespace corvane::modules::todo
