#pragma once
// Writing JSON text straight from the values at hand (a stored row, a
// record), with no JSON value built first and written out afterwards. What
// these write is byte for byte what the library's compact dump writes for
// the same value with invalid UTF-8 replaced (Json::dump(-1, ' ', false,
// error_handler_t::replace)), which is also what the page's JSON.stringify
// writes for the same strings: the same characters escaped the same way,
// U+2028, U+2029 and everything else above U+001F left as it is.
//
//   std::string out = "{\"id\":";
//   core::append_json_string(out, id);
//   out += ",\"done\":";
//   core::append_json_bool(out, done);
//   out += '}';
//
// Object members go in the order they are written: a caller that stands in
// for a Json object writes them in ascending byte order of their keys, as
// the object keeps them.
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::core {

// A text known to be well-formed UTF-8 (valid_utf8), quoted and escaped.
void append_json_valid_string(std::string& out, std::string_view text);

// Any text: well-formed UTF-8 as above, anything else as the library's
// writer replaces it (each ill-formed sequence becomes U+FFFD).
void append_json_string(std::string& out, std::string_view text);

void append_json_integer(std::string& out, std::int64_t value);

inline void append_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace corvane::core
