// The page files compiled into the executable: one read-only table from URL
// path ("/index.html", "/assets/main-Ab3_x-9Z.js") to the file's Brotli stream,
// with an exact-match perfect-hash index, plus the content-security hashes of
// the scripts. Immutable after construction; lookups need no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::context {

struct CspSource {
  enum class Kind : std::uint32_t { Script = 0, Style = 1 };
  Kind kind = Kind::Script;
  std::string text;  // "'sha256-<base64>'"
};

// A page request answered from the table.
struct ServedAsset {
  std::string key;    // the table key that was served ("/index.html")
  std::string bytes;  // decoded file bytes
  std::string mime;   // media type of the response
};

class AssetTable {
 public:
  // An empty table: every lookup gives nothing.
  AssetTable() = default;

  // The table compiled into this executable.
  static AssetTable embedded();

  // A table over a packed blob (see context/pack/asset_pack.h). The bytes must
  // outlive the table. A blob whose layout does not check out gives an empty table.
  static AssetTable from_blob(std::span<const std::uint8_t> blob);

  // The decoded bytes of the file with exactly this key, or nothing when the
  // key is absent or the stored stream does not decode completely. Every call
  // decodes anew; the caller owns the result.
  std::optional<std::string> lookup(std::string_view key) const;

  // Whether a key is in the table (no decoding).
  bool contains(std::string_view key) const;

  // The stored (compressed) size of an entry, for measurements.
  std::optional<std::size_t> stored_size(std::string_view key) const;

  // The script hashes followed by the page's own list (which is empty).
  std::vector<CspSource> script_hashes_for(std::string_view page_key) const;
  const std::vector<CspSource>& script_hashes() const { return script_hashes_; }

  // Every key, in index order.
  std::vector<std::string_view> keys() const;
  std::size_t size() const { return entry_count_; }

  // Answers a page request path: cuts the query and fragment, drops one
  // trailing "/", percent-decodes, tries the path, the path + ".html", the
  // path + "/index.html" and the main page in turn, and types the response.
  // Nothing only when not even the main page can be served.
  std::optional<ServedAsset> serve(std::string_view request_path) const;

 private:
  struct Slot {
    std::string_view key;
    std::span<const std::uint8_t> data;
  };
  std::optional<Slot> find(std::string_view key) const;
  Slot slot_at(std::uint32_t index) const;

  std::span<const std::uint8_t> blob_;
  std::uint64_t hash_key_ = 0;
  std::uint32_t entry_count_ = 0;
  std::uint32_t bucket_count_ = 0;
  std::size_t displacements_offset_ = 0;
  std::size_t entries_offset_ = 0;
  std::vector<CspSource> script_hashes_;
};

// The table key for a request path (the lookup key before any fallback):
// "/" -> "/index.html", "/widget.html?w=calendar" -> "/widget.html",
// "/a%20b" -> "/a b". Bytes that are not valid UTF-8 after decoding become U+FFFD.
std::string request_key(std::string_view request_path);

// The media type for served content: a known signature first (not for ".svg"),
// else the requested path's extension, HTML for an unknown one.
std::string media_type_for(std::string_view requested_key, std::string_view content);

// Decodes one complete Brotli stream; nothing on any decoding error, on a
// stream cut short, or on bytes after the end of the stream.
std::optional<std::string> brotli_decode(std::span<const std::uint8_t> stream);

}  // namespace corvane::context
