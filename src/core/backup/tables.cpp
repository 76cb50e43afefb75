#include "core/backup/tables.h"

#include "modules/core_audio/store.h"
#include "modules/pomodoro/store.h"
#include "modules/todo/store.h"

namespace corvane::core::backup {

namespace {

Column text(std::string name, bool not_null = false) { return Column{.name = std::move(name), .not_null = not_null}; }
Column key(std::string name) { return Column{.name = std::move(name), .primary_key = true, .not_null = true}; }
Column integer(std::string name, std::string def) {
  return Column{.name = std::move(name), .default_expr = std::move(def), .not_null = true, .type = ColumnType::Integer};
}
Column real(std::string name, std::optional<std::string> def, bool not_null) {
  return Column{
      .name = std::move(name), .default_expr = std::move(def), .not_null = not_null, .type = ColumnType::Real};
}

std::vector<TableSchema> notes_schemas() {
  TableSchema notes{
      .name = "notes",
      .columns = {key("id"), text("title", true), text("content", true), text("folder_id"), integer("starred", "0"),
                  integer("pinned", "0"), text("tags", true).with_default("'[]'"), integer("deleted", "0"),
                  text("deleted_at"), text("created_at", true), text("updated_at", true), text("i18n_key"),
                  text("font"), text("size")},
      .indexes = {Index{.columns = {"deleted", "folder_id"}, .name = "idx_notes_deleted_folder"},
                  Index::on("updated_at")}};
  TableSchema folders{.name = "folders", .columns = {key("id"), text("name", true), text("icon", true)}};
  return {notes, folders};
}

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
          {"corvane.notes", notes_schemas()},
          {"corvane.diary", diary_schemas()},
          {"corvane.pomodoro", modules::pomodoro::pomodoro_table_schemas()},
          {"corvane.core.audio", modules::core_audio::audio_table_schemas()}};
}

}  // namespace corvane::core::backup
