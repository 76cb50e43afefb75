// Build step: turns the page build's output folder into the asset table blob
// that the executable embeds. Usage: corvane_pack_assets <page-dist> <out.bin>
#include "context/pack/asset_pack.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace corvane::context;

namespace {

std::string read_file(const fs::path& p) {
  // Binary mode keeps line endings as they are; a changed byte would alter both the stored file
  // and its script hash.
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Fonts and sounds hardly shrink; spend the encoder's effort on text.
int quality_for(const std::string& key) {
  // The comparison is case-sensitive, so a name ending in ".JS" gets the lower quality.
  for (std::string_view ext : {".html", ".js", ".css", ".svg", ".json", ".txt"})
    if (key.ends_with(ext)) return 11;
  return 5;
}

}  // namespace

// Returns 2 for wrong usage, 1 for a failure during packing and 0 on success.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: corvane_pack_assets <page-dist> <out.bin>\n";
    return 2;
  }
  try {
    const fs::path root = argv[1];
    const fs::path out_path = argv[2];
    std::vector<std::pair<std::string, fs::path>> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      // The key is the path below root with forward slashes on every platform, such as
      // "/css/a.css".
      files.emplace_back("/" + fs::relative(e.path(), root).generic_string(), e.path());
    }
    // Directory iteration has no specified order; sorting keeps the blob the same from run to run.
    std::sort(files.begin(), files.end());
    if (std::none_of(files.begin(), files.end(), [](const auto& f) { return f.first == "/index.html"; }))
      throw std::runtime_error("no index.html in " + root.string());

    // Sized before the threads start, so each worker assigns to its own elements and needs no lock
    // for them.
    std::vector<pack::StoredEntry> entries(files.size());
    std::vector<CspSource> hashes;
    std::vector<std::string> contents(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) contents[i] = read_file(files[i].second);
    // Hashes the uncompressed script, since that is what a browser compares with the policy.
    for (std::size_t i = 0; i < files.size(); ++i)
      if (files[i].first.ends_with(".js"))
        hashes.push_back({CspSource::Kind::Script, pack::script_hash_source(contents[i])});

    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto worker = [&] {
      // The atomic increment hands each index to exactly one worker.
      for (std::size_t i; (i = next++) < files.size();) {
        try {
          entries[i] = {files[i].first, pack::brotli_compress(contents[i], quality_for(files[i].first))};
        } catch (...) {
          // An exception leaving a thread would end the process, so it is kept for the main
          // thread; a later failure replaces an earlier one.
          std::lock_guard g(failure_lock);
          failure = std::current_exception();
        }
      }
    };
    // hardware_concurrency may return 0, which becomes one thread here.
    const unsigned n_threads = std::clamp(std::thread::hardware_concurrency(), 1u, 3u);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < n_threads; ++t) pool.emplace_back(worker);
    for (auto& t : pool) t.join();
    // Read without the lock because all workers have been joined.
    if (failure) std::rethrow_exception(failure);

    const std::string blob = pack::pack_table(entries, hashes);
    // Writing beside the target means that an error thrown before the rename leaves an existing
    // output file untouched.
    const fs::path tmp = out_path.string() + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out.write(blob.data(), static_cast<std::streamsize>(blob.size()));
      if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, out_path);
    std::size_t decoded = 0;
    for (const auto& c : contents) decoded += c.size();
    std::cout << "corvane_pack_assets: " << files.size() << " files, " << decoded << " bytes decoded, " << blob.size()
              << " bytes stored\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "corvane_pack_assets: " << e.what() << "\n";
    return 1;
  }
}
