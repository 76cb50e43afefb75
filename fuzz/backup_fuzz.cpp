// Feeds arbitrary bytes through what a chosen backup file meets on its way to
// the database: the JSON text, the document's format check, the snapshot
// reader, the validation against live tables, the restore, and the
// older-document conversion. The database is a private in-memory one with
// the backed-up tables.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backup_world.h"
#include "core/async/runtime.h"
#include "core/backup/legacy.h"
#include "core/backup/restore.h"
#include "core/backup/snapshot.h"
#include "core/backup/tables.h"
#include "core/backup/validate.h"
#include "core/limits.h"

namespace {

using namespace corvane::core;

std::optional<nlohmann::json> parse(std::string_view text) {
  nlohmann::json::parser_callback_t depth_guard = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > limits::kMaxJsonDepth) throw std::out_of_range("too deep");
    return true;
  };
  try {
    return nlohmann::json::parse(text, depth_guard);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc) return 0;
  auto& w = corvane::fuzz::backup_world();
  if (doc->is_object() && doc->contains("format")) {
    auto it = doc->find("database");
    auto snapshot = backup::snapshot_from_json(it == doc->end() ? nlohmann::json() : std::move(*it));
    if (!snapshot) return 0;
    auto valid = w.runtime.block_on(
        w.qiv->with_connection([&](Connection& c) { return backup::validate_snapshot(c, *snapshot); }));
    if (!valid) return 0;
    (void)w.runtime.block_on(
        w.qiv->restore_blocking([&](Connection& c) { return backup::restore_snapshot(c, *valid); }));
  } else {
    auto converted = w.runtime.block_on(backup::import_legacy(w.qiv, *doc));
    if (converted) {
      (void)w.runtime.block_on(
          w.qiv->with_connection([&](Connection& c) { return backup::validate_snapshot(c, *converted); }));
    }
  }
  return 0;
}
