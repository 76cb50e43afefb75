// Backup export, validation and restore against a real database holding every
// backed-up table, with the real bus, manager and todo module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "backup/backup_harness.h"
#include "core/backup/restore.h"
#include "core/backup/validate.h"
#include "core/password/phc.h"

namespace corvane::testing {
namespace {

using core::backup::Snapshot;

constexpr const char* kHash =
    "$argon2id$v=19$m=19456,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$"
    "iUr0m3MOa6UlMGrbkzD0z9WjsGc5w5mZzLGlVgE8bJQ";

// Rows of every backed-up table, with nulls, integers, reals, texts holding
// JSON, quotes and non-ASCII text.
void fill(ModuleHarness& h) {
  h.exec(R"sql(
    INSERT INTO corvane_notes__folders VALUES ('f1', 'Work', 'briefcase'), ('f2', 'Home ''sweet''', '🏠');
    INSERT INTO corvane_notes__notes (id, title, content, folder_id, starred, pinned, tags, deleted, deleted_at,
                                      created_at, updated_at, i18n_key, font, size)
      VALUES ('n1', 'Plan', '<p>“quoted” \ text</p>', 'f1', 1, 0, '["a","b"]', 0, NULL,
              '2026-01-01T00:00:00.000Z', '2026-01-02T00:00:00.000Z', NULL, 'serif', 'lg'),
             ('n2', '메모', '<p>x</p>', NULL, 0, 1, '[]', 1, '2026-02-02T00:00:00.000Z',
              '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', 'notes.welcome', NULL, NULL);
    INSERT INTO corvane_todo__tasks (id, title, completed, priority, date, description, color, i18n_key, task_type,
                                     start_time, end_time, recurrence_json, text_color, bg_color, border_color,
                                     template_id, alarm, completed_dates_json, sort_index)
      VALUES ('t1', 'Run', 0, 'high', '2026-03-01', NULL, '#ff0000', NULL, 'schedule', '07:00', '08:00',
              '{"pattern":"weekly","until":"2026-12-31"}', NULL, NULL, NULL, NULL, 15, '["2026-03-08"]', 0),
             ('t2', 'Read', 1, 'low', '2026-03-02', 'chapter 3', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
              NULL, NULL, NULL, NULL, 9223372036854775807);
    INSERT INTO corvane_todo__deleted_tasks VALUES ('t9', '{"id":"t9","title":"Gone"}', 1767225600000);
    INSERT INTO corvane_diary__entries VALUES ('d1', '2026-03-01', '<p>dear diary</p>', 'happy', NULL, 'hand'),
                                              ('d2', '2026-03-02', '', NULL, NULL, NULL);
    INSERT INTO corvane_pomodoro__settings VALUES ('main', 50, 10, 20, 'bell', 0, 3, 'data:audio/ogg;base64,AAAA',
                                                   'my.ogg', 0.25, 1.5);
    INSERT INTO corvane_core_audio__profiles VALUES ('pomodoro', 'chime', 0.75, NULL, NULL, NULL),
                                                    ('scheduler', 'custom', 1, 'data:audio/ogg;base64,BBBB', 'a.ogg', 0);
  )sql");
}

void set_password(ModuleHarness& h, const std::string& value) {
  h.exec("INSERT INTO corvane_diary__auth VALUES ('main', '" + value + "')");
}

Json document(const Json& database) {
  return Json{{"format", "corvane-backup"}, {"formatVersion", 1},
              {"version", "0.9.0"},         {"exportDate", "2026-03-01T00:00:00.000Z"},
              {"database", database},       {"settings", nullptr}};
}

TEST(BackupRoundTrip, ExportRestoredIntoAFreshDatabaseExportsTheSameDatabaseMember) {
  Json first;
  {
    BackupHarness source;
    fill(source);
    set_password(source, kHash);
    auto exported = source.export_json();
    ASSERT_TRUE(exported) << exported.error();
    first = *exported;
    // scripts/fuzz.sh seeds its corpus from this export of the fixture.
    if (const char* seeds = std::getenv("CORVANE_FUZZ_SEED_DIR")) {
      std::ofstream(fs::path(seeds) / "native-export.json") << document(first).dump(2);
    }
    // Texts holding JSON travel as strings, never nested.
    EXPECT_EQ(first["tables"]["corvane_notes__notes"][0]["tags"], "[\"a\",\"b\"]");
    EXPECT_EQ(first["tables"].size(), 8u);
    EXPECT_EQ(first.dump().find('\n'), std::string::npos);
  }
  BackupHarness target;
  target.exec("INSERT INTO corvane_todo__tasks (id, title, priority, date) VALUES ('old', 'Old', 'low', '2020-01-01')");
  auto imported = target.import(document(first));
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_FALSE(imported->restart_required);
  EXPECT_EQ(target.stand_ins().pauses, 1);
  EXPECT_EQ(target.stand_ins().diary_reloads, 1);
  EXPECT_EQ(target.stand_ins().pomodoro_reloads, 1);
  EXPECT_EQ(target.safety_copies().size(), 1u);
  auto second = target.export_json();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->dump(), first.dump());
}

// The todo module keeps its tasks between requests; a restore replaces the
// rows underneath it and the next read must show the restored ones.
TEST(BackupRoundTrip, TheTodoModulesNextReadsShowTheRestoredTasks) {
  BackupHarness h;
  fill(h);
  const Json list = h.call("corvane.todo.list");
  const Json day = h.call("corvane.todo.list_for_date", {{"date", "2026-03-08"}});
  auto exported = h.export_json();
  ASSERT_TRUE(exported) << exported.error();
  h.call("corvane.todo.update", {{"id", "t1"}, {"patch", {{"title", "Walk"}}}});
  h.call("corvane.todo.delete", {{"id", "t2"}});
  ASSERT_NE(h.call("corvane.todo.list"), list);
  ASSERT_NE(h.call("corvane.todo.list_for_date", {{"date", "2026-03-08"}}), day);
  auto imported = h.import(document(*exported));
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(h.call("corvane.todo.list"), list);
  EXPECT_EQ(h.call("corvane.todo.list_for_date", {{"date", "2026-03-08"}}), day);
  // The module's statements, prepared before the restore, go on working on
  // the restored rows.
  h.call("corvane.todo.update", {{"id", "t1"}, {"patch", {{"title", "Again"}}}});
  EXPECT_EQ(h.call("corvane.todo.get", {{"id", "t1"}})["title"], "Again");
  EXPECT_EQ(h.call("corvane.todo.list").size(), list.size());
}

TEST(BackupRoundTrip, AFreshDatabaseListsAllEightTablesEmpty) {
  BackupHarness h;
  h.exec("INSERT INTO corvane_pomodoro__settings (id, custom_alarm_start_offset) VALUES ('main', 1e999)");
  auto exported = h.export_json();
  ASSERT_TRUE(exported) << exported.error();
  for (const auto table : core::backup::kBackupTables) EXPECT_TRUE((*exported)["tables"].contains(table)) << table;
  // An infinite real is written as null.
  EXPECT_TRUE((*exported)["tables"]["corvane_pomodoro__settings"][0]["custom_alarm_start_offset"].is_null());
}

// Builds a valid snapshot from the fixture and breaks it one way.
struct Corruption {
  const char* name;
  std::function<void(Json& file)> apply;
  std::string reply;
};

TEST(BackupRestore, EveryDamagedOrHostileDocumentIsRefusedAndNothingChanges) {
  Json good;
  {
    BackupHarness source;
    fill(source);
    set_password(source, kHash);
    good = document(*source.export_json());
  }
  auto T = [](Json& f) -> Json& { return f["database"]["tables"]; };
  const std::vector<Corruption> cases =
      {
          {"wrong format version", [](Json& f) { f["formatVersion"] = 2; }, "Unsupported backup format"},
          {"format version as text", [](Json& f) { f["formatVersion"] = "1"; }, "Unsupported backup format"},
          {"no database", [](Json& f) { f.erase("database"); }, "Invalid backup: "},
          {"extra snapshot member", [](Json& f) { f["database"]["extra"] = 0; }, "Invalid backup: "},
          {"schema as text", [](Json& f) { f["database"]["schema"] = "1"; }, "Invalid backup: "},
          {"schema 2", [](Json& f) { f["database"]["schema"] = 2; },
           "migration failed: Unsupported or incomplete backup"},
          {"missing table", [&](Json& f) { T(f).erase("corvane_diary__auth"); },
           "migration failed: Unsupported or incomplete backup"},
          {"extra table",
           [&](Json& f) {
    T(f)["extra"] = Json::array();
           },
           "migration failed: Unsupported or incomplete backup"},
          {"row not an object",
           [&](Json& f) {
    T(f)["corvane_todo__tasks"].push_back(7);
           },
           "migration failed: Invalid backup row"},
                                {"extra column",
                                 [&](Json& f) {
    T(f)["corvane_notes__folders"][0]["colour"] = "red";
                                 },
                                 "migration failed: Column mismatch: corvane_notes__folders"},
      {"renamed column",
       [&](Json& f) {
    auto& row = T(f)["corvane_notes__notes"][0];
    row.erase("font");
    row["fnt"] = "serif";
       },
       "migration failed: Missing corvane_notes__notes.font"},
      {"wrong storage class",
       [&](Json& f) {
    T(f)["corvane_todo__tasks"][0]["completed"] = "0";
       },
       "migration failed: Invalid corvane_todo__tasks.completed"},
      {"fraction in an integer column",
       [&](Json& f) {
    T(f)["corvane_todo__tasks"][0]["sort_index"] = 3.0;
       },
       "migration failed: Invalid corvane_todo__tasks.sort_index"},
      {"integer past 64 bits",
       [&](Json& f) {
    T(f)["corvane_todo__tasks"][0]["sort_index"] = 9223372036854775808u;
       },
       "migration failed: Invalid corvane_todo__tasks.sort_index"},
      {"boolean",
       [&](Json& f) {
    T(f)["corvane_todo__tasks"][0]["completed"] = true;
       },
       "migration failed: Invalid corvane_todo__tasks.completed"},
      {"null id",
       [&](Json& f) {
    T(f)["corvane_notes__folders"][0]["id"] = nullptr;
       },
       "migration failed: Invalid corvane_notes__folders.id"},
      {"empty id",
       [&](Json& f) {
    T(f)["corvane_notes__folders"][1]["id"] = "";
       },
       "migration failed: Missing row id"},
      {"duplicate profile",
       [&](Json& f) {
    T(f)["corvane_core_audio__profiles"][1]["name"] = "pomodoro";
       },
       "migration failed: Duplicate row id"},
      {"two auth rows",
       [&](Json& f) {
    auto row = T(f)["corvane_diary__auth"][0];
    row["id"] = "other";
    T(f)["corvane_diary__auth"].push_back(row);
       },
       "migration failed: Invalid diary authentication record"},
      {"auth row not main",
       [&](Json& f) {
    T(f)["corvane_diary__auth"][0]["id"] = "root";
       },
       "migration failed: Invalid diary authentication record"},
      {"plaintext password",
       [&](Json& f) {
    T(f)["corvane_diary__auth"][0]["password"] = "hunter2";
       },
       "migration failed: Native backups must contain a password hash"},
      {"argon2 prefix that is no hash",
       [&](Json& f) {
    T(f)["corvane_diary__auth"][0]["password"] = "$argon2id$x";
       },
       "migration failed: Native backups must contain a password hash"},
      {"hostile argon2 memory cost",
       [&](Json& f) {
    T(f)
    ["corvane_diary__auth"][0]["password"] =
        "$argon2id$v=19$m=4294967295,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$iUr0m3MOa6UlMGrbkzD0z9WjsGc5w5mZzLGlVgE8bJQ";
       },
       "migration failed: Native backups must contain a password hash"},
      {"hostile argon2 time cost",
       [&](Json& f) {
    T(f)
    ["corvane_diary__auth"][0]["password"] =
        "$argon2id$v=19$m=19456,t=4000000000,p=1$c29tZXNhbHRzb21lc2FsdA$iUr0m3MOa6UlMGrbkzD0z9WjsGc5w5mZzLGlVgE8bJQ";
       },
       "migration failed: Native backups must contain a password hash"},
      {"note in a missing folder",
       [&](Json& f) {
    T(f)["corvane_notes__notes"][0]["folder_id"] = "f404";
       },
       "migration failed: Missing note folder"},
      {"bare recurrence word",
       [&](Json& f) {
    T(f)["corvane_todo__tasks"][0]["recurrence_json"] = "daily";
       },
       "migration failed: Invalid recurrence"},
      {"completed date not text",
       [&](Json& f) {
    T(f)["corvane_todo__tasks"][0]["completed_dates_json"] = "[1]";
       },
       "migration failed: Invalid completed dates"},
      {"tags not a list",
       [&](Json& f) {
    T(f)["corvane_notes__notes"][0]["tags"] = "{\"a\":1}";
       },
       "migration failed: Invalid note tags"},
      {"two timer settings rows",
       [&](Json& f) {
    auto row = T(f)["corvane_pomodoro__settings"][0];
    row["id"] = "second";
    T(f)["corvane_pomodoro__settings"].push_back(row);
       },
       "migration failed: Invalid timer settings"},
      {"timer duration 0",
       [&](Json& f) {
    T(f)["corvane_pomodoro__settings"][0]["work_duration"] = 0;
       },
       "migration failed: Invalid timer duration"},
      {"timer duration 1441",
       [&](Json& f) {
    T(f)["corvane_pomodoro__settings"][0]["long_break_duration"] = 1441;
       },
       "migration failed: Invalid timer duration"},
      {"timer settings id",
       [&](Json& f) {
    T(f)["corvane_pomodoro__settings"][0]["id"] = "other";
       },
       "migration failed: Invalid timer duration"},
      };

  BackupHarness live;
  fill(live);
  live.exec("UPDATE corvane_notes__folders SET name = 'live' WHERE id = 'f1'");
  const std::string before = live.dump();
  for (const auto& c : cases) {
    Json file = good;
    c.apply(file);
    auto imported = live.import(file);
    ASSERT_FALSE(imported) << c.name;
    EXPECT_TRUE(imported.error().starts_with(c.reply)) << c.name << ": " << imported.error();
    EXPECT_EQ(live.dump(), before) << c.name;
    EXPECT_TRUE(live.safety_copies().empty()) << c.name;
  }
  EXPECT_EQ(live.stand_ins().diary_reloads, 0);
}

TEST(BackupRestore, AFailureInsideTheTransactionLeavesTheOldDataAndTheSafetyCopy) {
  Json good;
  {
    BackupHarness source;
    fill(source);
    good = document(*source.export_json());
  }
  struct Case {
    const char* name;
    std::function<void(BackupHarness&, Json&)> arrange;
  };
  const std::vector<Case> cases =
      {
          // Passes validation; the unique date index refuses the second row.
          {"two diary entries on one date",
           [](BackupHarness&, Json& f) {
    f["database"]["tables"]["corvane_diary__entries"][1]["date"] = "2026-03-01";
           }},
          // The last table fails after all others were already replaced.
          {"the last insert fails",
           [](BackupHarness& h, Json&) {
    h.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON corvane_core_audio__profiles "
        "BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
           }},
                          };
  for (const auto& c : cases) {
    BackupHarness live;
    live.exec("INSERT INTO corvane_notes__folders VALUES ('mine', 'Mine', 'x')");
    live.exec("INSERT INTO corvane_core_audio__profiles (name) VALUES ('pomodoro')");
    Json file = good;
    c.arrange(live, file);
    const std::string before = live.dump();
    auto imported = live.import(file);
    ASSERT_FALSE(imported) << c.name;
    EXPECT_TRUE(imported.error().starts_with("sqlite: ")) << c.name << ": " << imported.error();
    EXPECT_EQ(live.dump(), before) << c.name;
    ASSERT_EQ(live.safety_copies().size(), 1u) << c.name;
    EXPECT_EQ(live.stand_ins().diary_reloads, 0) << c.name;
    // The next restore works on the same connection: no transaction was left open.
    live.exec("DROP TRIGGER IF EXISTS refuse");
    Json fixed = good;
    EXPECT_TRUE(live.import(fixed)) << c.name;
  }
}

TEST(BackupRestore, AModuleThatDoesNotReloadMakesARestoredSuccessThatNeedsARestart) {
  Json good;
  {
    BackupHarness source;
    fill(source);
    good = document(*source.export_json());
  }
  BackupHarness live;
  live.stand_ins().fail_diary_reload = true;
  auto imported = live.import(good);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_TRUE(imported->restart_required);
  EXPECT_TRUE(imported->detail.starts_with("Data restored; restart the app to refresh state: ")) << imported->detail;
  EXPECT_EQ(live.stand_ins().pomodoro_reloads, 1);  // asked although the diary failed
  EXPECT_EQ(live.sql("SELECT id FROM corvane_notes__folders ORDER BY id").size(), 2u);
  const Json reply = core::backup::import_reply(*imported);
  EXPECT_EQ(reply["restart_required"], true);
}

TEST(BackupGuard, ALockedDiaryWithAPasswordRefusesBothCommands) {
  BackupHarness h;
  fill(h);
  // No password: the diary is not even asked.
  ASSERT_TRUE(h.export_json());
  EXPECT_EQ(h.stand_ins().lock_queries, 0);

  set_password(h, kHash);
  h.stand_ins().unlocked = false;
  const std::string before = h.dump();
  auto refused = h.export_json();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Unlock the diary before backing up or restoring data.");
  auto refused_import = h.import(Json{{"corvane-tasks", "{\"state\":{\"tasks\":[]}}"}});
  ASSERT_FALSE(refused_import);
  EXPECT_EQ(refused_import.error(), "Unlock the diary before backing up or restoring data.");
  EXPECT_EQ(h.stand_ins().pauses, 0);
  EXPECT_EQ(h.dump(), before);

  h.stand_ins().unlocked = true;
  EXPECT_TRUE(h.export_json());

  // An empty stored text counts as a password; a disabled diary is an error of its own.
  h.exec("UPDATE corvane_diary__auth SET password = ''");
  ASSERT_TRUE(h.runtime().block_on(h.manager().disable("corvane.diary")));
  auto inactive = h.export_json();
  ASSERT_FALSE(inactive);
  EXPECT_NE(inactive.error(), "Unlock the diary before backing up or restoring data.");
  EXPECT_NE(inactive.error().find("not active"), std::string::npos) << inactive.error();
}

TEST(BackupExport, ALiveDatabaseTheRestoreWouldRefuseIsNotExported) {
  BackupHarness h;
  fill(h);
  h.exec("UPDATE corvane_todo__tasks SET recurrence_json = 'daily' WHERE id = 't1'");
  auto refused = h.export_json();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "migration failed: Invalid recurrence");
}

