#include "platform/answer_pickup.h"

#include <QtCore/QRandomGenerator>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

namespace corvane::platform {
namespace {

constexpr std::string_view kAnswerPathPrefix = "/.answer/";

// A notes list of 22 MB came in a third of the time in eight pieces as in
// one; a task list of 1 MB came no faster in more than one.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
constexpr std::size_t kMostPieces = 8;

struct KeptPiece {
  const void* owner;
  std::shared_ptr<const std::string> text;
  std::size_t begin;
  std::size_t end;
};

// By token. A handful at most: a page fetches each piece as soon as it hears of it.
std::map<std::string, KeptPiece, std::less<>>& kept() {
  static std::map<std::string, KeptPiece, std::less<>> pieces;
  return pieces;
}

// 128 bits from the system's random source, in hex.
std::string new_token() {
  std::array<quint32, 4> words;
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const quint32 w : words)
    for (int shift = 28; shift >= 0; shift -= 4) token += kHex[(w >> shift) & 0xF];
  return token;
}

// The first place at or after `at` where a character starts.
std::size_t character_start(const std::string& text, std::size_t at) {
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

}  // namespace

QStringList keep_answer(const void* owner, std::string text) {
  auto shared = std::make_shared<const std::string>(std::move(text));
  const std::size_t size = shared->size();
  const std::size_t pieces = std::clamp<std::size_t>(size / kPieceBytes, 1, kMostPieces);
  QStringList paths;
  std::size_t begin = 0;
  for (std::size_t k = 1; k <= pieces; ++k) {
    const std::size_t end = k == pieces ? size : character_start(*shared, size / pieces * k);
    std::string token = new_token();
    paths << QString::fromLatin1(kAnswerPathPrefix.data(), kAnswerPathPrefix.size()) +
                 QString::fromLatin1(token.data(), static_cast<qsizetype>(token.size()));
    kept().insert_or_assign(std::move(token), KeptPiece{owner, shared, begin, end});
    begin = end;
  }
  return paths;
}

bool is_answer_path(std::string_view request_path) { return request_path.starts_with(kAnswerPathPrefix); }

std::unique_ptr<AnswerDevice> take_answer_piece(std::string_view request_path) {
  if (!is_answer_path(request_path)) return nullptr;
  auto& pieces = kept();
  const auto it = pieces.find(request_path.substr(kAnswerPathPrefix.size()));
  if (it == pieces.end()) return nullptr;
  auto device = std::make_unique<AnswerDevice>(std::move(it->second.text), it->second.begin, it->second.end);
  pieces.erase(it);
  return device;
}

void drop_answers(const void* owner) {
  std::erase_if(kept(), [owner](const auto& entry) { return entry.second.owner == owner; });
}

AnswerDevice::AnswerDevice(std::shared_ptr<const std::string> text, std::size_t begin, std::size_t end)
    : text_(std::move(text)), begin_(begin), end_(end) {
  // Unbuffered: the engine reads straight from the text, not through a copy in the device.
  open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 AnswerDevice::readData(char* data, qint64 max_size) {
  const qint64 at = pos();
  const qint64 n = std::min(max_size, size() - at);
  if (n <= 0) return 0;
  std::memcpy(data, text_->data() + begin_ + static_cast<std::size_t>(at), static_cast<std::size_t>(n));
  return n;
}

}  // namespace corvane::platform
