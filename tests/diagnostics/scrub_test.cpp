/*
 * Checks how personal data is masked in text: home folders become <home>, addresses <email>,
 * account names <user>, and long quoted texts a note of their length. The first table passes no
 * folders, so its results rest on the rules alone. The second passes fixed folders and names and
 * pins the order: folders are replaced before the rules run, names after them. The last cases set
 * environment variables, ask for the running user's folders and names, and feed these to the same
 * function, ending with the one-argument form that finds them itself.
 */
#include "diagnostics/scrub.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// One row of the table. The name becomes part of the test's name, so it has to be unique and
// consist of letters, digits and underscores.
struct ScrubCase {
  const char* name;
  std::string input;
  std::string expected;
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

class Scrub : public ::testing::TestWithParam<ScrubCase> {};

// The rules alone, whatever folders the user running the tests has.
TEST_P(Scrub, MasksAsSpecified) { EXPECT_EQ(corvane::diagnostics::scrub(GetParam().input, {}), GetParam().expected); }

// The rows sit on both sides of each limit. A quoted text of 40 characters stays and one of 41 is
// masked; 39 letters plus a backslash and an escaped quote make 41 as well. At most 64 characters
// before the @ are taken, so of 70 the first 6 remain. Rules can also compete for the same text:
// in the email_wins_at_quote row the quoted part has 7 + 45 = 52 characters, but the address takes
// the opening quote with it, so no quoted text is left to mask.
INSTANTIATE_TEST_SUITE_P(
    Table, Scrub,
    ::testing::Values(
        // Home folders.
        ScrubCase{"windows_home_with_blank", "C:\\Users\\Some User\\AppData\\Local\\x.log",
                  "<home>\\AppData\\Local\\x.log"},
        ScrubCase{"windows_home_upper_prefix", "c:\\USERS\\me", "<home>"},
        ScrubCase{"linux_home", "/home/someone", "<home>"},
        ScrubCase{"mac_home_keeps_separator", "/Users/me/a", "<home>/a"},
        // The drive form needs backslashes; "/users/" further on is a home prefix of its own.
        ScrubCase{"forward_slash_drive_masks_users_part", "c:/users/me", "c:<home>"},
        ScrubCase{"other_drive_unchanged", "D:\\Users\\x", "D:\\Users\\x"},
        ScrubCase{"home_inside_sentence", "opened /home/ann lee/.local/db ok", "opened <home>/.local/db ok"},
        ScrubCase{"home_prefix_without_name", "/home/", "<home>"},
        ScrubCase{"home_name_until_backslash", "/home/x\\y", "<home>\\y"},
        // E-mail addresses.
        ScrubCase{"plain_address", "mail a.b@example.com now", "mail <email> now"},
        ScrubCase{"domain_without_dot_unchanged", "user@localhost", "user@localhost"},
        ScrubCase{"sentence_full_stop_stays", "write to me@x.org.", "write to <email>."},
        ScrubCase{"at_sign_first_unchanged", "@example.com", "@example.com"},
        ScrubCase{"blank_before_at_unchanged", "a @b.com", "a @b.com"},
        ScrubCase{"word_with_colon_masked_whole", "x:a@b.co", "<email>"},
        ScrubCase{"at_sign_last_unchanged", "abc@", "abc@"},
        ScrubCase{"long_token_keeps_first_six", repeat('a', 70) + "@d.io", repeat('a', 6) + "<email>"},
        ScrubCase{"local_part_of_64", repeat('b', 64) + "@d.io", "<email>"},
        ScrubCase{"unicode_domain", "u@b\xC3\xBC\x63her.de", "<email>"},
        // Quoted texts.
        ScrubCase{"quoted_40_unchanged", "\"" + repeat('q', 40) + "\"", "\"" + repeat('q', 40) + "\""},
        ScrubCase{"quoted_41_masked", "say \"" + repeat('q', 41) + "\" end", "say \"<redacted 41 chars>\" end"},
        ScrubCase{"escapes_count_as_chars", "\"" + repeat('q', 39) + "\\\"\"", "\"<redacted 41 chars>\""},
        ScrubCase{"unclosed_quote_copied", "\"" + repeat('q', 50), "\"" + repeat('q', 50)},
        // The user name runs to the next separator, so it takes the closing quote along.
        ScrubCase{"short_quote_inner_rules_apply", "\"/home/me\"", "\"<home>"},
        ScrubCase{"characters_not_bytes",
                  "\"" +
                      [] {
  // 41 Hangul syllables of three UTF-8 bytes each make 123 bytes. The expected count of 41 shows
  // that characters are counted.
  std::string s;
  for (int k = 0; k < 41; ++k) s += "\xED\x95\x9C";
  return s;
                  }() +
                  "\"",
                  "\"<redacted 41 chars>\""},
        ScrubCase{"email_wins_at_quote", "\"a@b.cd " + repeat('z', 45) + "\"", "<email> " + repeat('z', 45) + "\""},
        // Nothing to mask.
        ScrubCase{"empty", "", ""}, ScrubCase{"invalid_utf8_copied", "ok \xFF\xFE done", "ok \xFF\xFE done"}),
    [](const ::testing::TestParamInfo<ScrubCase>& info) { return std::string(info.param.name); });

// One row for the form that is given folders and names. The names come last and default to empty,
// so rows about folders can omit them.
struct OwnFolderCase {
  const char* name;
  std::vector<std::string> folders;
  std::string input;
  std::string expected;
  std::vector<std::string> names = {};
};

// Googletest finds this by argument-dependent lookup and prints the row's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const OwnFolderCase& c, std::ostream* os) { *os << c.name; }

class ScrubOwnFolders : public ::testing::TestWithParam<OwnFolderCase> {};

// Takes the folders from the row instead of the environment, so the results are the same for any
// user and machine.
TEST_P(ScrubOwnFolders, MasksWholePathsBeforeTheRules) {
  EXPECT_EQ(corvane::diagnostics::scrub(GetParam().input, GetParam().folders, GetParam().names), GetParam().expected);
}

const std::vector<std::string> kRoot = {"/root"};
// The home folder stands before the longer state folder inside it, so scrub cannot rely on the
// order it is given. Replacing the home folder first would leave
// "<home>/.local/state/com.corvane.app/logs/CORVANE.log" in the longest_first row.
const std::vector<std::string> kSrv = {"/srv/users/alice", "/srv/users/alice/.local/state/com.corvane.app",
                                       "/run/user/1000"};

// A folder counts just where a path starts and its last name ends: a full stop ending the sentence
// is a border, but ".bak", "-2" or a Hangul letter continues the name. Account names have other
// borders: "u1-2" becomes "<user>-2", while an underscore, a digit or a letter on either side
// keeps the word. Their case is ignored, so "U1's" is masked too. A name equal to "home" must not
// alter a <home> already put in, which would give "<<user>>".
INSTANTIATE_TEST_SUITE_P(
    Table, ScrubOwnFolders,
    ::testing::Values(
        OwnFolderCase{"root_home", kRoot, "opened /root/.local/share/db", "opened <home>/.local/share/db"},
        OwnFolderCase{"root_alone", kRoot, "/root", "<home>"},
        OwnFolderCase{"after_equals_sign", kRoot, "path=/root/x", "path=<home>/x"},
        OwnFolderCase{"in_quotes", kRoot, "'/root/a' \"/root\"", "'<home>/a' \"<home>\""},
        OwnFolderCase{"after_url_scheme", kRoot, "file:///root/x.ogg", "file://<home>/x.ogg"},
        OwnFolderCase{"sentence_full_stop_stays", kRoot, "saved under /root.", "saved under <home>."},
        OwnFolderCase{"trailing_backslash", kRoot, "/root\\x", "<home>\\x"},
        // Not the folder, only a name that begins or ends like it.
        OwnFolderCase{"longer_name_unchanged", kRoot, "/rootfs/x /root.bak /root-2", "/rootfs/x /root.bak /root-2"},
        OwnFolderCase{"below_other_folder_unchanged", kRoot, "/srv/root/x", "/srv/root/x"},
        OwnFolderCase{"name_before_unchanged", kRoot, "chroot/root", "chroot/root"},
        OwnFolderCase{"hangul_after_unchanged", kRoot, "/root\xED\x95\x9C", "/root\xED\x95\x9C"},
        // The longest folder first; the rules' own "/users/" prefix would
        // otherwise keep "/srv" and the rest of the path.
        OwnFolderCase{"longest_first", kSrv, "/srv/users/alice/.local/state/com.corvane.app/logs/CORVANE.log",
                      "<home>/logs/CORVANE.log"},
        OwnFolderCase{"home_outside_home_prefixes", kSrv, "/srv/users/alice/notes.txt", "<home>/notes.txt"},
        OwnFolderCase{"runtime_folder", kSrv, "socket /run/user/1000/corvane", "socket <home>/corvane"},
        OwnFolderCase{"rules_still_run", kSrv, "/srv/users/alice and /home/bob/x and a@b.io",
                      "<home> and <home>/x and <email>"},
        OwnFolderCase{"non_ascii_folder",
                      {"/data/\xEC\x95\x8C\xEB\xA6\xAC\xEC\x8A\xA4"},
                      "/data/\xEC\x95\x8C\xEB\xA6\xAC\xEC\x8A\xA4/x /data/\xEC\x95\x8C\xEB\xA6\xAC\xEC\x8A\xA4"
                      "2",
                      "<home>/x /data/\xEC\x95\x8C\xEB\xA6\xAC\xEC\x8A\xA4"
                      "2"},
        // Folders that would mask everything or nothing are left out.
        OwnFolderCase{"root_folder_and_relative_ignored", {"/", "", "state"}, "/state/x", "/state/x"},
        OwnFolderCase{"no_folders", {}, "/root/x", "/root/x"},
        // Account names as whole words; the home prefix and the address rules take theirs in first.
        OwnFolderCase{"name_in_words",
                      {},
                      "signed in as u1. U1's (u1) 'u1' /data/u1/x u1-2 u1",
                      "signed in as <user>. <user>'s (<user>) '<user>' /data/<user>/x <user>-2 <user>",
                      {"u1"}},
        OwnFolderCase{"name_inside_longer_words_unchanged",
                      {},
                      "u1x xu1 u1_2 _u1 u12 \xED\x95\x9Cu1",
                      "u1x xu1 u1_2 _u1 u12 \xED\x95\x9Cu1",
                      {"u1"}},
        OwnFolderCase{"name_in_address_and_home", {}, "u1@example.com /home/u1/x", "<email> <home>/x", {"u1"}},
        OwnFolderCase{"name_like_a_placeholder",
                      {"/srv/home"},
                      "/srv/home/x at home /home/bob",
                      "<home>/x at <user> <home>",
                      {"home"}},
        OwnFolderCase{"several_names", {}, "ann and alice", "<user> and <user>", {"alice", "ann"}}),
    [](const ::testing::TestParamInfo<OwnFolderCase>& info) { return std::string(info.param.name); });

// Sets environment variables for one test and puts them back after it.
class ScopedEnv {
 public:
  // A null value removes the variable. The earlier state is recorded on each call, even when the
  // same variable is set again.
  void set(const char* name, const char* value) {
    const char* old = ::getenv(name);
    // Copies the old text, because the pointer from getenv may become invalid once the variable is
    // changed.
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // Goes backwards so that a variable set twice ends with its oldest value: HOME changed from a
    // to b to c is put back to b, then to a.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  // Earlier values in the order of the changes. An empty optional means that the variable did not
  // exist, which differs from an empty value.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(RunningUserFolders, ReadsHomeAndXdgFoldersLongestFirst) {
  ScopedEnv env;
  env.set("HOME", "/srv/h/alice/");
  env.set("XDG_DATA_HOME", "/srv/h/alice/.local/share");
  env.set("XDG_STATE_HOME", "state");  // relative: not a folder of this user's
  env.set("XDG_CONFIG_HOME", "/srv/h/alice//");
  env.set("XDG_RUNTIME_DIR", "/");
  const auto folders = corvane::diagnostics::running_user_folders();
  // A lower bound, since folders beyond those set above may be listed. The check must stop the
  // case on failure, because the next line reads the first element.
  ASSERT_GE(folders.size(), 2u);
  EXPECT_EQ(folders[0], "/srv/h/alice/.local/share");
  // HOME with one trailing slash and XDG_CONFIG_HOME with two name the same folder; once the
  // slashes are trimmed, one entry remains.
  EXPECT_EQ(std::count(folders.begin(), folders.end(), "/srv/h/alice"), 1);
  // Holds for the whole list: "state" and "/" would break these two checks if they were let
  // through, and an entry ending in a slash would not match the bare folder name in a text.
  for (const auto& f : folders) {
    EXPECT_EQ(f.front(), '/') << f;
    EXPECT_NE(f.back(), '/') << f;
  }
  // Equal lengths are allowed; what matters is that a folder never comes before a longer one.
  for (std::size_t k = 1; k < folders.size(); ++k) EXPECT_GE(folders[k - 1].size(), folders[k].size());
}

// A home reached through a symbolic link shows in the log both as given and
// as the path the program resolved, and the account name stands on its own.
TEST(RunningUserFolders, AHomeThroughALinkAndTheAccountNameAreMasked) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "corvane-scrub-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  // The temporary folder may itself lie behind a link. Resolving it first makes the expected paths
  // below equal to those the program resolves.
  const fs::path root = fs::canonical(tmpl);
  // Removes the tree even when an ASSERT leaves the test early. It is declared before env, so the
  // environment is restored before the folders disappear.
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{root};
  // Outside every home prefix the rules know.
  const fs::path resolved = root / "volumes" / "people" / "u1";
  // The link's path contains "/home/" and its target's does not, so the target can be masked only
  // if it is found by resolving HOME.
  const fs::path given = root / "home" / "u1";
  // The state folder has to exist on disk so that its path through the link can be resolved as
  // well.
  fs::create_directories(resolved / ".local" / "state");
  // Creates just the parent: the link needs its own name to be free.
  fs::create_directories(given.parent_path());
  fs::create_directory_symlink(resolved, given);

