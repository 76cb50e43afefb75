#include "modules/diary/entry.h"

namespace corvane::modules::diary {

namespace {

std::string text_or_empty(const Json& row, const char* column) {
  auto it = row.find(column);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> text_or_none(const Json& row, const char* column) {
  auto it = row.find(column);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

DiaryEntry DiaryEntry::from_row(const Json& row) {
  DiaryEntry e;
  e.id = text_or_empty(row, "id");
  e.date = text_or_empty(row, "date");
  e.content = text_or_empty(row, "content");
  e.mood = text_or_none(row, "mood");
  e.i18n_key = text_or_none(row, "i18n_key");
  e.font = text_or_none(row, "font");
  return e;
}

Json DiaryEntry::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["date"] = date;
  out["content"] = content;
  if (mood) out["mood"] = *mood;
  if (i18n_key) out["i18nKey"] = *i18n_key;
  if (font) out["font"] = *font;
  return out;
}

Json entries_to_json(const std::vector<DiaryEntry>& entries) {
  Json out = Json::array();
  for (const auto& e : entries) out.push_back(e.to_json());
  return out;
}

}  // namespace corvane::modules::diary
