#include "modules/notes/module.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "modules/notes/migration.h"

namespace corvane::modules::notes {

namespace {

using core::ModuleContext;
using core::ModuleError;
using core::ModuleTransaction;

Result<Json> member_or(const Json& params, const char* key, const char* missing) {
  if (params.is_object()) {
    if (auto it = params.find(key); it != params.end()) return *it;
  }
  return std::unexpected(ModuleError::invalid_params(missing));
}

ModuleError note_not_found(const std::string& id) { return ModuleError::invalid_params("note " + id + " not found"); }
ModuleError folder_not_found(const std::string& id) {
  return ModuleError::invalid_params("folder " + id + " not found");
}

// Reply and event objects are built outside the coroutines: g++ 12 cannot
// keep a braced initializer list alive across a suspension point.
Json id_object(const std::string& id) {
  Json out = Json::object();
  out["id"] = id;
  return out;
}

Json count_object(const std::string& id, std::uint64_t total) {
  Json out = id_object(id);
  out["total"] = total;
  return out;
}

Json deleted_event(const std::string& id, bool permanent) {
  Json out = id_object(id);
  out["permanent"] = permanent;
  return out;
}

Json bool_object(const char* key, bool value) {
  Json out = Json::object();
  out[key] = value;
  return out;
}

Json count_reply(std::uint64_t n) {
  Json out = Json::object();
  out["count"] = n;
  return out;
}

class Handler {
 public:
  Handler(ModuleContext ctx, std::size_t& list_bytes) : ctx_(std::move(ctx)), list_bytes_(list_bytes) {}

  asio::awaitable<Result<std::string>> list() {
    auto text = co_await store::list_notes_text(ctx_.qiv, list_bytes_);
    if (text) list_bytes_ = text->size();
    co_return text;
  }

  asio::awaitable<Result<Json>> list_folders() {
    auto folders = co_await store::list_folders(ctx_.qiv);
    if (!folders) co_return std::unexpected(std::move(folders.error()));
    co_return folders_to_json(*folders);
  }

