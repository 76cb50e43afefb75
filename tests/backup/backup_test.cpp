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

// A well-formed Argon2id hash text whose costs lie within the accepted bounds. Tests store it when
// they need a password that validation lets through, and compare it byte for byte to show that an
// existing hash is not rewritten.
constexpr const char* kHash =
    "$argon2id$v=19$m=19456,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$"
    "iUr0m3MOa6UlMGrbkzD0z9WjsGc5w5mZzLGlVgE8bJQ";

// Rows of every backed-up table, with nulls, integers, reals, texts holding
// JSON, quotes and non-ASCII text.
void fill(ModuleHarness& h) {
  // The rows go straight into the tables, so the modules' own checks do not run on them. Several
  // inserts name no columns and so depend on the column order and count of the schema. The
  // password table stays empty here, because a password makes the backup commands ask for the
  // diary's lock state; tests that want one call set_password. The sort_index of t2 is the largest
  // signed 64-bit integer, which a detour through a double would change.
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
  // The value is pasted into the SQL text, so it must not contain a single quote. The id has to be
  // 'main', since validation refuses an auth row with another id.
  h.exec("INSERT INTO corvane_diary__auth VALUES ('main', '" + value + "')");
}

// Wraps an exported database member in the envelope the import expects around a native snapshot.
// Export returns only the inner part, so a test that feeds an export back has to pass it through
// here first.
Json document(const Json& database) {
  return Json{{"format", "corvane-backup"}, {"formatVersion", 1},
              {"version", "0.9.0"},         {"exportDate", "2026-03-01T00:00:00.000Z"},
              {"database", database},       {"settings", nullptr}};
}

// Compares two exports with a restore between them, so a value lost or altered on either the
// writing or the reading side shows up as a difference.
TEST(BackupRoundTrip, ExportRestoredIntoAFreshDatabaseExportsTheSameDatabaseMember) {
  // Declared outside the block because it must outlive the source harness, which is destroyed
  // before the target is built.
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
      // Runs only when the environment variable is set. The export is wrapped by document() so
      // that the seed is a complete importable file rather than the bare database member.
      std::ofstream(fs::path(seeds) / "native-export.json") << document(first).dump(2);
    }
    // Texts holding JSON travel as strings, never nested.
    EXPECT_EQ(first["tables"]["corvane_notes__notes"][0]["tags"], "[\"a\",\"b\"]");
    // The seven tables written by fill and the password table make eight.
    EXPECT_EQ(first["tables"].size(), 8u);
    EXPECT_EQ(first.dump().find('\n'), std::string::npos);
  }
  BackupHarness target;
  // This task is in the target but not in the document. If the restore merged rows instead of
  // replacing them, 'old' would appear in the second export and the final comparison would fail.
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
  // Comparing the dumped texts is stricter than comparing values: an integer that came back as a
  // real would read 1.0 instead of 1 and fail here.
  EXPECT_EQ(second->dump(), first.dump());
}

// The todo module keeps its tasks between requests; a restore replaces the
// rows underneath it and the next read must show the restored ones.
TEST(BackupRoundTrip, TheTodoModulesNextReadsShowTheRestoredTasks) {
  BackupHarness h;
  fill(h);
  const Json list = h.call("corvane.todo.list");
  // Task t1 starts on 2026-03-01 and recurs weekly until 2026-12-31, so seven days later it has an
  // occurrence, which its completed dates also list. The answer therefore depends on the
  // recurrence and completion columns and not just on the start date.
  const Json day = h.call("corvane.todo.list_for_date", {{"date", "2026-03-08"}});
  auto exported = h.export_json();
  ASSERT_TRUE(exported) << exported.error();
  h.call("corvane.todo.update", {{"id", "t1"}, {"patch", {{"title", "Walk"}}}});
  h.call("corvane.todo.delete", {{"id", "t2"}});
  // Both answers must differ from the saved ones before the restore. Otherwise the equalities
  // after it would hold even if the module went on serving its old tasks. The new title changes
  // both answers, and the deletion of t2 changes the list.
  ASSERT_NE(h.call("corvane.todo.list"), list);
  ASSERT_NE(h.call("corvane.todo.list_for_date", {{"date", "2026-03-08"}}), day);
  auto imported = h.import(document(*exported));
  ASSERT_TRUE(imported) << imported.error();
  // The module is asked through the bus rather than the table being read, because the rows could
  // be right while the module's kept tasks were still the edited ones.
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
  // The literal 1e999 is beyond the range of a double, so SQLite stores infinity. JSON has no way
  // to write that number, and the export has to put something valid in its place.
  h.exec("INSERT INTO corvane_pomodoro__settings (id, custom_alarm_start_offset) VALUES ('main', 1e999)");
  auto exported = h.export_json();
  ASSERT_TRUE(exported) << exported.error();
  // A table without rows must still appear under its name, because a restore refuses a document in
  // which a table is missing.
  for (const auto table : core::backup::kBackupTables) EXPECT_TRUE((*exported)["tables"].contains(table)) << table;
  // An infinite real is written as null.
  EXPECT_TRUE((*exported)["tables"]["corvane_pomodoro__settings"][0]["custom_alarm_start_offset"].is_null());
}

