#pragma once
// A backup file's text handed between the page and the native side in
// pieces. In one call, a whole backup would be encoded, decoded and copied as
// one message on the threads that serve every window; in pieces of a
// mebibyte, no window waits on it for more than a moment. One text goes out
// (the export's) and one comes in (the restore's) at a time: a new one
// replaces an older one left unread.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::core::backup {

class BackupTransfers {
 public:
  // The most bytes of one piece the page is given; a piece ends at a
  // character boundary, so it may be a few bytes shorter.
  static constexpr std::size_t kPieceBytes = 1024 * 1024;

  struct Outgoing {
    std::uint64_t id = 0;
    std::size_t pieces = 0;
  };
  // Keeps `text` to be read in pieces.
  Outgoing send(std::string text);
  // Piece `index` of the text `id`; reading the last one lets the text go.
  // Nothing for an unknown text or index.
  std::optional<std::string> piece(std::uint64_t id, std::size_t index);

  // Starts a text arriving in pieces; answers its id.
  std::uint64_t begin_receive();
  // Adds the next piece; false for an unknown id or when the text would grow
  // beyond `limit` bytes (the text is then let go).
  bool receive(std::uint64_t id, std::string_view piece, std::size_t limit);
  // The whole text that arrived, let go by the store; nothing for an unknown id.
  std::optional<std::string> take_received(std::uint64_t id);
  // Keeps the document read from a received text until the restore takes it.
  void keep_document(std::uint64_t id, nlohmann::json document);
  std::optional<nlohmann::json> take_document(std::uint64_t id);
  // Lets go of whatever is kept under `id`.
  void discard(std::uint64_t id);

 private:
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::uint64_t out_id_ = 0;
  std::string out_;
  std::vector<std::size_t> out_starts_;  // where each piece begins
  std::uint64_t in_id_ = 0;
  std::string in_;
  std::optional<nlohmann::json> in_document_;
};

// The program's one store of texts in transit.
BackupTransfers& backup_transfers();

}  // namespace corvane::core::backup
