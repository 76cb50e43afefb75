#include "diagnostics/scrub.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ScrubCase {
  const char* name;
  std::string input;
  std::string expected;
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

class Scrub : public ::testing::TestWithParam<ScrubCase> {};

TEST_P(Scrub, MasksAsSpecified) { EXPECT_EQ(corvane::diagnostics::scrub(GetParam().input), GetParam().expected); }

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

}  // namespace