// Builds a valid snapshot from the fixture and breaks it one way.
struct Corruption {
  // Printed when a case fails, to tell which entry of the table of cases it was.
  const char* name;
  std::function<void(Json& file)> apply;
  // Only the beginning of the error is compared, so "Invalid backup: " stands for that prefix with
  // whatever detail follows it.
  std::string reply;
};

// Takes one valid document, damages a fresh copy of it for each case and imports that into the
// same live database. After every refusal the database must be identical, so one case cannot
// influence the next.
TEST(BackupRestore, EveryDamagedOrHostileDocumentIsRefusedAndNothingChanges) {
  Json good;
  {
    BackupHarness source;
    fill(source);
    set_password(source, kHash);
    good = document(*source.export_json());
  }
  // Returns a reference into the document it is given, so the edits made through it change the
  // file that is then imported.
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
    // An unknown table is refused even when it holds no rows, so the set of table names has to
    // match exactly.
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
    // The folder row now has four members for three columns, which is reported as a mismatch of
    // the whole table.
    T(f)["corvane_notes__folders"][0]["colour"] = "red";
                                 },
                                 "migration failed: Column mismatch: corvane_notes__folders"},
      {"renamed column",
       [&](Json& f) {
    // One member is removed and one added, so the row keeps its size and a comparison of counts
    // alone would let it pass. The error names the column that is absent, not the unknown "fnt".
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
    // The value equals 3 but is a JSON real, and an integer column accepts only integers.
    // Accepting it would let the number's kind change on a round trip.
    T(f)["corvane_todo__tasks"][0]["sort_index"] = 3.0;
       },
       "migration failed: Invalid corvane_todo__tasks.sort_index"},
      {"integer past 64 bits",
       [&](Json& f) {
    // This is 2^63, one more than the largest signed 64-bit integer. That largest value itself is
    // in the fixture's t2 and is restored without error, so the two together pin the boundary.
    T(f)["corvane_todo__tasks"][0]["sort_index"] = 9223372036854775808u;
       },
       "migration failed: Invalid corvane_todo__tasks.sort_index"},
      {"boolean",
       [&](Json& f) {
    // A boolean is not accepted in place of 0 or 1, although the column serves as a flag.
    T(f)["corvane_todo__tasks"][0]["completed"] = true;
       },
       "migration failed: Invalid corvane_todo__tasks.completed"},
      {"null id",
       [&](Json& f) {
    // A null id fails the check of the column's type, while the empty text in the next case is a
    // valid text and is caught by the separate check for a missing id. Hence the two different
    // replies.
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
    // Profiles have no id column; their name takes that role. Renaming 'scheduler' to 'pomodoro'
    // therefore gives two rows with one id.
    T(f)["corvane_core_audio__profiles"][1]["name"] = "pomodoro";
       },
       "migration failed: Duplicate row id"},
      {"two auth rows",
       [&](Json& f) {
    // The copy gets an id of its own, so the refusal comes from the second auth row and not from a
    // repeated id.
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
    // A text that merely starts like an Argon2 hash is not enough; it has to parse as one.
    T(f)["corvane_diary__auth"][0]["password"] = "$argon2id$x";
       },
       "migration failed: Native backups must contain a password hash"},
      {"hostile argon2 memory cost",
       [&](Json& f) {
    // Argon2 counts its memory cost in KiB, so m=4294967295 would demand about 4 TiB to check a
    // single password. The text is otherwise shaped like a hash, which shows that the costs are
    // bounded and not only the form.
    T(f)
    ["corvane_diary__auth"][0]["password"] =
        "$argon2id$v=19$m=4294967295,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$iUr0m3MOa6UlMGrbkzD0z9WjsGc5w5mZzLGlVgE8bJQ";
       },
       "migration failed: Native backups must contain a password hash"},
      {"hostile argon2 time cost",
       [&](Json& f) {
    // Here the memory cost is the ordinary 19456 and only the number of passes is excessive, so
    // the time cost must have a bound of its own.
    T(f)
    ["corvane_diary__auth"][0]["password"] =
        "$argon2id$v=19$m=19456,t=4000000000,p=1$c29tZXNhbHRzb21lc2FsdA$iUr0m3MOa6UlMGrbkzD0z9WjsGc5w5mZzLGlVgE8bJQ";
       },
       "migration failed: Native backups must contain a password hash"},
      {"note in a missing folder",
       [&](Json& f) {
    // The document's folders are f1 and f2. The reference is checked against the folders in the
    // document, not those in the live database.
    T(f)["corvane_notes__notes"][0]["folder_id"] = "f404";
       },
       "migration failed: Missing note folder"},
      {"bare recurrence word",
       [&](Json& f) {
    // The bare word is not JSON. The column holds the text of an object, such as the fixture's
    // {"pattern":"weekly","until":"2026-12-31"}.
    T(f)["corvane_todo__tasks"][0]["recurrence_json"] = "daily";
       },
       "migration failed: Invalid recurrence"},
      {"completed date not text",
       [&](Json& f) {
    // The text is a valid JSON list, so only a check of the type of its items can refuse it.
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
    // As with the auth row, the copy is given another id so that it does not count as a duplicate.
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
    // Uses a different column from the zero case above, so the two cases together cover both ends
    // of the range and more than one of the durations.
    T(f)["corvane_pomodoro__settings"][0]["long_break_duration"] = 1441;
       },
       "migration failed: Invalid timer duration"},
      {"timer settings id",
       [&](Json& f) {
    // A settings row with a wrong id shares its reply with an invalid duration, and the test pins
    // that shared text.
    T(f)["corvane_pomodoro__settings"][0]["id"] = "other";
       },
       "migration failed: Invalid timer duration"},
      };

  BackupHarness live;
  fill(live);
  // The live data must differ from the document. With equal rows, a restore that went through by
  // mistake could leave the dump unchanged and go unnoticed. No password is stored here, so the
  // lock state of the diary plays no part.
  live.exec("UPDATE corvane_notes__folders SET name = 'live' WHERE id = 'f1'");
  const std::string before = live.dump();
  for (const auto& c : cases) {
    // The damage is done in place, so each case needs its own copy of the valid document.
    Json file = good;
    c.apply(file);
    auto imported = live.import(file);
    ASSERT_FALSE(imported) << c.name;
    EXPECT_TRUE(imported.error().starts_with(c.reply)) << c.name << ": " << imported.error();
    EXPECT_EQ(live.dump(), before) << c.name;
    // No safety copy may exist, because validation comes before the copy is made. A refused
    // document must not leave files behind.
    EXPECT_TRUE(live.safety_copies().empty()) << c.name;
  }
  EXPECT_EQ(live.stand_ins().diary_reloads, 0);
}

