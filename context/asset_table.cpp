#include "context/asset_table.h"

#include "context/asset_hash.h"

#include <brotli/decode.h>
#include <spdlog/spdlog.h>

#include <array>
#include <cstring>
#include <memory>

namespace corvane::context {
namespace {

std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;  // the blob is written little-endian; so is every machine CORVANE runs on
}

std::uint64_t read_u64(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint64_t v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

bool in_bounds(std::span<const std::uint8_t> b, std::uint64_t offset, std::uint64_t length) {
  return offset <= b.size() && length <= b.size() - offset;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Invalid sequences become U+FFFD, one per maximal invalid byte.
std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool has_prefix(std::string_view content, std::string_view magic) { return content.starts_with(magic); }

std::string_view extension_of(std::string_view key) {
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot);
}

}  // namespace

std::optional<std::string> brotli_decode(std::span<const std::uint8_t> stream) {
  constexpr std::size_t kChunk = 4096;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!dec) return std::nullopt;
  std::string out;
  out.reserve(stream.size());
  std::array<std::uint8_t, kChunk> buffer;
  std::size_t fed = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    const std::size_t take = std::min(kChunk, stream.size() - fed);
    std::size_t avail_in = take;
    const std::uint8_t* next_in = stream.data() + fed;
    do {
      std::size_t avail_out = buffer.size();
      std::uint8_t* next_out = buffer.data();
      result = BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    fed += take - avail_in;
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) break;
    // NEEDS_MORE_INPUT: the stream is cut short once the input is used up.
    if (fed >= stream.size()) return std::nullopt;
  }
  if (fed != stream.size()) return std::nullopt;  // bytes after the end of the stream
  return out;
}

AssetTable AssetTable::from_blob(std::span<const std::uint8_t> blob) {
  namespace h = asset_hash;
  AssetTable t;
  if (blob.size() < h::kHeaderSize || std::memcmp(blob.data(), h::kMagic.data(), h::kMagic.size()) != 0) return t;
  const std::uint64_t hash_key = read_u64(blob, 8);
  const std::uint32_t entries = read_u32(blob, 16);
  const std::uint32_t buckets = read_u32(blob, 20);
  const std::uint32_t hashes = read_u32(blob, 24);
  const std::uint64_t disp_off = h::kHeaderSize;
  const std::uint64_t entry_off = disp_off + std::uint64_t{buckets} * 8;
  const std::uint64_t hash_off = entry_off + std::uint64_t{entries} * 16;
  if (!in_bounds(blob, hash_off, std::uint64_t{hashes} * 16)) return t;
  if (entries > 0 && buckets == 0) return t;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t at = entry_off + std::size_t{i} * 16;
    if (!in_bounds(blob, read_u32(blob, at), read_u32(blob, at + 4)) ||
        !in_bounds(blob, read_u32(blob, at + 8), read_u32(blob, at + 12)))
      return t;
  }
  std::vector<CspSource> csp;
  for (std::uint32_t i = 0; i < hashes; ++i) {
    const std::size_t at = hash_off + std::size_t{i} * 16;
    const std::uint32_t kind = read_u32(blob, at);
    const std::uint32_t off = read_u32(blob, at + 4);
    const std::uint32_t len = read_u32(blob, at + 8);
    if (kind > 1 || !in_bounds(blob, off, len)) return t;
    csp.push_back(
        {static_cast<CspSource::Kind>(kind), std::string(reinterpret_cast<const char*>(blob.data() + off), len)});
  }
  t.blob_ = blob;
  t.hash_key_ = hash_key;
  t.entry_count_ = entries;
  t.bucket_count_ = buckets;
  t.displacements_offset_ = disp_off;
  t.entries_offset_ = entry_off;
  t.script_hashes_ = std::move(csp);
  return t;
}

AssetTable::Slot AssetTable::slot_at(std::uint32_t index) const {
  const std::size_t at = entries_offset_ + std::size_t{index} * 16;
  const std::uint32_t key_off = read_u32(blob_, at);
  const std::uint32_t key_len = read_u32(blob_, at + 4);
  const std::uint32_t data_off = read_u32(blob_, at + 8);
  const std::uint32_t data_len = read_u32(blob_, at + 12);
  return {std::string_view(reinterpret_cast<const char*>(blob_.data() + key_off), key_len),
          blob_.subspan(data_off, data_len)};
}

std::optional<AssetTable::Slot> AssetTable::find(std::string_view key) const {
  if (entry_count_ == 0) return std::nullopt;
  const auto parts = asset_hash::split(asset_hash::hash(hash_key_, key));
  const std::size_t pair = displacements_offset_ + std::size_t{parts.g % bucket_count_} * 8;
  const std::uint32_t index = asset_hash::slot(parts, read_u32(blob_, pair), read_u32(blob_, pair + 4), entry_count_);
  Slot s = slot_at(index);
  if (s.key != key) return std::nullopt;  // exact, case-sensitive
  return s;
}

std::optional<std::string> AssetTable::lookup(std::string_view key) const {
  const auto s = find(key);
  if (!s) return std::nullopt;
  return brotli_decode(s->data);
}

bool AssetTable::contains(std::string_view key) const { return find(key).has_value(); }

std::optional<std::size_t> AssetTable::stored_size(std::string_view key) const {
  const auto s = find(key);
  if (!s) return std::nullopt;
  return s->data.size();
}

std::vector<CspSource> AssetTable::script_hashes_for(std::string_view /*page_key*/) const {
  // No page carries hashes of its own.
  return script_hashes_;
}

std::vector<std::string_view> AssetTable::keys() const {
  std::vector<std::string_view> out;
  out.reserve(entry_count_);
  for (std::uint32_t i = 0; i < entry_count_; ++i) out.push_back(slot_at(i).key);
  return out;
}

std::string request_key(std::string_view request_path) {
  std::string_view path = request_path;
  if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = to_valid_utf8(percent_decode(path));
  if (decoded.empty()) return "/index.html";
  std::string_view rest = decoded;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  // Rejoin the segments: empty and "." segments name nothing.
  std::string key;
  std::size_t start = 0;
  while (start <= rest.size()) {
    auto end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view seg = rest.substr(start, end - start);
    if (!seg.empty() && seg != ".") {
      key.push_back('/');
      key.append(seg);
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/index.html") : key;
}

std::string media_type_for(std::string_view requested_key, std::string_view content) {
  const std::string_view ext = extension_of(requested_key);
  if (ext != ".svg") {
    if (has_prefix(content, "OggS")) return "audio/ogg";
    if (has_prefix(content, "wOFF") || has_prefix(content, "wOF2")) return "application/font-woff";
    if (has_prefix(content, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (has_prefix(content, "\xFF\xD8\xFF")) return "image/jpeg";
    if (has_prefix(content, "GIF87a") || has_prefix(content, "GIF89a")) return "image/gif";
  }
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".svg") return "image/svg+xml";
  return "text/html";
}

std::optional<ServedAsset> AssetTable::serve(std::string_view request_path) const {
  const std::string key = request_key(request_path);
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    if (auto bytes = lookup(candidates[i])) {
      ServedAsset served{candidates[i], std::move(*bytes), {}};
      served.mime = media_type_for(key, served.bytes);
      return served;
    }
    if (i + 1 < std::size(candidates))
      spdlog::debug("[assets] {} not found, trying {}", candidates[i], candidates[i + 1]);
  }
  return std::nullopt;
}

}  // namespace corvane::context
