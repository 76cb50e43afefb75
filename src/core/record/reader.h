// Readers of records from JSON: a record is described once as a shape, and
// the same shape reads a parsed value or JSON text, with one set of messages.
//
//   struct Note {
//     std::string id;
//     std::string title;
//     bool pinned = false;
//     std::optional<std::vector<std::string>> tags;
//     Kind kind = Kind::plain;
//   };
//
//   namespace record = corvane::core::record;
//   const record::Shape<Note>& note_shape() {
//     static const auto shape = record::structure<Note>("Note", {
//         record::field("id", &Note::id, record::text()),
//         record::field("title", &Note::title, record::text()),
//         record::field("pinned", &Note::pinned, record::boolean()).or_default(),
//         record::field("tags", &Note::tags, record::optional(record::list(record::text()))),
//         record::field("kind", &Note::kind, record::variants<Kind>({{"plain", Kind::plain}, {"list", Kind::list}})),
//     });
//     return shape;
//   }
//
//   std::expected<Note, std::string> a = record::read(json_value, note_shape());
//   std::expected<Note, std::string> b = record::read_text(json_text, note_shape());
//
// A record reads from an object, {"id": …, "title": …}, or from an array of
// its fields in declaration order, ["1", "t"]. Unknown keys are skipped;
// optional fields and fields marked or_default() may be absent (and in the
// array form, left off at the end); every other field is required.
//
// Messages: "missing field `title`", "duplicate field `id`", "invalid type:
// integer `5`, expected a string", "invalid length 1, expected struct Note with
// 5 elements", "unknown variant `x`, expected `plain` or `list`", "trailing
// characters". read_text() takes members in text order, stops at the first
// fault in the text, ends every message with " at line L column C", and
// refuses duplicate keys of a record; read() takes members in key order. Both
// refuse nesting deeper than core::limits::kMaxJsonDepth.
#pragma once

#include "core/record/messages.h"

#include <nlohmann/json.hpp>

#include <any>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::core::record {

using Json = nlohmann::json;

namespace detail {

// A value read, held so that std::expected never holds a bare std::any: with
// clang 16 and libstdc++ 12, std::any's converting constructor is tried for
// expected's own types and the constraint check depends on itself. No
// constructor of one argument, so no conversion is ever considered.
struct Held {
  Held(std::in_place_t, std::any v) : value(std::move(v)) {}
  std::any value;
};

template <class T>
Held held(T&& value) {
  return Held(std::in_place, std::any(std::forward<T>(value)));
}

using Result = std::expected<Held, std::string>;

class Node;

// A container being read: a record, a list, a raw value, a variant's map form.
class Frame {
 public:
  struct Next {
    enum Kind { value, skip, too_long } kind;
    const Node* node = nullptr;
  };

  virtual ~Frame() = default;
  // What the value that comes next must be. No side effects.
  virtual Next next() const = 0;
  // An object's key; an error text refuses it.
  virtual std::optional<std::string> key(const std::string& key);
  // The value that next() asked for.
  virtual void accept(std::any&& value) = 0;
  // The container ends.
  virtual Result close() = 0;
  // Array frames: the elements taken so far.
  virtual std::size_t taken() const { return 0; }

  const Node* asked = nullptr;  // the shape that opened this frame
  std::optional<std::size_t> declared_size;
};

using Opened = std::expected<std::unique_ptr<Frame>, std::string>;

// What one value must be. Immutable; shared between shapes.
class Node {
 public:
  virtual ~Node() = default;
  // How the value is named after "expected" ("a string", "struct Task").
  virtual std::string expecting() const = 0;
  // May be null or absent.
  virtual bool optional() const { return false; }
  virtual Result scalar(const Json& value) const;
  virtual Opened open_object(std::optional<std::size_t> size) const;
  virtual Opened open_array(std::optional<std::size_t> size) const;
  // Turns what a frame of this shape closed with into the value asked for.
  virtual Result adopt(std::any&& value) const { return held(std::move(value)); }
};

using NodePtr = std::shared_ptr<const Node>;

Result read_value(const Json& value, const Node& root);
Result read_text(std::string_view text, const Node& root);

NodePtr text_node();
NodePtr boolean_node();
NodePtr number_node();
NodePtr any_node();
NodePtr unit_node();
NodePtr signed_node(std::int64_t min, std::int64_t max, std::string name, std::function<std::any(std::int64_t)> make);
NodePtr unsigned_node(std::uint64_t max, std::string name, std::function<std::any(std::uint64_t)> make);

template <class T>
class OptionalNode final : public Node {
 public:
  explicit OptionalNode(NodePtr inner) : inner_(std::move(inner)) {}
  std::string expecting() const override { return inner_->expecting(); }
  bool optional() const override { return true; }
  Result scalar(const Json& value) const override {
    if (value.is_null()) return held(std::optional<T>());
    return wrap(inner_->scalar(value));
  }
  Opened open_object(std::optional<std::size_t> size) const override { return inner_->open_object(size); }
  Opened open_array(std::optional<std::size_t> size) const override { return inner_->open_array(size); }
  Result adopt(std::any&& value) const override { return wrap(inner_->adopt(std::move(value))); }