TEST(BackupLegacy, ADocumentWithOnlyTasksReplacesTasksAndLeavesEverythingElse) {
  BackupHarness h;
  fill(h);
  set_password(h, kHash);
  const auto untouched = [&] {
    std::string out;
    for (const char* t : {"corvane_notes__folders", "corvane_notes__notes", "corvane_diary__entries",
                          "corvane_diary__auth", "corvane_pomodoro__settings", "corvane_core_audio__profiles"}) {
      for (const auto& row : h.sql(std::string("SELECT * FROM ") + t + " ORDER BY 1")) out += row.dump();
    }
    return out;
  };
  const std::string before = untouched();
  const std::string tasks =
      R"({"state":{"tasks":[{"id":"a","title":"A","completed":false,"priority":"high","date":"2026-01-02"},)"
      R"({"id":"b","title":"B","completed":true,"priority":"low","date":"2026-01-01"}]},"version":0})";
  auto imported = h.import(Json{{"corvane-tasks", nullptr}, {"oru-tasks", tasks}, {"corvane-settings", "{}"}});
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(untouched(), before);
  const auto rows = h.sql("SELECT id, sort_index FROM corvane_todo__tasks ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["sort_index"], 0);
  EXPECT_EQ(rows[1]["sort_index"], 1);
  EXPECT_TRUE(h.sql("SELECT * FROM corvane_todo__deleted_tasks").empty());
  EXPECT_EQ(h.safety_copies().size(), 1u);
}

TEST(BackupLegacy, NotesOfAnOlderDocumentReplaceTheNotesTables) {
  BackupHarness h;
  fill(h);
  auto imported =
      h.import(Json{{"oru-notes", R"({"state":{"folders":[{"id":"old","name":"Old","icon":"x"}],"notes":[]}})"}});
  ASSERT_TRUE(imported) << imported.error();
  const auto folders = h.sql("SELECT id FROM corvane_notes__folders");
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0]["id"], "old");
  EXPECT_TRUE(h.sql("SELECT id FROM corvane_notes__notes").empty());
  EXPECT_EQ(h.sql("SELECT id FROM corvane_todo__tasks").size(), 2u);
}

