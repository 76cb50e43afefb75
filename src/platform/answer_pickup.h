// Long answers to a page's calls, which the page fetches from the page scheme
// instead of taking them over the channel. The channel carries an answer as a
// string inside a JSON message of its own: the answer's text was converted to
// UTF-16, escaped into that message, copied through both processes in
// messages of their own and read twice by the page, a notes list of tens of
// megabytes at each step. Fetched, its UTF-8 bytes go to the page once, read
// off the main thread, and the page reads them once.
//
//   const QStringList paths = keep_answer(bridge, std::move(text));  // main thread
//   ... the page's GET of each path on the page scheme, all at once ...
//   auto piece = take_answer_piece(request_path);                    // once each
//
// A long answer is kept in a few pieces, each fetched on a request of its
// own: the engine hands a fetched text to the page through a pipe of 64 KiB,
// a turn of each process per 64 KiB, and one pipe leaves both idle most of
// the time. Each piece is whole characters of UTF-8; the page joins them in
// order.
//
// Everything here runs on the main thread, where the bridge answers and where
// the engine asks the page scheme for a request.
#pragma once

#include <QtCore/QIODevice>
#include <QtCore/QStringList>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::platform {

// Answers of at least this many bytes of UTF-8 are fetched. Below it the
// channel's extra copies cost less than the fetch's own round trip.
inline constexpr std::size_t kFetchedAnswerBytes = 64 * 1024;

// Keeps `text` for one fetch of each of its pieces, for the page that
// `owner` answers; the paths on the page's own origin to fetch them at, in
// the text's order, which name nothing else and cannot be guessed.
QStringList keep_answer(const void* owner, std::string text);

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

// The piece kept under `request_path`, handed over once; null for a path
// that names no piece kept (fetched already, dropped, or no answer path).
std::unique_ptr<AnswerDevice> take_answer_piece(std::string_view request_path);

// Drops the pieces kept for `owner` that its page has not fetched: its
// document is gone.
void drop_answers(const void* owner);

}  // namespace corvane::platform
