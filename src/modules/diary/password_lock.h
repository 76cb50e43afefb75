// The diary's password checks as module steps: hashing and verifying run on
// the blocking pool, so neither the bus nor a window ever waits on Argon2.
#pragma once

#include <optional>
#include <string>

#include <asio.hpp>

#include "core/module.h"
#include "modules/diary/store.h"

namespace corvane::modules::diary {

// A new PHC hash of the password; Internal "password hash: ..." on failure.
asio::awaitable<Result<std::string>> hash_password(std::string password);

// What an imported password is stored as: a valid PHC string kept, anything
// else hashed.
asio::awaitable<Result<std::string>> stored_form_of_imported(std::string value);

// The one check of verify_password and unlock. A matching plaintext from
// older data is replaced by its hash before the answer.
asio::awaitable<Result<bool>> check_password(const core::ModuleContext& ctx, std::string stored, std::string given);

// At load: a plaintext from older data is replaced by its hash.
asio::awaitable<Result<void>> upgrade_plaintext_at_load(const core::ModuleContext& ctx,
                                                        const std::optional<std::string>& stored);

}  // namespace corvane::modules::diary