TEST(BackupLegacy, DiaryOfAnOlderDocumentKeepsAHashHashesPlaintextAndNeverReplacesALivePassword) {
  const std::string entries = R"("entries":[{"id":"e1","date":"2025-05-05","content":"<p>old</p>","mood":"calm"}])";
  const auto diary = [&](const std::string& password) {
    return Json{{"corvane-diary", "{\"state\":{" + entries + ",\"password\":" + password + "}}"}};
  };
  const auto stored = [](BackupHarness& h) { return h.sql("SELECT password FROM corvane_diary__auth")[0]["password"]; };
  {
    BackupHarness h;
    fill(h);
    auto imported = h.import(diary(R"("secret")"));
    ASSERT_TRUE(imported) << imported.error();
    const auto rows = h.sql("SELECT id, date, mood FROM corvane_diary__entries");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["id"], "e1");
    const std::string hash = stored(h);
    EXPECT_TRUE(core::password::parse_phc(hash).has_value()) << hash;
    EXPECT_TRUE(core::password::verify_phc(hash, "secret"));
    EXPECT_EQ(h.sql("SELECT id FROM corvane_todo__tasks").size(), 2u);
  }
  {
    BackupHarness h;
    auto imported = h.import(diary(std::string("\"") + kHash + "\""));
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(stored(h), kHash);
  }
  {
    BackupHarness h;
    set_password(h, kHash);
    auto imported = h.import(diary(R"("other")"));
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(stored(h), kHash);
    EXPECT_EQ(h.sql("SELECT id FROM corvane_diary__entries").size(), 1u);
  }
}