// These documents pass validation and fail only when SQLite writes the rows. By then the safety
// copy exists and part of the data may already be replaced, so leaving the old data in place
// depends on the transaction being rolled back.
TEST(BackupRestore, AFailureInsideTheTransactionLeavesTheOldDataAndTheSafetyCopy) {
  Json good;
  {
    BackupHarness source;
    fill(source);
    good = document(*source.export_json());
  }
  struct Case {
    const char* name;
    // Receives both the live harness and the document, since one case spoils the document and the
    // other the database.
    std::function<void(BackupHarness&, Json&)> arrange;
  };
  const std::vector<Case> cases =
      {
          // Passes validation; the unique date index refuses the second row.
          {"two diary entries on one date",
           [](BackupHarness&, Json& f) {
    // The first entry already has this date, and the ids still differ, so the check for duplicate
    // ids finds nothing.
    f["database"]["tables"]["corvane_diary__entries"][1]["date"] = "2026-03-01";
           }},
          // The last table fails after all others were already replaced.
          {"the last insert fails",
           [](BackupHarness& h, Json&) {
    // RAISE(ABORT) undoes only the statement that failed and leaves the transaction open. The
    // tables replaced before it come back only if the restore rolls back explicitly.
    h.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON corvane_core_audio__profiles "
        "BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
           }},
                          };
  for (const auto& c : cases) {
    BackupHarness live;
    live.exec("INSERT INTO corvane_notes__folders VALUES ('mine', 'Mine', 'x')");
    // Has to run before the case is arranged, because the trigger of the second case refuses every
    // insert into this table.
    live.exec("INSERT INTO corvane_core_audio__profiles (name) VALUES ('pomodoro')");
    Json file = good;
    c.arrange(live, file);
    // Taken after the case is arranged, so the trigger is part of the expected state. The dump
    // covers the definitions in the schema as well as the rows.
    const std::string before = live.dump();
    auto imported = live.import(file);
    ASSERT_FALSE(imported) << c.name;
    // The prefix tells a failure of the database from a refusal by validation, whose errors begin
    // with "migration failed: ".
    EXPECT_TRUE(imported.error().starts_with("sqlite: ")) << c.name << ": " << imported.error();
    EXPECT_EQ(live.dump(), before) << c.name;
    ASSERT_EQ(live.safety_copies().size(), 1u) << c.name;
    // The rows did not change, so the modules have nothing to reload.
    EXPECT_EQ(live.stand_ins().diary_reloads, 0) << c.name;
    // The next restore works on the same connection: no transaction was left open.
    live.exec("DROP TRIGGER IF EXISTS refuse");
    Json fixed = good;
    EXPECT_TRUE(live.import(fixed)) << c.name;
  }
}

