#include "core/qiv/sql_value.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace corvane::core {

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 with `bad` set to the
// number of bytes making up the ill-formed part (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const unsigned char b = byte(i + k);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      bad = k;
      return 0;
    }
  }
  return len;
}

constexpr char kHex[] = "0123456789abcdef";

// The end of the run of ASCII bytes that starts at `i`, looked at eight bytes
// at a time: stored text is mostly ASCII, and a note's content can be long.
std::size_t ascii_run_end(std::string_view s, std::size_t i) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  while (i + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, sizeof word);
    if (word & kHighBits) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// The end of the well-formed UTF-8 that starts the text.
std::size_t valid_prefix_end(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    i = ascii_run_end(text, i);
    if (i == text.size()) break;
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence(text, i, bad);
    if (len == 0) break;
    i += len;
  }
  return i;
}

}  // namespace

bool valid_utf8(std::string_view text) { return valid_prefix_end(text) == text.size(); }

std::string sanitize_utf8(std::string_view text) {
  std::string out;
  // Fast path: most stored text is valid, copy it untouched.
  std::size_t i = valid_prefix_end(text);
  if (i == text.size()) return std::string(text);
  out.reserve(text.size() + 8);
  out.append(text.substr(0, i));
  while (i < text.size()) {
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence(text, i, bad);
    if (len == 0) {
      out.append("\xEF\xBF\xBD");
      i += bad;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

SqlValue json_to_sql(const nlohmann::json& value) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return std::monostate{};
    case json::value_t::boolean:
      return std::int64_t{value.get<bool>() ? 1 : 0};
    case json::value_t::number_integer:
      return value.get<std::int64_t>();
    case json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(u);
      }
      return static_cast<double>(u);
    }
    case json::value_t::number_float:
      return value.get<double>();
    case json::value_t::string:
      return value.get<std::string>();
    case json::value_t::array:
    case json::value_t::object:
    case json::value_t::binary:
      // Strings inside may come from stored text; never let a bad byte throw.
      return value.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return std::monostate{};
}

nlohmann::json sql_to_json(const SqlValue& value) {
  using nlohmann::json;
  struct Visitor {
    json operator()(std::monostate) const { return nullptr; }
    json operator()(std::int64_t v) const { return v; }
    json operator()(double v) const {
      if (!std::isfinite(v)) return nullptr;
      return v;
    }
    json operator()(const std::string& v) const { return sanitize_utf8(v); }
    json operator()(const SqlBlob& v) const {
      std::string hex;
      hex.reserve(v.bytes.size() * 2);
      for (const auto b : v.bytes) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 0x0f]);
      }
      return hex;
    }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace corvane::core
