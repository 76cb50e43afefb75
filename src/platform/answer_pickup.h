// Long answers to a page's calls, which the page fetches from the page scheme
// instead of taking them over the channel, and long arguments of its calls,
// which the page hands over there before it makes the call. The channel
// carries a text as a string inside a JSON message of its own: the text was
// converted to UTF-16, escaped into that message, copied through both
// processes in messages of their own and read twice at each end, all of it on
// the main thread, which also puts the frames in the windows. Fetched, an
// answer's UTF-8 bytes go to the page once, read off the main thread, and the
// page reads them once; handed over, an argument's UTF-8 bytes come in
// request headers, which the main thread only copies.
//
//   const QStringList paths = keep_answer(key, std::move(text));     // main thread
//   ... the page's GET of each path on the page scheme, all at once ...
//   auto piece = take_answer_piece(request_path, presented_key);     // once each
//
//   ... the page's GET of kArgumentPath with the argument's bytes ...
//   const std::string token = keep_argument(presented_key, bytes);   // answered to that GET
//   ... the page's call over the channel names the token ...
//   auto argument = take_argument(key, token);                       // once
//
// Each page has a key of its own, which only that page's bootstrap knows and
// which it sends with every fetch and hand-over (kPageKeyHeader): a path or a
// token is good only with the key of the page it was made for, so another
// window's page cannot take what was kept for this one.
//
// A long answer is kept in a few pieces, each fetched on a request of its
// own: the engine hands a fetched text to the page through a pipe of 64 KiB,
// a turn of each process per 64 KiB, and one pipe leaves both idle most of
// the time. Each piece is whole characters of UTF-8; the page joins them in
// order.
//
// What a page does not take is dropped after kKeptFor, or, oldest first, once
// everything kept would come to more than kMostKeptBytes: a page that asks
// for answers and never fetches them cannot pile them up.
//
// Everything here runs on the main thread, where the bridge answers and where
// the engine asks the page scheme for a request.
#pragma once

#include <QtCore/QIODevice>
#include <QtCore/QStringList>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

using KeptClock = std::chrono::steady_clock;

// Answers of at least this many bytes of UTF-8 are fetched. Below it the
// channel's extra copies cost less than the fetch's own round trip.
inline constexpr std::size_t kFetchedAnswerBytes = 64 * 1024;

// A page fetches what was kept for it as soon as it hears of it; a busy
// machine takes a second or two.
inline constexpr std::chrono::seconds kKeptFor{60};
// More than the longest lists and backup pieces together; the newest text is
// kept whatever its size.
inline constexpr std::size_t kMostKeptBytes = std::size_t{256} << 20;

// The request header a page's key comes in, and those an argument comes in:
// this prefix and 0, 1, 2 ..., each of about kArgumentHeaderBytes bytes
// (more where a cut would fall beside a space), joined in that order.
inline constexpr std::string_view kPageKeyHeader = "X-Corvane-Page";
inline constexpr std::string_view kArgumentHeaderPrefix = "X-Corvane-Argument-";
inline constexpr std::size_t kArgumentHeaderBytes = 64 * 1024;
// The page scheme's path for handing over an argument, followed by anything.
inline constexpr std::string_view kArgumentPath = "/.argument/";

// A new page's key (128 bits from the system's random source, in hex), good
// for fetches and hand-overs until it is closed.
std::string open_page_key();
// Drops everything kept for the page and makes its key good for nothing.
void close_page_key(std::string_view key);

// Keeps `text` for one fetch of each of its pieces by the page whose key is
// `key`; the paths on the page's own origin to fetch them at, in the text's
// order, which name nothing else and cannot be guessed.
QStringList keep_answer(std::string_view key, std::string text, KeptClock::time_point now = KeptClock::now());

// True for the paths keep_answer gives, whether or not a piece waits there.
bool is_answer_path(std::string_view request_path);

// A read-only device over a piece of an answer's text, for the engine to read
// from on a thread of its own; the text is freed with its last piece's device.
class AnswerDevice final : public QIODevice {
 public:
  AnswerDevice(std::shared_ptr<const std::string> text, std::size_t begin, std::size_t end);

  bool isSequential() const override { return false; }
  qint64 size() const override { return static_cast<qint64>(end_ - begin_); }

 protected:
  qint64 readData(char* data, qint64 max_size) override;
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  std::shared_ptr<const std::string> text_;
  std::size_t begin_;
  std::size_t end_;
};

// The piece kept under `request_path` for the page whose key is
// `presented_key`, handed over once; null for a path that names no piece kept
// for that page (fetched already, dropped, kept for another page, or no
// answer path).
std::unique_ptr<AnswerDevice> take_answer_piece(std::string_view request_path, std::string_view presented_key,
                                                KeptClock::time_point now = KeptClock::now());

// Keeps an argument handed over by the page whose key is `presented_key`; the
// token its call names it by, or nothing when the key is no open page's.
std::optional<std::string> keep_argument(std::string_view presented_key, std::string bytes,
                                         KeptClock::time_point now = KeptClock::now());

// The argument kept under `token` for the page whose key is `key`, handed
// over once; nothing when no such argument waits for that page.
std::optional<std::string> take_argument(std::string_view key, std::string_view token,
                                         KeptClock::time_point now = KeptClock::now());

// Drops what was kept for the page whose key is `key` that it has not taken:
// its document is gone.
void drop_kept(std::string_view key);

// Bytes kept now, answers and arguments together.
std::size_t kept_bytes();

}  // namespace corvane::platform