// Once the transaction is committed the restore counts as a success. A module that cannot refresh
// its memory changes only what the user is told, and does not turn the result into an error or
// undo the data.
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
  // Folders f1 and f2 come from the document. The live database never had them, so the data was
  // kept despite the failed reload.
  EXPECT_EQ(live.sql("SELECT id FROM corvane_notes__folders ORDER BY id").size(), 2u);
  // The flag has to survive into the reply built for the page, since that is what tells the user
  // to restart.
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
  // The document is in the older form and holds only tasks. It is refused all the same, so the
  // guard does not depend on whether the diary would be touched.
  auto refused_import = h.import(Json{{"corvane-tasks", "{\"state\":{\"tasks\":[]}}"}});
  ASSERT_FALSE(refused_import);
  EXPECT_EQ(refused_import.error(), "Unlock the diary before backing up or restoring data.");
  // The guard comes before the request to pause the timer, so a refused command does not stop a
  // running one.
  EXPECT_EQ(h.stand_ins().pauses, 0);
  EXPECT_EQ(h.dump(), before);

  h.stand_ins().unlocked = true;
  EXPECT_TRUE(h.export_json());

  // An empty stored text counts as a password; a disabled diary is an error of its own.
  h.exec("UPDATE corvane_diary__auth SET password = ''");
  // A disabled module cannot answer whether it is unlocked. If the empty text did not count as a
  // password, the diary would not be asked and the "not active" error would not appear.
  ASSERT_TRUE(h.runtime().block_on(h.manager().disable("corvane.diary")));
  auto inactive = h.export_json();
  ASSERT_FALSE(inactive);
  EXPECT_NE(inactive.error(), "Unlock the diary before backing up or restoring data.");
  EXPECT_NE(inactive.error().find("not active"), std::string::npos) << inactive.error();
}

// Rows written by older builds, or straight into the file, that the restore
// would refuse: the export is refused too, naming the table and the row.
TEST(BackupExport, ALiveRowTheRestoreWouldRefuseIsNamedByTableAndId) {
  // Pairs the SQL that spoils a filled database with the full error expected. The long content
  // comes from 2097153 zero bytes: their hex text has 4194306 digits, cut to 4194305, one more
  // than 4 MiB. The long id is the hex text of 2500 bytes, 5000 characters and so past the limit
  // of 4096; the error shows its first 64 characters and an ellipsis, which keeps the message
  // short.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"UPDATE corvane_todo__tasks SET recurrence_json = 'daily' WHERE id = 't1'",
       R"(migration failed: Invalid recurrence (corvane_todo__tasks, row id "t1"))"},
      {"UPDATE corvane_notes__notes SET folder_id = 'f404' WHERE id = 'n1'",
       R"(migration failed: Missing note folder (corvane_notes__notes, row id "n1"))"},
      {"UPDATE corvane_todo__tasks SET id = '' WHERE id = 't2'",
       R"(migration failed: Missing row id (corvane_todo__tasks, row id ""))"},
      {"UPDATE corvane_core_audio__profiles SET name = '' WHERE name = 'scheduler'",
       R"(migration failed: Missing row id (corvane_core_audio__profiles, row id ""))"},
      {"UPDATE corvane_notes__notes SET content = replace(substr(hex(zeroblob(2097153)), 1, 4194305), '0', 'x') "
       "WHERE id = 'n2'",
       R"(migration failed: Invalid corvane_notes__notes.content (corvane_notes__notes, row id "n2"))"},
      {"UPDATE corvane_todo__tasks SET id = replace(hex(zeroblob(2500)), '0', 'k') WHERE id = 't2'",
       R"(migration failed: Invalid corvane_todo__tasks.id (corvane_todo__tasks, row id ")" + std::string(64, 'k') +
           R"("…))"},
      {"INSERT INTO corvane_diary__auth VALUES ('other', 'x')",
       R"(migration failed: Invalid diary authentication record (corvane_diary__auth, row id "other"))"},
      {"UPDATE corvane_pomodoro__settings SET work_duration = 0",
       R"(migration failed: Invalid timer duration (corvane_pomodoro__settings, row id "main"))"},
      // Several findings: the first in the order the checks are made is named.
      {"UPDATE corvane_notes__notes SET tags = 'x' WHERE id = 'n1'; "
       "UPDATE corvane_todo__tasks SET recurrence_json = 'daily' WHERE id = 't1'",
       R"(migration failed: Invalid recurrence (corvane_todo__tasks, row id "t1"))"},
      {"UPDATE corvane_todo__tasks SET recurrence_json = 'daily' WHERE id = 't1'; "
       "UPDATE corvane_core_audio__profiles SET name = '' WHERE name = 'scheduler'",
       R"(migration failed: Missing row id (corvane_core_audio__profiles, row id ""))"},
  };
  // The members that stand beside the database in a backup file, needed because export_backup_text
  // writes the whole file and not only the snapshot.
  const Json head = {{"version", "0.9.0"}, {"exportDate", "2026-03-01T00:00:00.000Z"}};
  for (const auto& [sql, reply] : cases) {
    // A new database for each case, so that the damage of one does not add to the next and change
    // which finding comes first.
    BackupHarness h;
    fill(h);
    h.exec(sql);
    auto refused = h.export_json();
    ASSERT_FALSE(refused) << sql;
    // The whole text is compared, because the table and row id at its end are what lets a user
    // find the offending row.
    EXPECT_EQ(refused.error(), reply) << sql;
    // The file's text, written straight from the rows, is refused alike.
    auto text = h.runtime().block_on(core::backup::export_backup_text(h.services(), head));
    ASSERT_FALSE(text) << sql;
    EXPECT_EQ(text.error(), reply) << sql;
  }
}

