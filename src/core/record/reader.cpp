/*
 * Reads JSON, either an already parsed value or raw text, into typed values by driving one Decoder
 * from both sources. The decoder asks the root node, or the frame on top of its stack, what must
 * come next; a node turns a scalar into a value or opens a frame, and a closed frame's value goes
 * to the frame beneath it or becomes the result. The first error message is kept, and a false
 * return travels back up to stop the walk or the parse. The text path also counts the characters
 * consumed, so that a message can end with its place in the text.
 */
#include "core/record/reader.h"

#include "core/limits.h"

#include <iterator>

namespace corvane::core::record {

std::string grave(std::string_view name) {
  std::string out = "`";
  out += name;
  out += '`';
  return out;
}

// Numbers go through dump(), which keeps a float apart from an integer: 5.0 gives floating point
// `5.0`. Strings are quoted by hand, so quotes and newlines inside them appear unescaped.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean " + grave(v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer " + grave(v.dump());
    case Json::value_t::number_float:
      return "floating point " + grave(v.dump());
    case Json::value_t::string:
      return "string \"" + v.get_ref<const std::string&>() + "\"";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field " + grave(key); }

std::string duplicate_field(std::string_view key) { return "duplicate field " + grave(key); }

// The wording depends on the count: names a, b and c give "expected one of `a`, `b`, `c`", while
// one or two names read as a plain phrase.
std::string unknown_variant(std::string_view name, std::span<const std::string> names) {
  std::string out = "unknown variant " + grave(name) + ", ";
  if (names.empty()) return out + "there are no variants";
  if (names.size() == 1) return out + "expected " + grave(names[0]);
  if (names.size() == 2) return out + "expected " + grave(names[0]) + " or " + grave(names[1]);
  out += "expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += grave(names[i]);
  }
  return out;
}