  ScopedEnv env;
  env.set("HOME", given.c_str());
  env.set("XDG_STATE_HOME", (given / ".local" / "state").c_str());
  // Cleared so that the settings of the user running the test add no folders of their own.
  for (const char* unset : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) env.set(unset, nullptr);
  env.set("USER", "u1");
  env.set("LOGNAME", nullptr);
  const auto folders = corvane::diagnostics::running_user_folders();
  const auto names = corvane::diagnostics::running_user_names();
  // Resolved forms must be listed too, each once, although the environment holds only the paths
  // through the link.
  EXPECT_EQ(std::count(folders.begin(), folders.end(), resolved.string()), 1);
  EXPECT_EQ(std::count(folders.begin(), folders.end(), (resolved / ".local" / "state").string()), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "u1"), 1);

  const std::string g = given.string(), r = resolved.string();
  // Both spellings must give the same text. In the third row the state folder wins over the home
  // folder around it, so "/.local/state" vanishes as well. In the fifth row the "u1" that ends the
  // folder goes with the folder, while the one in the file name is masked as an account name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"open " + g + "/notes.db", "open <home>/notes.db"},
      {"open " + r + "/notes.db", "open <home>/notes.db"},
      {"logs in " + r + "/.local/state/logs and " + g + "/.local/state", "logs in <home>/logs and <home>"},
      {"signed in as u1", "signed in as <user>"},
      {"cannot read " + r + "/u1.ogg for u1.", "cannot read <home>/<user>.ogg for <user>."},
      {"'" + r + "'", "'<home>'"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(corvane::diagnostics::scrub(input, folders, names), expected) << input;
  }
}

// The one-argument form, used by the crash record, the report's log tail and
// its message, masks the folders and the account name of the user running
// this test.
TEST(RunningUserFolders, PlainScrubMasksThem) {
  const auto& folders = corvane::diagnostics::own_folders();
  // An empty list would let the loop pass without checking anything.
  ASSERT_FALSE(folders.empty());
  for (const auto& f : folders) {
    EXPECT_EQ(corvane::diagnostics::scrub("open " + f + "/x.db failed"), "open <home>/x.db failed") << f;
  }
  // Unlike the folders, the names may be empty, and then this loop has nothing to check.
  for (const auto& name : corvane::diagnostics::own_names()) {
    EXPECT_EQ(corvane::diagnostics::scrub("signed in as " + name), "signed in as <user>") << name;
  }
}

}  // namespace
