#include "core/json_input.h"

#include <vector>

namespace corvane::core {
namespace {

using Json = nlohmann::json;

std::optional<unsigned> hex_unit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= unsigned(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v |= unsigned(c - 'A' + 10);
    else
      return std::nullopt;
  }
  return v;
}

bool is_high_surrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Builds the value as the reader goes, refusing to open a container past the
// depth limit. Pointers on the stack stay valid: a container receives no new
// element while one of its children is still open.
class BoundedDom {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  BoundedDom(Json& root, int max_depth) : root_(root), max_depth_(max_depth) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool key(string_t& k) {
    member_ = &(*stack_.back())[std::move(k)];
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = JsonInputError{JsonInputError::Kind::NotJson, e.what()};
    return false;
  }

  std::optional<JsonInputError>& error() { return error_; }

 private:
  template <class V>
  Json* place(V&& v) {
    if (stack_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
    }
    Json* parent = stack_.back();
    if (parent->is_array()) {
      auto& items = parent->get_ref<Json::array_t&>();
      items.emplace_back(std::forward<V>(v));
      return &items.back();
    }
    *member_ = Json(std::forward<V>(v));
    return member_;
  }
  template <class V>
  bool put(V&& v) {
    place(std::forward<V>(v));
    return true;
  }
  bool open(Json::value_t kind) {
    if (static_cast<int>(stack_.size()) >= max_depth_) {
      error_ =
          JsonInputError{JsonInputError::Kind::TooDeep, "nested deeper than " + std::to_string(max_depth_) + " levels"};
      return false;
    }
    stack_.push_back(place(kind));
    return true;
  }

  Json& root_;
  int max_depth_;
  std::vector<Json*> stack_;
  Json* member_ = nullptr;
  std::optional<JsonInputError> error_;
};

}  // namespace

std::optional<std::string> mend_lone_surrogates(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  bool changed = false;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) continue;
    if (text[i + 1] != 'u') {
      ++i;  // an escaped character, "\"" included
      continue;
    }
    const auto unit = hex_unit(text, i + 2);
    if (!unit) continue;  // malformed: the reader refuses it
    if (is_high_surrogate(*unit) && i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
      if (const auto next = hex_unit(text, i + 8); next && is_low_surrogate(*next)) {
        i += 11;  // a proper pair
        continue;
      }
    }
    if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
      if (!changed) out.reserve(text.size());
      changed = true;
      out.append(text.substr(copied, i - copied));
      out += "\\ufffd";
      copied = i + 6;
    }
    i += 5;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

std::expected<nlohmann::json, JsonInputError> parse_json_input(std::string_view text, int max_depth) {
  const auto mended = mend_lone_surrogates(text);
  const std::string_view input = mended ? std::string_view(*mended) : text;
  Json root;
  BoundedDom dom(root, max_depth);
  const bool ok = Json::sax_parse(input.data(), input.data() + input.size(), &dom, Json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) {
    if (dom.error()) return std::unexpected(std::move(*dom.error()));
    return std::unexpected(JsonInputError{JsonInputError::Kind::NotJson, "not JSON"});
  }
  return root;
}

}  // namespace corvane::core
