// The notes records: a titled piece of rich text that may sit in a folder,
// and the folder. Pure values and pure functions; storage lives in store.h.
// The list readers and the row mapping are public: the backup's import of
// older documents reads and writes notes with them too.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace corvane::modules::notes {

using Json = nlohmann::json;

// The columns of a stored note, and their names in the notes table.
enum class NoteColumn : std::size_t {
  id,
  title,
  content,
  folder_id,
  starred,
  tags,
  deleted,
  deleted_at,
  created_at,
  updated_at,
  i18n_key,
  font,
  size,
  pinned,
};
inline constexpr std::size_t kNoteColumnCount = 14;
inline constexpr std::array<const char*, kNoteColumnCount> kNoteColumnNames = {
    "id",         "title",      "content",    "folder_id", "starred", "tags", "deleted",
    "deleted_at", "created_at", "updated_at", "i18n_key",  "font",    "size", "pinned"};

// One stored note's columns as the database layer reads them: a column's
// text (nothing when the column is absent, NULL or not text) and its integer
// (nothing unless it holds an integer).
class NoteColumns {
 public:
  virtual std::optional<std::string> text(NoteColumn column) const = 0;
  virtual std::optional<std::int64_t> integer(NoteColumn column) const = 0;

 protected:
  ~NoteColumns() = default;
};

struct Note {
  std::string id;
  std::string title;
  std::string content;  // the rich-text editor's HTML fragment
  std::optional<std::string> folder_id;
  bool starred = false;
  bool pinned = false;
  std::vector<std::string> tags;
  bool deleted = false;  // in the trash
  std::optional<std::string> deleted_at;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> i18n_key;  // a built-in sample note shown from the translations
  std::optional<std::string> font;
  std::optional<std::string> size;

  // The object form (keys matched exactly, others skipped) or the array form
  // of 11 to 14 elements in field order; failures carry the reader's message.
  static std::expected<Note, std::string> from_json(const Json& value);
  static std::expected<std::vector<Note>, std::string> list_from_json(const Json& value);

  // One row of the notes table, as the database layer returns it (an object
  // keyed by column name). Never fails: odd values fall back.
  static Note from_row(const Json& row);
  // The same from the columns read one by one.
  static Note from_columns(const NoteColumns& columns);

  // The changed note, or InvalidParams "patch must be object". `updatedAt`
  // is always stamped; a title or content key drops the sample-note key.
  static std::expected<Note, core::ModuleError> apply_patch(Note note, const Json& patch);

  // "folderId" always; "deletedAt", "i18nKey", "font" and "size" only when set.
  Json to_json() const&;
  // The same, its texts moved into the object instead of copied.
  Json to_json() &&;

  bool operator==(const Note&) const = default;
};

struct Folder {
  std::string id;
  std::string name;
  std::string icon;

  static std::expected<Folder, std::string> from_json(const Json& value);
  static std::expected<std::vector<Folder>, std::string> list_from_json(const Json& value);
  static Folder from_row(const Json& row);
  Json to_json() const;

  bool operator==(const Folder&) const = default;
};

// A stored tag list: a JSON array of strings and nothing else; anything
// else reads as no tags. Most notes have none, stored as "[]".
std::vector<std::string> tags_from_text(std::optional<std::string_view> text);

Json notes_to_json(const std::vector<Note>& notes);
Json folders_to_json(const std::vector<Folder>& folders);

// An instant as "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC, milliseconds cut (not
// rounded); instants before 1970 read as 1970-01-01T00:00:00.000Z.
std::string instant_text(std::chrono::system_clock::time_point at);
std::string now_instant_text();

// A JSON string member of the parameters; else InvalidParams "missing '<name>'".
std::expected<std::string, core::ModuleError> param_str(const Json& params, std::string_view name);

// The first field over its size limit, as "<field> is longer than N bytes";
// none when every field fits.
std::optional<std::string> oversized_field(const Note& note);
std::optional<std::string> oversized_field(const Folder& folder);

}  // namespace corvane::modules::notes
