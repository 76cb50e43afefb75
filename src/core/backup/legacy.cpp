#include "core/backup/legacy.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/blocking.h"
#include "core/backup/tables.h"
#include "core/password/phc.h"
#include "core/limits.h"
#include "core/qiv/module_qiv.h"
#include "modules/diary/entry.h"
#include "modules/diary/store.h"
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

// A domain's records as its text gives them, read and checked as far as that
// can be done without a database. Everything here is refused before the
// scratch database is made or the live one read: most bad documents are
// refused at this stage, and at once.
struct Records {
  std::vector<modules::todo::Task> tasks;
  std::vector<modules::notes::Folder> folders;
  std::vector<modules::notes::Note> notes;
  std::vector<modules::diary::DiaryEntry> entries;
  std::optional<std::string> password;
};

const json* member_of(const json& state, const char* key) {
  if (!state.is_object()) return nullptr;
  const auto it = state.find(key);
  return it == state.end() ? nullptr : &*it;
}

std::expected<void, QivError> read_tasks(const json& state, Records& records) {
  const json* tasks_value = member_of(state, "tasks");
  auto tasks = tasks_value ? modules::todo::Task::list_from_json(*tasks_value) : std::unexpected(std::string());
  if (!tasks) return refuse("Invalid legacy tasks");
  std::set<std::string> ids;
  for (const auto& task : *tasks) {
    if (!ids.insert(task.id).second) return refuse("Duplicate legacy task");
  }
  records.tasks = std::move(*tasks);
  return {};
}

asio::awaitable<std::expected<void, QivError>> write_tasks(const ModuleQiv& scratch, const Records& records,
                                                           const Snapshot&, ReplaceList& replace) {
  std::int64_t position = 0;
  for (const auto& task : records.tasks) {
    // Counted outside the co_await: clang takes the one increment inside it for two.
    const std::int64_t at = position++;
    auto written = co_await modules::todo::store::insert_task(scratch, task, at, false);
    if (!written) co_return refuse(written.error().to_string());
  }
  replace.push_back("corvane_todo__tasks");
  replace.push_back("corvane_todo__deleted_tasks");
  co_return std::expected<void, QivError>{};
}

std::expected<void, QivError> read_notes(const json& state, Records& records) {
  using modules::notes::Folder;
  using modules::notes::Note;
  const json* folders_value = member_of(state, "folders");
  auto folders = folders_value ? Folder::list_from_json(*folders_value) : std::unexpected(std::string());
  if (!folders) return refuse("Invalid legacy folders");
  const json* notes_value = member_of(state, "notes");
  auto notes = notes_value ? Note::list_from_json(*notes_value) : std::unexpected(std::string());
  if (!notes) return refuse("Invalid legacy notes");
  std::set<std::string> folder_ids, note_ids;
  for (const auto& f : *folders) folder_ids.insert(f.id);
  if (folder_ids.size() < folders->size()) return refuse("Duplicate legacy note/folder");
  for (const auto& n : *notes) note_ids.insert(n.id);
  if (note_ids.size() < notes->size()) return refuse("Duplicate legacy note/folder");
  records.folders = std::move(*folders);
  records.notes = std::move(*notes);
  return {};
}

asio::awaitable<std::expected<void, QivError>> write_notes(const ModuleQiv& scratch, const Records& records,
                                                           const Snapshot&, ReplaceList& replace) {
  for (const auto& folder : records.folders) {
    auto written = co_await modules::notes::store::insert_folder(scratch, folder, false);
    if (!written) co_return refuse(written.error().to_string());
  }
  for (const auto& note : records.notes) {
    auto written = co_await modules::notes::store::upsert_note(scratch, note, false);
    if (!written) co_return refuse(written.error().to_string());
  }
  replace.push_back("corvane_notes__folders");
  replace.push_back("corvane_notes__notes");
  co_return std::expected<void, QivError>{};
}

// A plain insert: an id or a date met twice breaks the table's keys, and that
// database error ends the import as it is.
constexpr const char* kLegacyEntryInsertSql =
    "INSERT INTO {table} (id,date,content,mood,i18n_key,font) VALUES (?1,?2,?3,?4,?5,?6)";