std::string position_suffix(std::string_view text, std::size_t offset) {
  // Keeps the loop below inside the text when the offset lies past its end.
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

namespace detail {

// Frames that take no keys, such as those for lists and records in array form, inherit this
// refusal.
std::optional<std::string> Frame::key(const std::string&) { return std::string("unexpected key"); }

// These three defaults refuse their input. A node overrides the forms it accepts and falls back
// here for the rest, so `true` given to NumberNode reads "invalid type: boolean `true`, expected
// f64".
Result Node::scalar(const Json& value) const { return std::unexpected(invalid_type(describe(value), expecting())); }
Opened Node::open_object(std::optional<std::size_t>) const { return std::unexpected(invalid_type("map", expecting())); }
Opened Node::open_array(std::optional<std::size_t>) const {
  return std::unexpected(invalid_type("sequence", expecting()));
}

std::string unknown_variant_of(std::string_view name, const std::vector<std::string>& names) {
  return unknown_variant(name, names);
}
std::string map_with_one_key_text() { return invalid_value("map", "map with a single key"); }
std::string expected_value_text() { return "expected value"; }

std::string too_few_elements(std::size_t taken, const std::string& name, std::size_t fields) {
  return invalid_length(taken, name + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements"));
}

namespace {

class TextNode final : public Node {
 public:
  std::string expecting() const override { return "a string"; }
  Result scalar(const Json& v) const override {
    // The type held must be exactly the T of the shape, here std::string, because the any_cast
    // that later takes it out does not convert. The same holds for the other leaf nodes.
    if (v.is_string()) return held(v.get<std::string>());
    return Node::scalar(v);
  }
};

class BooleanNode final : public Node {
 public:
  std::string expecting() const override { return "a boolean"; }
  Result scalar(const Json& v) const override {
    if (v.is_boolean()) return held(v.get<bool>());
    return Node::scalar(v);
  }
};

class NumberNode final : public Node {
 public:
  std::string expecting() const override { return "f64"; }
  Result scalar(const Json& v) const override {
    // Integers are accepted too and converted, so one beyond 2^53 may be rounded.
    if (v.is_number()) return held(v.get<double>());
    return Node::scalar(v);
  }
};

class UnitNode final : public Node {
 public:
  std::string expecting() const override { return "unit"; }
  Result scalar(const Json& v) const override {
    // Null carries no data, so an empty any is enough; VariantFrame ignores the value it accepts.
    if (v.is_null()) return held(std::any());
    return Node::scalar(v);
  }
};

// Checks the range in 64 bits before make_ narrows the number, so the narrowing cannot change it.
// For i8, 200 gives "invalid value: integer `200`, expected i8".
class SignedNode final : public Node {
 public:
  SignedNode(std::int64_t min, std::int64_t max, std::string name, std::function<std::any(std::int64_t)> make)
      : min_(min), max_(max), name_(std::move(name)), make_(std::move(make)) {}
  std::string expecting() const override { return name_; }
  Result scalar(const Json& v) const override {
    // Must come before the is_number_integer() test, which is also true for unsigned numbers: 2^64
    // - 1 read there as signed would become -1. This branch checks no lower bound and casts max_,
    // so it relies on min_ <= 0 <= max_, as integer<T>() passes.
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(max_)) return std::unexpected(invalid_value(describe(v), name_));
      return held(make_(static_cast<std::int64_t>(u)));
    }
    if (v.is_number_integer()) {
      const auto i = v.get<std::int64_t>();
      if (i < min_ || i > max_) return std::unexpected(invalid_value(describe(v), name_));
      return held(make_(i));
    }
    return Node::scalar(v);
  }

 private:
  std::int64_t min_;
  std::int64_t max_;
  std::string name_;
  std::function<std::any(std::int64_t)> make_;
};

class UnsignedNode final : public Node {
 public:
  UnsignedNode(std::uint64_t max, std::string name, std::function<std::any(std::uint64_t)> make)
      : max_(max), name_(std::move(name)), make_(std::move(make)) {}
  std::string expecting() const override { return name_; }
  Result scalar(const Json& v) const override {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > max_) return std::unexpected(invalid_value(describe(v), name_));
      return held(make_(u));
    }
    // A value built in code (not parsed) keeps a non-negative integer signed.
    if (v.is_number_integer()) {
      const auto i = v.get<std::int64_t>();
      // The sign is tested first because -1 cast to unsigned becomes 2^64 - 1, which would pass
      // when max_ is the largest 64-bit value.
      if (i < 0 || static_cast<std::uint64_t>(i) > max_) return std::unexpected(invalid_value(describe(v), name_));
      return held(make_(static_cast<std::uint64_t>(i)));
    }
    // Floats end here even when whole: 5.0 is an invalid type, not an integer 5.
    return Node::scalar(v);
  }

 private:
  std::uint64_t max_;
  std::string name_;
  std::function<std::any(std::uint64_t)> make_;
};

// Any value, rebuilt as it comes: nested containers open frames of their own,
// so the depth limit covers them too.
class AnyFrame final : public Frame {
 public:
  AnyFrame(const Node* self, bool object) : self_(self), value_(object ? Json::object() : Json::array()) {}
  // Hands back the node that opened this frame, so children of any kind are read by the same rule
  // at each level.
  Next next() const override { return {Next::value, self_}; }
  std::optional<std::string> key(const std::string& key) override {
    if (!value_.is_object()) return Frame::key(key);
    // Held until accept() brings the member's value.
    key_ = key;
    return std::nullopt;
  }
  // Assigning through the key means a repeated key keeps its last value: {"a":1,"a":2} becomes
  // {"a":2}. Records refuse such repeats instead.
  void accept(std::any&& v) override {
    if (value_.is_object())
      value_[key_] = std::any_cast<Json>(std::move(v));
    else
      value_.push_back(std::any_cast<Json>(std::move(v)));
  }
  Result close() override { return held(std::move(value_)); }
  std::size_t taken() const override { return value_.size(); }

 private:
  const Node* self_;
  Json value_;
  std::string key_;
};

