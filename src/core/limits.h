#pragma once
// Size limits on what reaches CORVANE from outside (the page, backup files,
// older data). Each limit is far above what a real entry reaches, and low
// enough that one hostile or mistaken value can neither freeze the program
// nor bloat the database for good.
#include <cstddef>

namespace corvane::core::limits {

// Nesting depth of any JSON text read from outside. Real records nest a few
// levels; a deeper text would only serve to exhaust the stack.
inline constexpr int kMaxJsonDepth = 256;

// A one-line text field: a title, a folder name, a tag, a time or date text.
inline constexpr std::size_t kMaxShortTextBytes = 4 * 1024;

// A multi-line plain text: a task's description. Several pages of text, yet
// small enough that a list of many tasks stays quick to read and to send.
inline constexpr std::size_t kMaxPlainTextBytes = 64 * 1024;

// A rich-text body: a note's or a diary entry's HTML content.
inline constexpr std::size_t kMaxRichTextBytes = 4 * 1024 * 1024;

// The argument text of one ordinary native command (corvane_call and the
// others); big enough for a rich-text body written out as JSON.
inline constexpr std::size_t kMaxCommandArgsBytes = 16 * 1024 * 1024;

// A backup document, as a file and as the argument text of the backup commands.
inline constexpr std::size_t kMaxBackupBytes = 256 * 1024 * 1024;

}  // namespace corvane::core::limits
