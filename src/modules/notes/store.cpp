/*
 * Keeps notes and folders in their two tables: the schemas, the SQL and the functions that run it.
 * A call builds its parameters in the order of the statement's numbered places, runs it, and turns
 * the outcome into records, a count of changed rows or an error. Functions taking a ModuleQiv are
 * coroutines; those taking a ModuleTransaction run at once inside the caller's transaction. The
 * notes list goes its own way through NoteListText, which must write what note_object in note.cpp
 * would, so a change to one needs the same in the other.
 */
#include "modules/notes/store.h"
#include "core/allocator.h"
#include "core/qiv/row.h"
#include "core/qiv/statement_result.h"
#include "core/json_text.h"

#include <algorithm>
#include <array>
#include <utility>

namespace corvane::modules::notes {

namespace {

using core::ColumnType;
using core::rows_changed;
using core::schema_column;
using core::SqlParams;
using core::statement_done;
using core::text_or_null;

constexpr const char* kSelectNotes =
    "SELECT id, title, content, folder_id, starred, tags, deleted, deleted_at, created_at, updated_at, i18n_key, "
    "font, size, pinned FROM {table}";
// Notes in the trash are listed too. The sort compares text, which matches time order for instants
// written by instant_text.
const std::string kListNotesSql = std::string(kSelectNotes) + " ORDER BY updated_at DESC";
const std::string kGetNoteSql = std::string(kSelectNotes) + " WHERE id = ?1";

// Place numbers follow upsert_params, whose first entry is ?1; pinned is last in both.
constexpr const char* kUpsertNoteTail =
    " INTO {table} (id, title, content, folder_id, starred, tags, deleted, deleted_at, created_at, updated_at, "
    "i18n_key, font, size, pinned) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
// Leaves out created_at, so from updated_at on each number is one lower than in the upsert;
// update_params makes the same shift.
constexpr const char* kUpdateNoteSql =
    "UPDATE {table} SET title=?2, content=?3, folder_id=?4, starred=?5, tags=?6, deleted=?7, deleted_at=?8, "
    "updated_at=?9, i18n_key=?10, font=?11, size=?12, pinned=?13 WHERE id = ?1";
constexpr const char* kSoftDeleteSql = "UPDATE {table} SET deleted = 1, deleted_at = ?2 WHERE id = ?1";
constexpr const char* kPurgeSql = "DELETE FROM {table} WHERE id = ?1";
constexpr const char* kRestoreSql = "UPDATE {table} SET deleted = 0, deleted_at = NULL WHERE id = ?1";
constexpr const char* kEmptyTrashSql = "DELETE FROM {table} WHERE deleted = 1";

constexpr const char* kListFoldersSql = "SELECT id, name, icon FROM {table} ORDER BY name";
constexpr const char* kInsertFolderTail = " INTO {table} (id, name, icon) VALUES (?1, ?2, ?3)";
constexpr const char* kUpdateFolderSql = "UPDATE {table} SET name = ?2, icon = ?3 WHERE id = ?1";
constexpr const char* kDeleteFolderSql = "DELETE FROM {table} WHERE id = ?1";
constexpr const char* kDetachFolderSql = "UPDATE {table} SET folder_id = NULL WHERE folder_id = ?1";
constexpr const char* kFolderExistsSql = "SELECT 1 FROM {table} WHERE id = ?1";

SqlParams upsert_params(const Note& n) {
  SqlParams p;
  p.reserve(14);
  p.emplace_back(n.id);
  p.emplace_back(n.title);
  p.emplace_back(n.content);
  p.push_back(text_or_null(n.folder_id));
  // Written as 0 or 1, since the readers take a flag from an integer and read any other type as
  // false.
  p.emplace_back(n.starred ? 1 : 0);
  p.emplace_back(tags_json(n.tags));
  p.emplace_back(n.deleted ? 1 : 0);
  p.push_back(text_or_null(n.deleted_at));
  p.emplace_back(n.created_at);
  p.emplace_back(n.updated_at);
  p.push_back(text_or_null(n.i18n_key));
  p.push_back(text_or_null(n.font));
  p.push_back(text_or_null(n.size));
  p.emplace_back(n.pinned ? 1 : 0);
  return p;
}

// The upsert's parameters but the creation instant (its ?9), which an update
// keeps as stored.
SqlParams update_params(const Note& n) {
  SqlParams p = upsert_params(n);
  // Index 8 is ?9, the creation instant. Without it updated_at moves from ?10 to ?9 and pinned
  // from ?14 to ?13, as kUpdateNoteSql expects.
  p.erase(p.begin() + 8);
  return p;
}

SqlParams folder_params(const Folder& f) { return SqlParams{Json(f.id), Json(f.name), Json(f.icon)}; }

// When the id is taken, IGNORE keeps the stored row and REPLACE puts the new one in its place,
// creation instant included.
std::string upsert_sql(bool ignore_existing) {
  return std::string(ignore_existing ? "INSERT OR IGNORE" : "INSERT OR REPLACE") + kUpsertNoteTail;
}

std::string insert_folder_sql(bool ignore_existing) {
  return std::string(ignore_existing ? "INSERT OR IGNORE" : "INSERT OR REPLACE") + kInsertFolderTail;
}

template <class T>
std::vector<T> records_from_rows(const std::vector<Json>& rows) {
  std::vector<T> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(T::from_row(row));
  return out;
}

std::optional<Note> first_note(const std::vector<Json>& rows) {
  if (rows.empty()) return std::nullopt;
  return Note::from_row(rows.front());
}

template <class T, class F>
Result<T> map_rows(std::expected<std::vector<Json>, core::QivError> rows, F f) {
  if (!rows) return std::unexpected(core::ModuleError(std::move(rows.error())));
  return f(*rows);
}

// The list's reply text written straight from the statement: member for
// member what Note::from_columns and to_json make of a row, in to_json's
// order, each text escaped from the statement's own bytes. A whole list is
// tens of megabytes of note content; a note and then its reply object in
// between copied every content twice more and wrote it out once again.
class NoteListText {
 public:
  explicit NoteListText(std::size_t reserve) { core::reserve_long_text(out_, reserve); }

