/*
 * Checks that SaveTarget brings a picked file back to its state at pick time after something has
 * emptied it, without undoing a real write. The tests work on real files: picked() names the path,
 * a truncating stream plays the engine, and prepare_write() repairs the result. Order matters
 * throughout, because the earlier state can only be noted by picked() while the file is still
 * whole. The fixture gives each test its own folder and removes it afterwards.
 */
#include "platform/save_target.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {
namespace {
namespace fs = std::filesystem;

class SaveTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs in parallel apart; clearing the path first drops
    // what an aborted run with the same id may have left.
    dir_ = fs::temp_directory_path() / ("corvane-save-target-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // What the engine does to the picked file once the dialog has closed.
  static void engine_empties(const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::trunc); }

  fs::path dir_;
};

TEST_F(SaveTargetTest, AnswersForThePickedFileOnly) {
  SaveTarget target;
  EXPECT_FALSE(target.is_picked(dir_ / "backup.json"));  // nothing picked yet
  target.picked(dir_ / "backup.json");
  EXPECT_TRUE(target.is_picked(dir_ / "backup.json"));
  // No folder "sub" exists, so the system could not resolve this path; it matches only if the dots
  // are worked out from the text.
  EXPECT_TRUE(target.is_picked(dir_ / "." / "sub" / ".." / "backup.json"));
  // The swap name begins with the picked path and the bare name equals its last part, so neither a
  // prefix nor a file name alone may count as a match.
  for (const fs::path& other : {dir_ / "backup.json.crswap", dir_ / "other.json", dir_, fs::path("backup.json")})
    EXPECT_FALSE(target.is_picked(other)) << other;
  target.picked(dir_ / "second.json");
  EXPECT_FALSE(target.is_picked(dir_ / "backup.json"));  // a new pick replaces the old one
  target.clear();
  EXPECT_FALSE(target.is_picked(dir_ / "second.json"));
}

TEST_F(SaveTargetTest, ANewFileEmptiedByTheEngineIsGoneUntilTheWriteIsDone) {
  const fs::path p = dir_ / "backup.json";
  SaveTarget target;
  target.picked(p);
  engine_empties(p);
  target.prepare_write();
  EXPECT_FALSE(fs::exists(p));
  // The finished write lands; a second request for the same pick leaves it alone.
  write(p, "{\"format\":\"corvane-backup\"}");
  // The file was absent at the pick, but it now has contents, so it must not be removed a second
  // time.
  target.prepare_write();
  EXPECT_EQ(read(p), "{\"format\":\"corvane-backup\"}");
}

TEST_F(SaveTargetTest, AnExistingFileGetsItsContentsBackUntilTheWriteIsDone) {
  struct Case {
    const char* name;
    std::string before;
    bool emptied;
    std::string after;
    fs::perms rights;
  };
  const Case cases[] = {
      {"emptied by the engine", "older backup", true, "older backup", fs::perms::owner_read | fs::perms::owner_write},
      {"left alone by the engine", "older backup", false, "older backup",
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
      {"empty before the dialog", "", true, "", fs::perms::owner_read | fs::perms::owner_write},
  };
  // The rights come back as they were, not as the umask would make them.
  const mode_t umask_before = ::umask(0);
  for (const auto& c : cases) {
    const fs::path p = dir_ / (std::string(c.name) + ".json");
    write(p, c.before);
    // Set before picked(), so that these are the rights the target finds.
    fs::permissions(p, c.rights);
    SaveTarget target;
    target.picked(p);
    if (c.emptied) engine_empties(p);
    target.prepare_write();
    ASSERT_TRUE(fs::exists(p)) << c.name;
    EXPECT_EQ(read(p), c.after) << c.name;
    EXPECT_EQ(fs::status(p).permissions(), c.rights) << c.name;
  }
  ::umask(umask_before);
  // The listing would show a side copy left next to the picked files.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"emptied by the engine.json", "empty before the dialog.json",
                                            "left alone by the engine.json"}))
      << "nothing but the files themselves is left";
}

TEST_F(SaveTargetTest, WhatWasWrittenSinceThePickIsNeverUndone) {
  const fs::path p = dir_ / "backup.json";
  write(p, "older backup");
  SaveTarget target;
  target.picked(p);
  // Both texts are 12 bytes long, so the size alone cannot tell the newer file from the older one.
  write(p, "newer backup");
  target.prepare_write();
  EXPECT_EQ(read(p), "newer backup");
  // Without a pick there is nothing to prepare.
  SaveTarget none;
  none.prepare_write();
  EXPECT_EQ(read(p), "newer backup");
}

}  // namespace
}  // namespace corvane::platform
