#include "core/backup/tables.h"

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

std::vector<TableSchema> pomodoro_schemas() {
  TableSchema state{.name = "state",
                    .columns = {Column{.name = "id", .primary_key = true}, text("mode", true).with_default("'work'"),
                                integer("time_left", "1500"), integer("is_running", "0"), integer("cycle_count", "0"),
                                integer("updated_at_ms", "0")}};
  TableSchema settings{
      .name = "settings",
      .columns = {Column{.name = "id", .primary_key = true}, integer("work_duration", "25"),
                  integer("short_break_duration", "5"), integer("long_break_duration", "15"),
                  text("alarm_sound", true).with_default("'classic'"), integer("auto_start_break", "1"),
                  integer("sessions_until_long_break", "4"), text("custom_alarm_data_url"), text("custom_alarm_name"),
                  real("alarm_volume", "0.5", true), real("custom_alarm_start_offset", {}, false)}};
  return {state, settings};
}

std::vector<TableSchema> audio_schemas() {
  TableSchema profiles{
      .name = "profiles",
      .columns = {key("name"), text("sound_id", true).with_default("'classic'"), real("volume", "0.5", true),
                  text("custom_data_url"), text("custom_name"), real("custom_start_offset", {}, false)}};
  return {profiles};
}

}  // namespace

std::vector<std::pair<std::string, std::vector<TableSchema>>> backed_up_module_schemas() {
  return {{"corvane.todo", modules::todo::todo_table_schemas()},
          {"corvane.notes", notes_schemas()},
          {"corvane.diary", diary_schemas()},
          {"corvane.pomodoro", pomodoro_schemas()},
          {"corvane.core.audio", audio_schemas()}};
}

}  // namespace corvane::core::backup