 private:
  static Result wrap(Result r) {
    if (!r) return r;
    return held(std::optional<T>(std::any_cast<T>(std::move(r->value))));
  }
  NodePtr inner_;
};

template <class T>
class CheckedNode final : public Node {
 public:
  using Check = std::function<std::expected<T, std::string>(T&&)>;
  CheckedNode(NodePtr inner, Check check) : inner_(std::move(inner)), check_(std::move(check)) {}
  std::string expecting() const override { return inner_->expecting(); }
  bool optional() const override { return inner_->optional(); }
  Result scalar(const Json& value) const override { return apply(inner_->scalar(value)); }
  Opened open_object(std::optional<std::size_t> size) const override { return inner_->open_object(size); }
  Opened open_array(std::optional<std::size_t> size) const override { return inner_->open_array(size); }
  Result adopt(std::any&& value) const override { return apply(inner_->adopt(std::move(value))); }

 private:
  Result apply(Result r) const {
    if (!r) return r;
    auto checked = check_(std::any_cast<T>(std::move(r->value)));
    if (!checked) return std::unexpected(std::move(checked.error()));
    return held(std::move(*checked));
  }
  NodePtr inner_;
  Check check_;
};

template <class T>
class ListFrame final : public Frame {
 public:
  explicit ListFrame(const Node* element) : element_(element) {}
  Next next() const override { return {Next::value, element_}; }
  void accept(std::any&& value) override { items_.push_back(std::any_cast<T>(std::move(value))); }
  Result close() override { return held(std::move(items_)); }
  std::size_t taken() const override { return items_.size(); }

 private:
  const Node* element_;
  std::vector<T> items_;
};

template <class T>
class ListNode final : public Node {
 public:
  explicit ListNode(NodePtr element) : element_(std::move(element)) {}
  std::string expecting() const override { return "a sequence"; }
  Opened open_array(std::optional<std::size_t>) const override {
    return std::make_unique<ListFrame<T>>(element_.get());
  }

 private:
  NodePtr element_;
};

template <class E>
using VariantNames = std::vector<std::pair<std::string, E>>;

template <class E>
const E* find_variant(const VariantNames<E>& names, std::string_view name) {
  for (const auto& [n, v] : names)
    if (n == name) return &v;
  return nullptr;
}

std::string unknown_variant_of(std::string_view name, const std::vector<std::string>& names);
std::string map_with_one_key_text();
std::string expected_value_text();

// The map form of a variant: {"name": null}.
template <class E>
class VariantFrame final : public Frame {
 public:
  VariantFrame(const VariantNames<E>& names, const std::vector<std::string>& keys) : names_(names), keys_(keys) {}
  Next next() const override { return {Next::value, unit_node_.get()}; }
  std::optional<std::string> key(const std::string& key) override {
    if (count_++ > 0) return expected_value_text();
    const E* v = find_variant(names_, key);
    if (!v) return unknown_variant_of(key, keys_);
    chosen_ = *v;
    return std::nullopt;
  }
  void accept(std::any&&) override {}
  Result close() override {
    if (count_ == 0) return std::unexpected(expected_value_text());
    return held(chosen_);
  }

