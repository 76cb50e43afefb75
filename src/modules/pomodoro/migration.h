// The import of the page's older stored settings into the pomodoro module.
#pragma once

#include <asio.hpp>

#include "core/qiv/module_qiv.h"
#include "modules/pomodoro/store.h"

namespace corvane::modules::pomodoro {

struct PomodoroImportResult {
  bool settings_imported = false;
  Json to_json() const;
};

// `document` is the page's older settings document, {"state": {"pomodoro":
// {...}, ...}}. Readable settings are saved; the timer state is untouched.
asio::awaitable<Result<PomodoroImportResult>> import_from_localstorage(const core::ModuleQiv& qiv,
                                                                       const Json& document);

}  // namespace corvane::modules::pomodoro
