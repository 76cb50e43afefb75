#include "platform/answer_pickup.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::platform {
namespace {

// Everything left of an answer, its pieces read in order; empty when a piece is not there.
std::string fetch(const QStringList& paths, std::string_view key, KeptClock::time_point now = KeptClock::now()) {
  std::string text;
  for (const QString& path : paths) {
    auto piece = take_answer_piece(path.toStdString(), key, now);
    if (!piece) return {};
    text += piece->readAll().toStdString();
  }
  return text;
}

// A page's key for one test, closed at its end.
struct Page {
  std::string key = open_page_key();
  ~Page() { close_page_key(key); }
};

TEST(AnswerPickup, WhatIsKeptForOnePageIsTakenOnceAndOnlyWithThatPagesKey) {
  Page main, widget;
  std::string long_text(3 * 1024 * 1024 + 5, 'a');
  long_text.replace(1024 * 1024 - 1, 4, "\xF0\x9F\x98\x80");  // a character across the first piece's natural end
  const QStringList paths = keep_answer(main.key, long_text);
  ASSERT_GT(paths.size(), 1);
  // Another page's key, no key and a key of the wrong length leave every piece in place.
  for (const std::string& key : {widget.key, std::string(), main.key.substr(1)})
    for (const QString& path : paths) EXPECT_EQ(take_answer_piece(path.toStdString(), key), nullptr) << key;
  EXPECT_EQ(fetch(paths, main.key), long_text);
  EXPECT_EQ(fetch(paths, main.key), "") << "a piece was handed over twice";

  const auto token = keep_argument(main.key, "{\"content\":\"x\"}");
  ASSERT_TRUE(token);
  EXPECT_FALSE(take_argument(widget.key, *token));
  EXPECT_FALSE(take_answer_piece("/.answer/" + *token, main.key)) << "an argument is no answer";
  EXPECT_EQ(take_argument(main.key, *token), "{\"content\":\"x\"}");
  EXPECT_FALSE(take_argument(main.key, *token));

  // A key that is no page's cannot hand anything over, nor can a closed one.
  EXPECT_FALSE(keep_argument(std::string(32, '0'), "{}"));
  const std::string gone = [] {
    Page p;
    return p.key;
  }();
  EXPECT_FALSE(keep_argument(gone, "{}"));
  EXPECT_EQ(kept_bytes(), 0u);
}

TEST(AnswerPickup, WhatIsNotTakenInTimeIsDropped) {
  Page page;
  const auto t0 = KeptClock::now();
  const std::string text(kFetchedAnswerBytes, 'x');
  const QStringList late = keep_answer(page.key, text, t0);
  const auto late_argument = keep_argument(page.key, text, t0);
  const QStringList in_time = keep_answer(page.key, text, t0 + kKeptFor / 2);
  ASSERT_TRUE(late_argument);

  const auto then = t0 + kKeptFor;
  EXPECT_EQ(fetch(late, page.key, then), "");
  EXPECT_FALSE(take_argument(page.key, *late_argument, then));
  EXPECT_EQ(fetch(in_time, page.key, then), text);
  EXPECT_EQ(kept_bytes(), 0u);

  // A page's new document drops what its old one did not take.
  const QStringList old_document = keep_answer(page.key, text);
  drop_kept(page.key);
  EXPECT_EQ(fetch(old_document, page.key), "");
  EXPECT_EQ(kept_bytes(), 0u);
}

TEST(AnswerPickup, PastTheBoundTheOldestGoFirstAndTheNewestIsKept) {
  Page a, b;
  const std::size_t half = kMostKeptBytes / 2;
  const QStringList oldest = keep_answer(a.key, std::string(half, 'o'));
  const auto argument = keep_argument(b.key, std::string(half / 2, 'p'));
  ASSERT_TRUE(argument);
  EXPECT_EQ(kept_bytes(), half + half / 2);
  // This one no longer fits beside both: the oldest goes, of whichever page.
  const QStringList newer = keep_answer(b.key, std::string(half, 'n'));
  EXPECT_LE(kept_bytes(), kMostKeptBytes);
  EXPECT_EQ(fetch(oldest, a.key), "");
  EXPECT_EQ(take_argument(b.key, *argument), std::string(half / 2, 'p'));
  // A text longer than the bound by itself is kept, alone.
  const QStringList huge = keep_answer(a.key, std::string(kMostKeptBytes + 1, 'h'));
  EXPECT_EQ(fetch(newer, b.key), "");
  std::size_t fetched = 0;
  for (const QString& path : huge) {
    const auto piece = take_answer_piece(path.toStdString(), a.key);
    ASSERT_NE(piece, nullptr);
    fetched += static_cast<std::size_t>(piece->size());
  }
  EXPECT_EQ(fetched, kMostKeptBytes + 1);
  EXPECT_EQ(kept_bytes(), 0u);
}

}  // namespace
}  // namespace corvane::platform