json optional_text(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

bool has_stored_password(const Snapshot& base) {
  const auto it = base.tables.find("corvane_diary__auth");
  if (it == base.tables.end()) return false;
  for (const auto& row : it->second) {
    const auto password = row.find("password");
    if (password != row.end() && password->is_string()) return true;
  }
  return false;
}

std::expected<void, QivError> read_diary(const json& state, Records& records) {
  using modules::diary::DiaryEntry;
  const json* entries_value = member_of(state, "entries");
  auto entries = entries_value ? DiaryEntry::list_from_json(*entries_value) : std::unexpected(std::string());
  if (!entries) return refuse("Invalid legacy diary");
  records.entries = std::move(*entries);
  const json* password = member_of(state, "password");
  if (password && password->is_string()) records.password = password->get<std::string>();
  return {};
}

asio::awaitable<std::expected<void, QivError>> write_diary(const ModuleQiv& scratch, const Records& records,
                                                           const Snapshot& base, ReplaceList& replace) {
  for (const auto& e : records.entries) {
    // Named first: g++ 12 cannot keep literals given straight to a co_await.
    std::string table = "entries";
    std::string sql = kLegacyEntryInsertSql;
    SqlParams params{e.id, e.date, e.content, optional_text(e.mood), optional_text(e.i18n_key), optional_text(e.font)};
    auto written = co_await scratch.execute(std::move(table), std::move(sql), std::move(params));
    if (!written) co_return std::unexpected(written.error());
  }
  if (records.password) {
    const std::string& given = *records.password;
    // A value that looks like a hash is kept as it is, even one that does not
    // parse: hashing it again would make the hash text the password. The
    // validation then refuses a hash the diary could not check. Hashing stays
    // off the workers the bus runs on.
    auto stored = co_await async::run_blocking([&given]() -> std::expected<std::string, std::string> {
      if (core::password::looks_like_hash(given)) return given;
      return core::password::hash_password(given);
    });
    if (!stored) co_return refuse("internal error: password hash: " + stored.error());
    auto written = co_await modules::diary::store::set_password(scratch, std::move(*stored));
    if (!written) co_return refuse(written.error().to_string());
    // A password already set in the live database is always kept.
    if (!has_stored_password(base)) replace.push_back("corvane_diary__auth");
  }
  replace.push_back("corvane_diary__entries");
  co_return std::expected<void, QivError>{};
}

struct Domain {
  const char* name;
  const char* module;
  std::expected<void, QivError> (*read)(const json&, Records&);
  asio::awaitable<std::expected<void, QivError>> (*write)(const ModuleQiv&, const Records&, const Snapshot&,
                                                          ReplaceList&);
};

constexpr Domain kDomains[] = {
    {"tasks", "corvane.todo", &read_tasks, &write_tasks},
    {"notes", "corvane.notes", &read_notes, &write_notes},
    {"diary", "corvane.diary", &read_diary, &write_diary},
};

// The domain's text read into its records: the first refusal of that domain.
std::expected<void, QivError> read_domain(const Domain& domain, const json& value, Records& records) {
  if (!value.is_string()) return refuse("Invalid legacy domain");
  auto parsed = parse_limited(value.get_ref<const std::string&>());
  if (!parsed) return refuse("Invalid legacy JSON");
  const auto state = parsed->is_object() ? parsed->find("state") : parsed->end();
  if (!parsed->is_object() || state == parsed->end()) return refuse("Missing legacy state");
  return domain.read(*state, records);
}

}  // namespace

asio::awaitable<std::expected<Snapshot, QivError>> import_legacy(std::shared_ptr<Qiv> live, const json& document) {
  // The domains are taken in order and the first refusal ends the import, as
  // if each were read and written in turn; only the writing needs databases,
  // so the domains before a refused one are still written first: a database
  // error of theirs is the one reported.
  Records records;
  std::vector<const Domain*> read;
  std::optional<QivError> refusal;
  for (const auto& domain : kDomains) {
    const json* value = domain_value(document, domain.name);
    if (!value) continue;
    if (auto done = read_domain(domain, *value, records); !done) {
      refusal = std::move(done.error());
      break;
    }
    read.push_back(&domain);
  }
  if (read.empty()) {
    if (refusal) co_return std::unexpected(std::move(*refusal));
    co_return refuse("Backup contains no application data");
  }

  auto scratch = Qiv::open_in_memory();
  for (auto& [module, schemas] : backed_up_module_schemas()) {
    if (auto r = co_await scratch->register_tables(module, schemas); !r) co_return std::unexpected(r.error());
  }
  auto base = co_await export_snapshot(live);
  if (!base) co_return std::unexpected(base.error());
  ReplaceList replace;
  for (const Domain* domain : read) {
    const ModuleQiv scratch_qiv(domain->module, scratch);
    if (auto done = co_await domain->write(scratch_qiv, records, *base, replace); !done)
      co_return std::unexpected(done.error());
  }
  if (refusal) co_return std::unexpected(std::move(*refusal));

  auto converted = co_await export_snapshot(scratch);
  if (!converted) co_return std::unexpected(converted.error());
  for (const auto& table : replace) base->tables[table] = converted->tables[table];
  co_return std::move(*base);
}

}  // namespace corvane::core::backup