class AnyNode final : public Node {
 public:
  std::string expecting() const override { return "any value"; }
  Result scalar(const Json& v) const override { return held(v); }
  Opened open_object(std::optional<std::size_t>) const override { return std::make_unique<AnyFrame>(this, true); }
  Opened open_array(std::optional<std::size_t>) const override { return std::make_unique<AnyFrame>(this, false); }
};

// Where the events come from; this affects the wording of too_long().
enum class Source { value, text };

// One streaming decoder for both sources: a parsed value is walked into it
// (object members in key order), JSON text is fed through the SAX parser
// (members in text order).
class Decoder {
 public:
  // The root is kept by reference and must outlive the decoder.
  Decoder(const Node& root, Source source) : root_(root), source_(source) {}

  bool scalar(const Json& v) {
    if (skip_depth_ > 0) return true;
    const Frame::Next n = next();
    switch (n.kind) {
      case Frame::Next::skip:
        return true;
      case Frame::Next::too_long:
        return fail(too_long());
      case Frame::Next::value:
        break;
    }
    auto r = n.node->scalar(v);
    if (!r) return fail(std::move(r.error()));
    return deliver(std::move(r->value));
  }

  // size is the member count when known (a parsed value).
  bool open(bool object, std::optional<std::size_t> size) {
    // Open frames and skipped containers both count, and the check comes before anything is
    // opened, so exactly kMaxJsonDepth levels are allowed. It also bounds the recursion of walk().
    if (stack_.size() + static_cast<std::size_t>(skip_depth_) >= static_cast<std::size_t>(limits::kMaxJsonDepth))
      return fail("nesting deeper than " + std::to_string(limits::kMaxJsonDepth) + " levels");
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    const Frame::Next n = next();
    switch (n.kind) {
      case Frame::Next::skip:
        // No frame is pushed for a skipped container; until its matching close, keys and scalars
        // are ignored and only the depth changes. An unknown key holding [[1],2] takes it through
        // 1, 2, 1 and 0.
        skip_depth_ = 1;
        return true;
      case Frame::Next::too_long:
        return fail(too_long());
      case Frame::Next::value:
        break;
    }
    // The node that was asked may be a wrapper such as OptionalNode, whose inner node makes the
    // frame. The wrapper is recorded in asked, since close() needs it to convert the result.
    auto frame = object ? n.node->open_object(size) : n.node->open_array(size);
    if (!frame) return fail(std::move(frame.error()));
    (*frame)->asked = n.node;
    (*frame)->declared_size = size;
    stack_.push_back(std::move(*frame));
    return true;
  }

  bool key(const std::string& k) {
    if (skip_depth_ > 0) return true;
    if (stack_.empty()) return fail("unexpected key");
    if (auto refused = stack_.back()->key(k)) return fail(std::move(*refused));
    return true;
  }

