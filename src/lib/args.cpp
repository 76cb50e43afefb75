/*
 * Turns the JSON arguments of one command into typed values, or into an error text that names the
 * key and the command. The getters look their key up through one private lookup and then test the
 * JSON type without converting, so the text "true" is not accepted as a boolean. The JSON object
 * belongs to the caller and must outlive the reader; taking a value changes it, so other reads of
 * that key come first.
 */
#include "lib/args.h"

namespace corvane::lib {

// Arrays and objects are named by kind alone, which keeps their contents out of the error. dump()
// quotes texts, so "5" reads as text "5" and 5 as number 5.
std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean ") + (v.get<bool>() ? "true" : "false");
    case Json::value_t::string:
      return "text " + v.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number " + v.dump();
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "an unsupported value";
  }
}

std::string Args::error(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

std::string Args::mismatch(std::string_view key, std::string_view expected, const Json& found) const {
  return error(key, "expected " + std::string(expected) + ", found " + describe_json(found));
}

// Arguments that are not an object hold no keys, so every lookup in them fails as missing.
std::expected<Json*, std::string> Args::present(std::string_view key) const {
  if (args_.is_object()) {
    auto it = args_.find(std::string(key));
    if (it != args_.end()) return &*it;
  }
  return std::unexpected(error(key, "command " + command_ + " missing required key " + std::string(key)));
}

std::expected<std::string, std::string> Args::text(std::string_view key) const {
  auto v = present(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return std::unexpected(mismatch(key, "text", **v));
  return (*v)->get<std::string>();
}

std::expected<bool, std::string> Args::flag(std::string_view key) const {
  auto v = present(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_boolean()) return std::unexpected(mismatch(key, "a boolean", **v));
  return (*v)->get<bool>();
}

std::expected<Json, std::string> Args::take(std::string_view key) {
  auto v = present(key);
  if (!v) return std::unexpected(v.error());
  // The key stays behind with a null value, so taking it twice gives null rather than a
  // missing-key error.
  return std::move(**v);
}

std::expected<std::map<std::string, std::string>, std::string> Args::text_map(std::string_view key) const {
  auto v = present(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_object()) return std::unexpected(mismatch(key, "an object", **v));
  std::map<std::string, std::string> out;
  for (auto it = (*v)->begin(); it != (*v)->end(); ++it) {
    // One entry that is not a text, null included, fails the whole map; an empty object gives an
    // empty map.
    if (!it->is_string()) {
      return std::unexpected(error(key, "expected text for entry \"" + it.key() + "\", found " + describe_json(*it)));
    }
    out.emplace(it.key(), it->get<std::string>());
  }
  return out;
}

std::expected<std::string, std::string> Args::one_of(std::string_view key,
                                                     std::initializer_list<std::string_view> choices) const {
  auto t = text(key);
  if (!t) return t;
  std::string list;
  for (auto c : choices) {
    // Case counts in the comparison. The list is complete only once no choice has matched.
    if (*t == c) return t;
    list += (list.empty() ? "`" : ", `") + std::string(c) + "`";
  }
  return std::unexpected(error(key, "expected one of " + list + ", found " + Json(*t).dump()));
}

}  // namespace corvane::lib
