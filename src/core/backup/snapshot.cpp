#include "core/backup/snapshot.h"

#include <limits>

#include "core/async/blocking.h"

namespace corvane::core::backup {

using nlohmann::json;

std::expected<Snapshot, QivError> read_snapshot(Connection& connection) {
  Snapshot snapshot;
  for (const auto table : kBackupTables) {
    // The names are the program's own constants, never outside text.
    auto rows = connection.query_values("SELECT * FROM " + std::string(table) + " ORDER BY 1", {});
    if (!rows) return std::unexpected(to_qiv_error(rows.error()));
    snapshot.tables.emplace(std::string(table), std::move(*rows));
  }
  return snapshot;
}

asio::awaitable<std::expected<Snapshot, QivError>> export_snapshot(std::shared_ptr<Qiv> qiv) {
  co_return co_await qiv->export_blocking([](Connection& c) { return read_snapshot(c); });
}

json snapshot_to_json(const Snapshot& snapshot) {
  json tables = json::object();
  for (const auto& [name, rows] : snapshot.tables) tables[name] = rows;
  return json{{"schema", snapshot.schema}, {"tables", std::move(tables)}};
}

json snapshot_to_json(Snapshot&& snapshot) {
  json tables = json::object();
  for (auto& [name, rows] : snapshot.tables) {
    tables[name] = json::array_t(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
  snapshot.tables.clear();
  json out = json::object();
  out["schema"] = snapshot.schema;
  out["tables"] = std::move(tables);
  return out;
}

namespace {

std::string type_of(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "the integer " + v.dump();
    case json::value_t::number_float:
      return "the number " + v.dump();
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    default:
      return "an unknown value";
  }
}

std::expected<std::uint32_t, std::string> read_schema(const json& v) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= kMax)
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= kMax) {
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  }
  return std::unexpected("`schema` must be an integer from 0 to 4294967295, found " + type_of(v));
}

std::expected<std::map<std::string, std::vector<json>>, std::string> read_tables(json& v) {
  if (!v.is_object()) return std::unexpected("`tables` must be an object, found " + type_of(v));
  std::map<std::string, std::vector<json>> tables;
  for (auto& [name, rows] : v.get_ref<json::object_t&>()) {
    if (!rows.is_array())
      return std::unexpected("table `" + name + "` must be an array of rows, found " + type_of(rows));
    tables.emplace(name, std::move(rows.get_ref<json::array_t&>()));
  }
  return tables;
}

}  // namespace

std::expected<Snapshot, std::string> snapshot_from_json(json value) {
  json* schema = nullptr;
  json* tables = nullptr;
  if (value.is_object()) {
    for (auto& [key, member] : value.get_ref<json::object_t&>()) {
      if (key == "schema") {
        schema = &member;
      } else if (key == "tables") {
        tables = &member;
      } else {
        return std::unexpected("unknown member `" + key + "`, expected only `schema` and `tables`");
      }
    }
    if (!schema) return std::unexpected(std::string("missing member `schema`"));
    if (!tables) return std::unexpected(std::string("missing member `tables`"));
  } else if (value.is_array()) {
    if (value.size() != 2) {
      return std::unexpected("an array of " + std::to_string(value.size()) +
                             " elements, expected 2 ([schema, tables])");
    }
    schema = &value[0];
    tables = &value[1];
  } else {
    return std::unexpected("expected an object with `schema` and `tables`, found " + type_of(value));
  }
  auto s = read_schema(*schema);
  if (!s) return std::unexpected(s.error());
  auto t = read_tables(*tables);
  if (!t) return std::unexpected(t.error());
  return Snapshot{*s, std::move(*t)};
}

}  // namespace corvane::core::backup
