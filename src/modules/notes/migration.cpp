#include "modules/notes/migration.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace corvane::modules::notes {

namespace {

// Namespace-scope arrays: g++ 12 does not keep a braced list alive across
// the suspensions of a coroutine's loop.
constexpr std::array<const char*, 3> kColumnMigrations = {
    "ALTER TABLE {table} ADD COLUMN font TEXT",
    "ALTER TABLE {table} ADD COLUMN size TEXT",
    "ALTER TABLE {table} ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0",
};

const std::array<Folder, 3> kDefaultFolders = {
    Folder{"work", "Work", "\U0001F4BC"},
    Folder{"personal", "Personal", "\U0001F3E0"},
    Folder{"ideas", "Ideas", "\U0001F4A1"},
};

bool is_duplicate_column(const core::QivError& e) {
  return e.kind == core::QivError::Kind::Sqlite && e.lower.message.find("duplicate column name") != std::string::npos;
}

template <class T>
std::vector<T> readable_list(const Json& state, const char* key) {
  std::vector<T> out;
  if (!state.is_object()) return out;
  auto list = state.find(key);
  if (list == state.end() || !list->is_array()) return out;
  for (const auto& element : *list) {
    // A record no real entry could be (no id, a text past its limit) is left out.
    auto record = T::from_json(element);
    if (record && !record->id.empty() && !oversized_field(*record)) out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace

asio::awaitable<Result<void>> migrate_note_columns(const core::ModuleQiv& qiv) {
  for (const char* sql : kColumnMigrations) {
    auto done = co_await qiv.execute(kNotesTable, sql, core::SqlParams{});
    if (!done && !is_duplicate_column(done.error())) co_return std::unexpected(core::ModuleError(done.error()));
  }
  co_return Result<void>{};
}

asio::awaitable<Result<void>> seed_default_folders(const core::ModuleQiv& qiv) {
  auto folders = co_await store::list_folders(qiv);
  if (!folders) co_return std::unexpected(std::move(folders.error()));
  if (!folders->empty()) co_return Result<void>{};
  for (const auto& folder : kDefaultFolders) {
    auto inserted = co_await store::insert_folder(qiv, folder, true);
    if (!inserted) co_return std::unexpected(std::move(inserted.error()));
  }
  co_return Result<void>{};
}

asio::awaitable<Result<NotesImportResult>> import_from_localstorage(const core::ModuleQiv& qiv, const Json& document) {
  if (!document.is_object() || !document.contains("state"))
    co_return std::unexpected(core::ModuleError::invalid_params("missing 'state' key"));
  const Json& state = document.at("state");
  std::vector<Folder> folders = readable_list<Folder>(state, "folders");
  std::vector<Note> notes = readable_list<Note>(state, "notes");
  if (folders.empty() && notes.empty()) co_return NotesImportResult{};

  co_return co_await qiv.transaction([&](core::ModuleTransaction& tx) -> Result<NotesImportResult> {
    NotesImportResult result;
    // A failed row is left out of the count; the others still go in.
    for (const auto& folder : folders) {
      if (store::insert_folder(tx, folder, true)) ++result.folders_imported;
    }
    // Folders go in first, so a note finds the folders of its own document.
    for (auto& note : notes) {
      if (store::keep_folder_only_if_stored(tx, note) && store::upsert_note(tx, note, true)) ++result.notes_imported;
    }
    return result;
  });
}

}  // namespace corvane::modules::notes
