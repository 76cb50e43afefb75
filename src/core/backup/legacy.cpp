#include "core/backup/legacy.h"

#include <set>
#include <string>
#include <vector>

#include "core/backup/tables.h"
#include "core/limits.h"
#include "core/qiv/module_qiv.h"
#include "modules/notes/note.h"
#include "modules/notes/store.h"
#include "modules/todo/store.h"
#include "modules/todo/task.h"

namespace corvane::core::backup {

using nlohmann::json;

namespace {

std::unexpected<QivError> refuse(std::string text) {
  return std::unexpected(QivError::invalid_schema(std::move(text)));
}

// The domain's value: "corvane-" wins unless absent or null, then "oru-".
const json* domain_value(const json& document, const std::string& domain) {
  if (!document.is_object()) return nullptr;
  for (const char* prefix : {"corvane-", "oru-"}) {
    const auto it = document.find(prefix + domain);
    if (it != document.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

// Depth-limited: a parse callback that refuses anything nested deeper than
// the limit, so a crafted text cannot exhaust the stack.
std::optional<json> parse_limited(const std::string& text) {
  json::parser_callback_t depth_guard = [](int depth, json::parse_event_t, json&) {
    if (depth > limits::kMaxJsonDepth) throw std::out_of_range("nesting too deep");
    return true;
  };
  try {
    return json::parse(text, depth_guard);
  } catch (...) {
    return std::nullopt;
  }
}

using ReplaceList = std::vector<std::string>;

asio::awaitable<std::expected<void, QivError>> tasks_domain(const ModuleQiv& scratch, const json& state,
                                                            ReplaceList& replace) {
  const auto it = state.is_object() ? state.find("tasks") : state.end();
  if (!state.is_object() || it == state.end()) co_return refuse("Invalid legacy tasks");
  auto tasks = modules::todo::Task::list_from_json(*it);
  if (!tasks) co_return refuse("Invalid legacy tasks");
  std::set<std::string> ids;
  std::int64_t position = 0;
  for (const auto& task : *tasks) {
    if (!ids.insert(task.id).second) co_return refuse("Duplicate legacy task");
    auto written = co_await modules::todo::store::insert_task(scratch, task, position++, false);
    if (!written) co_return refuse(written.error().to_string());
  }
  replace.push_back("corvane_todo__tasks");
  replace.push_back("corvane_todo__deleted_tasks");
  co_return std::expected<void, QivError>{};
}

const json* member_of(const json& state, const char* key) {
  if (!state.is_object()) return nullptr;
  const auto it = state.find(key);
  return it == state.end() ? nullptr : &*it;
}

asio::awaitable<std::expected<void, QivError>> notes_domain(const ModuleQiv& scratch, const json& state,
                                                            ReplaceList& replace) {
  using modules::notes::Folder;
  using modules::notes::Note;
  const json* folders_value = member_of(state, "folders");
  auto folders = folders_value ? Folder::list_from_json(*folders_value) : std::unexpected(std::string());
  if (!folders) co_return refuse("Invalid legacy folders");
  const json* notes_value = member_of(state, "notes");
  auto notes = notes_value ? Note::list_from_json(*notes_value) : std::unexpected(std::string());
  if (!notes) co_return refuse("Invalid legacy notes");
  std::set<std::string> folder_ids, note_ids;
  for (const auto& f : *folders) folder_ids.insert(f.id);
  if (folder_ids.size() < folders->size()) co_return refuse("Duplicate legacy note/folder");
  for (const auto& n : *notes) note_ids.insert(n.id);
  if (note_ids.size() < notes->size()) co_return refuse("Duplicate legacy note/folder");
  for (const auto& folder : *folders) {
    auto written = co_await modules::notes::store::insert_folder(scratch, folder, false);
    if (!written) co_return refuse(written.error().to_string());
  }
  for (const auto& note : *notes) {
    auto written = co_await modules::notes::store::upsert_note(scratch, note, false);
    if (!written) co_return refuse(written.error().to_string());
  }
  replace.push_back("corvane_notes__folders");
  replace.push_back("corvane_notes__notes");
  co_return std::expected<void, QivError>{};
}

struct Domain {
  const char* name;
  const char* module;
  asio::awaitable<std::expected<void, QivError>> (*run)(const ModuleQiv&, const json&, ReplaceList&);
};

}  // namespace

asio::awaitable<std::expected<Snapshot, QivError>> import_legacy(std::shared_ptr<Qiv> live, const json& document) {
  auto scratch = Qiv::open_in_memory();
  for (auto& [module, schemas] : backed_up_module_schemas()) {
    if (auto r = co_await scratch->register_tables(module, schemas); !r) co_return std::unexpected(r.error());
  }
  auto base = co_await export_snapshot(live);
  if (!base) co_return std::unexpected(base.error());

  static constexpr Domain kDomains[] = {
      {"tasks", "corvane.todo", &tasks_domain},
      {"notes", "corvane.notes", &notes_domain},
  };
  ReplaceList replace;
  for (const auto& domain : kDomains) {
    const json* value = domain_value(document, domain.name);
    if (!value) continue;
    if (!value->is_string()) co_return refuse("Invalid legacy domain");
    auto parsed = parse_limited(value->get_ref<const std::string&>());
    if (!parsed) co_return refuse("Invalid legacy JSON");
    const auto state = parsed->is_object() ? parsed->find("state") : parsed->end();
    if (!parsed->is_object() || state == parsed->end()) co_return refuse("Missing legacy state");
    const ModuleQiv scratch_qiv(domain.module, scratch);
    if (auto done = co_await domain.run(scratch_qiv, *state, replace); !done) co_return std::unexpected(done.error());
  }
  if (replace.empty()) co_return refuse("Backup contains no application data");

  auto converted = co_await export_snapshot(scratch);
  if (!converted) co_return std::unexpected(converted.error());
  for (const auto& table : replace) base->tables[table] = converted->tables[table];
  co_return std::move(*base);
}

}  // namespace corvane::core::backup
