#include "core/backup/transfer.h"

#include "core/allocator.h"

namespace corvane::core::backup {

BackupTransfers::Outgoing BackupTransfers::send(std::string text) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < text.size();) {
    starts.push_back(at);
    std::size_t end = std::min(text.size(), at + kPieceBytes);
    // Never inside a character: back up over continuation bytes.
    while (end < text.size() && end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    at = end;
  }
  std::scoped_lock lock(mutex_);
  out_ = std::move(text);
  out_starts_ = std::move(starts);
  out_id_ = next_id_++;
  return {out_id_, out_starts_.size()};
}

std::optional<std::string> BackupTransfers::piece(std::uint64_t id, std::size_t index) {
  std::string released;
  std::optional<std::string> out;
  {
    std::scoped_lock lock(mutex_);
    if (id == 0 || id != out_id_ || index >= out_starts_.size()) return std::nullopt;
    const std::size_t begin = out_starts_[index];
    const std::size_t end = index + 1 < out_starts_.size() ? out_starts_[index + 1] : out_.size();
    out = out_.substr(begin, end - begin);
    if (index + 1 == out_starts_.size()) {
      released = std::move(out_);
      out_ = std::string();
      out_starts_.clear();
      out_id_ = 0;
    }
  }
  if (!released.empty()) {
    released = std::string();
    release_freed_memory();
  }
  return out;
}

std::uint64_t BackupTransfers::begin_receive() {
  std::scoped_lock lock(mutex_);
  in_ = std::string();
  in_document_.reset();
  in_id_ = next_id_++;
  return in_id_;
}

bool BackupTransfers::receive(std::uint64_t id, std::string_view piece, std::size_t limit) {
  std::scoped_lock lock(mutex_);
  if (id == 0 || id != in_id_ || in_document_) return false;
  if (in_.size() + piece.size() > limit) {
    in_ = std::string();
    in_id_ = 0;
    return false;
  }
  in_.append(piece);
  return true;
}

std::optional<std::string> BackupTransfers::take_received(std::uint64_t id) {
  std::scoped_lock lock(mutex_);
  if (id == 0 || id != in_id_ || in_document_) return std::nullopt;
  std::string out = std::move(in_);
  in_ = std::string();
  return out;
}

void BackupTransfers::keep_document(std::uint64_t id, nlohmann::json document) {
  std::scoped_lock lock(mutex_);
  if (id == 0 || id != in_id_) return;
  in_document_ = std::move(document);
}

std::optional<nlohmann::json> BackupTransfers::take_document(std::uint64_t id) {
  std::scoped_lock lock(mutex_);
  if (id == 0 || id != in_id_ || !in_document_) return std::nullopt;
  auto out = std::move(in_document_);
  in_document_.reset();
  in_id_ = 0;
  return out;
}

void BackupTransfers::discard(std::uint64_t id) {
  std::string text;
  std::optional<nlohmann::json> document;
  {
    std::scoped_lock lock(mutex_);
    if (id != 0 && id == in_id_) {
      text = std::move(in_);
      in_ = std::string();
      document = std::move(in_document_);
      in_document_.reset();
      in_id_ = 0;
    }
    if (id != 0 && id == out_id_) {
      text = std::move(out_);
      out_ = std::string();
      out_starts_.clear();
      out_id_ = 0;
    }
  }
  text = std::string();
  document.reset();
  release_freed_memory();
}

BackupTransfers& backup_transfers() {
  static BackupTransfers transfers;
  return transfers;
}

}  // namespace corvane::core::backup
