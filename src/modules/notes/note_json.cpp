// The JSON readers of the notes records, on the shared record kit.
#include <cstddef>

#include "core/record/reader.h"
#include "modules/notes/note.h"

namespace corvane::modules::notes {

namespace {

namespace record = core::record;

// Built once, on the first call, and shared by later reads. The order of the fields is the order
// of the array form's elements, so moving one changes how arrays are read; it is not the table's
// column order, where pinned comes last. The last three may be missing from an array, hence 11 to
// 14 elements.
const record::Shape<Note>& note_shape() {
  static const auto shape = record::structure<Note>(
      "Note", {
                  record::field("id", &Note::id, record::text()),
                  record::field("title", &Note::title, record::text()),
                  record::field("content", &Note::content, record::text()),
                  record::field("folderId", &Note::folder_id, record::optional(record::text())),
                  record::field("starred", &Note::starred, record::boolean()).or_default(),
                  record::field("pinned", &Note::pinned, record::boolean()).or_default(),
                  record::field("tags", &Note::tags, record::list(record::text())).or_default(),
                  record::field("deleted", &Note::deleted, record::boolean()).or_default(),
                  // The flags, tags and trash instant before it default alike, so an
                  // array that stops among them is short of the creation instant.
                  record::field("deletedAt", &Note::deleted_at, record::optional(record::text())).or_default(),
                  record::field("createdAt", &Note::created_at, record::text()),
                  record::field("updatedAt", &Note::updated_at, record::text()),
                  record::field("i18nKey", &Note::i18n_key, record::optional(record::text())),
                  record::field("font", &Note::font, record::optional(record::text())),
                  record::field("size", &Note::size, record::optional(record::text())),
              });
  return shape;
}

// Built on first use like note_shape. No field is given a default here.
const record::Shape<Folder>& folder_shape() {
  static const auto shape =
      record::structure<Folder>("Folder", {
                                              record::field("id", &Folder::id, record::text()),
                                              record::field("name", &Folder::name, record::text()),
                                              record::field("icon", &Folder::icon, record::text()),
                                          });
  return shape;
}

}  // namespace

std::expected<Note, std::string> Note::from_json(const Json& value) { return record::read(value, note_shape()); }

// Reads the elements one at a time into a vector sized beforehand. The result is the whole list or
// an error, never a part of it.
std::expected<std::vector<Note>, std::string> Note::list_from_json(const Json& value) {
  // A value that is no array goes to the kit's list reader, so the kit words the failure.
  if (!value.is_array()) return record::read(value, record::list(note_shape()));
  std::vector<Note> notes;
  notes.reserve(value.size());
  for (const auto& element : value) {
    auto note = from_json(element);
    // The first bad element ends the read: its message is passed on and the notes read so far are
    // dropped.
    if (!note) return std::unexpected(std::move(note.error()));
    notes.push_back(std::move(*note));
  }
  return notes;
}

std::expected<Folder, std::string> Folder::from_json(const Json& value) { return record::read(value, folder_shape()); }

// Unlike the notes, leaves the whole list to the kit's reader, elements and failures alike.
std::expected<std::vector<Folder>, std::string> Folder::list_from_json(const Json& value) {
  return record::read(value, record::list(folder_shape()));
}

}  // namespace corvane::modules::notes
