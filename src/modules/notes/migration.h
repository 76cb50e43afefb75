// Bringing older data up to date: the columns later versions added to the
// notes table, the default folders, and the notes and folders that older
// pages kept in page storage.
#pragma once

#include <cstdint>

#include <asio.hpp>

#include "core/qiv/module_qiv.h"
#include "modules/notes/store.h"

namespace corvane::modules::notes {

struct NotesImportResult {
  std::uint64_t notes_imported = 0;
  std::uint64_t folders_imported = 0;
  Json to_json() const {
    Json out = Json::object();
    out["notes_imported"] = notes_imported;
    out["folders_imported"] = folders_imported;
    return out;
  }
};

// Adds font, size and pinned to a notes table that predates them. A column
// that exists already is expected; any other failure is returned so the
// load stops instead of running on a half-migrated table.
asio::awaitable<Result<void>> migrate_note_columns(const core::ModuleQiv& qiv);

// Work, Personal and Ideas, when the folder table is empty.
asio::awaitable<Result<void>> seed_default_folders(const core::ModuleQiv& qiv);

// Imports the page's former stored note document ({"state": {"folders",
// "notes"}}), folders first, keeping records whose id is stored already. A
// record that does not read, or is over a size limit, is left out.
asio::awaitable<Result<NotesImportResult>> import_from_localstorage(const core::ModuleQiv& qiv, const Json& document);

}  // namespace corvane::modules::notes
