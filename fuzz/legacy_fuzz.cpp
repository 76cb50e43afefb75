// Feeds arbitrary bytes through the import of an older backup document: a
// dump of earlier versions' page storage, one JSON text per domain. The
// first byte picks what the rest is: the whole document, or the stored text
// of the tasks, the notes or the diary domain (so the fuzzer works on the
// texts that import_legacy parses itself). A converted document is then
// validated and restored as the import command does, into a private
// in-memory database with the backed-up tables.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backup_world.h"
#include "core/async/runtime.h"
#include "core/backup/legacy.h"
#include "core/backup/restore.h"
#include "core/backup/tables.h"
#include "core/backup/validate.h"
#include "core/json_input.h"

namespace {

using namespace corvane::core;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  nlohmann::json document;
  switch (data[0] % 4) {
    case 0: {
      auto parsed = parse_json_input(rest);
      if (!parsed) return 0;
      document = std::move(*parsed);
      break;
    }
    case 1:
      document = {{"corvane-tasks", std::string(rest)}};
      break;
    case 2:
      document = {{"oru-notes", std::string(rest)}};
      break;
    default:
      document = {{"corvane-diary", std::string(rest)}};
      break;
  }
  auto& w = corvane::fuzz::backup_world();
  auto converted = w.runtime.block_on(backup::import_legacy(w.qiv, document));
  if (!converted) return 0;
  auto valid = w.runtime.block_on(
      w.qiv->with_connection([&](Connection& c) { return backup::validate_snapshot(c, *converted); }));
  if (!valid) return 0;
  (void)w.runtime.block_on(w.qiv->restore_blocking([&](Connection& c) { return backup::restore_snapshot(c, *valid); }));
  return 0;
}