 private:
  const VariantNames<E>& names_;
  const std::vector<std::string>& keys_;
  NodePtr unit_node_ = unit_node();
  E chosen_{};
  int count_ = 0;
};

template <class E>
class VariantNode final : public Node {
 public:
  explicit VariantNode(VariantNames<E> names) : names_(std::move(names)) {
    for (const auto& [n, v] : names_) keys_.push_back(n);
  }
  std::string expecting() const override { return "string or map"; }
  Result scalar(const Json& value) const override {
    if (!value.is_string()) return Node::scalar(value);
    const auto& name = value.get_ref<const std::string&>();
    const E* v = find_variant(names_, name);
    if (!v) return std::unexpected(unknown_variant_of(name, keys_));
    return held(*v);
  }
  Opened open_object(std::optional<std::size_t> size) const override {
    if (size && *size != 1) return std::unexpected(map_with_one_key_text());
    return std::make_unique<VariantFrame<E>>(names_, keys_);
  }

 private:
  VariantNames<E> names_;
  std::vector<std::string> keys_;
};

}  // namespace detail

// How a value of type T is read. Cheap to copy.
template <class T>
class Shape {
 public:
  explicit Shape(detail::NodePtr node) : node_(std::move(node)) {}
  const detail::NodePtr& node() const { return node_; }

 private:
  detail::NodePtr node_;
};

// One field of a record R.
template <class R>
struct Field {
  std::string key;
  detail::NodePtr node;
  std::function<void(R&, std::any&&)> set;
  bool required = true;
  bool defaulted = false;

  // Absent is fine: the field keeps the value a default-made R has.
  Field or_default() && {
    required = false;
    defaulted = true;
    return std::move(*this);
  }
};

inline Shape<std::string> text() { return Shape<std::string>(detail::text_node()); }
inline Shape<bool> boolean() { return Shape<bool>(detail::boolean_node()); }
// Any JSON number, as f64.
inline Shape<double> number() { return Shape<double>(detail::number_node()); }
// Any JSON value, kept as it is.
inline Shape<Json> any() { return Shape<Json>(detail::any_node()); }

// An integer within T's range, named "i32", "u8", … in messages.
template <std::integral T>
requires(!std::same_as<T, bool>) Shape<T> integer() {
  constexpr int bits = std::numeric_limits<T>::digits + (std::is_signed_v<T> ? 1 : 0);
  std::string name = (std::is_signed_v<T> ? "i" : "u") + std::to_string(bits);
  if constexpr (std::is_signed_v<T>) {
    return Shape<T>(detail::signed_node(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), std::move(name),
                                        [](std::int64_t v) { return std::any(static_cast<T>(v)); }));
  } else {
    return Shape<T>(detail::unsigned_node(std::numeric_limits<T>::max(), std::move(name),
                                          [](std::uint64_t v) { return std::any(static_cast<T>(v)); }));
  }
}

// Null, or absent from a record, gives nullopt.
template <class T>
Shape<std::optional<T>> optional(const Shape<T>& inner) {
  return Shape<std::optional<T>>(std::make_shared<detail::OptionalNode<T>>(inner.node()));
}

// A JSON array of values of one shape.
template <class T>
Shape<std::vector<T>> list(const Shape<T>& element) {
  return Shape<std::vector<T>>(std::make_shared<detail::ListNode<T>>(element.node()));
}

// Named values: "name", or the map form {"name": null}.
template <class E>
Shape<E> variants(detail::VariantNames<E> names) {
  return Shape<E>(std::make_shared<detail::VariantNode<E>>(std::move(names)));
}

// A further check after the value has been read; its error text is the
// message (with the value's position when read from text).
template <class T, class Check>
Shape<T> checked(const Shape<T>& inner, Check check) {
  return Shape<T>(std::make_shared<detail::CheckedNode<T>>(inner.node(), std::move(check)));
}

// A field stored in a member of the record.
template <class R, class M>
Field<R> field(std::string key, M R::*member, const Shape<M>& shape) {
  Field<R> f{std::move(key), shape.node(),
             [member](R& r, std::any&& v) { r.*member = std::any_cast<M>(std::move(v)); }};
  f.required = !f.node->optional();
  return f;
}

