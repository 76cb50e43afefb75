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
  // The name is the row's key: a profile stored without one could never be
  // told apart, nor restored from a backup.
  if (name->empty()) co_return std::unexpected(ModuleError::invalid_params("name is empty"));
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
  auto play = [&ctx](Json& p) { return publish_play(std::move(ctx), std::move(p)); };
  const core::MethodRoute routes[] = {
      {"play", play},
      {"preview", play},
      {"list_sounds", [](Json&) { return core::answered(sound_list()); }},
      {"get_profile", [&ctx](Json& p) { return get_profile(std::move(ctx), std::move(p)); }},
      {"list_profiles", [&ctx](Json&) { return list_profiles(std::move(ctx)); }},
      {"set_profile", [&ctx](Json& p) { return set_profile(std::move(ctx), std::move(p)); }},
  };
  co_return co_await core::answer_request(std::move(request), routes);
}

core::ModuleFactory audio_factory() {
  return [] { return std::make_unique<AudioModule>(); };
}

}  // namespace corvane::modules::core_audio