// Whatever the modules accept through their own methods can be exported, and
// that export restores: a note saved or imported into a folder that does not
// exist is kept uncategorised, and a record without an id is refused.
TEST(BackupExport, WhatTheModulesStoredIsExportedAndRestores) {
  BackupHarness h(std::make_shared<StandInState>(), true);
  const auto note = [](const std::string& id, Json folder) {
    Json n = {{"id", id},
              {"title", "t " + id},
              {"content", "<p>x</p>"},
              {"createdAt", "2026-01-01T00:00:00.000Z"},
              {"updatedAt", "2026-01-01T00:00:00.000Z"}};
    // A null folder leaves the member out altogether, so the request looks like one for a note
    // without a folder.
    if (!folder.is_null()) n["folderId"] = folder;
    return n;
  };
  // Reads the stored row rather than the module's answer, since the row is what the export sees. A
  // missing note fails at at(0) instead of passing for a null folder.
  const auto folder_of = [&](const std::string& id) {
    return h.sql("SELECT folder_id FROM corvane_notes__notes WHERE id = '" + id + "'").at(0)["folder_id"];
  };
  h.call("corvane.notes.create", note("created", "no-such-folder"));
  EXPECT_TRUE(folder_of("created").is_null());
  // The test adds no folder named "work", yet the note keeps it, so the folder is there from the
  // start. This is the counterpart to the unknown folder above, which became null.
  h.call("corvane.notes.create", note("in-work", "work"));
  EXPECT_EQ(folder_of("in-work"), "work");
  // Moving a note to an unknown folder takes it out of its present one instead of leaving it in
  // "work". The reply and the stored row must agree on that.
  const Json moved = h.call("corvane.notes.update", {{"id", "in-work"}, {"patch", {{"folderId", "gone"}}}});
  EXPECT_TRUE(moved.at("folderId").is_null()) << moved.dump();
  EXPECT_TRUE(folder_of("in-work").is_null());
  // Two folders and three notes are sent. The folder and the note with an empty id are dropped,
  // which leaves the counts 1 and 2. The note old-2 names an unknown folder but is still counted:
  // it is kept without a folder.
  const Json imported = h.call(
      "corvane.notes.import_from_localstorage",
      {{"json",
        {{"state",
          {{"folders",
            Json::array({{{"id", "old"}, {"name", "Old"}, {"icon", "x"}}, {{"id", ""}, {"name", "N"}, {"icon", "y"}}})},
           {"notes", Json::array({note("old-1", "old"), note("old-2", "never-there"), note("", nullptr)})}}}}}});
  EXPECT_EQ(imported, Json({{"notes_imported", 2}, {"folders_imported", 1}}));
  EXPECT_EQ(folder_of("old-1"), "old");
  EXPECT_TRUE(folder_of("old-2").is_null());

  // An empty id would make every later export fail with "Missing row id", so the modules have to
  // refuse it when the record is created. Each entry pairs a request with the exact error.
  const std::vector<std::pair<std::pair<std::string, Json>, std::string>> refused = {
      {{"corvane.todo.create",
        {{"id", ""}, {"title", "x"}, {"completed", false}, {"priority", "low"}, {"date", "2026-01-01"}}},
       "remote error code -32602: invalid params: create: 'id' is empty"},
      {{"corvane.notes.create", note("", nullptr)}, "remote error code -32602: invalid params: create: id is empty"},
      {{"corvane.notes.add_folder", {{"id", ""}, {"name", "x"}, {"icon", "y"}}},
       "remote error code -32602: invalid params: add_folder: id is empty"},
      {{"corvane.core.audio.set_profile", {{"name", ""}, {"patch", {{"soundId", "bell"}}}}},
       "remote error code -32602: invalid params: name is empty"},
  };
  for (const auto& [request, text] : refused) EXPECT_EQ(h.error_of(request.first, request.second), text);
  h.call("corvane.core.audio.set_profile", {{"name", "pomodoro"}, {"patch", {{"soundId", "bell"}}}});

  const std::string before = h.dump();
  auto exported = h.export_json();
  ASSERT_TRUE(exported) << exported.error();
  // Empties the table first, so the four notes found after the import can only come from the
  // document.
  h.exec("DELETE FROM corvane_notes__notes");
  auto restored = h.import(document(*exported));
  ASSERT_TRUE(restored) << restored.error();
  // The four are created, in-work, old-1 and old-2.
  EXPECT_EQ(h.sql("SELECT id FROM corvane_notes__notes ORDER BY id").size(), 4u);
  EXPECT_EQ(h.export_json()->dump(), exported->dump());
}

