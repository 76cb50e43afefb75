/*
 * Turns notes and folders from stored rows into structs and from structs into reply JSON, and
 * applies edits to a note in memory. Both row forms meet in Note::from_columns, which from_row
 * reaches through a small adapter, so the fallbacks for odd values are written once. apply_patch
 * changes a copy key by key, then stamps its update instant with now_instant_text. The size checks
 * and param_str report on input and leave it to the caller to act. No state is kept between calls.
 */
#include "modules/notes/note.h"

#include <cstdio>
#include <utility>

#include "core/limits.h"
#include "core/qiv/row.h"

namespace corvane::modules::notes {

using core::text_or_empty;
using core::text_or_none;
using core::text_or_null;

namespace {

// The reply object of a note, its members made in ascending key order (the
// order the object keeps them in), so each goes in at the end without a
// search. `N` is a Note or a Note&&: the texts of the latter are moved.
template <class N>
Json note_object(N&& n) {
  Json out = Json::object();
  // get_ref throws unless the value already holds an object, hence Json::object() above. A key put
  // out of order would still land in its place, since the hint is just a starting point, but at
  // the cost of a search.
  auto& members = out.get_ref<Json::object_t&>();
  const auto put = [&members](const char* key, Json value) {
    members.emplace_hint(members.end(), key, std::move(value));
  };
  // An unset optional leaves its key out altogether. Forwarding `v` before the `*` makes the text
  // an rvalue when the note is one, so it is moved.
  const auto opt = [&put](const char* key, auto&& v) {
    if (v) put(key, *std::forward<decltype(v)>(v));
  };
  put("content", std::forward<N>(n).content);
  put("createdAt", std::forward<N>(n).created_at);
  put("deleted", n.deleted);
  opt("deletedAt", std::forward<N>(n).deleted_at);
  put("folderId", text_or_null(n.folder_id));
  opt("font", std::forward<N>(n).font);
  opt("i18nKey", std::forward<N>(n).i18n_key);
  put("id", std::forward<N>(n).id);
  put("pinned", n.pinned);
  opt("size", std::forward<N>(n).size);
  put("starred", n.starred);
  put("tags", std::forward<N>(n).tags);
  put("title", std::forward<N>(n).title);
  put("updatedAt", std::forward<N>(n).updated_at);
  return out;
}

// Points into `object` itself, so the result lasts as long as that object stays unchanged; null
// when the key is missing or `object` is no object.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A value of the wrong type counts as no change: {"title": 5} leaves the title as it was.
void replace_text(const Json& patch, const char* key, std::string& field) {
  if (const Json* v = member(patch, key); v && v->is_string()) field = v->get<std::string>();
}

void replace_flag(const Json& patch, const char* key, bool& field) {
  if (const Json* v = member(patch, key); v && v->is_boolean()) field = v->get<bool>();
}

// Three outcomes: a missing key keeps the field, a string sets it, and null or any other type
// clears it, so {"folderId": null} takes a note out of its folder.
void set_or_clear(const Json& patch, const char* key, std::optional<std::string>& field) {
  const Json* v = member(patch, key);
  if (!v) return;
  if (v->is_string())
    field = v->get<std::string>();
  else
    field.reset();
}

std::string too_long(std::string_view field, std::size_t limit) {
  return std::string(field) + " is longer than " + std::to_string(limit) + " bytes";
}

}  // namespace

std::vector<std::string> tags_from_text(std::optional<std::string_view> text) {
  if (!text || *text == "[]") return {};
  // With exceptions off, malformed text gives a discarded value, which is no array and so reads as
  // no tags.
  const Json parsed = Json::parse(*text, nullptr, false);
  if (!parsed.is_array()) return {};
  std::vector<std::string> tags;
  tags.reserve(parsed.size());
  for (const auto& tag : parsed) {
    // One odd element voids the list: ["a", 1] gives no tags, not "a".
    if (!tag.is_string()) return {};
    tags.push_back(tag.get<std::string>());
  }
  return tags;
}

Note Note::from_row(const Json& row) {
  class RowObject final : public NoteColumns {
   public:
    explicit RowObject(const Json& row) : row_(row) {}
    std::optional<std::string> text(NoteColumn c) const override { return text_or_none(row_, name(c)); }
    std::optional<std::int64_t> integer(NoteColumn c) const override {
      // A JSON true or 1.0 is not an integer here and reads as nothing, which from_columns turns
      // into false.
      auto it = row_.find(name(c));
      if (it == row_.end() || !it->is_number_integer()) return std::nullopt;
      return it->is_number_unsigned() ? static_cast<std::int64_t>(it->get<std::uint64_t>()) : it->get<std::int64_t>();
    }

   private:
    // Indexes by the enum's value, so the name list must stay in the enum's order.
    static const char* name(NoteColumn c) { return kNoteColumnNames[static_cast<std::size_t>(c)]; }
    const Json& row_;
  };
  return from_columns(RowObject(row));
}

Note Note::from_columns(const NoteColumns& row) {
  using C = NoteColumn;
  const auto flag = [&row](C c) { return row.integer(c).value_or(0) != 0; };
  Note n;
  n.id = row.text(C::id).value_or("");
  n.title = row.text(C::title).value_or("");
  n.content = row.text(C::content).value_or("");
  n.folder_id = row.text(C::folder_id);
  n.starred = flag(C::starred);
  n.pinned = flag(C::pinned);
  // The view looks into a temporary string that lives until the end of this statement, by which
  // time the tags are copied out.
  n.tags = tags_from_text(row.text(C::tags));
  n.deleted = flag(C::deleted);
  n.deleted_at = row.text(C::deleted_at);
  n.created_at = row.text(C::created_at).value_or("");
  n.updated_at = row.text(C::updated_at).value_or("");
  n.i18n_key = row.text(C::i18n_key);
  n.font = row.text(C::font);
  n.size = row.text(C::size);
  return n;
}

Json Note::to_json() const& { return note_object(*this); }

Json Note::to_json() && { return note_object(std::move(*this)); }

// Works on its own copy of the note and hands that back. `id` and `createdAt` cannot be patched;
// such keys are passed over without an error.
std::expected<Note, core::ModuleError> Note::apply_patch(Note note, const Json& patch) {
  if (!patch.is_object()) return std::unexpected(core::ModuleError::invalid_params("patch must be object"));
  // Looks at the keys, not their values: {"title": 5} keeps the title yet still drops i18n_key.
  const bool drops_seed_text = patch.contains("title") || patch.contains("content");
  replace_text(patch, "title", note.title);
  replace_text(patch, "content", note.content);
  set_or_clear(patch, "folderId", note.folder_id);
  replace_flag(patch, "starred", note.starred);
  replace_flag(patch, "pinned", note.pinned);
  if (const Json* v = member(patch, "tags"); v && v->is_array()) {
    std::vector<std::string> tags;
    for (const auto& tag : *v) {
      // Unlike in tags_from_text, a non-string element is skipped and the rest kept: ["a", 1, "b"]
      // gives "a" and "b".
      if (tag.is_string()) tags.push_back(tag.get<std::string>());
    }
    note.tags = std::move(tags);
  }
  replace_flag(patch, "deleted", note.deleted);
  set_or_clear(patch, "deletedAt", note.deleted_at);
  set_or_clear(patch, "font", note.font);
  set_or_clear(patch, "size", note.size);
  note.updated_at = now_instant_text();
  if (drops_seed_text) note.i18n_key.reset();
  return note;
}

Folder Folder::from_row(const Json& row) {
  // Filled by position, so the order must be that of Folder's members; all three are strings, and
  // a swap would compile.
  return Folder{text_or_empty(row, "id"), text_or_empty(row, "name"), text_or_empty(row, "icon")};
}

Json Folder::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  out["icon"] = icon;
  return out;
}

