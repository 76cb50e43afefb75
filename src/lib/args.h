#pragma once
// Reading a command's arguments from the page's JSON object. The first
// argument that is absent or of the wrong JSON type ends the command with
//   invalid args `<key>` for command `<command>`: <reason>
// before the command has any effect.
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::lib {

using Json = nlohmann::json;

class Args {
 public:
  // Reads from `args`; take() moves values out of it.
  Args(std::string_view command, Json& args) : command_(command), args_(args) {}

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<bool, std::string> flag(std::string_view key) const;
  // Any JSON value, null included; only absence is an error. The value is
  // moved out of the arguments, not copied: it may be large.
  std::expected<Json, std::string> take(std::string_view key);
  // A JSON object whose values are all texts.
  std::expected<std::map<std::string, std::string>, std::string> text_map(std::string_view key) const;
  // A text that must be one of `choices`.
  std::expected<std::string, std::string> one_of(std::string_view key,
                                                 std::initializer_list<std::string_view> choices) const;

 private:
  std::expected<Json*, std::string> present(std::string_view key) const;
  std::string error(std::string_view key, std::string_view reason) const;
  std::string mismatch(std::string_view key, std::string_view expected, const Json& found) const;

  std::string command_;
  Json& args_;
};

// How a JSON value is named in a mismatch description: "a string", "a boolean",
// "null", ...
std::string describe_json(const Json& value);

}  // namespace corvane::lib