// The limits the modules keep on what they store hold for a restored
// document too, and are named by table and column; a text exactly at its
// limit passes.
TEST(BackupRestore, TextsPastTheModulesLimitsAreRefusedByTableAndColumn) {
  // Sets one text at a time to one character past its limit and expects a refusal, then sets all
  // of them to exactly their limits in a single document and expects success. Together this fixes
  // each limit to the character.
  Json good;
  {
    BackupHarness source;
    fill(source);
    good = document(*source.export_json());
  }
  auto T = [](Json& f) -> Json& { return f["database"]["tables"]; };
  const auto text = [](std::size_t n) { return std::string(n, 'a'); };
  // S applies to names, titles and the single texts inside JSON columns, P to a task's
  // description, R to the content of notes and diary entries, and A to sounds embedded as data
  // URLs.
  const std::size_t S = 4096, P = 64 * 1024, R = 4 * 1024 * 1024, A = 16 * 1024 * 1024;
  struct Case {
    const char* table;
    const char* column;
    // The second argument is how far past the limit the text goes: 1 for a refusal, 0 for the
    // longest accepted text.
    std::function<void(Json& row, std::size_t extra)> set;
  };
  const auto plain = [&](const char* column, std::size_t limit) {
    // The column and limit are copied because they are parameters that are gone once plain
    // returns. The text helper may be held by reference, as it lives until the end of the test.
    return [=, &text](Json& row, std::size_t extra) { row[column] = text(limit + extra); };
  };
  const std::vector<Case> cases =
      {
          {"corvane_notes__folders", "name", plain("name", S)},
          {"corvane_notes__notes", "title", plain("title", S)},
          {"corvane_notes__notes", "content", plain("content", R)},
          {"corvane_notes__notes", "tags",
           [&](Json& row, std::size_t extra) {
    // The limit holds for each tag and not for the column. With an extra of 0 the whole JSON text
    // is longer than 4096 characters and still passes.
    row["tags"] = Json::array({"a", text(S + extra)}).dump();
           }},
          {"corvane_todo__tasks", "title", plain("title", S)},
          {"corvane_todo__tasks", "description", plain("description", P)},
          {"corvane_todo__tasks", "completed_dates_json",
           [&](Json& row, std::size_t extra) { row["completed_dates_json"] = Json::array({text(S + extra)}).dump(); }},
          {"corvane_todo__tasks", "recurrence_json",
           [&](Json& row, std::size_t extra) {
    // The long value is no date, yet it passes at exactly 4096 characters, so only its length
    // matters here.
    row["recurrence_json"] = Json({{"pattern", "daily"}, {"until", text(S + extra)}}).dump();
           }},
                          {"corvane_todo__deleted_tasks", "task_json",
                           [&](Json& row, std::size_t extra) {
    // A deleted task is kept as JSON, so the limit on a title has to be applied inside that text.
    // The error names the task_json column and not the title within it.
    row["task_json"] = Json({{"id", "t9"},
                             {"title", text(S + extra)},
                             {"completed", false},
                             {"priority", "low"},
                             {"date", "2026-01-01"}})
                           .dump();
                           }},
      {"corvane_diary__entries", "content", plain("content", R)},
      {"corvane_core_audio__profiles", "custom_data_url", plain("custom_data_url", A)},
      {"corvane_pomodoro__settings", "custom_alarm_data_url", plain("custom_alarm_data_url", A)},
      };
  BackupHarness live;
  fill(live);
  const std::string before = live.dump();
  for (const auto& c : cases) {
    Json file = good;
    c.set(T(file)[c.table][0], 1);
    auto imported = live.import(std::move(file));
    ASSERT_FALSE(imported) << c.table << "." << c.column;
    // The error names no row, unlike the one for an export, which adds the table and row id.
    EXPECT_EQ(imported.error(), std::string("migration failed: Invalid ") + c.table + "." + c.column);
  }
  EXPECT_EQ(live.dump(), before);
  EXPECT_TRUE(live.safety_copies().empty());

  Json at_limit = good;
  // The cases touch different columns, so they can all be applied to the same document without
  // overwriting one another.
  for (const auto& c : cases) c.set(T(at_limit)[c.table][0], 0);
  auto imported = live.import(std::move(at_limit));
  ASSERT_TRUE(imported) << imported.error();
  // Confirms that the longest content was stored in full and not cut short.
  EXPECT_EQ(live.sql("SELECT length(content) AS n FROM corvane_notes__notes WHERE id = 'n1'")[0]["n"], R);
}

