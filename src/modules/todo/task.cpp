#include "modules/todo/task.h"

#include <array>
#include <bitset>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <limits>
#include <utility>
#include <variant>

namespace corvane::modules::todo {

namespace {

constexpr std::array<std::string_view, 4> kPatternNames = {"daily", "weekly", "monthly", "yearly"};

constexpr std::array<std::string_view, 18> kTaskKeys = {
    "id",          "title",     "completed", "priority",    "date",       "completedDates",
    "description", "color",     "i18nKey",   "type",        "startTime",  "endTime",
    "recurrence",  "textColor", "bgColor",   "borderColor", "templateId", "alarm"};

enum TaskField : int {
  f_id,
  f_title,
  f_completed,
  f_priority,
  f_date,
  f_completed_dates,
  f_description,
  f_color,
  f_i18n_key,
  f_type,
  f_start_time,
  f_end_time,
  f_recurrence,
  f_text_color,
  f_bg_color,
  f_border_color,
  f_template_id,
  f_alarm,
  f_count
};

// What the next value of the input must be.
enum class Want {
  task,
  recurrence,
  text,
  opt_text,
  boolean,
  opt_boolean,
  opt_dates,
  opt_recurrence,
  pattern,
  unit,
  skip,
  too_long  // an array element beyond the record's last field
};

Want want_for_task_field(int field) {
  switch (field) {
    case f_id:
    case f_title:
    case f_priority:
    case f_date:
      return Want::text;
    case f_completed:
      return Want::boolean;
    case f_completed_dates:
      return Want::opt_dates;
    case f_recurrence:
      return Want::opt_recurrence;
    case f_alarm:
      return Want::opt_boolean;
    default:
      return Want::opt_text;
  }
}

std::string grave(std::string_view s) {
  std::string out = "`";
  out += s;
  out += '`';
  return out;
}

// How a value found in the input is named in a failure message.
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

std::string unknown_variant(std::string_view name) {
  std::string out = "unknown variant " + grave(name) + ", expected one of ";
  for (std::size_t i = 0; i < kPatternNames.size(); ++i) {
    if (i) out += ", ";
    out += grave(kPatternNames[i]);
  }
  return out;
}

std::optional<RecurrencePattern> pattern_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kPatternNames.size(); ++i) {
    if (kPatternNames[i] == name) return static_cast<RecurrencePattern>(i);
  }
  return std::nullopt;
}

enum class Source { value, text };

// A decoded value handed from a finished slot to its parent. monostate stands
// for "none" (null, or a skipped value).
using Decoded =
    std::variant<std::monostate, std::string, bool, std::vector<std::string>, Recurrence, RecurrencePattern, Task>;

// One streaming decoder for both sources: a parsed JSON value is walked into
// it (object members in key order), JSON text is fed through the SAX parser
// (members in text order, with positions).
class RecordDecoder {
 public:
  RecordDecoder(Want root, Source source) : source_(source) {
    Frame f;
    f.kind = Frame::root;
    f.root_want = root;
    stack_.push_back(std::move(f));
  }

  bool scalar(const Json& v) {
    const Want w = want();
    switch (w) {
      case Want::skip:
        return finish(std::monostate{});
      case Want::too_long:
        return fail(too_long(stack_.back()));
      case Want::text:
        if (v.is_string()) return finish(v.get<std::string>());
        return fail(invalid_type(describe(v), "a string"));
      case Want::opt_text:
        if (v.is_null()) return finish(std::monostate{});
        if (v.is_string()) return finish(v.get<std::string>());
        return fail(invalid_type(describe(v), "a string"));
      case Want::boolean:
        if (v.is_boolean()) return finish(v.get<bool>());
        return fail(invalid_type(describe(v), "a boolean"));
      case Want::opt_boolean:
        if (v.is_null()) return finish(std::monostate{});
        if (v.is_boolean()) return finish(v.get<bool>());
        return fail(invalid_type(describe(v), "a boolean"));
      case Want::opt_dates:
        if (v.is_null()) return finish(std::monostate{});
        return fail(invalid_type(describe(v), "a sequence"));
      case Want::opt_recurrence:
        if (v.is_null()) return finish(std::monostate{});
        return fail(invalid_type(describe(v), "struct Recurrence"));
      case Want::recurrence:
        return fail(invalid_type(describe(v), "struct Recurrence"));
      case Want::task:
        return fail(invalid_type(describe(v), "struct Task"));
      case Want::pattern:
        if (v.is_string()) {
          const auto& name = v.get_ref<const std::string&>();
          auto p = pattern_from_name(name);
          if (!p) return fail(unknown_variant(name));
          return finish(*p);
        }
        return fail(invalid_type(describe(v), "string or map"));
      case Want::unit:
        if (v.is_null()) return finish(std::monostate{});
        return fail(invalid_type(describe(v), "unit"));
    }
    return fail("unexpected value");
  }

