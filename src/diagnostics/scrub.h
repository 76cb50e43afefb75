#pragma once
// Masking of personal details in texts that may leave the machine (crash
// records, the log tail of a problem report): home-folder paths, e-mail
// addresses and long quoted texts.
#include <string>
#include <string_view>

namespace corvane::diagnostics {

// Returns `text` with every home-folder path segment replaced by "<home>",
// every e-mail address by "<email>" and every quoted text longer than 40
// characters by "\"<redacted N chars>\"". Works on Unicode scalar values of
// UTF-8 input; a byte that is not valid UTF-8 counts as one character and is
// copied as it is. Pure; safe on any thread.
std::string scrub(std::string_view text);

}  // namespace corvane::diagnostics
