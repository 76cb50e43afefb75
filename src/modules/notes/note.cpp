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

bool flag(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_number_integer()) return false;
  return it->is_number_unsigned() ? it->get<std::uint64_t>() != 0 : it->get<std::int64_t>() != 0;
}

// A stored tag list: a JSON array of strings and nothing else; anything
// else reads as no tags.
std::vector<std::string> tags_from_text(const Json& row) {
  auto it = row.find("tags");
  if (it == row.end() || !it->is_string()) return {};
  const Json parsed = Json::parse(it->get_ref<const std::string&>(), nullptr, false);
  if (!parsed.is_array()) return {};
  std::vector<std::string> tags;
  tags.reserve(parsed.size());
  for (const auto& tag : parsed) {
    if (!tag.is_string()) return {};
    tags.push_back(tag.get<std::string>());
  }
  return tags;
}

const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

void replace_text(const Json& patch, const char* key, std::string& field) {
  if (const Json* v = member(patch, key); v && v->is_string()) field = v->get<std::string>();
}

void replace_flag(const Json& patch, const char* key, bool& field) {
  if (const Json* v = member(patch, key); v && v->is_boolean()) field = v->get<bool>();
}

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

Note Note::from_row(const Json& row) {
  Note n;
  n.id = text_or_empty(row, "id");
  n.title = text_or_empty(row, "title");
  n.content = text_or_empty(row, "content");
  n.folder_id = text_or_none(row, "folder_id");
  n.starred = flag(row, "starred");
  n.pinned = flag(row, "pinned");
  n.tags = tags_from_text(row);
  n.deleted = flag(row, "deleted");
  n.deleted_at = text_or_none(row, "deleted_at");
  n.created_at = text_or_empty(row, "created_at");
  n.updated_at = text_or_empty(row, "updated_at");
  n.i18n_key = text_or_none(row, "i18n_key");
  n.font = text_or_none(row, "font");
  n.size = text_or_none(row, "size");
  return n;
}

Json Note::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["title"] = title;
  out["content"] = content;
  out["folderId"] = text_or_null(folder_id);
  out["starred"] = starred;
  out["pinned"] = pinned;
  out["tags"] = tags;
  out["deleted"] = deleted;
  if (deleted_at) out["deletedAt"] = *deleted_at;
  out["createdAt"] = created_at;
  out["updatedAt"] = updated_at;
  if (i18n_key) out["i18nKey"] = *i18n_key;
  if (font) out["font"] = *font;
  if (size) out["size"] = *size;
  return out;
}

std::expected<Note, core::ModuleError> Note::apply_patch(Note note, const Json& patch) {
  if (!patch.is_object()) return std::unexpected(core::ModuleError::invalid_params("patch must be object"));
  const bool drops_seed_text = patch.contains("title") || patch.contains("content");
  replace_text(patch, "title", note.title);
  replace_text(patch, "content", note.content);
  set_or_clear(patch, "folderId", note.folder_id);
  replace_flag(patch, "starred", note.starred);
  replace_flag(patch, "pinned", note.pinned);
  if (const Json* v = member(patch, "tags"); v && v->is_array()) {
    std::vector<std::string> tags;
    for (const auto& tag : *v) {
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
  out.get_ref<Json::array_t&>().reserve(notes.size());
  for (const auto& n : notes) out.push_back(n.to_json());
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

std::expected<std::string, core::ModuleError> param_str(const Json& params, std::string_view name) {
  if (params.is_object()) {
    auto it = params.find(std::string(name));
    if (it != params.end() && it->is_string()) return it->get<std::string>();
  }
  return std::unexpected(core::ModuleError::invalid_params("missing '" + std::string(name) + "'"));
}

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
