/*
 * Checks and reads JSON into diary entries. One shape lists the fields and their types; the
 * single-entry reader uses it directly and the list reader wraps it, so a change to the shape
 * reaches both.
 */
#include "core/record/reader.h"
#include "modules/diary/entry.h"

namespace corvane::modules::diary {

namespace {

namespace record = core::record;

// Both forms of an entry: the object, and the array of three to six fields in
// this order.
const record::Shape<DiaryEntry>& entry_shape() {
  // The order of these fields is the element order of the array form: for ["e1", "2025-03-07",
  // "Hi", "calm"], mood becomes "calm" and the last two stay absent. Moving a line changes how
  // arrays are read.
  static const auto shape = record::structure<DiaryEntry>(
      "DiaryEntry", {
                        record::field("id", &DiaryEntry::id, record::text()),
                        record::field("date", &DiaryEntry::date, record::text()),
                        record::field("content", &DiaryEntry::content, record::text()),
                        record::field("mood", &DiaryEntry::mood, record::optional(record::text())),
                        record::field("i18nKey", &DiaryEntry::i18n_key, record::optional(record::text())),
                        record::field("font", &DiaryEntry::font, record::optional(record::text())),
                    });
  return shape;
}

}  // namespace

std::expected<DiaryEntry, std::string> DiaryEntry::from_json(const Json& value) {
  return record::read(value, entry_shape());
}

std::expected<std::vector<DiaryEntry>, std::string> DiaryEntry::list_from_json(const Json& value) {
  static const auto shape = record::list(entry_shape());
  return record::read(value, shape);
}

}  // namespace corvane::modules::diary