// A field stored by a setter, set(R&, T&&).
template <class R, class T, class Set>
Field<R> field(std::string key, const Shape<T>& shape, Set set) {
  Field<R> f{std::move(key), shape.node(),
             [set = std::move(set)](R& r, std::any&& v) { set(r, std::any_cast<T>(std::move(v))); }};
  f.required = !f.node->optional();
  return f;
}

namespace detail {

template <class R>
struct Fields {
  std::string name;  // "struct Task"
  std::vector<Field<R>> fields;
};

template <class R>
class ObjectFrame final : public Frame {
 public:
  explicit ObjectFrame(const Fields<R>& spec) : spec_(spec), seen_(spec.fields.size(), false) {}
  Next next() const override {
    if (pending_ < 0) return {Next::skip, nullptr};
    return {Next::value, spec_.fields[static_cast<std::size_t>(pending_)].node.get()};
  }
  std::optional<std::string> key(const std::string& key) override {
    pending_ = -1;
    for (std::size_t i = 0; i < spec_.fields.size(); ++i) {
      if (spec_.fields[i].key != key) continue;
      if (seen_[i]) return duplicate_field(key);
      seen_[i] = true;
      pending_ = static_cast<int>(i);
      break;
    }
    return std::nullopt;
  }
  void accept(std::any&& value) override {
    spec_.fields[static_cast<std::size_t>(pending_)].set(record_, std::move(value));
    pending_ = -1;
  }
  Result close() override {
    for (std::size_t i = 0; i < spec_.fields.size(); ++i)
      if (!seen_[i] && spec_.fields[i].required) return std::unexpected(missing_field(spec_.fields[i].key));
    return held(std::move(record_));
  }

 private:
  const Fields<R>& spec_;
  std::vector<bool> seen_;
  int pending_ = -1;
  R record_{};
};

std::string too_few_elements(std::size_t taken, const std::string& name, std::size_t fields);

template <class R>
class ArrayFrame final : public Frame {
 public:
  explicit ArrayFrame(const Fields<R>& spec) : spec_(spec) {}
  Next next() const override {
    if (index_ >= spec_.fields.size()) return {Next::too_long, nullptr};
    return {Next::value, spec_.fields[index_].node.get()};
  }
  void accept(std::any&& value) override { spec_.fields[index_++].set(record_, std::move(value)); }
  // A short array is short of the first element it could not do without:
  // defaulted fields after its end are passed over, as they would be read.
  Result close() override {
    for (std::size_t i = index_; i < spec_.fields.size(); ++i) {
      if (!spec_.fields[i].required) continue;
      std::size_t length = index_;
      while (length < i && spec_.fields[length].defaulted) ++length;
      return std::unexpected(too_few_elements(length, spec_.name, spec_.fields.size()));
    }
    return held(std::move(record_));
  }
  std::size_t taken() const override { return index_; }

 private:
  const Fields<R>& spec_;
  std::size_t index_ = 0;
  R record_{};
};

template <class R>
class StructNode final : public Node {
 public:
  explicit StructNode(Fields<R> spec) : spec_(std::move(spec)) {}
  std::string expecting() const override { return spec_.name; }
  Opened open_object(std::optional<std::size_t>) const override { return std::make_unique<ObjectFrame<R>>(spec_); }
  Opened open_array(std::optional<std::size_t>) const override { return std::make_unique<ArrayFrame<R>>(spec_); }

 private:
  Fields<R> spec_;
};

}  // namespace detail

// A record of type R (default-constructible), named "struct <name>" in messages.
template <class R>
Shape<R> structure(std::string name, std::vector<Field<R>> fields) {
  return Shape<R>(std::make_shared<detail::StructNode<R>>(detail::Fields<R>{"struct " + name, std::move(fields)}));
}

template <class T>
std::expected<T, std::string> read(const Json& value, const Shape<T>& shape) {
  auto r = detail::read_value(value, *shape.node());
  if (!r) return std::unexpected(std::move(r.error()));
  return std::any_cast<T>(std::move(r->value));
}

template <class T>
std::expected<T, std::string> read_text(std::string_view text, const Shape<T>& shape) {
  auto r = detail::read_text(text, *shape.node());
  if (!r) return std::unexpected(std::move(r.error()));
  return std::any_cast<T>(std::move(r->value));
}

}  // namespace corvane::core::record
