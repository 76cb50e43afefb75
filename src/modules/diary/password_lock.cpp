/*
 * Hashes and checks the diary password and turns stored plaintext into hashes. hash_password is
 * the shared step: check_password and upgrade_plaintext_at_load both call it and then write the
 * result through the store. The upgrade at load needs no user input, while the one in
 * check_password happens only after a match.
 */
#include "modules/diary/password_lock.h"

#include <utility>

#include "core/async/blocking.h"
#include "core/log.h"
#include "core/password/phc.h"

namespace corvane::modules::diary {

namespace {

namespace pw = core::password;

constexpr const char* kLogTarget = "corvane_lib::modules::diary::module";

Result<std::string> hashed(std::expected<std::string, std::string> h) {
  if (!h) return std::unexpected(core::ModuleError::internal("password hash: " + h.error()));
  return std::move(*h);
}

}  // namespace

// The closures handed to the blocking pool capture the coroutine's own
// variables by reference: they live in its frame until the result is back.
asio::awaitable<Result<std::string>> hash_password(std::string password) {
  auto h = co_await core::async::run_blocking([&password] { return pw::hash_password(password); });
  co_return hashed(std::move(h));
}

asio::awaitable<Result<std::string>> stored_form_of_imported(std::string value) {
  auto h = co_await core::async::run_blocking([&value] { return pw::stored_form_of_imported(value); });
  co_return hashed(std::move(h));
}

asio::awaitable<Result<bool>> check_password(const core::ModuleContext& ctx, std::string stored, std::string given) {
  const pw::Check check =
      co_await core::async::run_blocking([&stored, &given] { return pw::verify_password_hash(stored, given); });
  // A wrong password, or a match against a hash, is answered at once; only a matching plaintext
  // goes on to be rewritten. If hashing or saving then fails, that error is returned in place of
  // the match.
  if (!check.matches || !check.legacy) co_return check.matches;
  auto hash = co_await hash_password(std::move(given));
  if (!hash) co_return std::unexpected(std::move(hash.error()));
  auto saved = co_await store::set_password(ctx.qiv, std::move(*hash));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  core::log_target(kLogTarget)->info("[diary] lazily upgraded plaintext password to argon2 hash");
  co_return true;
}

asio::awaitable<Result<void>> upgrade_plaintext_at_load(const core::ModuleContext& ctx,
                                                        const std::optional<std::string>& stored) {
  // There is nothing to do without a password or once it is a hash, so after one successful
  // upgrade later loads do not rewrite it.
  if (!stored || pw::looks_like_hash(*stored)) co_return Result<void>{};
  auto hash = co_await hash_password(*stored);
  if (!hash) co_return std::unexpected(std::move(hash.error()));
  auto saved = co_await store::set_password(ctx.qiv, std::move(*hash));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  core::log_target(kLogTarget)->info("[diary] upgraded legacy plaintext password to argon2 hash");
  co_return Result<void>{};
}

}  // namespace corvane::modules::diary
