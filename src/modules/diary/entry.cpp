/*
 * Carries a diary entry between its forms: from a database row into the struct, and from the
 * struct into reply JSON, singly or as an array.
 */
#include "modules/diary/entry.h"

#include "core/qiv/row.h"

namespace corvane::modules::diary {

using core::text_or_empty;
using core::text_or_none;

DiaryEntry DiaryEntry::from_row(const Json& row) {
  DiaryEntry e;
  e.id = text_or_empty(row, "id");
  e.date = text_or_empty(row, "date");
  e.content = text_or_empty(row, "content");
  e.mood = text_or_none(row, "mood");
  // The column is named i18n_key, while to_json and the JSON reader use i18nKey, so the two
  // spellings must stay different.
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
