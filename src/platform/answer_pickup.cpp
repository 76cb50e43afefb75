#include "platform/answer_pickup.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTimer>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>

namespace corvane::platform {
namespace {

constexpr std::string_view kAnswerPathPrefix = "/.answer/";

// A notes list of 22 MB came in a third of the time in eight pieces as in
// one; a task list of 1 MB came no faster in more than one.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
constexpr std::size_t kMostPieces = 8;

// An answer's piece or a handed-over argument, by its token.
struct Kept {
  std::string key;  // of the page it is kept for
  bool answer;
  std::shared_ptr<std::string> text;
  std::size_t begin;
  std::size_t end;
  KeptClock::time_point kept_at;
};

struct Store {
  std::set<std::string, std::less<>> open_keys;
  // A handful at most while pages take what they are given.
  std::map<std::string, Kept, std::less<>> kept;
  std::size_t bytes = 0;
  bool sweep_due = false;
};

Store& store() {
  static Store s;
  return s;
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

// Compares every byte whatever the first difference, so a page learns
// nothing of another page's key from how long a refusal takes.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The first place at or after `at` where a character starts.
std::size_t character_start(const std::string& text, std::size_t at) {
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

void erase(Store& s, std::map<std::string, Kept, std::less<>>::iterator it) {
  s.bytes -= it->second.end - it->second.begin;
  s.kept.erase(it);
}

void drop_expired(Store& s, KeptClock::time_point now) {
  for (auto it = s.kept.begin(); it != s.kept.end();) {
    if (now - it->second.kept_at >= kKeptFor)
      erase(s, it++);
    else
      ++it;
  }
}

void schedule_sweep();

void sweep() {
  Store& s = store();
  s.sweep_due = false;
  drop_expired(s, KeptClock::now());
  if (!s.kept.empty()) schedule_sweep();
}

// What nobody takes goes once it expires, even when nothing more is kept or
// taken meanwhile: one timer for the earliest expiry at a time.
void schedule_sweep() {
  Store& s = store();
  if (s.sweep_due || s.kept.empty() || QCoreApplication::instance() == nullptr) return;
  auto earliest = KeptClock::time_point::max();
  for (const auto& [token, kept] : s.kept) earliest = std::min(earliest, kept.kept_at);
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(earliest + kKeptFor - KeptClock::now());
  s.sweep_due = true;
  QTimer::singleShot(std::max(wait, std::chrono::milliseconds(0)), QCoreApplication::instance(), sweep);
}

// Makes room for `text`, which is about to be kept: the oldest others go
// until everything fits the bound or nothing else is left.
void make_room(Store& s, std::size_t incoming) {
  while (!s.kept.empty() && s.bytes + incoming > kMostKeptBytes) {
    auto oldest = s.kept.begin();
    for (auto it = s.kept.begin(); it != s.kept.end(); ++it)
      if (it->second.kept_at < oldest->second.kept_at) oldest = it;
    erase(s, oldest);
  }
}

std::string keep(Store& s, Kept kept) {
  std::string token = new_token();
  s.bytes += kept.end - kept.begin;
  s.kept.insert_or_assign(token, std::move(kept));
  return token;
}

}  // namespace

std::string open_page_key() {
  std::string key = new_token();
  store().open_keys.insert(key);
  return key;
}

void close_page_key(std::string_view key) {
  drop_kept(key);
  auto& keys = store().open_keys;
  if (const auto it = keys.find(key); it != keys.end()) keys.erase(it);
}

QStringList keep_answer(std::string_view key, std::string text, KeptClock::time_point now) {
  Store& s = store();
  drop_expired(s, now);
  make_room(s, text.size());
  auto shared = std::make_shared<std::string>(std::move(text));
  const std::size_t size = shared->size();
  const std::size_t pieces = std::clamp<std::size_t>(size / kPieceBytes, 1, kMostPieces);
  QStringList paths;
  std::size_t begin = 0;
  for (std::size_t k = 1; k <= pieces; ++k) {
    const std::size_t end = k == pieces ? size : character_start(*shared, size / pieces * k);
    const std::string token = keep(s, Kept{std::string(key), true, shared, begin, end, now});
    paths << QString::fromLatin1(kAnswerPathPrefix.data(), kAnswerPathPrefix.size()) +
                 QString::fromLatin1(token.data(), static_cast<qsizetype>(token.size()));
    begin = end;
  }
  schedule_sweep();
  return paths;
}

bool is_answer_path(std::string_view request_path) { return request_path.starts_with(kAnswerPathPrefix); }

std::unique_ptr<AnswerDevice> take_answer_piece(std::string_view request_path, std::string_view presented_key,
                                                KeptClock::time_point now) {
  if (!is_answer_path(request_path)) return nullptr;
  Store& s = store();
  drop_expired(s, now);
  const auto it = s.kept.find(request_path.substr(kAnswerPathPrefix.size()));
  // A piece asked for with another page's key stays for its own page.
  if (it == s.kept.end() || !it->second.answer || !same_key(it->second.key, presented_key)) return nullptr;
  auto device = std::make_unique<AnswerDevice>(it->second.text, it->second.begin, it->second.end);
  erase(s, it);
  return device;
}

std::optional<std::string> keep_argument(std::string_view presented_key, std::string bytes, KeptClock::time_point now) {
  Store& s = store();
  if (!s.open_keys.contains(presented_key)) return std::nullopt;
  drop_expired(s, now);
  make_room(s, bytes.size());
  const std::size_t size = bytes.size();
  std::string token =
      keep(s, Kept{std::string(presented_key), false, std::make_shared<std::string>(std::move(bytes)), 0, size, now});
  schedule_sweep();
  return token;
}

std::optional<std::string> take_argument(std::string_view key, std::string_view token, KeptClock::time_point now) {
  Store& s = store();
  drop_expired(s, now);
  const auto it = s.kept.find(token);
  if (it == s.kept.end() || it->second.answer || !same_key(it->second.key, key)) return std::nullopt;
  // An argument's text is never shared: its bytes move out.
  std::string bytes = std::move(*it->second.text);
  erase(s, it);
  return bytes;
}

void drop_kept(std::string_view key) {
  Store& s = store();
  for (auto it = s.kept.begin(); it != s.kept.end();) {
    if (it->second.key == key)
      erase(s, it++);
    else
      ++it;
  }
}

std::size_t kept_bytes() { return store().bytes; }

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