  // size is the member count when known (a parsed value), else nullopt.
  bool start_object(std::optional<std::size_t> size) {
    const Want w = want();
    Frame f;
    switch (w) {
      case Want::skip:
        f.kind = Frame::skip;
        f.depth = 1;
        break;
      case Want::too_long:
        return fail(too_long(stack_.back()));
      case Want::task:
        f.kind = Frame::task_obj;
        break;
      case Want::recurrence:
      case Want::opt_recurrence:
        f.kind = Frame::rec_obj;
        break;
      case Want::pattern:
        if (size && *size != 1) return fail("invalid value: map, expected map with a single key");
        f.kind = Frame::pattern_obj;
        break;
      default:
        return fail(invalid_type("map", expectation(w)));
    }
    stack_.push_back(std::move(f));
    return true;
  }

  bool start_array(std::optional<std::size_t> size) {
    const Want w = want();
    Frame f;
    f.declared_size = size;
    switch (w) {
      case Want::skip:
        f.kind = Frame::skip;
        f.depth = 1;
        break;
      case Want::too_long:
        return fail(too_long(stack_.back()));
      case Want::task:
        f.kind = Frame::task_arr;
        break;
      case Want::recurrence:
      case Want::opt_recurrence:
        f.kind = Frame::rec_arr;
        break;
      case Want::opt_dates:
        f.kind = Frame::dates_arr;
        break;
      default:
        return fail(invalid_type("sequence", expectation(w)));
    }
    stack_.push_back(std::move(f));
    return true;
  }

  bool key(const std::string& k) {
    Frame& f = stack_.back();
    switch (f.kind) {
      case Frame::skip:
        return true;
      case Frame::task_obj: {
        f.pending = -1;
        for (int i = 0; i < f_count; ++i) {
          if (kTaskKeys[static_cast<std::size_t>(i)] == k) {
            if (f.seen.test(static_cast<std::size_t>(i))) return fail("duplicate field " + grave(k));
            f.seen.set(static_cast<std::size_t>(i));
            f.pending = i;
          }
        }
        return true;
      }
      case Frame::rec_obj: {
        f.pending = -1;
        if (k == "pattern" || k == "until") {
          const int i = k == "pattern" ? 0 : 1;
          if (f.seen.test(static_cast<std::size_t>(i))) return fail("duplicate field " + grave(k));
          f.seen.set(static_cast<std::size_t>(i));
          f.pending = i;
        }
        return true;
      }
      case Frame::pattern_obj: {
        if (f.keys++ > 0) return fail("expected value");
        auto p = pattern_from_name(k);
        if (!p) return fail(unknown_variant(k));
        f.pattern = *p;
        return true;
      }
      default:
        return fail("unexpected key");
    }
  }