  asio::awaitable<Result<Json>> get(const Json& params) {
    auto id = param_str(params, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto note = co_await store::get_note(ctx_.qiv, *id);
    if (!note) co_return std::unexpected(std::move(note.error()));
    co_return *note ? (*note)->to_json() : Json(nullptr);
  }

  asio::awaitable<Result<Json>> create(const Json& params) {
    auto note = Note::from_json(params);
    if (!note) co_return std::unexpected(ModuleError::invalid_params("create: " + note.error()));
    if (auto field = oversized_field(*note))
      co_return std::unexpected(ModuleError::invalid_params("create: " + *field));
    if (note->id.empty()) co_return std::unexpected(ModuleError::invalid_params("create: id is empty"));
    auto stored = co_await ctx_.qiv.transaction([&](ModuleTransaction& tx) -> Result<void> {
      if (auto kept = store::keep_folder_only_if_stored(tx, *note); !kept) return kept;
      return store::upsert_note(tx, *note, false);
    });
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    const std::uint64_t total = store::count_characters(*note);
    co_await ctx_.publish("corvane.notes.created", id_object(note->id));
    co_await ctx_.publish("corvane.notes.character_count", count_object(note->id, total));
    co_return id_object(note->id);
  }

  asio::awaitable<Result<Json>> update(const Json& params) {
    auto id = param_str(params, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto patch = member_or(params, "patch", "missing patch");
    if (!patch) co_return std::unexpected(std::move(patch.error()));
    // The read and the write go together, so a change made in between by
    // anyone else is never overwritten with an older copy.
    auto changed = co_await ctx_.qiv.transaction([&](ModuleTransaction& tx) -> Result<Note> {
      auto stored = store::get_note(tx, *id);
      if (!stored) return std::unexpected(std::move(stored.error()));
      if (!*stored) return std::unexpected(note_not_found(*id));
      auto patched = Note::apply_patch(std::move(**stored), *patch);
      if (!patched) return std::unexpected(std::move(patched.error()));
      if (auto field = oversized_field(*patched))
        return std::unexpected(ModuleError::invalid_params("update: " + *field));
      if (auto kept = store::keep_folder_only_if_stored(tx, *patched); !kept)
        return std::unexpected(std::move(kept.error()));
      if (auto done = store::update_note(tx, *patched); !done) return std::unexpected(std::move(done.error()));
      return std::move(*patched);
    });
    if (!changed) co_return std::unexpected(std::move(changed.error()));
    const std::uint64_t total = store::count_characters(*changed);
    co_await ctx_.publish("corvane.notes.updated", id_object(changed->id));
    co_await ctx_.publish("corvane.notes.character_count", count_object(changed->id, total));
    co_return changed->to_json();
  }

  asio::awaitable<Result<Json>> remove(const Json& params) {
    auto id = param_str(params, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    bool permanent = false;
    if (params.is_object()) {
      auto it = params.find("permanent");
      permanent = it != params.end() && it->is_boolean() && it->get<bool>();
    }
    auto rows = permanent ? co_await store::purge_note(ctx_.qiv, *id)
                          : co_await store::soft_delete_note(ctx_.qiv, *id, now_instant_text());
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    co_await ctx_.publish("corvane.notes.deleted", deleted_event(*id, permanent));
    co_return bool_object("deleted", *rows != 0);
  }

  asio::awaitable<Result<Json>> restore(const Json& params) {
    auto id = param_str(params, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto rows = co_await store::restore_note(ctx_.qiv, *id);
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    if (*rows != 0) co_await ctx_.publish("corvane.notes.updated", id_object(*id));
    auto note = co_await store::get_note(ctx_.qiv, *id);
    if (!note) co_return std::unexpected(std::move(note.error()));
    co_return *note ? (*note)->to_json() : Json(nullptr);
  }

  asio::awaitable<Result<Json>> empty_trash() {
    auto rows = co_await store::empty_trash(ctx_.qiv);
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    co_return count_reply(*rows);
  }

  asio::awaitable<Result<Json>> add_folder(const Json& params) {
    auto folder = Folder::from_json(params);
    if (!folder) co_return std::unexpected(ModuleError::invalid_params("add_folder: " + folder.error()));
    if (auto field = oversized_field(*folder))
      co_return std::unexpected(ModuleError::invalid_params("add_folder: " + *field));
    if (folder->id.empty()) co_return std::unexpected(ModuleError::invalid_params("add_folder: id is empty"));
    auto stored = co_await store::insert_folder(ctx_.qiv, *folder, false);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    co_return id_object(folder->id);
  }

  asio::awaitable<Result<Json>> update_folder(const Json& params) {
    auto id = param_str(params, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto patch = member_or(params, "patch", "missing patch");
    if (!patch) co_return std::unexpected(std::move(patch.error()));
    auto changed = co_await ctx_.qiv.transaction([&](ModuleTransaction& tx) -> Result<Folder> {
      auto folders = store::list_folders(tx);
      if (!folders) return std::unexpected(std::move(folders.error()));
      auto it = std::find_if(folders->begin(), folders->end(), [&](const Folder& f) { return f.id == *id; });
      if (it == folders->end()) return std::unexpected(folder_not_found(*id));
      Folder folder = std::move(*it);
      if (patch->is_object()) {
        if (auto n = patch->find("name"); n != patch->end() && n->is_string()) folder.name = n->get<std::string>();
        if (auto i = patch->find("icon"); i != patch->end() && i->is_string()) folder.icon = i->get<std::string>();
      }
      if (auto field = oversized_field(folder))
        return std::unexpected(ModuleError::invalid_params("update_folder: " + *field));
      if (auto done = store::update_folder(tx, folder); !done) return std::unexpected(std::move(done.error()));
      return folder;
    });
    if (!changed) co_return std::unexpected(std::move(changed.error()));
    co_return changed->to_json();
  }

  asio::awaitable<Result<Json>> delete_folder(const Json& params) {
    auto id = param_str(params, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    // Both statements apply together: notes never keep pointing at a
    // folder that is gone.
    auto removed = co_await ctx_.qiv.transaction([&](ModuleTransaction& tx) -> Result<bool> {
      auto rows = store::delete_folder_row(tx, *id);
      if (!rows) return std::unexpected(std::move(rows.error()));
      if (auto detached = store::detach_folder_notes(tx, *id); !detached)
        return std::unexpected(std::move(detached.error()));
      return *rows != 0;
    });
    if (!removed) co_return std::unexpected(std::move(removed.error()));
    co_return bool_object("deleted", *removed);
  }

  asio::awaitable<Result<Json>> import(const Json& params) {
    auto document = member_or(params, "json", "missing 'json'");
    if (!document) co_return std::unexpected(std::move(document.error()));
    auto imported = co_await import_from_localstorage(ctx_.qiv, *document);
    if (!imported) co_return std::unexpected(std::move(imported.error()));
    co_return imported->to_json();
  }

 private:
  ModuleContext ctx_;
  std::size_t& list_bytes_;
};

}  // namespace

NotesModule::NotesModule() : schemas_(notes_table_schemas()) {}

std::vector<std::string> NotesModule::methods() const {
  return {"list",    "list_folders", "get",        "create",        "update",        "delete",
          "restore", "empty_trash",  "add_folder", "update_folder", "delete_folder", "import_from_localstorage"};
}

asio::awaitable<std::expected<void, ModuleError>> NotesModule::on_load(ModuleContext ctx) {
  auto migrated = co_await migrate_note_columns(ctx.qiv);
  if (!migrated) co_return std::unexpected(std::move(migrated.error()));
  auto seeded = co_await seed_default_folders(ctx.qiv);
  if (!seeded) co_return std::unexpected(std::move(seeded.error()));
  ctx_ = std::move(ctx);
  co_return std::expected<void, ModuleError>{};
}

asio::awaitable<std::expected<void, ModuleError>> NotesModule::handle_event(core::ModuleEvent) {
  co_return std::expected<void, ModuleError>{};
}

asio::awaitable<std::expected<core::ModuleReply, ModuleError>> NotesModule::handle_request(
    core::ModuleRequest request) {
  if (!ctx_) co_return std::unexpected(ModuleError::internal("notes ctx not initialized"));
  Handler h(ctx_->clone(), list_bytes_);
  const core::MethodRoute routes[] = {
      {"list", {}, [&h](Json&) { return h.list(); }},
      {"list_folders", [&h](Json&) { return h.list_folders(); }},
      {"get", [&h](Json& p) { return h.get(p); }},
      {"create", [&h](Json& p) { return h.create(p); }},
      {"update", [&h](Json& p) { return h.update(p); }},
      {"delete", [&h](Json& p) { return h.remove(p); }},
      {"restore", [&h](Json& p) { return h.restore(p); }},
      {"empty_trash", [&h](Json&) { return h.empty_trash(); }},
      {"add_folder", [&h](Json& p) { return h.add_folder(p); }},
      {"update_folder", [&h](Json& p) { return h.update_folder(p); }},
      {"delete_folder", [&h](Json& p) { return h.delete_folder(p); }},
      {"import_from_localstorage", [&h](Json& p) { return h.import(p); }},
  };
  co_return co_await core::answer_request(std::move(request), routes);
}

core::ModuleFactory notes_factory() {
  return [] { return std::make_unique<NotesModule>(); };
}

}  // namespace corvane::modules::notes