  bool close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    if (stack_.empty()) return fail("unexpected end of container");
    // Taken off the stack before its value is delivered, so that deliver() reaches the parent, or
    // finds the stack empty when this was the outermost container.
    std::unique_ptr<Frame> frame = std::move(stack_.back());
    stack_.pop_back();
    auto v = frame->close();
    if (!v) return fail(std::move(v.error()));
    // Lets wrappers finish the value: for an optional list the frame closes with a vector, and
    // adopt() turns it into an optional of that vector, or a checked shape runs its check.
    auto adopted = frame->asked->adopt(std::move(v->value));
    if (!adopted) return fail(std::move(adopted.error()));
    return deliver(std::move(adopted->value));
  }

  // True when the next value is skipped whole, so a walker need not descend.
  bool skipping_next() const { return skip_depth_ > 0 || next().kind == Frame::Next::skip; }

  // Keeps the first message and drops later ones. It returns false so that callers can return it
  // directly.
  bool fail(std::string message) {
    if (!error_) error_ = std::move(message);
    return false;
  }

  bool done() const { return done_; }
  bool failed() const { return error_.has_value(); }
  // Call only when failed() is true, as the optional is dereferenced unchecked.
  const std::string& error() const { return *error_; }
  std::any& result() { return result_; }

 private:
  Frame::Next next() const {
    if (stack_.empty()) return {Frame::Next::value, &root_};
    return stack_.back()->next();
  }

  // A frame is certain to exist here, because the root level never reports too_long. A parsed
  // array of 4 for a record of 3 fields gives "invalid length 4"; without a declared size, the
  // refused element is counted by adding 1 to those taken.
  std::string too_long() const {
    if (source_ == Source::text) return "trailing characters";
    const Frame& f = *stack_.back();
    return invalid_length(f.declared_size.value_or(f.taken() + 1), "fewer elements in array");
  }

  // An empty stack means the value was the root's, so reading is complete.
  bool deliver(std::any&& v) {
    if (stack_.empty()) {
      result_ = std::move(v);
      done_ = true;
      return true;
    }
    stack_.back()->accept(std::move(v));
    return true;
  }

  const Node& root_;
  Source source_;
  std::vector<std::unique_ptr<Frame>> stack_;
  int skip_depth_ = 0;
  std::optional<std::string> error_;
  // Kept apart from result_, which may be an empty any after a successful read, as with UnitNode.
  bool done_ = false;
  std::any result_;
};

// Feeds a parsed value into the decoder; values it skips are not descended into.
bool walk(const Json& v, Decoder& d) {
  // Skipped containers return before open(), so here they do not count towards the depth limit,
  // whereas in text they do. The test must follow the member's key().
  if ((v.is_object() || v.is_array()) && d.skipping_next()) return true;
  if (v.is_object()) {
    // The known size lets VariantNode refuse a map that does not have exactly one key before
    // reading any of it.
    if (!d.open(true, v.size())) return false;
    for (const auto& [k, member] : v.items()) {
      if (!d.key(k)) return false;
      if (!walk(member, d)) return false;
    }
    return d.close();
  }
  if (v.is_array()) {
    if (!d.open(false, v.size())) return false;
    for (const auto& element : v) {
      if (!walk(element, d)) return false;
    }
    return d.close();
  }
  return d.scalar(v);
}

// Input iterator over text that records how many characters the parser has
// taken, so every event can be given its place in the text.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  const char* base = nullptr;
  // Shared by copies of the iterator; null in the end iterator, which never advances.
  std::size_t* taken = nullptr;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    ++p;
    // Computed from the position, not incremented, so advancing a copy cannot count a character
    // twice.
    if (taken) *taken = static_cast<std::size_t>(p - base);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p == o.p; }
};

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Passes parser events on to the decoder, wrapping scalars as Json so that nodes see the same
// input as from a parsed value. Returning false stops the parse, and at() notes where.
class TextSax {
 public:
  TextSax(Decoder& d, std::string_view text, const std::size_t& taken) : d_(d), text_(text), taken_(taken) {}

  bool null() { return at(taken_, d_.scalar(Json(nullptr))); }
  bool boolean(bool v) { return at(taken_, d_.scalar(Json(v))); }
  bool number_integer(Json::number_integer_t v) { return at(number_end(), d_.scalar(Json(v))); }
  bool number_unsigned(Json::number_unsigned_t v) { return at(number_end(), d_.scalar(Json(v))); }
  bool number_float(Json::number_float_t v, const std::string&) { return at(number_end(), d_.scalar(Json(v))); }
  bool string(std::string& v) { return at(taken_, d_.scalar(Json(std::move(v)))); }
  bool binary(Json::binary_t&) { return at(taken_, d_.fail("unexpected binary value")); }
  // Text gives no member count in advance, hence nullopt; VariantFrame therefore counts keys
  // itself.
  bool start_object(std::size_t) { return at(taken_, d_.open(true, std::nullopt)); }
  bool key(std::string& k) { return at(taken_, d_.key(k)); }
  // Missing fields are found only on closing, so their message points at the closing brace.
  bool end_object() { return at(taken_, d_.close()); }
  bool start_array(std::size_t) { return at(taken_, d_.open(false, std::nullopt)); }
  bool end_array() { return at(taken_, d_.close()); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    std::string message;
    // Once the root value is complete, whatever the parser still objects to is extra input after
    // it.
    if (d_.done()) {
      message = "trailing characters";
    } else {
      // The parser's own wording, without its exception prefix and its
      // own position (ours follows in the common form).
      message = ex.what();
      const auto col = message.find("column ");
      if (col != std::string::npos) {
        const auto colon = message.find(": ", col);
        if (colon != std::string::npos) message = message.substr(colon + 2);
      }
    }
    d_.fail(message);
    failed_at_ = position;
    return false;
  }