  bool end_object() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    switch (f.kind) {
      case Frame::skip:
        return end_skip(std::move(f));
      case Frame::task_obj:
        for (int i = 0; i <= f_date; ++i) {
          if (!f.seen.test(static_cast<std::size_t>(i)))
            return fail("missing field " + grave(kTaskKeys[static_cast<std::size_t>(i)]));
        }
        return finish(std::move(f.task));
      case Frame::rec_obj:
        if (!f.seen.test(0)) return fail("missing field `pattern`");
        return finish(std::move(f.rec));
      case Frame::pattern_obj:
        if (f.keys == 0) return fail("expected value");
        return finish(f.pattern);
      default:
        return fail("unexpected end of object");
    }
  }

  bool end_array() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    switch (f.kind) {
      case Frame::skip:
        return end_skip(std::move(f));
      case Frame::task_arr:
        if (f.index <= f_date)
          return fail("invalid length " + std::to_string(f.index) + ", expected struct Task with 18 elements");
        return finish(std::move(f.task));
      case Frame::rec_arr:
        if (f.index == 0) return fail("invalid length 0, expected struct Recurrence with 2 elements");
        return finish(std::move(f.rec));
      case Frame::dates_arr:
        return finish(std::move(f.dates));
      default:
        return fail("unexpected end of array");
    }
  }

  // True when the next value is skipped whole, so a walker need not descend.
  bool skipping_next() const {
    const Frame& f = stack_.back();
    if (f.kind == Frame::skip) return true;
    if ((f.kind == Frame::task_obj || f.kind == Frame::rec_obj) && f.pending < 0) return true;
    return false;
  }

  bool skip_value() { return stack_.back().kind == Frame::skip ? true : finish(std::monostate{}); }

  bool fail(std::string message) {
    if (!error_) error_ = std::move(message);
    failed_here_ = true;
    return false;
  }

  bool done() const { return done_; }
  bool failed() const { return error_.has_value(); }
  // True when the decoder itself stopped on the last event (as opposed to
  // the parser giving up on the text).
  bool stopped_itself() const { return failed_here_; }
  const std::string& error() const { return *error_; }
  Decoded& result() { return result_; }

 private:
  struct Frame {
    enum Kind { root, task_obj, task_arr, rec_obj, rec_arr, pattern_obj, dates_arr, skip } kind = root;
    Want root_want = Want::task;
    Task task;
    Recurrence rec;
    std::vector<std::string> dates;
    RecurrencePattern pattern = RecurrencePattern::daily;
    std::bitset<f_count> seen;
    int pending = -1;  // object frames: the field whose value comes next, -1 to skip it
    int index = 0;     // array frames: the element that comes next
    int keys = 0;      // pattern objects
    int depth = 0;     // skipped containers
    std::optional<std::size_t> declared_size;
  };

  static std::string_view expectation(Want w) {
    switch (w) {
      case Want::text:
      case Want::opt_text:
        return "a string";
      case Want::boolean:
      case Want::opt_boolean:
        return "a boolean";
      case Want::opt_dates:
        return "a sequence";
      case Want::recurrence:
      case Want::opt_recurrence:
        return "struct Recurrence";
      case Want::task:
        return "struct Task";
      case Want::pattern:
        return "string or map";
      case Want::unit:
        return "unit";
      case Want::skip:
      case Want::too_long:
        return "any value";
    }
    return "a value";
  }

  std::string too_long(const Frame& f) const {
    if (source_ == Source::text) return "trailing characters";
    return "invalid length " + std::to_string(f.declared_size.value_or(static_cast<std::size_t>(f.index) + 1)) +
           ", expected fewer elements in array";
  }

  // What the value that starts now must be; an array element past the end
  // of the record is refused here.
  Want want() {
    Frame& f = stack_.back();
    switch (f.kind) {
      case Frame::root:
        return f.root_want;
      case Frame::skip:
        return Want::skip;
      case Frame::task_obj:
        return f.pending < 0 ? Want::skip : want_for_task_field(f.pending);
      case Frame::rec_obj:
        if (f.pending < 0) return Want::skip;
        return f.pending == 0 ? Want::pattern : Want::opt_text;
      case Frame::task_arr:
        if (f.index >= f_count) return Want::too_long;
        return want_for_task_field(f.index);
      case Frame::rec_arr:
        if (f.index >= 2) return Want::too_long;
        return f.index == 0 ? Want::pattern : Want::opt_text;
      case Frame::pattern_obj:
        return Want::unit;
      case Frame::dates_arr:
        return Want::text;
    }
    return Want::skip;
  }

  bool end_skip(Frame f) {
    if (--f.depth > 0) {
      stack_.push_back(std::move(f));
      return true;
    }
    return finish(std::monostate{});
  }

  // A value is complete: hand it to the frame that asked for it.
  bool finish(Decoded v) {
    Frame& f = stack_.back();
    switch (f.kind) {
      case Frame::root:
        result_ = std::move(v);
        done_ = true;
        return true;
      case Frame::skip:
        return true;
      case Frame::task_obj:
        if (f.pending >= 0) assign_task_field(f.task, f.pending, std::move(v));
        f.pending = -1;
        return true;
      case Frame::task_arr:
        assign_task_field(f.task, f.index++, std::move(v));
        return true;
      case Frame::rec_obj:
        if (f.pending >= 0) assign_rec_field(f.rec, f.pending, std::move(v));
        f.pending = -1;
        return true;
      case Frame::rec_arr:
        assign_rec_field(f.rec, f.index++, std::move(v));
        return true;
      case Frame::pattern_obj:
        return true;
      case Frame::dates_arr:
        f.dates.push_back(std::get<std::string>(std::move(v)));
        return true;
    }
    return true;
  }

  static std::optional<std::string> opt_text(Decoded&& v) {
    if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
    return std::nullopt;
  }

  static void assign_rec_field(Recurrence& r, int field, Decoded&& v) {
    if (field == 0)
      r.pattern = std::get<RecurrencePattern>(v);
    else
      r.until = opt_text(std::move(v));
  }

  static void assign_task_field(Task& t, int field, Decoded&& v) {
    switch (field) {
      case f_id:
        t.id = std::get<std::string>(std::move(v));
        break;
      case f_title:
        t.title = std::get<std::string>(std::move(v));
        break;
      case f_completed:
        t.completed = std::get<bool>(v);
        break;
      case f_priority:
        t.priority = std::get<std::string>(std::move(v));
        break;
      case f_date:
        t.date = std::get<std::string>(std::move(v));
        break;
      case f_completed_dates:
        if (auto* d = std::get_if<std::vector<std::string>>(&v))
          t.completed_dates = std::move(*d);
        else
          t.completed_dates.reset();
        break;
      case f_description:
        t.description = opt_text(std::move(v));
        break;
      case f_color:
        t.color = opt_text(std::move(v));
        break;
      case f_i18n_key:
        t.i18n_key = opt_text(std::move(v));
        break;
      case f_type:
        t.type = opt_text(std::move(v));
        break;
      case f_start_time:
        t.start_time = opt_text(std::move(v));
        break;
      case f_end_time:
        t.end_time = opt_text(std::move(v));
        break;
      case f_recurrence:
        if (auto* r = std::get_if<Recurrence>(&v))
          t.recurrence = std::move(*r);
        else
          t.recurrence.reset();
        break;
      case f_text_color:
        t.text_color = opt_text(std::move(v));
        break;
      case f_bg_color:
        t.bg_color = opt_text(std::move(v));
        break;
      case f_border_color:
        t.border_color = opt_text(std::move(v));
        break;
      case f_template_id:
        t.template_id = opt_text(std::move(v));
        break;
      case f_alarm:
        if (auto* b = std::get_if<bool>(&v))
          t.alarm = *b;
        else
          t.alarm.reset();
        break;
      default:
        break;
    }
  }

  Source source_;
  std::vector<Frame> stack_;
  std::optional<std::string> error_;
  bool failed_here_ = false;
  bool done_ = false;
  Decoded result_;
};

