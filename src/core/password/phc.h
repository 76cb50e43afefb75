#pragma once
// Password hashes of CORVANE: Argon2 in the PHC string form
// ("$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>").
//
// Stored hashes reach the program from outside (the database file, restored
// backups, older data), so the reader accepts only bounded costs: a crafted
// string can never make one check allocate gigabytes or run for hours.
//
// Hashing and checking take tens of milliseconds and about 19 MiB each; call
// them from the blocking pool (core::async::run_blocking), never from a
// thread that the bus or a window waits on.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::core::password {

// The form every new hash takes.
inline constexpr std::uint32_t kMemoryKiB = 19456;
inline constexpr std::uint32_t kPasses = 2;
inline constexpr std::uint32_t kLanes = 1;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kHashBytes = 32;

// The most a stored hash may ask for; anything beyond does not parse.
inline constexpr std::uint32_t kMaxMemoryKiB = 262144;  // 256 MiB
inline constexpr std::uint32_t kMaxPasses = 16;
inline constexpr std::uint32_t kMaxLanes = 8;
inline constexpr std::size_t kMinSaltBytes = 8;
inline constexpr std::size_t kMaxSaltBytes = 64;
inline constexpr std::size_t kMinHashBytes = 4;
inline constexpr std::size_t kMaxHashBytes = 64;

enum class Variant : std::uint8_t { Argon2d, Argon2i, Argon2id };

struct PhcHash {
  Variant variant = Variant::Argon2id;
  std::uint32_t version = 0x13;  // 0x10 when the string has no "v=" field
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> hash;
};

// The fields of an Argon2 PHC string: "$argon2id", "$argon2i" or "$argon2d";
// an optional "$v=16" or "$v=19"; "$m=M,t=T,p=P" (decimal, no leading zeros,
// within the bounds above, M at least 8 * P); the salt and the hash in
// unpadded standard base64. Anything else is nullopt.
std::optional<PhcHash> parse_phc(std::string_view text);

// A stored value counts as a hash when it is at least 7 bytes long and
// begins with "$argon2"; every other value is an older plaintext password.
bool looks_like_hash(std::string_view stored);

// A new Argon2id hash of the password's bytes with a fresh salt from the
// system's random source, as a PHC string. The error is the hasher's text.
std::expected<std::string, std::string> hash_password(std::string_view password);

// True when the password hashes to the recorded output under the variant,
// version, costs and salt recorded in the string; false for a string that
// does not parse.
bool verify_phc(std::string_view phc, std::string_view password);

struct Check {
  bool matches = false;
  bool legacy = false;  // the stored value was plaintext
};

// The one check of a stored value against a given password: plaintext by
// byte equality, a hash by verify_phc.
Check verify_password_hash(std::string_view stored, std::string_view password);

// What an imported password (older page data, older backup documents) is
// stored as: a value that parses as a PHC string is kept as it is, anything
// else is taken as the password itself and hashed. Importing an old hash
// must never hash it again, or the user's password would stop working.
std::expected<std::string, std::string> stored_form_of_imported(std::string_view value);

}  // namespace corvane::core::password
