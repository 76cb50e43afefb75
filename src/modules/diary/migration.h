// Bringing older data up to date: the font column that later versions added
// to the entries table, and the diary that older pages kept in page storage.
#pragma once

#include <cstdint>

#include <asio.hpp>

#include "core/qiv/module_qiv.h"
#include "modules/diary/store.h"

namespace corvane::modules::diary {

struct DiaryImportResult {
  std::uint64_t entries_imported = 0;
  bool password_imported = false;
  Json to_json() const;
};

// "ALTER TABLE ... ADD COLUMN font TEXT". On a table that has the column the
// statement fails, which is the normal case; any failure is let go, since a
// table that cannot take the column fails its next statement anyway.
asio::awaitable<void> add_font_column(const core::ModuleQiv& qiv);

// The parsed page-storage value {"state": {"entries": [...], "password": ...}}:
// readable entries go in unless their id or date is stored already; the
// password is taken only while none is stored. A state without the member
// "state" is InvalidParams "missing 'state' key".
asio::awaitable<Result<DiaryImportResult>> import_page_data(const core::ModuleQiv& qiv, const Json& document);

}  // namespace corvane::modules::diary
