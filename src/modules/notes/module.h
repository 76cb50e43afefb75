// The notes module, "corvane.notes": notes in folders, with stars, pins,
// tags, a trash and a character count announced after each edit.
#pragma once

#include <cstddef>

#include <optional>
#include <string>
#include <vector>

#include "core/module.h"
#include "modules/notes/store.h"

namespace corvane::modules::notes {

inline constexpr const char* kModuleId = "corvane.notes";

class NotesModule final : public core::Module {
 public:
  NotesModule();

  std::string id() const override { return kModuleId; }
  std::string name() const override { return "Notes"; }
  std::vector<std::string> methods() const override;
  const std::vector<core::TableSchema>& table_schemas() const override { return schemas_; }

  asio::awaitable<std::expected<void, core::ModuleError>> on_load(core::ModuleContext ctx) override;
  asio::awaitable<std::expected<void, core::ModuleError>> handle_event(core::ModuleEvent event) override;
  asio::awaitable<std::expected<core::ModuleReply, core::ModuleError>> handle_request(
      core::ModuleRequest request) override;

 private:
  std::vector<core::TableSchema> schemas_;
  std::optional<core::ModuleContext> ctx_;
  // The size of the last list's text, which the next one reserves: tens of
  // megabytes grown by doubling were mapped, faulted in and copied again and
  // again.
  std::size_t list_bytes_ = 0;
};

// Makes a fresh notes module for the module manager.
core::ModuleFactory notes_factory();

}  // namespace corvane::modules::notes
