// A daemon core holding every backed-up table: the real todo module and, for
// the modules whose tables a backup holds, small stand-ins on the real bus
// that declare those tables and answer the requests the backup commands make
// (the diary's lock state and reload, the timer's pause and reload).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/backup/commands.h"
#include "core/backup/snapshot.h"
#include "core/backup/tables.h"
#include "modules/module_harness.h"
#include "modules/core_audio/module.h"
#include "modules/notes/module.h"
#include "modules/todo/module.h"

namespace corvane::testing {

// What the stand-ins were asked, and how they answer.
struct StandInState {
  std::atomic<bool> unlocked{true};
  std::atomic<bool> fail_diary_reload{false};
  std::atomic<int> pauses{0};
  std::atomic<int> diary_reloads{0};
  std::atomic<int> pomodoro_reloads{0};
  std::atomic<int> lock_queries{0};
};

class StandIn : public core::Module {
 public:
  StandIn(std::string id, std::vector<core::TableSchema> schemas, std::shared_ptr<StandInState> state)
      : id_(std::move(id)), schemas_(std::move(schemas)), state_(std::move(state)) {}
  std::string id() const override { return id_; }
  std::string name() const override { return id_; }
  std::vector<std::string> methods() const override { return {"pause", "reload_after_restore", "is_unlocked"}; }
  const std::vector<core::TableSchema>& table_schemas() const override { return schemas_; }
  asio::awaitable<std::expected<void, core::ModuleError>> on_load(core::ModuleContext) override {
    co_return std::expected<void, core::ModuleError>{};
  }
  asio::awaitable<std::expected<void, core::ModuleError>> handle_event(core::ModuleEvent) override {
    co_return std::expected<void, core::ModuleError>{};
  }
  asio::awaitable<std::expected<core::ModuleReply, core::ModuleError>> handle_request(core::ModuleRequest r) override {
    const auto& m = r.method;
    if (m == id_ + ".is_unlocked") {
      ++state_->lock_queries;
      co_return core::ModuleReply::ok(r.id, Json{{"unlocked", state_->unlocked.load()}});
    }
    if (m == id_ + ".pause") {
      ++state_->pauses;
      co_return core::ModuleReply::ok(r.id, Json::object());
    }
    if (m == id_ + ".reload_after_restore") {
      if (id_ == "corvane.diary") {
        ++state_->diary_reloads;
        if (state_->fail_diary_reload) co_return std::unexpected(core::ModuleError::internal("reload refused"));
      } else {
        ++state_->pomodoro_reloads;
      }
      co_return core::ModuleReply::ok(r.id, Json::object());
    }
    co_return std::unexpected(core::ModuleError::method_not_found(m));
  }

 private:
  std::string id_;
  std::vector<core::TableSchema> schemas_;
  std::shared_ptr<StandInState> state_;
};

// The real todo module, and with `real_notes_and_sounds` the real notes and
// sound modules too, beside stand-ins for the rest.
inline std::vector<core::ModuleFactory> backup_factories(const std::shared_ptr<StandInState>& state,
                                                         bool real_notes_and_sounds = false) {
  std::vector<core::ModuleFactory> out{modules::todo::todo_factory()};
  if (real_notes_and_sounds) {
    out.push_back(modules::notes::notes_factory());
    out.push_back(modules::core_audio::audio_factory());
  }
  for (auto& [id, schemas] : core::backup::backed_up_module_schemas()) {
    if (id == "corvane.todo") continue;
    if (real_notes_and_sounds && (id == "corvane.notes" || id == "corvane.core.audio")) continue;
    out.push_back([id, schemas, state] { return std::make_unique<StandIn>(id, schemas, state); });
  }
  return out;
}

class BackupHarness : public ModuleHarness {
 public:
  BackupHarness() : BackupHarness(std::make_shared<StandInState>()) {}
  explicit BackupHarness(std::shared_ptr<StandInState> state, bool real_notes_and_sounds = false)
      : ModuleHarness(backup_factories(state, real_notes_and_sounds)), state_(std::move(state)) {}

  StandInState& stand_ins() { return *state_; }

  core::backup::BackupServices services() { return {bus(), qiv(), lock_}; }

  // The export as the page reads its text.
  std::expected<Json, std::string> export_json() {
    auto text = runtime().block_on(core::backup::export_backup(services()));
    if (!text) return std::unexpected(text.error());
    return Json::parse(*text);
  }
  std::expected<core::backup::ImportOutcome, std::string> import(Json file) {
    return runtime().block_on(core::backup::import_backup(services(), std::move(file)));
  }

  // Every table and index definition and every row of every table, in one
  // text: two equal dumps mean an unchanged database.
  std::string dump() {
    std::string out;
    for (const auto& t : sql("SELECT type, name, sql FROM sqlite_master ORDER BY type, name")) {
      out += t.dump() + "\n";
      if (t["type"] == "table") {
        for (const auto& row : sql("SELECT * FROM " + t["name"].get<std::string>() + " ORDER BY rowid")) {
          out += "  " + row.dump() + "\n";
        }
      }
    }
    return out;
  }

  std::vector<std::string> safety_copies() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home().database().parent_path() / "backups", ec)) {
      const auto name = e.path().filename().string();
      if (name.starts_with("corvane.db.backup-pre-user-import-")) out.push_back(name);
    }
    return out;
  }

 private:
  std::shared_ptr<StandInState> state_;
  std::shared_ptr<core::async::AsyncMutex> lock_ = std::make_shared<core::async::AsyncMutex>();
};

}  // namespace corvane::testing
