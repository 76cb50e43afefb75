/*
 * Maps a named sound profile between its table row, its JSON form and the struct, and runs the
 * get, list and save statements. Reading goes through member() and the opt_ helpers, which turn a
 * missing or wrongly typed value into "nothing" and leave the fallback to the caller. apply_patch
 * changes only the struct in memory, so a change lasts only if save_profile is called afterwards.
 */
#include "modules/core_audio/store.h"

#include <utility>

namespace corvane::modules::core_audio {

namespace {

using core::ColumnType;
using core::schema_column;
using core::SqlParams;

constexpr const char* kGetSql =
    "SELECT sound_id, volume, custom_data_url, custom_name, custom_start_offset FROM {table} WHERE name = ?1";
constexpr const char* kListSql = "SELECT name FROM {table} ORDER BY name";
// An upsert: a new name is inserted, a known one has its five other columns overwritten, nulls
// included. ON CONFLICT(name) relies on name being a unique key of the table.
constexpr const char* kSaveSql =
    "INSERT INTO {table} (name, sound_id, volume, custom_data_url, custom_name, custom_start_offset) VALUES (?1, ?2, "
    "?3, ?4, ?5, ?6) ON CONFLICT(name) DO UPDATE SET sound_id = excluded.sound_id, volume = excluded.volume, "
    "custom_data_url = excluded.custom_data_url, custom_name = excluded.custom_name, custom_start_offset = "
    "excluded.custom_start_offset";

// The pointer refers into `obj` and is valid only while that stays alive and unchanged. A key
// holding JSON null still gives a non-null pointer, which lets apply_patch tell "clear this" from
// "not mentioned".
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> opt_text(const Json* v) {
  return v && v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}

// Integers count as numbers too, so 1 reads as 1.0, while the string "1" reads as nothing.
std::optional<double> opt_number(const Json* v) {
  return v && v->is_number() ? std::optional<double>(v->get<double>()) : std::nullopt;
}

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt_json(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Json AudioProfile::to_json() const {
  Json out = Json::object();
  out["soundId"] = sound_id;
  out["volume"] = volume;
  if (custom_data_url) out["customDataUrl"] = *custom_data_url;
  if (custom_name) out["customName"] = *custom_name;
  if (custom_start_offset) out["customStartOffset"] = *custom_start_offset;
  return out;
}

AudioProfile AudioProfile::from_row(const Json& row) {
  AudioProfile p;
  // These fallbacks repeat the struct's initial values and the column defaults in
  // audio_table_schemas; change all three together.
  p.sound_id = opt_text(member(row, "sound_id")).value_or("classic");
  p.volume = opt_number(member(row, "volume")).value_or(0.5);
  p.custom_data_url = opt_text(member(row, "custom_data_url"));
  p.custom_name = opt_text(member(row, "custom_name"));
  p.custom_start_offset = opt_number(member(row, "custom_start_offset"));
  return p;
}

void AudioProfile::apply_patch(const Json& patch) {
  if (!patch.is_object()) return;
  // A null or wrongly typed soundId or volume leaves the old value, since these two must always
  // hold one.
  if (auto v = opt_text(member(patch, "soundId"))) sound_id = *v;
  if (auto v = opt_number(member(patch, "volume"))) volume = *v;
  // Here the key's presence decides: {"customName": null} clears the name, and so does a value of
  // the wrong type, while leaving the key out keeps it.
  if (const Json* v = member(patch, "customDataUrl")) custom_data_url = opt_text(v);
  if (const Json* v = member(patch, "customName")) custom_name = opt_text(v);
  if (const Json* v = member(patch, "customStartOffset")) custom_start_offset = opt_number(v);
}

std::vector<core::TableSchema> audio_table_schemas() {
  core::TableSchema t;
  t.name = kProfilesTable;
  t.columns = {
      schema_column("name", ColumnType::Text, true, true),
      schema_column("sound_id", ColumnType::Text, true).with_default("'classic'"),
      schema_column("volume", ColumnType::Real, true).with_default("0.5"),
      schema_column("custom_data_url", ColumnType::Text),
      schema_column("custom_name", ColumnType::Text),
      schema_column("custom_start_offset", ColumnType::Real),
  };
  return {t};
}

namespace store {

asio::awaitable<Result<AudioProfile>> get_profile(const core::ModuleQiv& qiv, std::string name) {
  SqlParams params;
  params.emplace_back(std::move(name));
  auto rows = co_await qiv.query(kProfilesTable, kGetSql, std::move(params));
  if (!rows) co_return std::unexpected(core::ModuleError(std::move(rows.error())));
  // An unknown name is not an error, and nothing is written for it.
  if (rows->empty()) co_return AudioProfile{};
  co_return AudioProfile::from_row(rows->front());
}

asio::awaitable<Result<std::vector<std::string>>> list_profiles(const core::ModuleQiv& qiv) {
  auto rows = co_await qiv.query(kProfilesTable, kListSql);
  if (!rows) co_return std::unexpected(core::ModuleError(std::move(rows.error())));
  std::vector<std::string> out;
  for (const Json& row : *rows) {
    if (auto name = opt_text(member(row, "name"))) out.push_back(std::move(*name));
  }
  co_return out;
}

// The awaitable starts only when awaited, so `qiv` and `p` must still be alive then.
asio::awaitable<Result<void>> save_profile(const core::ModuleQiv& qiv, std::string name, const AudioProfile& p) {
  // The order must match ?1 to ?6 in kSaveSql; an unset optional is passed as null to keep its
  // place.
  SqlParams params;
  params.emplace_back(std::move(name));
  params.emplace_back(p.sound_id);
  params.emplace_back(p.volume);
  params.push_back(opt_json(p.custom_data_url));
  params.push_back(opt_json(p.custom_name));
  params.push_back(opt_json(p.custom_start_offset));
  auto n = co_await qiv.execute(kProfilesTable, kSaveSql, std::move(params));
  if (!n) co_return std::unexpected(core::ModuleError(std::move(n.error())));
  co_return Result<void>{};
}

}  // namespace store

}  // namespace corvane::modules::core_audio
