/*
 * Defines the diary's two tables and runs the SQL over them. Values are bound as numbered
 * parameters, so the order of a SqlParams list must match the ?n places of its statement. Database
 * errors are turned into ModuleError and handed back to the caller. The unique index on date
 * carries the rule of one entry per date that lookups, updates and imports rely on.
 */
#include "modules/diary/store.h"
#include "core/qiv/row.h"

#include <chrono>
#include <utility>

namespace corvane::modules::diary {

namespace {

using core::Column;
using core::ColumnType;
using core::SqlParams;
using core::text_or_null;

// Dates are sorted as text, which is also time order for the form 2025-03-07: "2025-03-07" comes
// ahead of "2025-02-28" here.
constexpr const char* kListSql = "SELECT id, date, content, mood, i18n_key, font FROM {table} ORDER BY date DESC";
constexpr const char* kForDateSql = "SELECT id, date, content, mood, i18n_key, font FROM {table} WHERE date = ?1";
// Here ?1 is the date, whereas in kInsertSql it is the id, so the two parameter lists are not
// interchangeable. The statement leaves a row's id and date as they are.
constexpr const char* kUpdateSql =
    "UPDATE {table} SET content = ?2, mood = ?3, i18n_key = ?4, font = ?5 WHERE date = ?1";
constexpr const char* kInsertSql =
    "INSERT INTO {table} (id, date, content, mood, i18n_key, font) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// A row whose id or date is already taken is skipped without an error, so an import does not
// overwrite a stored entry.
constexpr const char* kImportSql =
    "INSERT OR IGNORE INTO {table} (id, date, content, mood, i18n_key) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr const char* kGetPasswordSql = "SELECT password FROM {table} WHERE id = ?1";
// Serves the first password and later ones alike: when the id exists, the insert becomes an
// update. Removing a password sets NULL and keeps the row.
constexpr const char* kSetPasswordSql =
    "INSERT INTO {table} (id, password) VALUES (?1, ?2) ON CONFLICT(id) DO UPDATE SET password = excluded.password";

Column column(std::string name, bool not_null = false, bool primary_key = false) {
  Column c;
  c.name = std::move(name);
  c.type = ColumnType::Text;
  c.not_null = not_null;
  c.primary_key = primary_key;
  return c;
}

// The unique index on date allows at most one row per lookup, so taking the front one drops
// nothing.
std::optional<DiaryEntry> first_entry(const std::vector<Json>& rows) {
  if (rows.empty()) return std::nullopt;
  return DiaryEntry::from_row(rows.front());
}

}  // namespace

std::vector<core::TableSchema> diary_table_schemas() {
  core::TableSchema entries;
  entries.name = kEntriesTable;
  entries.columns = {
      column("id", true, true), column("date", true), column("content", true),
      column("mood"),           column("i18n_key"),   column("font"),
  };
  core::Index by_date;
  by_date.columns = {"date"};
  by_date.name = "idx_entries_date_unique";
  by_date.unique = true;
  entries.indexes = {by_date};

  core::TableSchema auth;
  auth.name = kAuthTable;
  auth.columns = {column("id", true, true), column("password")};
  return {std::move(entries), std::move(auth)};
}

std::int64_t now_unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // floor rounds down before 1970 as well, so -0.5 ms becomes -1 and is then answered as 0.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

namespace store {

asio::awaitable<Result<std::vector<DiaryEntry>>> list_entries(const core::ModuleQiv& qiv) {
  auto rows = co_await qiv.query(kEntriesTable, kListSql, SqlParams{});
  if (!rows) co_return std::unexpected(core::ModuleError(std::move(rows.error())));
  std::vector<DiaryEntry> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) out.push_back(DiaryEntry::from_row(row));
  co_return out;
}

asio::awaitable<Result<std::optional<DiaryEntry>>> entry_for_date(const core::ModuleQiv& qiv, std::string date) {
  SqlParams params{Json(std::move(date))};
  auto rows = co_await qiv.query(kEntriesTable, kForDateSql, std::move(params));
  if (!rows) co_return std::unexpected(core::ModuleError(std::move(rows.error())));
  co_return first_entry(*rows);
}

asio::awaitable<Result<DiaryEntry>> upsert_entry(const core::ModuleQiv& qiv, std::string date, std::string content,
                                                 std::optional<std::string> mood, std::optional<std::string> font) {
  auto stored = co_await entry_for_date(qiv, date);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  DiaryEntry entry;
  SqlParams params;
  const char* sql = nullptr;
  if (*stored) {
    entry = std::move(**stored);
    // Compared before content is moved into the entry, since the old text is gone afterwards.
    const bool changed_text = entry.content != content;
    entry.content = std::move(content);
    // An absent mood or font means "keep", so this call has no way to clear either of them.
    if (mood) entry.mood = std::move(mood);
    if (font) entry.font = std::move(font);
    // An edited text replaces the built-in sample text it started from.
    if (changed_text) entry.i18n_key.reset();
    params = {Json(entry.date), Json(entry.content), text_or_null(entry.mood), text_or_null(entry.i18n_key),
              text_or_null(entry.font)};
    sql = kUpdateSql;
  } else {
    // The id is built before date is moved away on the next line. For 2025-03-07, created at
    // midnight UTC that day, it is "entry-2025-03-07-1741305600000".
    entry.id = "entry-" + date + "-" + std::to_string(now_unix_ms());
    entry.date = std::move(date);
    entry.content = std::move(content);
    entry.mood = mood ? std::move(mood) : std::optional<std::string>("neutral");
    entry.font = std::move(font);
    // The order follows kInsertSql; the fixed null is the i18n_key, as a new entry does not start
    // from a sample text.
    params = {Json(entry.id),           Json(entry.date), Json(entry.content),
              text_or_null(entry.mood), Json(nullptr),    text_or_null(entry.font)};
    sql = kInsertSql;
  }
  auto written = co_await qiv.execute(kEntriesTable, sql, std::move(params));
  if (!written) co_return std::unexpected(core::ModuleError(std::move(written.error())));
  co_return entry;
}

asio::awaitable<Result<void>> import_entry(const core::ModuleQiv& qiv, const DiaryEntry& entry) {
  SqlParams params{Json(entry.id), Json(entry.date), Json(entry.content), text_or_null(entry.mood),
                   text_or_null(entry.i18n_key)};
  auto done = co_await qiv.execute(kEntriesTable, kImportSql, std::move(params));
  if (!done) co_return std::unexpected(core::ModuleError(std::move(done.error())));
  co_return Result<void>{};
}

asio::awaitable<Result<std::optional<std::string>>> get_password(const core::ModuleQiv& qiv) {
  SqlParams params{Json(kAuthRowId)};
  auto value = co_await qiv.query_scalar(kAuthTable, kGetPasswordSql, std::move(params));
  if (!value) co_return std::unexpected(core::ModuleError(std::move(value.error())));
  // No row, NULL and a value that is not text are read alike as no password. An empty text still
  // counts as a password.
  if (!*value || !(*value)->is_string()) co_return std::optional<std::string>{};
  co_return (*value)->get<std::string>();
}

asio::awaitable<Result<void>> set_password(const core::ModuleQiv& qiv, std::optional<std::string> value) {
  SqlParams params{Json(kAuthRowId), text_or_null(value)};
  auto done = co_await qiv.execute(kAuthTable, kSetPasswordSql, std::move(params));
  if (!done) co_return std::unexpected(core::ModuleError(std::move(done.error())));
  co_return Result<void>{};
}

}  // namespace store

}  // namespace corvane::modules::diary
