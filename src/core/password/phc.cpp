/*
 * Reads, makes and checks Argon2 password hashes in their "$"-separated text form. Checking goes
 * through the parser, which refuses malformed text and out-of-range costs before the library is
 * asked to spend memory or time on them. New hashes take a fresh random salt and carry their costs
 * in the text, so a later check needs only that text and the password. Stored values without the
 * Argon2 prefix are compared as plain text, while imported ones are hashed unless they already
 * parse.
 */
#include "core/password/phc.h"

#include <argon2.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace corvane::core::password {

namespace {

constexpr std::string_view kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Unpadded base64 with no stray bits in the last character, so one byte
// sequence has exactly one spelling.
std::optional<std::vector<std::uint8_t>> from_b64(std::string_view text) {
  // Four characters carry three bytes, so a remainder of one would leave six bits, too few for a
  // byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = b64_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Keeps just the bits not yet written. At most six stay behind between characters, so the
      // next shift cannot overflow.
      acc &= (1u << bits) - 1;
    }
  }
  // The leftover bits must be zero. "QQ" gives 16 and 16, so byte 65 with four zero bits left;
  // "QR" gives the same byte but leaves 1 and is refused.
  if (acc != 0) return std::nullopt;
  return out;
}

// A decimal without sign or leading zeros, at most `max`.
std::optional<std::uint32_t> decimal(std::string_view text, std::uint32_t max) {
  // Ten digits are enough for any 32-bit value and cannot overflow the 64-bit sum, so the range
  // check can wait until after the loop.
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > max) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// Cuts "name=" off the front of `field` and reads the rest as a decimal.
std::optional<std::uint32_t> named(std::string_view field, std::string_view name, std::uint32_t max) {
  if (!field.starts_with(name) || field.size() <= name.size() || field[name.size()] != '=') return std::nullopt;
  return decimal(field.substr(name.size() + 1), max);
}

// Empty parts are kept, so the field count shows exactly how many separators there were; empty
// text gives one empty part. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

argon2_type library_type(Variant v) {
  switch (v) {
    case Variant::Argon2d:
      return Argon2_d;
    case Variant::Argon2i:
      return Argon2_i;
    case Variant::Argon2id:
      return Argon2_id;
  }
  return Argon2_id;
}

bool random_bytes(std::uint8_t* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from where it stopped.
    const ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// Collects the differences of all bytes instead of stopping at the first, so the running time does
// not tell how many leading bytes matched. Only a length mismatch returns early.
bool equal_in_constant_time(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return false;
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::optional<PhcHash> parse_phc(std::string_view text) {
  // "", "argon2id", ["v=19",] "m=..,t=..,p=..", salt, hash
  const auto fields = split(text, '$');
  // The leading "$" yields an empty first field, which makes five fields without a version and six
  // with one.
  if (fields.size() != 5 && fields.size() != 6) return std::nullopt;
  if (!fields[0].empty()) return std::nullopt;
  PhcHash out;
  if (fields[1] == "argon2id")
    out.variant = Variant::Argon2id;
  else if (fields[1] == "argon2i")
    out.variant = Variant::Argon2i;
  else if (fields[1] == "argon2d")
    out.variant = Variant::Argon2d;
  else
    return std::nullopt;
  std::size_t next = 2;
  if (fields.size() == 6) {
    auto version = named(fields[2], "v", 0xFF);
    if (!version || (*version != ARGON2_VERSION_10 && *version != ARGON2_VERSION_13)) return std::nullopt;
    out.version = *version;
    next = 3;
  } else {
    // A hash without a version field comes from the older Argon2 format, so it must be computed
    // with version 1.0 to match.
    out.version = ARGON2_VERSION_10;
  }
  const auto costs = split(fields[next], ',');
  if (costs.size() != 3) return std::nullopt;
  auto m = named(costs[0], "m", kMaxMemoryKiB);
  auto t = named(costs[1], "t", kMaxPasses);
  auto p = named(costs[2], "p", kMaxLanes);
  // Argon2 needs at least 8 KiB for each lane: with p=4, m=32 passes and m=31 is refused. The null
  // checks come first because the later tests read the values.
  if (!m || !t || !p || *t < 1 || *p < 1 || *m < 8 * *p) return std::nullopt;
  out.memory_kib = *m;
  out.passes = *t;
  out.lanes = *p;
  auto salt = from_b64(fields[next + 1]);
  auto hash = from_b64(fields[next + 2]);
  if (!salt || salt->size() < kMinSaltBytes || salt->size() > kMaxSaltBytes) return std::nullopt;
  if (!hash || hash->size() < kMinHashBytes || hash->size() > kMaxHashBytes) return std::nullopt;
  out.salt = std::move(*salt);
  out.hash = std::move(*hash);
  return out;
}

bool looks_like_hash(std::string_view stored) { return stored.size() >= 7 && stored.starts_with("$argon2"); }

std::expected<std::string, std::string> hash_password(std::string_view password) {
  std::array<std::uint8_t, kSaltBytes> salt{};
  if (!random_bytes(salt.data(), salt.size()))
    return std::unexpected(std::string("system random source unavailable: ") + std::strerror(errno));
#ifdef CORVANE_CHEAP_PASSWORD_HASHES
  // The smallest costs that parse_phc still accepts for this lane count, so cheap hashes take the
  // same path when checked.
  constexpr std::uint32_t memory_kib = 8 * kLanes, passes = 1;
#else
  constexpr std::uint32_t memory_kib = kMemoryKiB, passes = kPasses;
#endif
  // The length includes the terminating zero that the library writes; the resize below cuts the
  // string back to the text itself.
  std::string encoded(argon2_encodedlen(passes, memory_kib, kLanes, kSaltBytes, kHashBytes, Argon2_id), '\0');
  const int rc = argon2_hash(passes, memory_kib, kLanes, password.data(), password.size(), salt.data(), salt.size(),
                             nullptr, kHashBytes, encoded.data(), encoded.size(), Argon2_id, ARGON2_VERSION_13);
  if (rc != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(rc)));
  encoded.resize(std::strlen(encoded.c_str()));
  return encoded;
}

bool verify_phc(std::string_view phc, std::string_view password) {
  auto parsed = parse_phc(phc);
  if (!parsed) return false;
  // The output length is itself an input to Argon2, so it must equal the stored hash's length;
  // computing a longer hash and cutting it would not match.
  std::vector<std::uint8_t> computed(parsed->hash.size());
  const int rc = argon2_hash(parsed->passes, parsed->memory_kib, parsed->lanes, password.data(), password.size(),
                             parsed->salt.data(), parsed->salt.size(), computed.data(), computed.size(), nullptr, 0,
                             library_type(parsed->variant), parsed->version);
  return rc == ARGON2_OK && equal_in_constant_time(computed, parsed->hash);
}

Check verify_password_hash(std::string_view stored, std::string_view password) {
  // The prefix alone decides the path. A damaged value that begins with "$argon2" goes to
  // verify_phc and fails there, and is not compared as plain text.
  if (!looks_like_hash(stored)) return Check{stored == password, true};
  return Check{verify_phc(stored, password), false};
}

std::expected<std::string, std::string> stored_form_of_imported(std::string_view value) {
  // Requires a full parse, not just the prefix: text that merely begins like a hash is treated as
  // a password and hashed. A valid hash is kept unchanged, with its own variant and costs.
  if (parse_phc(value)) return std::string(value);
  return hash_password(value);
}

}  // namespace corvane::core::password
