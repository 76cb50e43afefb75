// The keyed 64-bit hash and the displacement step shared by the asset table's
// build tool and its run-time lookup. Both sides must agree bit for bit.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::context::asset_hash {

inline std::uint64_t mix64(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

inline std::uint64_t hash(std::uint64_t key, std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix64(key);
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return mix64(h ^ text.size());
}

struct Parts {
  std::uint32_t g;   // picks the displacement pair
  std::uint32_t f1;  // scaled by the pair's first number
  std::uint32_t f2;  // added with the pair's second number
};

inline Parts split(std::uint64_t h) {
  const std::uint64_t m = mix64(h + 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(m)};
}

inline std::uint32_t slot(const Parts& p, std::uint32_t d1, std::uint32_t d2, std::uint32_t n) {
  const std::uint32_t v = d2 + p.f1 * d1 + p.f2;  // wrapping, as unsigned 32-bit arithmetic
  return v % n;
}

// Blob layout, little-endian:
//   0   magic "CVASSET1"
//   8   u64 hash key
//   16  u32 entry count, u32 displacement-pair count, u32 hash count, u32 zero
//   32  displacement pairs: count x (u32 d1, u32 d2)
//       entries in index order: count x (u32 key offset, u32 key length, u32 data offset, u32 data length)
//       script hashes: count x (u32 kind, u32 text offset, u32 text length, u32 zero)
//       key, text and stream bytes
inline constexpr std::string_view kMagic = "CVASSET1";
inline constexpr std::size_t kHeaderSize = 32;

}  // namespace corvane::context::asset_hash
