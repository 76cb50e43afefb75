// The notes module's tables and the store operations over them, with the
// note's plain text and character count. Operations that must apply
// together exist a second time inside a transaction.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "core/error.h"
#include "core/qiv/module_qiv.h"
#include "core/qiv/schema.h"
#include "modules/notes/note.h"

namespace corvane::modules::notes {

template <class T>
using Result = std::expected<T, core::ModuleError>;

inline constexpr const char* kNotesTable = "notes";
inline constexpr const char* kFoldersTable = "folders";

// "notes" (indexed by trash flag and folder, and by updated_at) and "folders".
std::vector<core::TableSchema> notes_table_schemas();

// The compact JSON text of a tag list ("[]" for none).
std::string tags_json(const std::vector<std::string>& tags);

namespace store {

// Every tag ("<" up to the first ">" after it, at least one character
// between) becomes a space, every white-space run one space, both ends
// trimmed. Character references stay as written. One pass: linear in the
// length of the text.
std::string html_to_plain_text(std::string_view html);

// UTF-16 code units of the plain text of the note's content.
std::uint64_t count_characters(const Note& note);

// The reply of "list": every note, the latest changed first, as the
// compact text of notes_to_json, written straight from the rows.
// `expected_bytes` (the last list's size) is reserved up front.
asio::awaitable<Result<std::string>> list_notes_text(const core::ModuleQiv& qiv, std::size_t expected_bytes = 0);
asio::awaitable<Result<std::optional<Note>>> get_note(const core::ModuleQiv& qiv, std::string id);
// INSERT OR IGNORE when `ignore_existing`, else INSERT OR REPLACE.
asio::awaitable<Result<void>> upsert_note(const core::ModuleQiv& qiv, const Note& note, bool ignore_existing);
asio::awaitable<Result<std::vector<Folder>>> list_folders(const core::ModuleQiv& qiv);
asio::awaitable<Result<void>> insert_folder(const core::ModuleQiv& qiv, const Folder& folder, bool ignore_existing);

// The statements of the request handler; each gives the changed-row count.
asio::awaitable<Result<std::uint64_t>> soft_delete_note(const core::ModuleQiv& qiv, std::string id,
                                                        std::string deleted_at);
asio::awaitable<Result<std::uint64_t>> purge_note(const core::ModuleQiv& qiv, std::string id);
asio::awaitable<Result<std::uint64_t>> restore_note(const core::ModuleQiv& qiv, std::string id);
asio::awaitable<Result<std::uint64_t>> empty_trash(const core::ModuleQiv& qiv);

Result<std::optional<Note>> get_note(core::ModuleTransaction& tx, const std::string& id);
Result<void> upsert_note(core::ModuleTransaction& tx, const Note& note, bool ignore_existing);
Result<std::uint64_t> update_note(core::ModuleTransaction& tx, const Note& note);
Result<std::vector<Folder>> list_folders(core::ModuleTransaction& tx);
Result<void> insert_folder(core::ModuleTransaction& tx, const Folder& folder, bool ignore_existing);
Result<std::uint64_t> update_folder(core::ModuleTransaction& tx, const Folder& folder);
Result<std::uint64_t> delete_folder_row(core::ModuleTransaction& tx, const std::string& id);
Result<std::uint64_t> detach_folder_notes(core::ModuleTransaction& tx, const std::string& folder_id);
// A note names only a folder that is stored: a folder id naming none is
// dropped, so the note is kept uncategorised, as deleting its folder leaves it.
Result<void> keep_folder_only_if_stored(core::ModuleTransaction& tx, Note& note);

}  // namespace store

}  // namespace corvane::modules::notes
