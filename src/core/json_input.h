#pragma once
// Reading a JSON text that comes from outside (the page, a hand-over, a
// document): parsed once, with a limit on nesting so that no later walk over
// the value (a copy, a write-out, a destructor) can exhaust the stack.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/limits.h"

namespace corvane::core {

struct JsonInputError {
  enum class Kind {
    NotJson,  // not one well-formed JSON value
    TooDeep,  // arrays and objects nested deeper than the limit
  };
  Kind kind;
  std::string detail;  // the reader's own description, for logs and tests
};

// Parses `text` as one JSON value. Reading stops as soon as arrays and objects
// nest deeper than `max_depth`, so a hostile text costs no more than its first
// levels. A lone UTF-16 surrogate escape ("\ud83d" without its partner, as a
// text cut in the middle of an emoji is written) reads as U+FFFD.
std::expected<nlohmann::json, JsonInputError> parse_json_input(std::string_view text,
                                                               int max_depth = limits::kMaxJsonDepth);

// The text with every lone surrogate escape inside its strings replaced by
// "\ufffd"; nothing when the text has none.
std::optional<std::string> mend_lone_surrogates(std::string_view text);

}  // namespace corvane::core
