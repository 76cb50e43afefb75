#pragma once
// The declarations of the backed-up modules' tables, as each module declares
// them, for the older-document import's scratch database.
#include <string>
#include <utility>
#include <vector>

#include "core/qiv/schema.h"

namespace corvane::core::backup {

// (module id, its tables) for "corvane.todo", "corvane.notes",
// "corvane.diary", "corvane.pomodoro" and "corvane.core.audio", in this order.
std::vector<std::pair<std::string, std::vector<TableSchema>>> backed_up_module_schemas();

}  // namespace corvane::core::backup
