/*
 * Checks a problem report from its building to its saving. Building takes the newest log in a
 * folder, reads its end, scrubs both that tail and the user's message, and returns the report as
 * JSON together with a readable text. The cases first fix the two output forms on a hand-made
 * report, then the building, the tail reader and the saving, each with log files written into a
 * temporary folder. Saving accepts an id from its caller, so that id is validated before it
 * becomes part of a file name.
 */
#include "diagnostics/report.h"
#include "diagnostics/scrub.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace corvane::diagnostics;

class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "corvane-report-XXXXXX").string();
    // mkdtemp writes the final name into the string's own buffer, hence the non-const data(). The
    // throw ends the case instead of letting it work with a folder that was never created.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next line reads it or changes its time.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ReportForms, TextAndJsonLayout) {
  // The message has blanks around it on purpose: the text form trims them, while the JSON form
  // keeps the message as given.
  Report r{"0123456789ab", 42, Category::Idea, "  it broke\nagain  ", Environment::make("0.9.0", "ko"), "line\n"};
  EXPECT_EQ(r.to_text(),
            "CORVANE idea report\nid: 0123456789ab\nversion: 0.9.0\nsystem: linux / x86_64 / ko\n\n"
            "--- what happened ---\nit broke\nagain\n\n--- log tail (scrubbed) ---\nline\n");
  // Compared as a string, so the order of the keys counts as well, and it is not alphabetical.
  EXPECT_EQ(r.to_json().dump(),
            R"({"id":"0123456789ab","created_at_ms":42,"category":"idea","message":"  it broke\nagain  ",)"
            R"("environment":{"app_version":"0.9.0","os":"linux","arch":"x86_64","locale":"ko"},"log_tail":"line\n"})");
  // A message of nothing but white space counts as absent. A tail without a final line feed gets
  // one in the text, and a blank tail is replaced by its own notice.
  r.message = " \n ";
  r.log_tail = "no newline";
  const std::string text = r.to_text();
  EXPECT_NE(text.find("--- what happened ---\n(no description given)\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("--- log tail (scrubbed) ---\nno newline\n"));
  r.log_tail = "  \n";
  EXPECT_TRUE(r.to_text().ends_with("--- log tail (scrubbed) ---\n(no log file yet)\n"));
}

TEST(ReportBuild, TailIsTheNewestLogScrubbedAndTheMessageIsScrubbedToo) {
  TempFolder logs;
  write(logs.path() / "oru.log", "old\n");
  // The files are written within moments of each other, so the age is set by hand; otherwise the
  // choice of the newest could hang on the clock's resolution.
  fs::last_write_time(logs.path() / "oru.log", fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Recent enough to compete with CORVANE.log, so it has to be ruled out by its extension and not
  // by its time.
  write(logs.path() / "NEWEST.LOG", "capital extension does not count\n");
  const std::string quoted(50, 'q');
  write(logs.path() / "CORVANE.log",
        "[2026-01-01][00:00:00][corvane_lib][INFO] opened /home/ann lee/.local/x by ann@example.org \"" + quoted +
            "\"\n");
  auto built = build_report(Category::Bug, "mail me at ann@example.org", "en", true, "0.9.0", logs.path());
  ASSERT_TRUE(built) << built.error();
  const auto& report = (*built)["report"];
  EXPECT_EQ(report["log_tail"],
            "[2026-01-01][00:00:00][corvane_lib][INFO] opened <home>/.local/x by <email> \"<redacted 50 chars>\"\n");
  EXPECT_EQ(report["message"], "mail me at <email>");
  EXPECT_EQ(report["id"].get<std::string>().size(), 12u);
  EXPECT_EQ(report["id"].get<std::string>().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE((*built)["text"].get<std::string>().find("<redacted 50 chars>"), std::string::npos);

  // The same folder and version must still give a new id, since the id names the saved file.
  auto second = build_report(Category::Bug, "x", "en", true, "0.9.0", logs.path());
  EXPECT_NE((*second)["report"]["id"], report["id"]);

  // With the flag off the tail is empty even though a log exists. A missing folder is no error
  // either: the report is built and its text says that there is no log.
  auto without = build_report(Category::Question, "x", "en", false, "0.9.0", logs.path());
  EXPECT_EQ((*without)["report"]["log_tail"], "");
  auto no_folder = build_report(Category::Question, "x", "en", true, "0.9.0", logs.path() / "missing");
  EXPECT_TRUE((*no_folder)["text"].get<std::string>().ends_with("(no log file yet)\n"));
}

TEST(ReportBuild, TheAccountNameIsMaskedInTheTailAndTheMessage) {
  // The expected text depends on the account running the test, and some environments yield no
  // name; the case is then skipped, not failed.
  if (own_names().empty()) GTEST_SKIP() << "no account name to mask";
  const std::string name = own_names().front();
  TempFolder logs;
  write(logs.path() / "CORVANE.log", "[2026-01-01][00:00:00][corvane_lib][INFO] signed in as " + name + "\n");
  auto built = build_report(Category::Bug, name + " here", "en", true, "0.9.0", logs.path());
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ((*built)["report"]["log_tail"], "[2026-01-01][00:00:00][corvane_lib][INFO] signed in as <user>\n");
  EXPECT_EQ((*built)["report"]["message"], "<user> here");
}

TEST(ReportTail, ReadsTheLastBytesAndDropsTheCutLine) {
  TempFolder logs;
  const auto file = logs.path() / "a.log";
  write(file, "0123456789");
  EXPECT_EQ(*read_log_tail(file), "0123456789");
  // 69994 + 6 makes 70000 bytes, so the last 65536 begin 4464 bytes in, amid the x's. That first,
  // incomplete line is dropped up to its line feed, which leaves the last line.
  std::string big(70000 - 6, 'x');
  big += "\nlast\n";
  write(file, big);
  EXPECT_EQ(*read_log_tail(file), "last\n");
  write(file, std::string(70000, 'y'));
  EXPECT_EQ(read_log_tail(file)->size(), 65536u);  // no line feed: everything read stays
  // A byte that is not valid UTF-8 becomes U+FFFD, three bytes long, so that the tail can go into
  // JSON.
  write(file, "bad \xff byte\n");
  EXPECT_EQ(*read_log_tail(file), "bad \xEF\xBF\xBD byte\n");
  EXPECT_FALSE(read_log_tail(logs.path() / "none.log"));
}

TEST(ReportSave, OnlyPlainIdsNameAFileInsideTheReportsFolder) {
  TempFolder logs;
  auto saved = save_report(logs.path(), "0123456789ab", "text\n");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, logs.path() / "reports" / "corvane-report-0123456789ab.txt");
  EXPECT_EQ(read(*saved), "text\n");
  // Saving under the same id replaces the file; the shorter text leaves nothing of the old one
  // behind.
  ASSERT_TRUE(save_report(logs.path(), "0123456789ab", "again"));
  EXPECT_EQ(read(*saved), "again");
  // Separators and dots could lead out of the folder or alter the file name. The empty id, the
  // dash and the non-ASCII letter show that the check admits a narrow set of characters instead of
  // banning a few.
  for (const std::string id : {"", "../x", "a/b", "a\\b", "a.b", "a-b", "é"}) {
    auto refused = save_report(logs.path(), id, "x");
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error(), "malformed report id") << id;
  }
  // The refused ids left nothing in the folder, and the two accepted saves share one file.
  EXPECT_EQ(std::distance(fs::directory_iterator(logs.path() / "reports"), fs::directory_iterator()), 1);
}

}  // namespace