  void operator()(const core::Row& row) {
    // The column positions are looked up on the first row and reused, so one writer must serve one
    // statement.
    if (!found_) {
      for (std::size_t i = 0; i < kNoteColumnCount; ++i) at_[i] = row.find(kNoteColumnNames[i]);
      found_ = true;
    }
    row_ = &row;
    core::keep_long_text_room(out_, kRowRoom);
    // An empty text marks the first row, so nothing may be written before it. Two rows give
    // [{...},{...} and finish adds the closing bracket.
    out_ += out_.empty() ? "[{" : ",{";
    text("\"content\":", NoteColumn::content);
    text(",\"createdAt\":", NoteColumn::created_at);
    flag(",\"deleted\":", NoteColumn::deleted);
    optional(",\"deletedAt\":", NoteColumn::deleted_at);
    out_ += ",\"folderId\":";
    if (auto folder = view(NoteColumn::folder_id))
      core::append_json_valid_string(out_, *folder);
    else
      out_ += "null";
    optional(",\"font\":", NoteColumn::font);
    optional(",\"i18nKey\":", NoteColumn::i18n_key);
    text(",\"id\":", NoteColumn::id);
    flag(",\"pinned\":", NoteColumn::pinned);
    optional(",\"size\":", NoteColumn::size);
    flag(",\"starred\":", NoteColumn::starred);
    out_ += ",\"tags\":[";
    // The stored text is parsed and written anew, not copied through, so malformed tags come out
    // as an empty list.
    const auto tags = tags_from_text(view(NoteColumn::tags));
    for (std::size_t i = 0; i < tags.size(); ++i) {
      if (i) out_ += ',';
      core::append_json_valid_string(out_, tags[i]);
    }
    out_ += ']';
    text(",\"title\":", NoteColumn::title);
    text(",\"updatedAt\":", NoteColumn::updated_at);
    out_ += '}';
  }

  // The whole reply, once every row is in.
  std::string finish() && {
    // No row came, so not even the opening bracket was written.
    if (out_.empty()) return "[]";
    out_ += ']';
    return std::move(out_);
  }

