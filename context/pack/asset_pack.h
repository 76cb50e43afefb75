// Build-time side of the asset table: compresses page files, computes the
// script hashes and lays out the blob that the executable embeds.
#pragma once

#include "context/asset_table.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::context::pack {

struct StoredEntry {
  std::string key;     // "/index.html"
  std::string stream;  // the file as one Brotli stream
};

// Lays out the table: the perfect-hash index over the keys, the entries in
// index order and the script hashes. Keys must be unique.
std::string pack_table(const std::vector<StoredEntry>& entries, const std::vector<CspSource>& script_hashes);

// One Brotli stream with a 22-bit window.
std::string brotli_compress(std::string_view data, int quality);

// SHA-256 digest (32 bytes).
std::string sha256(std::string_view data);

// Standard Base64 alphabet, padded.
std::string base64(std::string_view data);

// "'sha256-" + Base64(SHA-256(script)) + "'"
std::string script_hash_source(std::string_view script);

}  // namespace corvane::context::pack
