#pragma once
// Masking of personal details in texts that may leave the machine (crash
// records, the log tail of a problem report): home-folder paths, e-mail
// addresses and long quoted texts.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::diagnostics {

// Returns `text` with every home-folder path segment replaced by "<home>",
// every e-mail address by "<email>" and every quoted text longer than 40
// characters by "\"<redacted N chars>\"". Works on Unicode scalar values of
// UTF-8 input; a byte that is not valid UTF-8 counts as one character and is
// copied as it is. Safe on any thread.
//
// Before those rules, each of `own_folders` found in the text as a whole path
// (not inside a longer name or below another folder) becomes "<home>", the
// longest first: a home under /root or /srv names its account in no prefix
// the rules know. Each of `own_names` found as a whole word (letters, digits
// and "_" on neither side; compared without regard to ASCII case) becomes
// "<user>", unless a home prefix or an address takes it in first. The
// one-argument form uses the running user's folders and account names.
std::string scrub(std::string_view text);
std::string scrub(std::string_view text, std::span<const std::string> own_folders,
                  std::span<const std::string> own_names = {});

// The running user's home folder ($HOME and the account's entry in the user
// database) and the XDG_DATA_HOME, XDG_STATE_HOME, XDG_CONFIG_HOME and
// XDG_RUNTIME_DIR folders, as read from the environment now, each also as the
// path its symbolic links lead to: absolute paths without a trailing
// separator, without duplicates, the longest first. "/" and relative values
// are left out.
std::vector<std::string> running_user_folders();

// The running user's account name (the user database's, $USER and $LOGNAME),
// without duplicates or empty names.
std::vector<std::string> running_user_names();

// running_user_folders() and running_user_names() as read at the first call;
// later calls answer the same lists.
const std::vector<std::string>& own_folders();
const std::vector<std::string>& own_names();

}  // namespace corvane::diagnostics
