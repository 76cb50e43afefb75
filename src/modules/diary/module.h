// The diary module, "corvane.diary": one entry per date, and the password
// lock over them (an Argon2 hash in the auth row, a lock flag in memory).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/module.h"
#include "modules/diary/store.h"

namespace corvane::modules::diary {

inline constexpr const char* kModuleId = "corvane.diary";

class DiaryModule final : public core::Module {
 public:
  DiaryModule();

  std::string id() const override { return kModuleId; }
  std::string name() const override { return "Diary"; }
  std::vector<std::string> methods() const override;
  const std::vector<core::TableSchema>& table_schemas() const override { return schemas_; }

  asio::awaitable<std::expected<void, core::ModuleError>> on_load(core::ModuleContext ctx) override;
  asio::awaitable<std::expected<void, core::ModuleError>> handle_event(core::ModuleEvent event) override;
  asio::awaitable<std::expected<core::ModuleReply, core::ModuleError>> handle_request(
      core::ModuleRequest request) override;

 private:
  asio::awaitable<Result<Json>> list(const core::ModuleContext& ctx);
  asio::awaitable<Result<Json>> get(const core::ModuleContext& ctx, const Json& params);
  asio::awaitable<Result<Json>> upsert(const core::ModuleContext& ctx, const Json& params);
  asio::awaitable<Result<Json>> has_password(const core::ModuleContext& ctx);
  asio::awaitable<Result<Json>> set_password(const core::ModuleContext& ctx, const Json& params);
  asio::awaitable<Result<Json>> verify_password(const core::ModuleContext& ctx, const Json& params);
  asio::awaitable<Result<Json>> unlock(const core::ModuleContext& ctx, const Json& params);
  asio::awaitable<Result<Json>> reload_after_restore(const core::ModuleContext& ctx);
  asio::awaitable<Result<Json>> import_from_localstorage(const core::ModuleContext& ctx, const Json& params);

  std::vector<core::TableSchema> schemas_;
  std::optional<core::ModuleContext> ctx_;
  // The lock flag: true means unlocked. Only this module's task touches it.
  bool unlocked_ = false;
};

// Makes a fresh diary module for the module manager.
core::ModuleFactory diary_factory();

}  // namespace corvane::modules::diary
