#include "modules/core_audio/module.h"

#include <memory>
#include <string_view>
#include <utility>

namespace corvane::modules::core_audio {

namespace {

using core::ModuleError;

Result<std::string> profile_name(const Json& params) {
  if (params.is_object()) {
    if (auto it = params.find("name"); it != params.end() && it->is_string()) return it->get<std::string>();
  }
  return std::unexpected(ModuleError::invalid_params("missing name"));
}

Json requested_reply() {
  Json out = Json::object();
  out["requested"] = true;
  return out;
}

Json sound_list() {
  Json out = Json::array();
  for (const auto& s : BUILTIN_SOUNDS) {
    Json e = Json::object();
    e["id"] = s.id;
    e["label"] = s.label;
    e["freq"] = static_cast<double>(s.freq);
    out.push_back(std::move(e));
  }
  return out;
}

Result<Json> profile_json(const AudioProfile& p) {
  try {
    return p.to_json();
  } catch (const Json::exception& e) {
    return std::unexpected(ModuleError::internal(std::string("serialize profile: ") + e.what()));
  }
}

asio::awaitable<Result<Json>> get_profile(core::ModuleContext ctx, Json params) {
  auto name = profile_name(params);
  if (!name) co_return std::unexpected(std::move(name.error()));
  auto profile = co_await store::get_profile(ctx.qiv, *name);
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  co_return profile_json(*profile);
}

asio::awaitable<Result<Json>> set_profile(core::ModuleContext ctx, Json params) {
  auto name = profile_name(params);
  if (!name) co_return std::unexpected(std::move(name.error()));
  auto profile = co_await store::get_profile(ctx.qiv, *name);
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  if (auto it = params.find("patch"); it != params.end()) profile->apply_patch(*it);
  auto saved = co_await store::save_profile(ctx.qiv, *name, *profile);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return profile_json(*profile);
}

asio::awaitable<Result<Json>> list_profiles(core::ModuleContext ctx) {
  auto names = co_await store::list_profiles(ctx.qiv);
  if (!names) co_return std::unexpected(std::move(names.error()));
  co_return Json(*names);
}

asio::awaitable<Result<Json>> publish_play(core::ModuleContext ctx, Json params) {
  // A closed inbox only costs that subscriber its copy; the request still succeeds.
  (void)co_await ctx.publish(kPlayRequestEvent, std::move(params));
  co_return requested_reply();
}

}  // namespace

AudioModule::AudioModule() : schemas_(audio_table_schemas()) {}

asio::awaitable<std::expected<void, ModuleError>> AudioModule::on_load(core::ModuleContext ctx) {
  ctx_ = std::move(ctx);
  co_return std::expected<void, ModuleError>{};
}

asio::awaitable<std::expected<void, ModuleError>> AudioModule::handle_event(core::ModuleEvent) {
  co_return std::expected<void, ModuleError>{};
}

asio::awaitable<std::expected<core::ModuleReply, ModuleError>> AudioModule::handle_request(
    core::ModuleRequest request) {
  if (!ctx_) co_return std::unexpected(ModuleError::internal("audio ctx not initialized"));
  core::ModuleContext ctx = ctx_->clone();
  const std::string_view m = request.method;
  Result<Json> result = std::unexpected(ModuleError::method_not_found(request.method));
  if (m.ends_with(".play") || m.ends_with(".preview"))
    result = co_await publish_play(std::move(ctx), std::move(request.params));
  else if (m.ends_with(".list_sounds"))
    result = sound_list();
  else if (m.ends_with(".get_profile"))
    result = co_await get_profile(std::move(ctx), std::move(request.params));
  else if (m.ends_with(".list_profiles"))
    result = co_await list_profiles(std::move(ctx));
  else if (m.ends_with(".set_profile"))
    result = co_await set_profile(std::move(ctx), std::move(request.params));
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return core::ModuleReply::ok(std::move(request.id), std::move(*result));
}

core::ModuleFactory audio_factory() {
  return [] { return std::make_unique<AudioModule>(); };
}

}  // namespace corvane::modules::core_audio
