/*
 * Lays out keyed, already compressed entries as one binary blob with a perfect-hash index, and
 * supplies the digest, Base64 and Brotli helpers used to prepare its input. pack_table draws hash
 * keys from a generator until try_index finds a collision-free placement, then writes the header,
 * the displacement pairs, two tables of 16-byte records and finally the bytes those records point
 * at. The records are first reserved as zeros and patched once the offset of their data is known.
 */
#include "context/pack/asset_pack.h"

#include "context/asset_hash.h"

#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>

namespace corvane::context::pack {
namespace {

// Copies the value in the byte order of the machine that runs the packer, so whoever reads the
// blob has to use the same order.
void put_u32(std::string& out, std::uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

void put_u64(std::string& out, std::uint64_t v) {
  char b[8];
  std::memcpy(b, &v, 8);
  out.append(b, 8);
}

// Overwrites four bytes in place and never grows the string; the caller must have reserved them
// beforehand.
void set_u32(std::string& out, std::size_t at, std::uint32_t v) { std::memcpy(out.data() + at, &v, 4); }

// Offsets and sizes are stored in 32 bits, so a larger value throws here instead of being cut to
// its low half.
std::uint32_t checked_u32(std::size_t v) {
  if (v > UINT32_MAX) throw std::length_error("asset table larger than 4 GiB");
  return static_cast<std::uint32_t>(v);
}

// Result of one successful try: a displacement pair per bucket, and an order that holds each entry
// number exactly once.
struct Index {
  std::uint64_t hash_key = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::vector<std::uint32_t> order;  // order[slot] = entry number
};

// Hash-and-displace: keys fall into buckets of about five; the largest
// buckets pick their displacement pair first, each pair placing all of its
// bucket's keys into free slots.
std::optional<Index> try_index(const std::vector<StoredEntry>& entries, std::uint64_t hash_key) {
  namespace h = asset_hash;
  const auto n = static_cast<std::uint32_t>(entries.size());
  // Rounds up, so 11 entries give (11 + 4) / 5 = 3 buckets. No entries give no buckets, and the
  // loops below then return an empty but valid index.
  const std::uint32_t buckets = (n + 4) / 5;
  std::vector<h::Parts> parts;
  parts.reserve(n);
  // Each key is hashed once; the search below only varies d1 and d2 over these parts.
  for (const auto& e : entries) parts.push_back(h::split(h::hash(hash_key, e.key)));
  std::vector<std::vector<std::uint32_t>> members(buckets);
  for (std::uint32_t i = 0; i < n; ++i) members[parts[i].g % buckets].push_back(i);
  std::vector<std::uint32_t> by_size(buckets);
  std::iota(by_size.begin(), by_size.end(), 0u);
  // Large buckets need several free slots at once, so they go while the table is still empty. The
  // stable sort keeps buckets of equal size in number order, which makes the result repeatable.
  std::stable_sort(by_size.begin(), by_size.end(),
                   [&](auto a, auto b) { return members[a].size() > members[b].size(); });

  Index index;
  index.hash_key = hash_key;
  index.displacements.assign(buckets, {0, 0});
  // Cannot clash with an entry number, because those stay below n and n itself fits in 32 bits.
  constexpr std::uint32_t kUnset = UINT32_MAX;
  index.order.assign(n, kUnset);
  // Slots the current bucket would take under the pair being tried. They reach index.order only
  // when all its keys fit, so a rejected pair leaves nothing to undo.
  std::vector<std::uint32_t> claimed;
  for (auto bucket : by_size) {
    const auto& keys = members[bucket];
    if (keys.empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        claimed.clear();
        bool ok = true;
        for (auto k : keys) {
          const std::uint32_t s = h::slot(parts[k], d1, d2, n);
          // The second test catches two keys of the same bucket landing on one slot, which
          // index.order can't show yet.
          if (index.order[s] != kUnset || std::find(claimed.begin(), claimed.end(), s) != claimed.end()) {
            ok = false;
            break;
          }
          claimed.push_back(s);
        }
        if (!ok) continue;
        // claimed was filled in the order of keys, so position i in both belongs to the same key.
        for (std::size_t i = 0; i < keys.size(); ++i) index.order[claimed[i]] = keys[i];
        index.displacements[bucket] = {d1, d2};
        placed = true;
      }
    }
    // The partly filled index is dropped; pack_table starts over with another hash key.
    if (!placed) return std::nullopt;
  }
  return index;
}

// SHA-256, FIPS 180-4.
struct Sha256 {
  // Running state: block() adds each 64-byte block into it, so every message needs a fresh object
  // and its blocks in order.
  std::array<std::uint32_t, 8> h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // n must be 1 to 31, since a shift by 32 is undefined.
  static std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
  void block(const unsigned char* p) {
    static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::uint32_t w[64];
    // Assembling the words by shifts reads them big-endian on any machine.
    for (int i = 0; i < 16; ++i)
      w[i] = (std::uint32_t{p[4 * i]} << 24) | (std::uint32_t{p[4 * i + 1]} << 16) |
             (std::uint32_t{p[4 * i + 2]} << 8) | std::uint32_t{p[4 * i + 3]};
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // Copies the state into working variables; h keeps the old values, which are added back after
    // the rounds.
    auto [a, b, c, d, e, f, g, hh] = h;
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
};

}  // namespace

std::string sha256(std::string_view data) {
  Sha256 s;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t full = data.size() / 64;
  for (std::size_t i = 0; i < full; ++i) s.block(p + 64 * i);
  // Room for two blocks, as the padding may not fit into one.
  unsigned char tail[128] = {};
  const std::size_t rest = data.size() % 64;
  std::memcpy(tail, p + 64 * full, rest);
  tail[rest] = 0x80;
  // The marker byte and the 8-byte length need nine bytes after the data: 55 leftover bytes fill a
  // block exactly, 56 would need 65 and so spill into a second one.
  const std::size_t tail_len = rest < 56 ? 64 : 128;
  const std::uint64_t bits = std::uint64_t{data.size()} * 8;
  // Writes the bit length big-endian at the end of the last block used; for 3 bytes of data the
  // final byte is 24.
  for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  s.block(tail);
  if (tail_len == 128) s.block(tail + 64);
  std::string out(32, '\0');
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<char>(s.h[i] >> (24 - 8 * j));
  return out;
}

std::string base64(std::string_view data) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{static_cast<unsigned char>(data[i])} << 16) |
                            (std::uint32_t{static_cast<unsigned char>(data[i + 1])} << 8) |
                            std::uint32_t{static_cast<unsigned char>(data[i + 2])};
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One leftover byte yields two characters and "==", two yield three and "=". "M" (0x4D) gives
  // the indexes 19 and 16, hence "TQ==".
  if (const std::size_t rest = data.size() - i; rest > 0) {
    std::uint32_t v = std::uint32_t{static_cast<unsigned char>(data[i])} << 16;
    if (rest == 2) v |= std::uint32_t{static_cast<unsigned char>(data[i + 1])} << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string script_hash_source(std::string_view script) { return "'sha256-" + base64(sha256(script)) + "'"; }

std::string brotli_compress(std::string_view data, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  if (out.empty()) out.resize(16);  // room for the stream of an empty file
  // Passed in as the buffer's capacity and overwritten with the length of the stream, to which the
  // string is then cut.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::string pack_table(const std::vector<StoredEntry>& entries, const std::vector<CspSource>& script_hashes) {
  namespace h = asset_hash;
  {
    // Equal keys share a slot under every pair and hash key, so without this check all attempts
    // would search in vain and end in a less helpful error.
    std::set<std::string_view> seen;
    for (const auto& e : entries)
      if (!seen.insert(e.key).second) throw std::invalid_argument("duplicate asset key " + e.key);
  }
  std::optional<Index> index;
  std::mt19937_64 seeds(0xC0A7A5E7ULL);  // fixed: the same files give the same table
  for (int attempt = 0; attempt < 64 && !index; ++attempt) index = try_index(entries, seeds());
  if (!index) throw std::runtime_error("no perfect-hash index found for the asset keys");

  const auto n = checked_u32(entries.size());
  const auto buckets = checked_u32(index->displacements.size());
  std::string out;
  out.append(h::kMagic);
  put_u64(out, index->hash_key);
  put_u32(out, n);
  put_u32(out, buckets);
  put_u32(out, checked_u32(script_hashes.size()));
  put_u32(out, 0);
  // Pairs go out in bucket order, so the pair of bucket b starts 8 * b bytes after the first.
  for (auto [d1, d2] : index->displacements) {
    put_u32(out, d1);
    put_u32(out, d2);
  }
  const std::size_t entry_table = out.size();
  // Each record holds key offset, key size, stream offset and stream size, four bytes apiece.
  out.append(std::size_t{n} * 16, '\0');
  const std::size_t hash_table = out.size();
  out.append(script_hashes.size() * 16, '\0');

  // Goes by slot, not input order, so that a computed slot leads straight to its record. Each
  // offset counts from the start of the blob and is taken just before the bytes are appended.
  for (std::uint32_t s = 0; s < n; ++s) {
    const auto& e = entries[index->order[s]];
    const std::size_t at = entry_table + std::size_t{s} * 16;
    set_u32(out, at, checked_u32(out.size()));
    set_u32(out, at + 4, checked_u32(e.key.size()));
    out.append(e.key);
    set_u32(out, at + 8, checked_u32(out.size()));
    set_u32(out, at + 12, checked_u32(e.stream.size()));
    out.append(e.stream);
  }
  // Script hashes keep their input order. A record holds kind, text offset and text size; its last
  // four bytes stay zero.
  for (std::size_t i = 0; i < script_hashes.size(); ++i) {
    const std::size_t at = hash_table + i * 16;
    set_u32(out, at, static_cast<std::uint32_t>(script_hashes[i].kind));
    set_u32(out, at + 4, checked_u32(out.size()));
    set_u32(out, at + 8, checked_u32(script_hashes[i].text.size()));
    out.append(script_hashes[i].text);
  }
  return out;
}

}  // namespace corvane::context::pack