Json notes_to_json(const std::vector<Note>& notes) {
  Json out = Json::array();
  auto& items = out.get_ref<Json::array_t&>();
  items.reserve(notes.size());
  for (const auto& n : notes) items.push_back(n.to_json());
  return out;
}

Json folders_to_json(const std::vector<Folder>& folders) {
  Json out = Json::array();
  for (const auto& f : folders) out.push_back(f.to_json());
  return out;
}

std::string instant_text(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto since = at.time_since_epoch();
  if (since.count() < 0) return "1970-01-01T00:00:00.000Z";
  // For 86,401.234567 s: cut to 86,401,234 ms, day 1, remainder 1,234 ms, hence
  // 1970-01-02T00:00:01.234Z. The fixed widths make text order time order for four-digit years,
  // which a sort by updated_at needs.
  const auto ms = floor<milliseconds>(since);
  const auto day = floor<days>(ms);
  const year_month_day ymd{sys_days{day}};
  const hh_mm_ss<milliseconds> hms{ms - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
  return buf;
}

std::string now_instant_text() { return instant_text(std::chrono::system_clock::now()); }

// Parameters that are no object, a missing name and a value of another type give the same error;
// an empty string is accepted.
std::expected<std::string, core::ModuleError> param_str(const Json& params, std::string_view name) {
  if (params.is_object()) {
    auto it = params.find(std::string(name));
    if (it != params.end() && it->is_string()) return it->get<std::string>();
  }
  return std::unexpected(core::ModuleError::invalid_params("missing '" + std::string(name) + "'"));
}

// A text exactly at its limit fits. The order of the checks decides which field is named when
// several are too long; content, with its own limit, comes last.
std::optional<std::string> oversized_field(const Note& note) {
  using core::limits::kMaxRichTextBytes;
  using core::limits::kMaxShortTextBytes;
  const std::pair<const char*, const std::string*> short_texts[] = {
      {"id", &note.id}, {"title", &note.title}, {"createdAt", &note.created_at}, {"updatedAt", &note.updated_at}};
  for (const auto& [name, text] : short_texts) {
    if (text->size() > kMaxShortTextBytes) return too_long(name, kMaxShortTextBytes);
  }
  const std::pair<const char*, const std::optional<std::string>*> optional_texts[] = {
      {"folderId", &note.folder_id}, {"deletedAt", &note.deleted_at}, {"i18nKey", &note.i18n_key}, {"font", &note.font},
      {"size", &note.size},
  };
  for (const auto& [name, text] : optional_texts) {
    if (*text && (*text)->size() > kMaxShortTextBytes) return too_long(name, kMaxShortTextBytes);
  }
  for (const auto& tag : note.tags) {
    if (tag.size() > kMaxShortTextBytes) return too_long("tag", kMaxShortTextBytes);
  }
  if (note.content.size() > kMaxRichTextBytes) return too_long("content", kMaxRichTextBytes);
  return std::nullopt;
}

std::optional<std::string> oversized_field(const Folder& folder) {
  using core::limits::kMaxShortTextBytes;
  if (folder.id.size() > kMaxShortTextBytes) return too_long("id", kMaxShortTextBytes);
  if (folder.name.size() > kMaxShortTextBytes) return too_long("name", kMaxShortTextBytes);
  if (folder.icon.size() > kMaxShortTextBytes) return too_long("icon", kMaxShortTextBytes);
  return std::nullopt;
}

}  // namespace corvane::modules::notes
