// The sound module, "corvane.core.audio": named alarm profiles and the
// catalogue of built-in tones. It plays nothing itself; play and preview
// only announce a play request on the bus.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/module.h"
#include "modules/core_audio/store.h"

namespace corvane::modules::core_audio {

inline constexpr const char* kModuleId = "corvane.core.audio";
inline constexpr const char* kPlayRequestEvent = "corvane.core.audio.play_request";

class AudioModule final : public core::Module {
 public:
  AudioModule();

  std::string id() const override { return kModuleId; }
  std::string name() const override { return "Audio"; }
  std::vector<std::string> methods() const override {
    return {"play", "preview", "list_sounds", "get_profile", "set_profile", "list_profiles"};
  }
  const std::vector<core::TableSchema>& table_schemas() const override { return schemas_; }

  asio::awaitable<std::expected<void, core::ModuleError>> on_load(core::ModuleContext ctx) override;
  asio::awaitable<std::expected<void, core::ModuleError>> handle_event(core::ModuleEvent event) override;
  asio::awaitable<std::expected<core::ModuleReply, core::ModuleError>> handle_request(
      core::ModuleRequest request) override;

 private:
  std::vector<core::TableSchema> schemas_;
  std::optional<core::ModuleContext> ctx_;
};

core::ModuleFactory audio_factory();

}  // namespace corvane::modules::core_audio