TEST(BackupLegacy, ADocumentWithOnlyTasksReplacesTasksAndLeavesEverythingElse) {
  BackupHarness h;
  fill(h);
  set_password(h, kHash);
  // Joins the rows of the six tables that have nothing to do with tasks. The table of deleted
  // tasks is left out on purpose, because replacing the tasks empties it too.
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
  // A null under the newer key counts as absent, so the tasks are taken from the older "oru-tasks"
  // key. The settings entry holds no table data and does not disturb the import.
  auto imported = h.import(Json{{"corvane-tasks", nullptr}, {"oru-tasks", tasks}, {"corvane-settings", "{}"}});
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(untouched(), before);
  const auto rows = h.sql("SELECT id, sort_index FROM corvane_todo__tasks ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  // The older form has no sort index, so it is derived from the position in the list: "a" comes
  // first and gets 0, "b" gets 1, although the date of "b" is earlier.
  EXPECT_EQ(rows[0]["sort_index"], 0);
  EXPECT_EQ(rows[1]["sort_index"], 1);
  // The fixture's t9 must be gone, since it belonged to the tasks that were replaced.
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
  // The document has no tasks, and an absent part means "leave alone", not "empty".
  EXPECT_EQ(h.sql("SELECT id FROM corvane_todo__tasks").size(), 2u);
}

// Covers the three outcomes for a password in an older document: plain text is hashed, a hash is
// stored as it is, and a password already in the live database wins over both.
TEST(BackupLegacy, DiaryOfAnOlderDocumentKeepsAHashHashesPlaintextAndNeverReplacesALivePassword) {
  const std::string entries = R"("entries":[{"id":"e1","date":"2025-05-05","content":"<p>old</p>","mood":"calm"}])";
  // The password is pasted in as raw JSON, so callers have to include its quotes.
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
    // A fresh hash cannot be compared with a fixed text, because its salt differs from run to run.
    // Checking the original password against it is the way to test it.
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
    // Only the password is kept from the live diary; the entries are still replaced by the
    // document's.
    EXPECT_EQ(h.sql("SELECT id FROM corvane_diary__entries").size(), 1u);
  }
}

// An older document's password that begins with "$argon2" is its hash, taken
// as it is; one the diary could not check is then refused, and nothing changes.
TEST(BackupLegacy, AnArgon2TextIsNeverHashedAgainAndAHashOutOfBoundsIsRefused) {
  // Built by the JSON library, so the password is given here without quotes and escaped as needed.
  const auto diary = [](const std::string& password) {
    return Json{{"corvane-diary", Json({{"state", {{"entries", Json::array()}, {"password", password}}}}).dump()}};
  };
  const char* kRefused = "migration failed: Native backups must contain a password hash";
  // The first two are shaped like hashes, but one has too many passes and the other too much
  // memory. The last two carry the prefix without being hashes, the final one being the bare seven
  // characters. Hashing any of them as plain text would make the import succeed and hide the
  // problem.
  const std::vector<std::string> refused = {
      "$argon2id$v=19$m=19456,t=20,p=1$c29tZXNhbHRzb21lc2FsdA$iUr0m3MOa6UlMGrbkzD0z9WjsGc5w5mZzLGlVgE8bJQ",
      "$argon2id$v=19$m=4294967295,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$iUr0m3MOa6UlMGrbkzD0z9WjsGc5w5mZzLGlVgE8bJQ",
      "$argon2-not-a-hash",
      "$argon2",
  };
  // No password is stored, so the one in the document would be used and has to be checked.
  BackupHarness h;
  fill(h);
  const std::string before = h.dump();
  for (const auto& password : refused) {
    auto imported = h.import(diary(password));
    ASSERT_FALSE(imported) << password;
    EXPECT_EQ(imported.error(), kRefused) << password;
  }
  EXPECT_EQ(h.dump(), before);
  EXPECT_TRUE(h.safety_copies().empty());

  // Six bytes are not a hash: that is the password itself.
  auto imported = h.import(diary("$argon"));
  ASSERT_TRUE(imported) << imported.error();
  const std::string stored = h.sql("SELECT password FROM corvane_diary__auth")[0]["password"];
  EXPECT_TRUE(core::password::verify_phc(stored, "$argon")) << stored;
}

