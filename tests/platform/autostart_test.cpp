#include "platform/autostart.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvane::platform {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Autostart, EntryLivesInTheUsersAutostartFolder) {
  AutostartEntry entry("com.corvane.test", "CORVANE");
  EXPECT_EQ(entry.path(), xdg_config_home() + "/autostart/com.corvane.test.desktop");
  ASSERT_TRUE(entry.disable());  // nothing there yet: no error
  EXPECT_FALSE(entry.is_enabled());

  ASSERT_TRUE(entry.enable("/opt/corvane/bin/corvane"));
  EXPECT_TRUE(entry.is_enabled());
  const std::string text = read_file(entry.path());
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nName=CORVANE\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=/opt/corvane/bin/corvane\n"), std::string::npos);
  EXPECT_NE(text.find("\nIcon=com.corvane.test\n"), std::string::npos) << "the installed icon's name";

  ASSERT_TRUE(entry.disable());
  EXPECT_FALSE(entry.is_enabled());
  EXPECT_FALSE(std::filesystem::exists(entry.path()));
}

// The session runs the entry as the user: under umask 000 neither the entry
// nor a folder made for it may be writable by anyone else.
TEST(Autostart, UnderUmask000TheEntryAndTheFoldersMadeForItAreTheUsersAlone) {
  namespace fs = std::filesystem;
  std::string root_template = (fs::temp_directory_path() / "corvane-autostart-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(root_template.data()));
  const fs::path root = root_template;
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  const std::string kept_config = old_config ? old_config : "";
  ::setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);
  const mode_t old_umask = ::umask(0);

  AutostartEntry entry("com.corvane.umask", "CORVANE");
  const auto first = entry.enable("/opt/corvane/bin/corvane");
  EXPECT_TRUE(first) << first.error();
  const auto again = entry.enable("/opt/corvane/bin/corvane");  // over the first one
  EXPECT_TRUE(again) << again.error();
  const auto rights = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()); };
  for (const fs::path& folder : {root / "home", root / "home" / ".config", root / "home" / ".config" / "autostart"})
    EXPECT_EQ(rights(folder), 0700u) << folder;
  EXPECT_EQ(rights(entry.path()), 0644u);
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(root / "home" / ".config" / "autostart")) {
    ++files;
    EXPECT_EQ(e.path(), entry.path()) << "left beside the entry";
  }
  EXPECT_EQ(files, 1u);

  ::umask(old_umask);
  if (old_config)
    ::setenv("XDG_CONFIG_HOME", kept_config.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
  fs::remove_all(root);
}

TEST(Autostart, SwitchedOffEntryCountsAsDisabled) {
  AutostartEntry entry("com.corvane.hidden", "CORVANE");
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    std::filesystem::create_directories(std::filesystem::path(entry.path()).parent_path());
    std::ofstream(entry.path()) << "[Desktop Entry]\nType=Application\nExec=corvane\n" << line << "\n";
    EXPECT_FALSE(entry.is_enabled()) << line;
  }
}

TEST(Autostart, ProgramPathIsQuotedForTheExecKey) {
  struct Case {
    const char* arg;
    const char* exec;  // as written in the file
  };
  const Case cases[] = {
      {"/usr/bin/corvane", "/usr/bin/corvane"},
      {"/opt/My Apps/corvane", "\"/opt/My Apps/corvane\""},
      {"/opt/a$b/corvane", "\"/opt/a\\\\$b/corvane\""},  // \$ in the value, its backslash escaped in the file
      {"/opt/100%/corvane", "/opt/100%%/corvane"},       // not a field code
      {"/opt/\"q\"/corvane", "\"/opt/\\\\\"q\\\\\"/corvane\""},
  };
  AutostartEntry entry("com.corvane.quote", "CORVANE");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    ASSERT_TRUE(entry.enable(c.arg));
    EXPECT_NE(read_file(entry.path()).find(std::string("\nExec=") + c.exec + "\n"), std::string::npos)
        << read_file(entry.path());
  }
}

}  // namespace
}  // namespace corvane::platform
