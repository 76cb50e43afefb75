/*
 * Checks an older settings document and writes its pomodoro part through the store, reading it
 * strictly so that one bad field fails the import before anything is saved.
 */
#include "modules/pomodoro/migration.h"

namespace corvane::modules::pomodoro {

Json PomodoroImportResult::to_json() const {
  Json out = Json::object();
  out["settings_imported"] = settings_imported;
  return out;
}

asio::awaitable<Result<PomodoroImportResult>> import_from_localstorage(const core::ModuleQiv& qiv,
                                                                       const Json& document) {
  // The const `operator[]` below requires the key to exist, so this test has to come first.
  if (!document.is_object() || !document.contains("state"))
    co_return std::unexpected(core::ModuleError::invalid_params("missing 'state' key"));
  const Json& state = document["state"];
  PomodoroImportResult result;
  // A state without a pomodoro part is no error: nothing is saved and `settings_imported` stays
  // false.
  if (state.is_object() && state.contains("pomodoro")) {
    auto settings = PomodoroSettings::from_json(state["pomodoro"]);
    if (!settings)
      co_return std::unexpected(core::ModuleError::invalid_params("pomodoro settings parse: " + settings.error()));
    auto saved = co_await store::save_settings(qiv, *settings);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    result.settings_imported = true;
  }
  co_return result;
}

}  // namespace corvane::modules::pomodoro