TEST(BackupLegacy, RefusalsOfOlderDocuments) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"corvane-settings", "{}"}}, "invalid schema: Backup contains no application data"},
      {Json::array(), "invalid schema: Backup contains no application data"},
      {Json{{"corvane-tasks", Json{{"state", 1}}}}, "invalid schema: Invalid legacy domain"},
      {Json{{"corvane-tasks", "{nope"}}, "invalid schema: Invalid legacy JSON"},
      {Json{{"corvane-tasks", "null"}}, "invalid schema: Missing legacy state"},
      {Json{{"corvane-tasks", "{\"state\":{}}"}}, "invalid schema: Invalid legacy tasks"},
      {Json{{"corvane-tasks", "{\"state\":{\"tasks\":null}}"}}, "invalid schema: Invalid legacy tasks"},
      {Json{{"corvane-tasks", R"({"state":{"tasks":[{"id":"a","title":"A","completed":false,"priority":"low",)"
                              R"("date":"2026-01-01"},{"id":"a","title":"B","completed":false,"priority":"low",)"
                              R"("date":"2026-01-01"}]}})"}},
       "invalid schema: Duplicate legacy task"},
      {Json{{"corvane-notes", R"({"state":{"notes":[]}})"}}, "invalid schema: Invalid legacy folders"},
      {Json{{"corvane-notes", R"({"state":{"folders":[],"notes":[{"id":1}]}})"}},
       "invalid schema: Invalid legacy notes"},
      {Json{{"corvane-notes", R"({"state":{"folders":[{"id":"a","name":"A","icon":"x"},)"
                              R"({"id":"a","name":"B","icon":"y"}],"notes":[]}})"}},
       "invalid schema: Duplicate legacy note/folder"},
      {Json{{"corvane-diary", R"({"state":{"entries":null}})"}}, "invalid schema: Invalid legacy diary"},
      {Json{{"corvane-diary", R"({"state":{"entries":[{"id":"a","date":"2026-01-01","content":""},)"
                              R"({"id":"b","date":"2026-01-01","content":""}]}})"}},
       "sqlite: UNIQUE constraint failed: corvane_diary__entries.date"},
      {Json{{"corvane-tasks", std::string(100000, '[') + std::string(100000, ']')}},
       "invalid schema: Invalid legacy JSON"},
  };
  BackupHarness h;
  fill(h);
  const std::string before = h.dump();
  for (const auto& [file, reply] : cases) {
    auto imported = h.import(file);
    ASSERT_FALSE(imported) << file.dump().substr(0, 80);
    EXPECT_EQ(imported.error(), reply) << file.dump().substr(0, 80);
  }
  EXPECT_EQ(h.dump(), before);
  EXPECT_EQ(h.stand_ins().pauses, 0);
}