 private:
  // Texts as Row::text reads them, so well-formed UTF-8 throughout.
  std::optional<std::string_view> view(NoteColumn c) {
    // The view may lie in scratch_, which the next call can overwrite, so each caller uses it up
    // first.
    return row_->text_view(at_[static_cast<std::size_t>(c)], scratch_);
  }
  // `key` with what comes before it and the colon after it.
  void text(const char* key, NoteColumn c) {
    out_ += key;
    core::append_json_valid_string(out_, view(c).value_or(std::string_view()));
  }
  void optional(const char* key, NoteColumn c) {
    if (auto v = view(c)) {
      out_ += key;
      core::append_json_valid_string(out_, *v);
    }
  }
  void flag(const char* key, NoteColumn c) {
    out_ += key;
    core::append_json_bool(out_, row_->integer(at_[static_cast<std::size_t>(c)]).value_or(0) != 0);
  }

  // More than a row takes unless its note runs to hundreds of kilobytes; such
  // a row grows the text as any string grows.
  static constexpr std::size_t kRowRoom = 1 << 20;

  std::string out_;
  bool found_ = false;
  std::array<int, kNoteColumnCount> at_{};
  const core::Row* row_ = nullptr;
  std::string scratch_;
};

// The 25 characters of the Unicode White_Space property, matched on UTF-8
// bytes: the length of the one at `i`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if ((b >= 0x09 && b <= 0x0D) || b == 0x20) return 1;
  // Reads past the end as 0, which is in no pattern, so a sequence cut short does not match. `i`
  // itself must be inside the text.
  const auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  if (b == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (b == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (b == 0xE2 && at(1) == 0x80) {
    const unsigned c = at(2);
    if ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF) return 3;  // U+2000-200A, 2028, 2029, 202F
  }
  if (b == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (b == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

}  // namespace

std::vector<core::TableSchema> notes_table_schemas() {
  core::TableSchema notes;
  notes.name = kNotesTable;
  // The names must be those in kNoteColumnNames and the statements. The order may differ, as here
  // with pinned, because columns are found by name. The defaults agree with what from_columns
  // makes of missing values.
  notes.columns = {
      schema_column("id", ColumnType::Text, true, true),
      schema_column("title", ColumnType::Text, true),
      schema_column("content", ColumnType::Text, true),
      schema_column("folder_id", ColumnType::Text),
      schema_column("starred", ColumnType::Integer, true).with_default("0"),
      schema_column("pinned", ColumnType::Integer, true).with_default("0"),
      schema_column("tags", ColumnType::Text, true).with_default("'[]'"),
      schema_column("deleted", ColumnType::Integer, true).with_default("0"),
      schema_column("deleted_at", ColumnType::Text),
      schema_column("created_at", ColumnType::Text, true),
      schema_column("updated_at", ColumnType::Text, true),
      schema_column("i18n_key", ColumnType::Text),
      schema_column("font", ColumnType::Text),
      schema_column("size", ColumnType::Text),
  };
  // With deleted first, the index can also serve a filter on deleted alone, as in emptying the
  // trash.
  core::Index by_trash_and_folder;
  by_trash_and_folder.columns = {"deleted", "folder_id"};
  by_trash_and_folder.name = "idx_notes_deleted_folder";
  notes.indexes = {by_trash_and_folder, core::Index::on("updated_at")};

  core::TableSchema folders;
  folders.name = kFoldersTable;
  folders.columns = {
      schema_column("id", ColumnType::Text, true, true),
      schema_column("name", ColumnType::Text, true),
      schema_column("icon", ColumnType::Text, true),
  };
  return {std::move(notes), std::move(folders)};
}

std::string tags_json(const std::vector<std::string>& tags) {
  try {
    // dump throws on text that is not valid UTF-8; the note is then written with no tags rather
    // than not at all.
    return Json(tags).dump();
  } catch (const std::exception&) {
    return "[]";
  }
}

namespace store {

// Works in two passes, so that spaces left by tags merge with those of the text. Two paragraphs, a
// and b, first become " a  b " and then "a b".
std::string html_to_plain_text(std::string_view html) {
  // Tags to spaces. `gt` is the first ">" after the last "<" that looked:
  // it only moves forward, and once none is left no later "<" can find one.
  std::string untagged;
  untagged.reserve(html.size());
  std::size_t gt = 0;
  bool no_more_gt = false;
  for (std::size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (c != '<') {
      untagged += c;
      continue;
    }
    // Searches anew only when the last ">" found lies behind. With no_more_gt, a text full of "<"
    // and no ">" is searched once, not once per "<".
    if (!no_more_gt && gt <= i) {
      gt = html.find('>', i + 1);
      no_more_gt = gt == std::string_view::npos;
    }
    // A "<" with no ">" after it, or directly followed by one, is no tag and stays as text, so "a
    // < b" is kept.
    if (no_more_gt || gt == i + 1) {
      untagged += c;
      continue;
    }
    // A space, not nothing, so that words on either side of a tag do not run together.
    untagged += ' ';
    i = gt;
  }

  // White-space runs to one space, then trim.
  std::string plain;
  plain.reserve(untagged.size());
  bool in_run = false;
  for (std::size_t i = 0; i < untagged.size();) {
    if (const std::size_t n = white_space_at(untagged, i)) {
      if (!in_run) plain += ' ';
      in_run = true;
      i += n;
    } else {
      // Going on byte by byte is fine inside a longer character: its later bytes, 80 to BF, start
      // none of the patterns.
      plain += untagged[i];
      in_run = false;
      ++i;
    }
  }
  // A run is one space by now, so there is at most one at each end; text of nothing else gives an
  // empty result.
  const std::size_t first = plain.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const std::size_t last = plain.find_last_not_of(' ');
  return plain.substr(first, last - first + 1);
}

// Counts the plain text in UTF-16 units, as JavaScript's string length does. "é" is two bytes, C3
// A9: the first counts 1, the second is skipped. A four-byte emoji starts at F0 or above and
// counts 2.
std::uint64_t count_characters(const Note& note) {
  const std::string plain = html_to_plain_text(note.content);
  std::uint64_t units = 0;
  for (const char ch : plain) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte
    units += b >= 0xF0 ? 2 : 1;        // four-byte sequences lie above U+FFFF
  }
  return units;
}

// Room never written to costs nothing, and without a last list's size (the
// page's one list after a start) the text would otherwise grow, copied and
// faulted in again each time it doubles.
constexpr std::size_t kFirstListRoom = std::size_t{32} << 20;

asio::awaitable<Result<std::string>> list_notes_text(const core::ModuleQiv& qiv, std::size_t expected_bytes) {
  // One sixteenth of slack over the expected size, and at least 32 MiB: 64 MiB expected reserves
  // 68, 0 expected reserves 32.
  NoteListText writer(std::max(expected_bytes + expected_bytes / 16, kFirstListRoom));
  // Made beforehand: g++ 12 mishandles a lambda temporary in a co_await.
  core::RowReader read_row = [&writer](const core::Row& row) { writer(row); };
  // `read_row` refers to `writer`, which lives in this coroutine's frame and so outlasts the wait.
  auto read = co_await qiv.each_row(kNotesTable, kListNotesSql, SqlParams{}, std::move(read_row));
  if (!read) co_return std::unexpected(core::ModuleError(std::move(read.error())));
  co_return std::move(writer).finish();
}

// Takes the id by value: a reference could dangle once the coroutine is suspended.
asio::awaitable<Result<std::optional<Note>>> get_note(const core::ModuleQiv& qiv, std::string id) {
  SqlParams params{Json(std::move(id))};
  co_return map_rows<std::optional<Note>>(co_await qiv.query(kNotesTable, kGetNoteSql, std::move(params)), first_note);
}

// The coroutine holds references to `qiv` and `note`, so both must live until it finishes. Success
// does not tell whether the note was written or, under IGNORE, an existing row kept.
asio::awaitable<Result<void>> upsert_note(const core::ModuleQiv& qiv, const Note& note, bool ignore_existing) {
  co_return statement_done(co_await qiv.execute(kNotesTable, upsert_sql(ignore_existing), upsert_params(note)));
}

asio::awaitable<Result<std::vector<Folder>>> list_folders(const core::ModuleQiv& qiv) {
  co_return map_rows<std::vector<Folder>>(co_await qiv.query(kFoldersTable, kListFoldersSql, SqlParams{}),
                                          records_from_rows<Folder>);
}

asio::awaitable<Result<void>> insert_folder(const core::ModuleQiv& qiv, const Folder& folder, bool ignore_existing) {
  co_return statement_done(
      co_await qiv.execute(kFoldersTable, insert_folder_sql(ignore_existing), folder_params(folder)));
}

// 0 means no such id. A note already in the trash matches too and gets the new instant.
asio::awaitable<Result<std::uint64_t>> soft_delete_note(const core::ModuleQiv& qiv, std::string id,
                                                        std::string deleted_at) {
  SqlParams params{Json(std::move(id)), Json(std::move(deleted_at))};
  co_return rows_changed(co_await qiv.execute(kNotesTable, kSoftDeleteSql, std::move(params)));
}

asio::awaitable<Result<std::uint64_t>> purge_note(const core::ModuleQiv& qiv, std::string id) {
  SqlParams params{Json(std::move(id))};
  co_return rows_changed(co_await qiv.execute(kNotesTable, kPurgeSql, std::move(params)));
}

asio::awaitable<Result<std::uint64_t>> restore_note(const core::ModuleQiv& qiv, std::string id) {
  SqlParams params{Json(std::move(id))};
  co_return rows_changed(co_await qiv.execute(kNotesTable, kRestoreSql, std::move(params)));
}

asio::awaitable<Result<std::uint64_t>> empty_trash(const core::ModuleQiv& qiv) {
  co_return rows_changed(co_await qiv.execute(kNotesTable, kEmptyTrashSql, SqlParams{}));
}

Result<std::optional<Note>> get_note(core::ModuleTransaction& tx, const std::string& id) {
  return map_rows<std::optional<Note>>(tx.query(kNotesTable, kGetNoteSql, {Json(id)}), first_note);
}

Result<void> upsert_note(core::ModuleTransaction& tx, const Note& note, bool ignore_existing) {
  return statement_done(tx.execute(kNotesTable, upsert_sql(ignore_existing), upsert_params(note)));
}

// Never inserts: an id that is not stored changes 0 rows. The note's created_at is not written.
Result<std::uint64_t> update_note(core::ModuleTransaction& tx, const Note& note) {
  return rows_changed(tx.execute(kNotesTable, kUpdateNoteSql, update_params(note)));
}

Result<std::vector<Folder>> list_folders(core::ModuleTransaction& tx) {
  return map_rows<std::vector<Folder>>(tx.query(kFoldersTable, kListFoldersSql), records_from_rows<Folder>);
}

Result<void> insert_folder(core::ModuleTransaction& tx, const Folder& folder, bool ignore_existing) {
  return statement_done(tx.execute(kFoldersTable, insert_folder_sql(ignore_existing), folder_params(folder)));
}

Result<std::uint64_t> update_folder(core::ModuleTransaction& tx, const Folder& folder) {
  return rows_changed(tx.execute(kFoldersTable, kUpdateFolderSql, folder_params(folder)));
}

// Removes just the folder's row. Run detach_folder_notes in the same transaction, or its notes go
// on naming a folder that is gone.
Result<std::uint64_t> delete_folder_row(core::ModuleTransaction& tx, const std::string& id) {
  return rows_changed(tx.execute(kFoldersTable, kDeleteFolderSql, {Json(id)}));
}

// Reaches notes in the trash too, so one restored later does not point to the removed folder.
Result<std::uint64_t> detach_folder_notes(core::ModuleTransaction& tx, const std::string& folder_id) {
  return rows_changed(tx.execute(kNotesTable, kDetachFolderSql, {Json(folder_id)}));
}

// Changes the note in memory only, so call it before writing the note, in the same transaction.
Result<void> keep_folder_only_if_stored(core::ModuleTransaction& tx, Note& note) {
  if (!note.folder_id) return {};
  auto found = tx.query_scalar(kFoldersTable, kFolderExistsSql, {Json(*note.folder_id)});
  if (!found) return std::unexpected(core::ModuleError(std::move(found.error())));
  if (!*found) note.folder_id.reset();
  return {};
}

}  // namespace store

}  // namespace corvane::modules::notes
