/*
 * Adds the font column to the entries table and copies a diary kept in page storage into the
 * database. The import first picks out the readable entries without touching the database, then
 * inserts them one by one, and last deals with the password, which goes in only when none is
 * stored. An entry that fails is skipped, while a password step that fails ends the import with an
 * error.
 */
#include "modules/diary/migration.h"

#include <utility>
#include <vector>

#include "core/limits.h"
#include "modules/diary/password_lock.h"

namespace corvane::modules::diary {

namespace {

constexpr const char* kAddFontSql = "ALTER TABLE {table} ADD COLUMN font TEXT";

// Sizes are in bytes, and a value exactly at its limit passes. An entry over a limit is dropped
// whole, not shortened. The font is not measured; import_entry does not write it.
bool within_limits(const DiaryEntry& e) {
  namespace limits = core::limits;
  const auto short_ok = [](const std::optional<std::string>& v) {
    return !v || v->size() <= limits::kMaxShortTextBytes;
  };
  return e.id.size() <= limits::kMaxShortTextBytes && e.date.size() <= limits::kMaxShortTextBytes &&
         e.content.size() <= limits::kMaxRichTextBytes && short_ok(e.mood) && short_ok(e.i18n_key);
}

}  // namespace

Json DiaryImportResult::to_json() const {
  Json out = Json::object();
  out["entries_imported"] = entries_imported;
  out["password_imported"] = password_imported;
  return out;
}

asio::awaitable<void> add_font_column(const core::ModuleQiv& qiv) {
  (void)co_await qiv.execute(kEntriesTable, kAddFontSql, core::SqlParams{});
}

asio::awaitable<Result<DiaryImportResult>> import_page_data(const core::ModuleQiv& qiv, const Json& document) {
  if (!document.is_object() || !document.contains("state"))
    co_return std::unexpected(core::ModuleError::invalid_params("missing 'state' key"));
  const Json& state = document.at("state");
  std::vector<DiaryEntry> readable;
  if (state.is_object()) {
    auto list = state.find("entries");
    if (list != state.end() && list->is_array()) {
      for (const auto& element : *list) {
        // An element that does not read as an entry is left out.
        auto entry = DiaryEntry::from_json(element);
        if (entry && within_limits(*entry)) readable.push_back(std::move(*entry));
      }
    }
  }
  DiaryImportResult result;
  for (const auto& entry : readable) {
    // A failed row is left out of the count; the others still go in.
    auto done = co_await store::import_entry(qiv, entry);
    if (done) ++result.entries_imported;
  }

  // The entries have been inserted by now, so an error from here on does not undo them.
  auto stored = co_await store::get_password(qiv);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (*stored || !state.is_object()) co_return result;
  const auto password = state.find("password");
  if (password == state.end()) co_return result;
  // A null password writes the row without a password and leaves password_imported false, so the
  // module's lock flag is not touched.
  if (password->is_null()) {
    auto saved = co_await store::set_password(qiv, std::nullopt);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
  } else if (password->is_string()) {
    auto value = co_await stored_form_of_imported(password->get<std::string>());
    if (!value) co_return std::unexpected(std::move(value.error()));
    auto saved = co_await store::set_password(qiv, std::move(*value));
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    result.password_imported = true;
  }
  co_return result;
}

}  // namespace corvane::modules::diary