// Feeds a parsed value into the decoder; object members come in key order.
// Values the decoder skips are not descended into.
bool walk(const Json& v, RecordDecoder& d) {
  if (v.is_object() || v.is_array()) {
    if (d.skipping_next()) return d.skip_value();
  }
  if (v.is_object()) {
    if (!d.start_object(v.size())) return false;
    for (const auto& [k, member] : v.items()) {
      if (!d.key(k)) return false;
      if (!walk(member, d)) return false;
    }
    return d.end_object();
  }
  if (v.is_array()) {
    if (!d.start_array(v.size())) return false;
    for (const auto& element : v) {
      if (!walk(element, d)) return false;
    }
    return d.end_array();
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
  std::size_t* taken = nullptr;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    ++p;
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

class TextSax {
 public:
  TextSax(RecordDecoder& d, std::string_view text, const std::size_t& taken) : d_(d), text_(text), taken_(taken) {}

  bool null() { return at(taken_, d_.scalar(Json(nullptr))); }
  bool boolean(bool v) { return at(taken_, d_.scalar(Json(v))); }
  bool number_integer(Json::number_integer_t v) { return at(number_end(), d_.scalar(Json(v))); }
  bool number_unsigned(Json::number_unsigned_t v) { return at(number_end(), d_.scalar(Json(v))); }
  bool number_float(Json::number_float_t v, const std::string&) { return at(number_end(), d_.scalar(Json(v))); }
  bool string(std::string& v) { return at(taken_, d_.scalar(Json(std::move(v)))); }
  bool binary(Json::binary_t&) { return at(taken_, d_.fail("unexpected binary value")); }
  bool start_object(std::size_t) { return at(taken_, d_.start_object(std::nullopt)); }
  bool key(std::string& k) { return at(taken_, d_.key(k)); }
  bool end_object() { return at(taken_, d_.end_object()); }
  bool start_array(std::size_t) { return at(taken_, d_.start_array(std::nullopt)); }
  bool end_array() { return at(taken_, d_.end_array()); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    std::string message;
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

  std::string position_suffix(std::size_t offset) const {
    if (offset > text_.size()) offset = text_.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
  }

 private:
  bool at(std::size_t offset, bool ok) {
    if (!ok) failed_at_ = offset;
    return ok;
  }

  // The lexer reads one character past a number before it hands it over.
  std::size_t number_end() const {
    std::size_t end = taken_;
    if (end > 0 && end <= text_.size() && !is_number_char(text_[end - 1])) --end;
    return end;
  }

  RecordDecoder& d_;
  std::string_view text_;
  const std::size_t& taken_;
  std::size_t failed_at_ = 0;
};

std::expected<Decoded, std::string> decode_value(const Json& v, Want root) {
  RecordDecoder d(root, Source::value);
  if (!walk(v, d) || !d.done()) {
    if (d.failed()) return std::unexpected(d.error());
    return std::unexpected(std::string("unexpected end of value"));
  }
  return std::move(d.result());
}

std::expected<Decoded, std::string> decode_text(std::string_view text, Want root) {
  RecordDecoder d(root, Source::text);
  std::size_t taken = 0;
  TextSax sax(d, text, taken);
  CountingIterator first{text.data(), text.data(), &taken};
  CountingIterator last{text.data() + text.size(), text.data(), nullptr};
  const bool ok = Json::sax_parse(first, last, &sax, Json::input_format_t::json, true, false);
  if (!ok || !d.done()) {
    if (d.failed()) return std::unexpected(d.error() + sax.position_suffix(sax.failed_at()));
    return std::unexpected("EOF while parsing a value" + sax.position_suffix(text.size()));
  }
  return std::move(d.result());
}

template <class J>
J task_object(const Task& t) {
  J out = J::object();
  out["id"] = t.id;
  out["title"] = t.title;
  out["completed"] = t.completed;
  out["priority"] = t.priority;
  out["date"] = t.date;
  if (t.completed_dates) out["completedDates"] = *t.completed_dates;
  auto opt = [&](const char* key, const std::optional<std::string>& v) {
    if (v) out[key] = *v;
  };
  opt("description", t.description);
  opt("color", t.color);
  opt("i18nKey", t.i18n_key);
  opt("type", t.type);
  opt("startTime", t.start_time);
  opt("endTime", t.end_time);
  if (t.recurrence) {
    J r = J::object();
    r["pattern"] = std::string(pattern_name(t.recurrence->pattern));
    if (t.recurrence->until) r["until"] = *t.recurrence->until;
    out["recurrence"] = std::move(r);
  }
  opt("textColor", t.text_color);
  opt("bgColor", t.bg_color);
  opt("borderColor", t.border_color);
  opt("templateId", t.template_id);
  if (t.alarm) out["alarm"] = *t.alarm;
  return out;
}

template <class J>
J recurrence_object(const Recurrence& r) {
  J out = J::object();
  out["pattern"] = std::string(pattern_name(r.pattern));
  if (r.until) out["until"] = *r.until;
  return out;
}

const Json* member(const Json& row, const char* key) {
  if (!row.is_object()) return nullptr;
  auto it = row.find(key);
  if (it == row.end()) return nullptr;
  return &*it;
}

std::string row_text(const Json& row, const char* key, std::string fallback) {
  const Json* v = member(row, key);
  if (v && v->is_string()) return v->get<std::string>();
  return fallback;
}

std::optional<std::string> row_opt_text(const Json& row, const char* key) {
  const Json* v = member(row, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// An integer within the signed 64-bit range, as the database layer hands
// INTEGER values over.
std::optional<std::int64_t> row_integer(const Json& row, const char* key) {
  const Json* v = member(row, key);
  if (!v) return std::nullopt;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

bool parse_piece_int64(std::string_view piece, std::uint64_t limit, std::uint64_t& out) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return false;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > limit) return false;
  }
  out = value;
  return true;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::string_view pattern_name(RecurrencePattern pattern) { return kPatternNames[static_cast<std::size_t>(pattern)]; }

std::expected<Recurrence, std::string> Recurrence::from_json(const Json& value) {
  auto d = decode_value(value, Want::recurrence);
  if (!d) return std::unexpected(std::move(d.error()));
  return std::get<Recurrence>(std::move(*d));
}

std::expected<Recurrence, std::string> Recurrence::from_json_string(std::string_view text) {
  auto d = decode_text(text, Want::recurrence);
  if (!d) return std::unexpected(std::move(d.error()));
  return std::get<Recurrence>(std::move(*d));
}

Json Recurrence::to_json() const { return recurrence_object<Json>(*this); }

std::string Recurrence::to_json_string() const {
  return recurrence_object<nlohmann::ordered_json>(*this).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<Task, std::string> Task::from_json(const Json& value) {
  auto d = decode_value(value, Want::task);
  if (!d) return std::unexpected(std::move(d.error()));
  return std::get<Task>(std::move(*d));
}

std::expected<Task, std::string> Task::from_json_string(std::string_view text) {
  auto d = decode_text(text, Want::task);
  if (!d) return std::unexpected(std::move(d.error()));
  return std::get<Task>(std::move(*d));
}

std::expected<std::vector<Task>, std::string> Task::list_from_json(const Json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(describe(value), "a sequence"));
  std::vector<Task> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto t = Task::from_json(element);
    if (!t) return std::unexpected(std::move(t.error()));
    out.push_back(std::move(*t));
  }
  return out;
}

Json Task::to_json() const { return task_object<Json>(*this); }

std::string Task::to_json_string() const {
  return task_object<nlohmann::ordered_json>(*this).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<std::string, std::string> Task::try_to_json_string() const {
  try {
    return task_object<nlohmann::ordered_json>(*this).dump();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

Json tasks_to_json(const std::vector<Task>& tasks) {
  Json out = Json::array();
  for (const auto& t : tasks) out.push_back(t.to_json());
  return out;
}

Task Task::from_row(const Json& row) {
  Task t;
  t.id = row_text(row, "id", "");
  t.title = row_text(row, "title", "");
  t.completed = row_integer(row, "completed").value_or(0) != 0;
  t.priority = row_text(row, "priority", "medium");
  t.date = row_text(row, "date", "");
  t.description = row_opt_text(row, "description");
  t.color = row_opt_text(row, "color");
  t.i18n_key = row_opt_text(row, "i18n_key");
  t.type = row_opt_text(row, "task_type");
  t.start_time = row_opt_text(row, "start_time");
  if (t.start_time) t.start_time = normalize_time_of_day(std::move(*t.start_time));
  t.end_time = row_opt_text(row, "end_time");
  if (t.end_time) t.end_time = normalize_time_of_day(std::move(*t.end_time));
  if (auto text = row_opt_text(row, "recurrence_json")) {
    if (auto r = Recurrence::from_json_string(*text)) t.recurrence = std::move(*r);
  }
  t.text_color = row_opt_text(row, "text_color");
  t.bg_color = row_opt_text(row, "bg_color");
  t.border_color = row_opt_text(row, "border_color");
  t.template_id = row_opt_text(row, "template_id");
  if (auto alarm = row_integer(row, "alarm")) t.alarm = *alarm != 0;
  if (auto text = row_opt_text(row, "completed_dates_json")) {
    Json parsed = Json::parse(*text, nullptr, false);
    if (parsed.is_array()) {
      std::vector<std::string> dates;
      bool all_text = true;
      for (const auto& e : parsed) {
        if (!e.is_string()) {
          all_text = false;
          break;
        }
        dates.push_back(e.get<std::string>());
      }
      if (all_text) t.completed_dates = std::move(dates);
    }
  }
  return t;
}

std::optional<Date> parse_date(std::string_view text) {
  std::array<std::string_view, 3> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto hyphen = text.find('-', start);
    if (i < 2 && hyphen == std::string_view::npos) return std::nullopt;
    const auto end = hyphen == std::string_view::npos ? text.size() : hyphen;
    pieces[i] = text.substr(start, end - start);
    start = end + 1;
  }
  std::uint64_t year = 0, month = 0, day = 0;
  if (!parse_piece_int64(pieces[0], static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()), year))
    return std::nullopt;
  if (!parse_piece_int64(pieces[1], std::numeric_limits<std::uint32_t>::max(), month)) return std::nullopt;
  if (!parse_piece_int64(pieces[2], std::numeric_limits<std::uint32_t>::max(), day)) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  return Date{static_cast<std::int32_t>(year), static_cast<std::uint32_t>(month), static_cast<std::uint32_t>(day)};
}

int weekday(std::int32_t year, std::uint32_t month, std::uint32_t day) {
  std::int64_t y = year;
  std::int64_t m = month;
  if (m == 1 || m == 2) {
    m += 12;
    y -= 1;
  }
  const std::int64_t j = floor_div(y, 100);
  const std::int64_t k = y - 100 * j;
  const std::int64_t sum =
      static_cast<std::int64_t>(day) + floor_div(13 * (m + 1), 5) + k + floor_div(k, 4) + floor_div(j, 4) - 2 * j;
  const std::int64_t h = ((sum % 7) + 7) % 7;
  return static_cast<int>((h + 6) % 7);
}

bool Task::occurs_on(std::string_view day) const {
  if (date == day) return true;
  if (!(type && *type == "schedule" && recurrence)) return false;
  const auto start = parse_date(date);
  const auto asked = parse_date(day);
  if (!start || !asked) return false;
  if (*asked < *start) return false;
  if (recurrence->until) {
    if (const auto until = parse_date(*recurrence->until); until && *asked > *until) return false;
  }
  switch (recurrence->pattern) {
    case RecurrencePattern::daily:
      return true;
    case RecurrencePattern::weekly:
      return weekday(asked->year, asked->month, asked->day) == weekday(start->year, start->month, start->day);
    case RecurrencePattern::monthly:
      return asked->day == start->day;
    case RecurrencePattern::yearly:
      return asked->month == start->month && asked->day == start->day;
  }
  return false;
}

std::string normalize_time_of_day(std::string time) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (time.size() == 4 && digit(time[0]) && time[1] == ':' && digit(time[2]) && digit(time[3])) {
    time.insert(time.begin(), '0');
  }
  return time;
}

}  // namespace corvane::modules::todo
