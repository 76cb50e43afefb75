/*
 * Answers the diary's requests and keeps the lock flag. on_load must succeed first: it stores the
 * context that handle_request needs, and until then requests get an Internal error. A request is
 * matched by name in a route table; its handler checks the parameters, calls the store or the
 * password functions, and returns JSON or the first error. The flag unlocked_ lives only in memory
 * and is derived from the stored password at load and after a restore; unlock, lock, set_password
 * and an import that brings a password change it in between.
 */
#include "modules/diary/module.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "core/limits.h"
#include "modules/diary/migration.h"
#include "modules/diary/password_lock.h"

namespace corvane::modules::diary {

namespace {

using core::ModuleContext;
using core::ModuleError;

// Gives the text member, or InvalidParams when params is not an object or the member is absent or
// not a string. The limit counts bytes, not characters, and a text exactly max_bytes long passes;
// so does an empty one.
Result<std::string> required_text(const Json& params, const char* name, std::size_t max_bytes) {
  const auto it = params.is_object() ? params.find(name) : params.end();
  if (!params.is_object() || it == params.end() || !it->is_string())
    return std::unexpected(ModuleError::invalid_params(std::string("missing '") + name + "'"));
  if (it->get_ref<const std::string&>().size() > max_bytes)
    return std::unexpected(ModuleError::invalid_params(std::string("'") + name + "' is longer than " +
                                                       std::to_string(max_bytes) + " bytes"));
  return it->get<std::string>();
}

// A text member, or none when absent or of another type.
Result<std::optional<std::string>> optional_text(const Json& params, const char* name) {
  if (!params.is_object()) return std::optional<std::string>{};
  const auto it = params.find(name);
  if (it == params.end() || !it->is_string()) return std::optional<std::string>{};
  // A text that is too long is an error, unlike a value of the wrong type, which counts as not
  // given.
  if (it->get_ref<const std::string&>().size() > core::limits::kMaxShortTextBytes)
    return std::unexpected(ModuleError::invalid_params(std::string("'") + name + "' is longer than " +
                                                       std::to_string(core::limits::kMaxShortTextBytes) + " bytes"));
  return std::optional<std::string>(it->get<std::string>());
}

std::int64_t code_points(std::string_view text) {
  std::int64_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so only the bytes that do not are counted.
  // For "né", bytes 6E C3 A9, the masked values are 40, C0 and 80, which gives 2.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Reply and event objects are built outside the coroutines: g++ 12 cannot
// keep a braced initializer list alive across a suspension point.
Json flag(const char* key, bool value) {
  Json out = Json::object();
  out[key] = value;
  return out;
}

Json date_object(const std::string& date) {
  Json out = Json::object();
  out["date"] = date;
  return out;
}

Json count_object(const std::string& date, std::int64_t total) {
  Json out = date_object(date);
  out["total"] = total;
  return out;
}

}  // namespace

DiaryModule::DiaryModule() : schemas_(diary_table_schemas()) {}

// The same eleven names are routed in handle_request, so a method added or renamed here has to
// change there too.
std::vector<std::string> DiaryModule::methods() const {
  return {"list", "get",         "upsert",       "set_password",         "verify_password",         "unlock",
          "lock", "is_unlocked", "has_password", "reload_after_restore", "import_from_localstorage"};
}

asio::awaitable<std::expected<void, ModuleError>> DiaryModule::on_load(ModuleContext ctx) {
  auto stored = co_await store::get_password(ctx.qiv);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  auto upgraded = co_await upgrade_plaintext_at_load(ctx, *stored);
  if (!upgraded) co_return std::unexpected(std::move(upgraded.error()));
  co_await add_font_column(ctx.qiv);
  // stored still holds the value read before the upgrade, which is enough: the upgrade changes the
  // form of a password, not whether there is one. No password means unlocked.
  unlocked_ = !stored->has_value();
  // The context is moved last because the steps above still use it, and so that a failed load does
  // not set ctx_.
  ctx_ = std::move(ctx);
  co_return std::expected<void, ModuleError>{};
}

asio::awaitable<std::expected<void, ModuleError>> DiaryModule::handle_event(core::ModuleEvent) {
  co_return std::expected<void, ModuleError>{};
}

asio::awaitable<std::expected<core::ModuleReply, ModuleError>> DiaryModule::handle_request(
    core::ModuleRequest request) {
  if (!ctx_) co_return std::unexpected(ModuleError::internal("diary ctx not initialized"));
  // The route lambdas refer to this local copy. It stays valid because this coroutine awaits
  // answer_request below and so keeps its frame alive until the reply is ready.
  const ModuleContext ctx = ctx_->clone();
  const core::MethodRoute routes[] =
      {
          {"list", [&](Json&) { return list(ctx); }},
          {"get", [&](Json& p) { return get(ctx, p); }},
          {"upsert", [&](Json& p) { return upsert(ctx, p); }},
          {"set_password", [&](Json& p) { return set_password(ctx, p); }},
          {"verify_password", [&](Json& p) { return verify_password(ctx, p); }},
          {"unlock", [&](Json& p) { return unlock(ctx, p); }},
          {"reload_after_restore", [&](Json&) { return reload_after_restore(ctx); }},
          {"lock",
           [this](Json&) {
    unlocked_ = false;
    return core::answered(flag("locked", true));
           }},
          {"is_unlocked", [this](Json&) { return core::answered(flag("unlocked", unlocked_)); }},
          {"has_password", [&](Json&) { return has_password(ctx); }},
          {"import_from_localstorage", [&](Json& p) { return import_from_localstorage(ctx, p); }},
  };
  co_return co_await core::answer_request(std::move(request), routes);
}

asio::awaitable<Result<Json>> DiaryModule::list(const ModuleContext& ctx) {
  auto entries = co_await store::list_entries(ctx.qiv);
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  co_return entries_to_json(*entries);
}

asio::awaitable<Result<Json>> DiaryModule::get(const ModuleContext& ctx, const Json& p) {
  auto date = required_text(p, "date", core::limits::kMaxShortTextBytes);
  if (!date) co_return std::unexpected(std::move(date.error()));
  auto entry = co_await store::entry_for_date(ctx.qiv, std::move(*date));
  if (!entry) co_return std::unexpected(std::move(entry.error()));
  // A date without an entry is answered with null, not with an error.
  co_return *entry ? (*entry)->to_json() : Json(nullptr);
}

asio::awaitable<Result<Json>> DiaryModule::upsert(const ModuleContext& ctx, const Json& p) {
  auto date = required_text(p, "date", core::limits::kMaxShortTextBytes);
  if (!date) co_return std::unexpected(std::move(date.error()));
  auto content = required_text(p, "content", core::limits::kMaxRichTextBytes);
  if (!content) co_return std::unexpected(std::move(content.error()));
  auto mood = optional_text(p, "mood");
  if (!mood) co_return std::unexpected(std::move(mood.error()));
  auto font = optional_text(p, "font");
  if (!font) co_return std::unexpected(std::move(font.error()));
  // The date is copied, not moved, because both events below need it. The row is written before
  // they are sent, so an error from publish still leaves the entry stored.
  auto entry = co_await store::upsert_entry(ctx.qiv, *date, std::move(*content), std::move(*mood), std::move(*font));
  if (!entry) co_return std::unexpected(std::move(entry.error()));
  Json updated = date_object(*date);
  auto sent = co_await ctx.publish("corvane.diary.entry_updated", std::move(updated));
  if (!sent) co_return std::unexpected(ModuleError(std::move(sent.error())));
  Json counted = count_object(*date, code_points(entry->content));
  sent = co_await ctx.publish("corvane.diary.character_count", std::move(counted));
  if (!sent) co_return std::unexpected(ModuleError(std::move(sent.error())));
  co_return entry->to_json();
}

asio::awaitable<Result<Json>> DiaryModule::has_password(const ModuleContext& ctx) {
  auto stored = co_await store::get_password(ctx.qiv);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return flag("has_password", stored->has_value());
}

asio::awaitable<Result<Json>> DiaryModule::set_password(const ModuleContext& ctx, const Json& p) {
  const auto it = p.is_object() ? p.find("password") : p.end();
  // Null is a valid value that removes the password; a missing member is rejected, so a password
  // cannot be removed by leaving it out.
  if (!p.is_object() || it == p.end() || !(it->is_string() || it->is_null()))
    co_return std::unexpected(ModuleError::invalid_params("password must be string or null"));
  std::optional<std::string> value;
  if (it->is_string()) {
    auto hash = co_await hash_password(it->get<std::string>());
    if (!hash) co_return std::unexpected(std::move(hash.error()));
    value = std::move(*hash);
  }
  auto saved = co_await store::set_password(ctx.qiv, std::move(value));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  // Setting or removing the password leaves the diary unlocked; the flag changes only after the
  // write has succeeded.
  unlocked_ = true;
  co_return flag("ok", true);
}

// Tests a password and leaves unlocked_ alone, though check_password may rewrite a stored
// plaintext as a hash. With no password stored the answer is false, where unlock would answer
// true.
asio::awaitable<Result<Json>> DiaryModule::verify_password(const ModuleContext& ctx, const Json& p) {
  const auto it = p.is_object() ? p.find("password") : p.end();
  if (!p.is_object() || it == p.end() || !it->is_string())
    co_return std::unexpected(ModuleError::invalid_params("missing 'password'"));
  auto stored = co_await store::get_password(ctx.qiv);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!*stored) co_return flag("ok", false);
  auto matches = co_await check_password(ctx, std::move(**stored), it->get<std::string>());
  if (!matches) co_return std::unexpected(std::move(matches.error()));
  co_return flag("ok", *matches);
}

asio::awaitable<Result<Json>> DiaryModule::unlock(const ModuleContext& ctx, const Json& p) {
  // A missing or non-text password is not an error here, since a diary without a stored password
  // opens without one.
  std::optional<std::string> given;
  if (p.is_object()) {
    if (auto it = p.find("password"); it != p.end() && it->is_string()) given = it->get<std::string>();
  }
  auto stored = co_await store::get_password(ctx.qiv);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!*stored) {
    unlocked_ = true;
    co_return flag("unlocked", true);
  }
  if (!given) co_return flag("unlocked", false);
  auto matches = co_await check_password(ctx, std::move(**stored), std::move(*given));
  if (!matches) co_return std::unexpected(std::move(matches.error()));
  // A wrong password does not lock a diary that is already open: the flag stays true while the
  // reply says false.
  if (*matches) unlocked_ = true;
  co_return flag("unlocked", *matches);
}

asio::awaitable<Result<Json>> DiaryModule::reload_after_restore(const ModuleContext& ctx) {
  auto stored = co_await store::get_password(ctx.qiv);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // The database may now hold another password or none, so the flag is worked out anew as in
  // on_load; an earlier unlock does not carry over to a stored password.
  unlocked_ = !stored->has_value();
  co_return flag("unlocked", unlocked_);
}

asio::awaitable<Result<Json>> DiaryModule::import_from_localstorage(const ModuleContext& ctx, const Json& p) {
  const auto it = p.is_object() ? p.find("json") : p.end();
  if (!p.is_object() || it == p.end()) co_return std::unexpected(ModuleError::invalid_params("missing 'json'"));
  auto imported = co_await import_page_data(ctx.qiv, *it);
  if (!imported) co_return std::unexpected(std::move(imported.error()));
  // A newly taken password locks the diary at once. Importing a null password, or keeping the
  // stored one, leaves the flag as it is.
  if (imported->password_imported) unlocked_ = false;
  co_return imported->to_json();
}

core::ModuleFactory diary_factory() {
  return [] { return std::make_unique<DiaryModule>(); };
}

}  // namespace corvane::modules::diary
