// The diary's tables and the store operations over them. Each operation is
// one or two statements through the module's ModuleQiv; nothing is cached.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "core/error.h"
#include "core/qiv/module_qiv.h"
#include "core/qiv/schema.h"
#include "modules/diary/entry.h"

namespace corvane::modules::diary {

template <class T>
using Result = std::expected<T, core::ModuleError>;

inline constexpr const char* kEntriesTable = "entries";
inline constexpr const char* kAuthTable = "auth";
// The one row of the auth table that is ever read or written.
inline constexpr const char* kAuthRowId = "main";

// "entries" (one row per date, by a unique index) and "auth".
std::vector<core::TableSchema> diary_table_schemas();

// Milliseconds since 1970-01-01T00:00:00Z; 0 when the clock reads earlier.
std::int64_t now_unix_ms();

namespace store {

// Newest date first.
asio::awaitable<Result<std::vector<DiaryEntry>>> list_entries(const core::ModuleQiv& qiv);
asio::awaitable<Result<std::optional<DiaryEntry>>> entry_for_date(const core::ModuleQiv& qiv, std::string date);
// Updates the date's entry or creates it. Given a new text, the entry's
// sample-text key goes; a mood or font not given keeps the stored one (a new
// entry's mood is "neutral"). Gives the entry as stored.
asio::awaitable<Result<DiaryEntry>> upsert_entry(const core::ModuleQiv& qiv, std::string date, std::string content,
                                                 std::optional<std::string> mood, std::optional<std::string> font);
// Adds an entry unless its id or date is stored already; the font is not written.
asio::awaitable<Result<void>> import_entry(const core::ModuleQiv& qiv, const DiaryEntry& entry);

// The stored password value (a hash, or plaintext from older data); none when
// there is no row or no text in it.
asio::awaitable<Result<std::optional<std::string>>> get_password(const core::ModuleQiv& qiv);
// Writes the value, or NULL for no password, into the row "main".
asio::awaitable<Result<void>> set_password(const core::ModuleQiv& qiv, std::optional<std::string> value);

}  // namespace store

}  // namespace corvane::modules::diary
