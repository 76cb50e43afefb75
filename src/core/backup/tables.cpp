#include "core/backup/tables.h"

#include "modules/core_audio/store.h"
#include "modules/notes/store.h"
#include "modules/pomodoro/store.h"
#include "modules/todo/store.h"

namespace corvane::core::backup {

namespace {

Column text(std::string name, bool not_null = false) { return Column{.name = std::move(name), .not_null = not_null}; }
Column key(std::string name) { return Column{.name = std::move(name), .primary_key = true, .not_null = true}; }

std::vector<TableSchema> diary_schemas() {
  TableSchema entries{
      .name = "entries",
      .columns = {key("id"), text("date", true), text("content", true), text("mood"), text("i18n_key"), text("font")},
      .indexes = {Index{.columns = {"date"}, .name = "idx_entries_date_unique", .unique = true}}};
  TableSchema auth{.name = "auth", .columns = {key("id"), text("password")}};
  return {entries, auth};
}

}  // namespace

std::vector<std::pair<std::string, std::vector<TableSchema>>> backed_up_module_schemas() {
  return {{"corvane.todo", modules::todo::todo_table_schemas()},
          {"corvane.notes", modules::notes::notes_table_schemas()},
          {"corvane.diary", diary_schemas()},
          {"corvane.pomodoro", modules::pomodoro::pomodoro_table_schemas()},
          {"corvane.core.audio", modules::core_audio::audio_table_schemas()}};
}

}  // namespace corvane::core::backup