TEST(BackupLegacy, TextsPastTheModulesLimitsAreRefusedByTableAndColumn) {
  const auto tasks = [](const std::string& title) {
    return Json{{"corvane-tasks", Json({{"state",
                                         {{"tasks", Json::array({{{"id", "a"},
                                                                  {"title", title},
                                                                  {"completed", false},
                                                                  {"priority", "low"},
                                                                  {"date", "2026-01-01"}}})}}}})
                                      .dump()}};
  };
  const auto notes = [](const std::string& content) {
    return Json{{"oru-notes", Json({{"state",
                                     {{"folders", Json::array()},
                                      {"notes", Json::array({{{"id", "n"},
                                                              {"title", "t"},
                                                              {"content", content},
                                                              {"createdAt", "2026-01-01T00:00:00.000Z"},
                                                              {"updatedAt", "2026-01-01T00:00:00.000Z"}}})}}}})
                                  .dump()}};
  };
  BackupHarness h;
  fill(h);
  const std::string before = h.dump();
  // Both texts are one character past the limit. The replies match those for a native document, so
  // an older document meets the same checks after its conversion.
  const std::vector<std::pair<Json, std::string>> cases = {
      {tasks(std::string(4097, 't')), "migration failed: Invalid corvane_todo__tasks.title"},
      {notes(std::string(4 * 1024 * 1024 + 1, 'n')), "migration failed: Invalid corvane_notes__notes.content"},
  };
  for (const auto& [file, reply] : cases) {
    auto imported = h.import(file);
    ASSERT_FALSE(imported) << reply;
    EXPECT_EQ(imported.error(), reply);
  }
  EXPECT_EQ(h.dump(), before);
  EXPECT_TRUE(h.safety_copies().empty());
  // With the limit of 4096 met exactly, the same document is accepted, so nothing but the length
  // caused the refusal.
  auto fits = h.import(tasks(std::string(4096, 't')));
  ASSERT_TRUE(fits) << fits.error();
}

TEST(BackupLegacy, RefusalsOfOlderDocuments) {
  // The part must be a text holding JSON: an object in its place gives "Invalid legacy domain",
  // and a text that does not parse gives "Invalid legacy JSON". The list of 100000 nested brackets
  // is valid JSON and has to be refused by its depth, before recursion could exhaust the stack.
  // Two entries on one date pass the checks on the older form and are stopped by the unique index.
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
      // Domains are refused in their order, a later one's refusal only after
      // the earlier ones were written without error.
      {Json{{"corvane-tasks", R"({"state":{"tasks":[]}})"}, {"corvane-notes", "{nope"}},
       "invalid schema: Invalid legacy JSON"},
      {Json{{"corvane-notes", R"({"state":{}})"},
            {"corvane-diary", R"({"state":{"entries":[{"id":"a","date":"2026-01-01","content":""},)"
                              R"({"id":"b","date":"2026-01-01","content":""}]}})"}},
       "invalid schema: Invalid legacy folders"},
      {Json{{"corvane-tasks", R"({"state":{"tasks":[]}})"},
            {"corvane-diary", R"({"state":{"entries":[{"id":"a","date":"2026-01-01","content":""},)"
                              R"({"id":"b","date":"2026-01-01","content":""}]}})"}},
       "sqlite: UNIQUE constraint failed: corvane_diary__entries.date"},
  };
  BackupHarness h;
  fill(h);
  const std::string before = h.dump();
  for (const auto& [file, reply] : cases) {
    auto imported = h.import(file);
    ASSERT_FALSE(imported) << file.dump().substr(0, 80);
    EXPECT_EQ(imported.error(), reply) << file.dump().substr(0, 80);
  }
  // Compared once after all cases, as every one of them was refused and none may have left a
  // trace.
  EXPECT_EQ(h.dump(), before);
  // Even the documents that fail on the unique date index are refused before the timer is asked to
  // pause.
  EXPECT_EQ(h.stand_ins().pauses, 0);
}

TEST(SnapshotReader, AcceptedAndRefusedForms) {
  // Only the outer shape is judged here. Schema 2 and a row list such as [1,"a",null] are
  // accepted, and refusing them is left to the restore. The schema must be an unsigned 32-bit
  // integer, so 4294967295 passes and 4294967296 does not. The pair form [schema, tables] is
  // accepted beside the object, but with exactly two items.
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
      // A refusal has to carry a text, because it is what follows "Invalid backup: " in the reply
      // to the user.
      EXPECT_FALSE(read.error().empty());
    }
  }
}

}  // namespace
}  // namespace corvane::testing
