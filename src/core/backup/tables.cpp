#include "core/backup/tables.h"

#include "modules/core_audio/store.h"
#include "modules/diary/store.h"
#include "modules/notes/store.h"
#include "modules/pomodoro/store.h"
#include "modules/todo/store.h"

namespace corvane::core::backup {

std::vector<std::pair<std::string, std::vector<TableSchema>>> backed_up_module_schemas() {
  return {{"corvane.todo", modules::todo::todo_table_schemas()},
          {"corvane.notes", modules::notes::notes_table_schemas()},
          {"corvane.diary", modules::diary::diary_table_schemas()},
          {"corvane.pomodoro", modules::pomodoro::pomodoro_table_schemas()},
          {"corvane.core.audio", modules::core_audio::audio_table_schemas()}};
}

}  // namespace corvane::core::backup