TEST(SnapshotReader, AcceptedAndRefusedForms) {
  const std::vector<std::pair<Json, bool>> cases = {
      {Json::parse(R"({"schema":1,"tables":{}})"), true},
      {Json::parse(R"([1,{}])"), true},
      {Json::parse(R"({"schema":2,"tables":{"x":[1,"a",null]}})"), true},
      {Json::parse(R"({"schema":4294967295,"tables":{}})"), true},
      {Json::parse(R"({"schema":4294967296,"tables":{}})"), false},
      {Json::parse(R"({"schema":-1,"tables":{}})"), false},
      {Json::parse(R"({"schema":1.0,"tables":{}})"), false},
      {Json::parse(R"({"schema":"1","tables":{}})"), false},
      {Json::parse(R"({"schema":1,"tables":{},"extra":0})"), false},
      {Json::parse(R"({"schema":1})"), false},
      {Json::parse(R"({"tables":{}})"), false},
      {Json::parse(R"({"schema":1,"tables":[]})"), false},
      {Json::parse(R"({"schema":1,"tables":{"a":{}}})"), false},
      {Json::parse(R"([1])"), false},
      {Json::parse(R"([1,{},2])"), false},
      {Json(), false},
      {Json(true), false},
      {Json(1), false},
      {Json("snapshot"), false},
  };
  for (const auto& [value, accepted] : cases) {
    auto read = core::backup::snapshot_from_json(value);
    EXPECT_EQ(read.has_value(), accepted) << value.dump() << (read ? "" : " -> " + read.error());
    if (!read) {
      EXPECT_FALSE(read.error().empty());
    }
  }
}

}  // namespace
}  // namespace corvane::testing