  std::size_t failed_at() const { return failed_at_; }

 private:
  bool at(std::size_t offset, bool ok) {
    if (!ok) failed_at_ = offset;
    return ok;
  }

  // The lexer reads one character past a number before it hands it over.
  std::size_t number_end() const {
    std::size_t end = taken_;
    // In "[12,3" the number 12 is reported with 4 characters taken; the comma at index 3 is no
    // number character, so the end becomes 3, the digit 2. A number that ends the text has nothing
    // after it to step back over.
    if (end > 0 && end <= text_.size() && !is_number_char(text_[end - 1])) --end;
    return end;
  }

  Decoder& d_;
  std::string_view text_;
  // A reference to the live counter, so each event sees the count at that moment.
  const std::size_t& taken_;
  std::size_t failed_at_ = 0;
};

}  // namespace

// Leaf nodes without settings hold no state, so one instance, made on first use, serves every
// shape.
NodePtr text_node() {
  static const NodePtr node = std::make_shared<TextNode>();
  return node;
}
NodePtr boolean_node() {
  static const NodePtr node = std::make_shared<BooleanNode>();
  return node;
}
NodePtr number_node() {
  static const NodePtr node = std::make_shared<NumberNode>();
  return node;
}
NodePtr any_node() {
  static const NodePtr node = std::make_shared<AnyNode>();
  return node;
}
NodePtr unit_node() {
  static const NodePtr node = std::make_shared<UnitNode>();
  return node;
}
// Built anew on each call, since the bounds, name and conversion differ by integer type.
NodePtr signed_node(std::int64_t min, std::int64_t max, std::string name, std::function<std::any(std::int64_t)> make) {
  return std::make_shared<SignedNode>(min, max, std::move(name), std::move(make));
}
NodePtr unsigned_node(std::uint64_t max, std::string name, std::function<std::any(std::uint64_t)> make) {
  return std::make_shared<UnsignedNode>(max, std::move(name), std::move(make));
}

Result read_value(const Json& value, const Node& root) {
  Decoder d(root, Source::value);
  if (!walk(value, d) || !d.done()) {
    // Checked before error() is read, as a walk that ends without a result need not have left a
    // message.
    if (d.failed()) return std::unexpected(d.error());
    return std::unexpected(std::string("unexpected end of value"));
  }
  return held(std::move(d.result()));
}

Result read_text(std::string_view text, const Node& root) {
  Decoder d(root, Source::text);
  // Declared before the handler and the iterator because both refer to it: the iterator writes it
  // while the handler reads it.
  std::size_t taken = 0;
  TextSax sax(d, text, taken);
  CountingIterator first{text.data(), text.data(), &taken};
  CountingIterator last{text.data() + text.size(), text.data(), nullptr};
  // The last two arguments make input after the value an error and refuse comments.
  const bool ok = Json::sax_parse(first, last, &sax, Json::input_format_t::json, true, false);
  if (!ok || !d.done()) {
    // The message comes from the decoder and the place from the handler, which recorded the event
    // that failed.
    if (d.failed()) return std::unexpected(d.error() + position_suffix(text, sax.failed_at()));
    return std::unexpected("EOF while parsing a value" + position_suffix(text, text.size()));
  }
  return held(std::move(d.result()));
}

}  // namespace detail
}  // namespace corvane::core::record
