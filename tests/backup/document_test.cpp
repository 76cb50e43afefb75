// The backup file as text on the native side: written as the page writes the
// document, read as the page hands a document over, and carried between the
// two in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "backup/backup_harness.h"
#include "core/backup/document.h"
#include "core/backup/transfer.h"
#include "core/limits.h"
#include "support/hostile_text.h"

namespace corvane::testing {
namespace {

using core::backup::Snapshot;

// Where two long texts first part, with some of each from there; empty when
// they are the same.
std::string first_difference(std::string_view got, std::string_view want) {
  // Equal texts give an empty result, so a caller compares the result with "" and a failure prints
  // short excerpts, not two texts of a megabyte or so.
  if (got == want) return {};
  // The mismatch overload with both ends stops at the end of the shorter text. For "abc" against
  // "abcd" it gives 3, where substr still works and returns an empty piece, because a position
  // equal to the size is allowed.
  const auto at =
      static_cast<std::size_t>(std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin());
  return "at byte " + std::to_string(at) + ": got `" + std::string(got.substr(at, 80)) + "`, want `" +
         std::string(want.substr(at, 80)) + "`";
}

// What the page's number writing (Number.prototype.toString) gives.
TEST(BackupFileText, NumbersAreWrittenAsThePageWritesThem) {
  // Plain digits are used from 1e-6 up to just below 1e21 and an exponent outside that range, so
  // 1e-6 and 1e-7 look different. Negative zero loses its sign. 9007199254740993 is 2^53 + 1,
  // which no double can hold, so the literal itself is already 9007199254740992. Values that are
  // not finite have no JSON form and become null.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {100.0, "100"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.25, "0.25"},
      {1.0 / 3, "0.3333333333333333"},
      {1e-6, "0.000001"},
      {1.5e-7, "1.5e-7"},
      {1e-7, "1e-7"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {-1.2345e25, "-1.2345e+25"},
      {9007199254740993.0, "9007199254740992"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(core::backup::page_number_text(value), text) << text;
}

TEST(BackupFileText, TheDocumentIsIndentedAndEscapedAsThePageWritesIt) {
  Snapshot snapshot;
  // The slash after \x01 ends the hex escape, and the expected text shows that it is written
  // unescaped. The large n is 2^63 - 1. As a double it is 2^63, whose shortest digits padded with
  // zeros are 9223372036854776000.
  snapshot.tables["b_table"] = {
      Json{{"id", "q\"\\\n\t\x01/é😀"}, {"n", 9223372036854775807LL}, {"r", 1.0}, {"z", nullptr}},
      Json{{"id", "2"}, {"n", -3}, {"r", 0.5}, {"z", Json::array()}},
  };
  // Filled in after b_table yet expected before it: tables are written in name order, not in the
  // order they were added. A table without rows stays on one line as [].
  snapshot.tables["a_empty"] = {};
  // The settings value is a string that happens to contain JSON. It must stay a string with its
  // quotes escaped, not turn into a nested object. In the output the database stands between
  // exportDate and settings, although the head holds all three together.
  const Json head = {{"version", "0.9.0"}, {"exportDate", "2026-03-01T00:00:00.000Z"}, {"settings", "{\"a\":1}"}};
  const std::string text = core::backup::backup_file_text(head, std::move(snapshot));
  EXPECT_EQ(text, R"({
  "format": "corvane-backup",
  "formatVersion": 1,
  "version": "0.9.0",
  "exportDate": "2026-03-01T00:00:00.000Z",
  "database": {
    "schema": 1,
    "tables": {
      "a_empty": [],
      "b_table": [
        {
          "id": "q\"\\\n\t\u0001/é😀",
          "n": 9223372036854776000,
          "r": 1,
          "z": null
        },
        {
          "id": "2",
          "n": -3,
          "r": 0.5,
          "z": []
        }
      ]
    }
  },
  "settings": "{\"a\":1}"
})");
  // A member the page leaves undefined is left out, as the page leaves it out.
  EXPECT_EQ(core::backup::backup_file_text(Json{{"settings", nullptr}}, Snapshot{}),
            "{\n  \"format\": \"corvane-backup\",\n  \"formatVersion\": 1,\n  \"database\": {\n    \"schema\": 1,\n"
            "    \"tables\": {}\n  },\n  \"settings\": null\n}");
}

TEST(BackupFileText, NumbersAreReadAsThePageHoldsThem) {
  // JSON has no way to write infinity, so the 0 at index 7 only holds a place for the value set on
  // the next line.
  Json value = Json::parse(R"([1.0, -0.0, 2.5, -3, 7, 9223372036854775807, 1e20, 0, {"a": [4.0e0]}])");
  value[7] = std::numeric_limits<double>::infinity();
  core::backup::to_page_numbers(value);
  // The kind is checked as well as the value, because this JSON type treats 1.0 and 1 as equal.
  // Comparing the value alone would pass even if nothing had been converted.
  EXPECT_TRUE(value[0].is_number_unsigned() && value[0] == 1u);
  EXPECT_TRUE(value[1].is_number_unsigned() && value[1] == 0u);
  EXPECT_TRUE(value[2].is_number_float() && value[2] == 2.5);
  EXPECT_TRUE(value[3].is_number_integer() && value[3] == -3);
  EXPECT_TRUE(value[4].is_number_unsigned() && value[4] == 7u);
  // 2^63 - 1 rounds to 2^63 as a double. That is one more than a signed 64-bit integer can hold,
  // so the result has to be read as unsigned.
  EXPECT_EQ(value[5].get<std::uint64_t>(), 9223372036854775808ull);
  // 1e20 is a whole number but lies above the unsigned 64-bit maximum of about 1.8e19, so it stays
  // a float.
  EXPECT_TRUE(value[6].is_number_float() && value[6] == 1e20);
  EXPECT_TRUE(value[7].is_null());
  // The conversion reaches numbers inside nested objects and arrays, not just the top level.
  EXPECT_TRUE(value[8]["a"][0].is_number_unsigned());
}

TEST(BackupFileText, OnlyOneWholeValueNestedWithinTheCallsLimitIsRead) {
  // White space around the value is accepted, and so is half of a surrogate pair. The next check
  // shows that half read as U+FFFD, the bytes EF BF BD.
  EXPECT_TRUE(core::backup::read_backup_text(R"( {"a": "\ud83d x"} )"));
  EXPECT_EQ((*core::backup::read_backup_text(R"({"a": "\ud83d x"})"))["a"], "\xEF\xBF\xBD x");
  // Refused are an empty text, an unclosed one, two values in a row, a fragment that would only
  // parse inside an object, and arrays nested kMaxJsonDepth deep. The depth limit is therefore
  // exclusive: reaching it is already too much.
  for (const std::string& text :
       {std::string(), std::string("{"), std::string("{} {}"), std::string("1, \"file\": 2"),
        std::string(core::limits::kMaxJsonDepth, '[') + std::string(core::limits::kMaxJsonDepth, ']')}) {
    EXPECT_FALSE(core::backup::read_backup_text(text)) << text.substr(0, 20);
  }
}

TEST(BackupFileText, TheHeadHoldsWhatThePageChecks) {
  // Each text is paired with its expected head. A document that is not an object gives null. The
  // database is reduced to whether the page would count it as true: {"x": 1} and "x" give true, 0
  // and "" give false. Unlisted members such as big are dropped, absent ones stay absent, and a
  // null settings is kept as null.
  const std::pair<const char*, Json> cases[] = {
      {R"([])", nullptr},
      {R"({"format": "corvane-backup", "formatVersion": 1, "database": {"x": 1}, "settings": null, "big": [1]})",
       Json{{"format", "corvane-backup"}, {"formatVersion", 1}, {"database", true}, {"settings", nullptr}}},
      {R"({"format": 2, "database": 0})", Json{{"format", 2}, {"database", false}}},
      {R"({"database": ""})", Json{{"database", false}}},
      {R"({"database": "x", "corvane-settings": null, "oru-settings": "{}"})",
       Json{{"database", true}, {"corvane-settings", nullptr}, {"oru-settings", "{}"}}},
  };
  for (const auto& [text, head] : cases) {
    EXPECT_EQ(core::backup::document_head(*core::backup::read_backup_text(text)), head) << text;
  }
}

TEST(BackupTransfer, PiecesJoinToTheTextAndNeverSplitACharacter) {
  core::backup::BackupTransfers transfers;
  constexpr auto kPiece = core::backup::BackupTransfers::kPieceBytes;
  // A four-byte character across the first boundary, a two-byte one at the second.
  std::string text = std::string(kPiece - 2, 'a') + "😀" + std::string(kPiece - 5, 'b') + "é" + "tail";
  // With P for kPiece, the first piece can hold at most P - 2 bytes, since the emoji would end at
  // P + 2. The second takes the emoji and the b's, 4 + P - 5 = P - 1 bytes, and has no room for
  // the two bytes of é. The third gets é and "tail", 6 bytes.
  const auto sent = transfers.send(text);
  ASSERT_EQ(sent.pieces, 3u);
  std::string joined;
  for (std::size_t i = 0; i < sent.pieces; ++i) {
    auto piece = transfers.piece(sent.id, i);
    ASSERT_TRUE(piece);
    EXPECT_LE(piece->size(), kPiece);
    // In UTF-8 a byte of the form 10xxxxxx continues a character, so a piece that starts with one
    // would have been cut in the middle of it.
    EXPECT_NE(static_cast<unsigned char>(piece->front()) & 0xC0, 0x80u) << i;
    joined += *piece;
  }
  EXPECT_EQ(joined, text);
  // Reading the last piece let the text go.
  EXPECT_FALSE(transfers.piece(sent.id, 0));
  // An empty text has no pieces at all, rather than one empty piece.
  EXPECT_EQ(transfers.send(std::string()).pieces, 0u);
}

TEST(BackupTransfer, AReceivedTextIsKeptUnderItsIdAndWithinItsLimit) {
  core::backup::BackupTransfers transfers;
  const auto id = transfers.begin_receive();
  EXPECT_TRUE(transfers.receive(id, "{\"a\":", 10));
  // A piece under an unknown id is refused and leaves the current text alone. Had it been added,
  // the text taken below would contain "1}" twice.
  EXPECT_FALSE(transfers.receive(id + 1, "1}", 10));
  EXPECT_TRUE(transfers.receive(id, "1}", 10));
  EXPECT_EQ(transfers.take_received(id), "{\"a\":1}");
  transfers.keep_document(id, Json{{"a", 1}});
  // Once the text has been taken and a document is kept under the id, that id accepts no more
  // text.
  EXPECT_FALSE(transfers.receive(id, "x", 10));
  EXPECT_EQ(transfers.take_document(id), (Json{{"a", 1}}));
  // Taking a document removes it, so a second take finds nothing.
  EXPECT_FALSE(transfers.take_document(id));
  // A newer text replaces one left unread; one past its limit is let go.
  const auto first = transfers.begin_receive();
  const auto second = transfers.begin_receive();
  EXPECT_FALSE(transfers.receive(first, "x", 10));
  EXPECT_FALSE(transfers.receive(second, std::string(11, 'x'), 10));
  EXPECT_FALSE(transfers.take_received(second));
}

// The file's text carries what the page made of the snapshot it was given,
// and a document read from it restores into an emptied database.
TEST(BackupFileText, TheExportedFileReadsBackAsThePageReadItAndRestores) {
  BackupHarness source;
  for (const auto& sql : {
           "INSERT INTO corvane_notes__folders VALUES ('f1', 'Work “x”', '🏠')",
           "INSERT INTO corvane_notes__notes (id, title, content, folder_id, tags, created_at, updated_at) VALUES "
           "('n1', '메모', '<p>\"a\" \\ b</p>', 'f1', '[\"a\"]', '2026-01-01T00:00:00.000Z', "
           "'2026-01-01T00:00:00.000Z')",
           "INSERT INTO corvane_todo__tasks (id, title, priority, date, recurrence_json, sort_index) VALUES "
           "('t1', 'Run', 'high', '2026-03-01', '{\"pattern\":\"daily\"}', 12)",
           "INSERT INTO corvane_core_audio__profiles VALUES ('pomodoro', 'chime', 1, NULL, NULL, NULL)",
           "INSERT INTO corvane_pomodoro__settings VALUES ('main', 50, 10, 20, 'bell', 0, 3, "
           "'data:audio/ogg;base64,AAAA', "
           "'my.ogg', 0.25, 1.5)",
       }) {
    source.exec(sql);
  }
  const Json head = {{"version", "0.9.0"}, {"exportDate", "2026-03-01T00:00:00.000Z"}, {"settings", nullptr}};
  auto text = source.runtime().block_on(core::backup::export_backup_text(source.services(), head));
  ASSERT_TRUE(text) << text.error();
  auto exported = source.export_json();
  ASSERT_TRUE(exported) << exported.error();

  auto document = core::backup::read_backup_text(*text);
  ASSERT_TRUE(document);
  // A copy is converted, because the unconverted export is still needed for the comparison at the
  // end.
  Json as_page = *exported;
  core::backup::to_page_numbers(as_page);
  EXPECT_EQ((*document)["database"], as_page);
  EXPECT_EQ((*document)["database"]["tables"]["corvane_core_audio__profiles"][0]["volume"], 1u);
  // The six members are format, formatVersion, version, exportDate, database and settings. The
  // null settings counts, as it is written out and not left out.
  EXPECT_EQ(document->size(), 6u);

  BackupHarness target;
  // This row must be gone after the import. If the restore merged instead of replacing, the final
  // comparison would find it.
  target.exec("INSERT INTO corvane_todo__tasks (id, title, priority, date) VALUES ('old', 'Old', 'low', '2020-01-01')");
  auto imported = target.import(std::move(*document));
  ASSERT_TRUE(imported) << imported.error();
  auto restored = target.export_json();
  ASSERT_TRUE(restored) << restored.error();
  // Comparing the dumped texts is stricter than comparing the values: 1 and 1.0 are equal as
  // values but not as text, so the kind of each number has to survive the round trip too.
  EXPECT_EQ(restored->dump(), exported->dump());
}

// Values the connection converts on the way out (texts that are not UTF-8,
// BLOBs, integers past 2^53, REALs of every form the page writes apart, a
// REAL that is not finite) and texts to escape, large ones too, are written
// from the rows exactly as from the snapshot's JSON: into the backup file and
// into the snapshot's compact text, as the page gets either.
TEST(BackupFileText, TheTextReadFromTheRowsIsTheSnapshotsText) {
  BackupHarness h;
  // X'41FF42C0AF' is text with bytes that are invalid in UTF-8, and X'00FF10' is stored as a BLOB.
  // The content of n2 starts as 200000 zeros, and each pair becomes a quote, a newline, a
  // backslash, U+2029 and an emoji. That is 10 bytes for each of 100000 pairs, so 1000000 bytes,
  // with characters to escape throughout. SQLite reads 9e999 as infinity.
  for (const auto& sql : {
           "INSERT INTO corvane_notes__folders VALUES ('f1', 'Work \"x\" \\ y', CAST(X'41FF42C0AF' AS TEXT))",
           "INSERT INTO corvane_notes__folders VALUES ('f0', X'00FF10', char(1, 10, 13, 9, 8, 12, 31, 127, 8232))",
           "INSERT INTO corvane_notes__notes (id, title, content, folder_id, tags, created_at, updated_at) VALUES "
           "('n1', '메모 🏠', '<p>' || char(0x7f) || '</p>', 'f1', '[\"a\", \"б\"]', '2026-01-01T00:00:00.000Z', "
           "'2026-01-01T00:00:00.000Z'), ('n2', '', replace(hex(zeroblob(100000)), '00', '\"' || char(10, 92, 8233) "
           "|| '😀'), NULL, '[]', '2026-01-02T00:00:00.000Z', '2026-01-02T00:00:00.000Z')",
           "INSERT INTO corvane_todo__tasks (id, title, priority, date, sort_index) VALUES "
           "('t1', 'Big', 'high', '2026-03-01', 9007199254740993), ('t2', 'Small', 'low', '2026-03-02', "
           "-9007199254740993), ('t3', 'Edge', 'low', '2026-03-03', -9007199254740992)",
           "INSERT INTO corvane_core_audio__profiles VALUES ('a', 'chime', 0.1, NULL, 1e21, NULL), "
           "('b', 'chime', -0.0, NULL, 1e-7, NULL), ('c', 'chime', 3.0, NULL, 9e999, NULL), "
           "('d', 'chime', 123456.789e3, NULL, 5e-324, NULL)",
       }) {
    h.exec(sql);
  }
  int n = 0;
  for (const auto& [name, hostile] : testsupport::hostile_texts()) {
    // The text is bound as a parameter and not pasted into the SQL, so its quotes and control
    // characters need no SQL escaping. The lambda captures by reference, which works because
    // block_on returns only after the insert has finished.
    auto stored = h.runtime().block_on(h.qiv()->with_connection([&](core::Connection& c) {
      return c.execute(
          "INSERT INTO corvane_notes__notes (id, title, content, tags, created_at, updated_at) VALUES "
          "(?1, ?2, ?2, '[]', ?2, ?2)",
          {"h" + std::to_string(n++), hostile});
    }));
    ASSERT_TRUE(stored) << name;
  }
  const Json head = {{"version", "0.9.0"}, {"exportDate", "2026-03-01T00:00:00.000Z"}, {"settings", {{"a", 1}}}};
  struct Texts {
    std::optional<std::string> file_from_rows, snapshot_from_rows;
    std::string file, snapshot;
  };
  // Both forms are read within one call on one connection, with no write in between, so a
  // difference can only come from the way the text is made.
  auto texts = h.runtime().block_on(h.qiv()->with_connection([&](core::Connection& c) {
    auto snapshot = core::backup::read_snapshot(c);
    // EXPECT is used because an ASSERT macro returns without a value, which would not compile in a
    // lambda that returns Texts.
    EXPECT_TRUE(snapshot);
    Texts t{core::backup::checked_backup_file_text(c, head), core::backup::checked_snapshot_text(c), {}, {}};
    // As the reply to the page writes a value.
    t.snapshot = core::backup::snapshot_to_json(*snapshot).dump(-1, ' ', false, Json::error_handler_t::replace);
    // This has to come after the compact text is made, because it moves the snapshot away.
    t.file = core::backup::backup_file_text(head, std::move(*snapshot));
    return t;
  }));
  ASSERT_TRUE(texts.file_from_rows);
  EXPECT_EQ(first_difference(*texts.file_from_rows, texts.file), "");
  // The file rounds 9007199254740993 to what the page can hold, while the snapshot's compact text,
  // checked below, keeps all its digits. In the same way 3.0 keeps its fraction only in the
  // snapshot.
  EXPECT_NE(texts.file.find(R"("sort_index": 9007199254740992)"), std::string::npos);
  EXPECT_NE(texts.file.find(R"("custom_start_offset": null)"), std::string::npos);
  ASSERT_TRUE(texts.snapshot_from_rows);
  EXPECT_EQ(first_difference(*texts.snapshot_from_rows, texts.snapshot), "");
  EXPECT_NE(texts.snapshot.find(R"("sort_index":9007199254740993)"), std::string::npos);
  EXPECT_NE(texts.snapshot.find(R"("volume":3.0)"), std::string::npos);
  // The export command's own text is the same.
  auto exported = h.runtime().block_on(core::backup::export_backup(h.services()));
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(first_difference(*exported, texts.snapshot), "");
}

}  // namespace
}  // namespace corvane::testing
