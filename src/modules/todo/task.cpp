/*
 * Turns tasks into and out of their three outside forms (JSON values, JSON text and table rows)
 * and decides on which days a task occurs. Incoming JSON is read through shapes built once on
 * first use, and a failure comes back as a message. Rows go through a column interface instead and
 * never fail: an unusable value becomes a default or is left out. Outgoing text comes in two key
 * orders, field order from an insertion-ordered object and ascending order from a sorted one or
 * written by hand. The date helpers at the end serve the recurrence test and throw nothing on
 * malformed dates.
 */
#include "modules/todo/task.h"

#include "core/json_text.h"
#include "core/record/reader.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <limits>
#include <utility>

namespace corvane::modules::todo {

namespace {

// Indexed by the numeric value of RecurrencePattern, so the order must follow the enum. The same
// names are spelled again in pattern_shape; the two must agree, or written recurrences could not
// be read back.
constexpr std::array<std::string_view, 4> kPatternNames = {"daily", "weekly", "monthly", "yearly"};

namespace record = core::record;

// Built on the first call and then shared: a function-local static is initialised once even when
// several threads arrive together, and the returned reference stays valid until program exit.
const record::Shape<RecurrencePattern>& pattern_shape() {
  static const auto shape = record::variants<RecurrencePattern>({{"daily", RecurrencePattern::daily},
                                                                 {"weekly", RecurrencePattern::weekly},
                                                                 {"monthly", RecurrencePattern::monthly},
                                                                 {"yearly", RecurrencePattern::yearly}});
  return shape;
}

const record::Shape<Recurrence>& recurrence_shape() {
  static const auto shape = record::structure<Recurrence>(
      "Recurrence", {
                        record::field("pattern", &Recurrence::pattern, pattern_shape()),
                        record::field("until", &Recurrence::until, record::optional(record::text())),
                    });
  return shape;
}

// A field added to Task needs an entry here as well as in task_object, to_json, append_json_text
// and from_columns; each keeps its own list, and nothing ties them together at compile time.
const record::Shape<Task>& task_shape() {
  using record::field;
  const auto text = record::text();
  const auto opt_text = record::optional(record::text());
  static const auto shape = record::structure<Task>(
      "Task", {
                  field("id", &Task::id, text),
                  field("title", &Task::title, text),
                  field("completed", &Task::completed, record::boolean()),
                  field("priority", &Task::priority, text),
                  field("date", &Task::date, text),
                  field("completedDates", &Task::completed_dates, record::optional(record::list(text))),
                  field("description", &Task::description, opt_text),
                  field("color", &Task::color, opt_text),
                  field("i18nKey", &Task::i18n_key, opt_text),
                  field("type", &Task::type, opt_text),
                  field("startTime", &Task::start_time, opt_text),
                  field("endTime", &Task::end_time, opt_text),
                  field("recurrence", &Task::recurrence, record::optional(recurrence_shape())),
                  field("textColor", &Task::text_color, opt_text),
                  field("bgColor", &Task::bg_color, opt_text),
                  field("borderColor", &Task::border_color, opt_text),
                  field("templateId", &Task::template_id, opt_text),
                  field("alarm", &Task::alarm, record::optional(record::boolean())),
              });
  return shape;
}

// The key order of the result depends on J: with ordered_json the keys stay in the order assigned
// here, which is what gives to_json_string its field order. Optional fields without a value are
// left out, not written as null.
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

// Templated so that the same code serves the sorted object of to_json and the insertion-ordered
// one of to_json_string; "pattern" comes before "until" in both.
template <class J>
J recurrence_object(const Recurrence& r) {
  J out = J::object();
  out["pattern"] = std::string(pattern_name(r.pattern));
  if (r.until) out["until"] = *r.until;
  return out;
}

// The pointer refers into `row` and is good only as long as `row` lives unchanged. A key holding
// JSON null still yields a pointer, so callers test the value's type as well.
const Json* member(const Json& row, const char* key) {
  if (!row.is_object()) return nullptr;
  auto it = row.find(key);
  if (it == row.end()) return nullptr;
  return &*it;
}

std::optional<std::string> row_opt_text(const Json& row, const char* key) {
  const Json* v = member(row, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// Reads decimal digits with one optional leading '+': "+05" gives 5, while "", "+" and "-5" are
// refused. `out` is written only on success.
bool parse_piece_int64(std::string_view piece, std::uint64_t limit, std::uint64_t& out) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return false;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so `value` is at most `limit` before the next multiplication. With
    // the limits used here, 32 bits at most, value * 10 + 9 cannot overflow 64 bits; a limit near
    // the 64-bit maximum would break that.
    if (value > limit) return false;
  }
  out = value;
  return true;
}

// Rounds towards negative infinity, where C++ division rounds towards zero: -1 / 4 is 0 with
// remainder -1, and the differing signs take it down to -1. `b` must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::optional<std::int64_t> row_integer(const Json& row, const char* key) {
  const Json* v = member(row, key);
  if (!v) return std::nullopt;
  // The library's is_number_integer is also true for unsigned values, so those are excluded here
  // and get their own range check below. Without it, a value above 9223372036854775807 would come
  // out negative instead of as nothing.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::string_view pattern_name(RecurrencePattern pattern) { return kPatternNames[static_cast<std::size_t>(pattern)]; }

std::expected<Recurrence, std::string> Recurrence::from_json(const Json& value) {
  return record::read(value, recurrence_shape());
}

std::expected<Recurrence, std::string> Recurrence::from_json_string(std::string_view text) {
  return record::read_text(text, recurrence_shape());
}

Json Recurrence::to_json() const { return recurrence_object<Json>(*this); }

std::string Recurrence::to_json_string() const {
  // The -1 asks for compact text, the false keeps non-ASCII characters unescaped, and the replace
  // handler writes U+FFFD for invalid UTF-8 where the default handler would throw.
  return recurrence_object<nlohmann::ordered_json>(*this).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<Task, std::string> Task::from_json(const Json& value) { return record::read(value, task_shape()); }

std::expected<Task, std::string> Task::from_json_string(std::string_view text) {
  return record::read_text(text, task_shape());
}

std::expected<std::vector<Task>, std::string> Task::list_from_json(const Json& value) {
  static const auto shape = record::list(task_shape());
  return record::read(value, shape);
}

// The object keeps its members in ascending key order whatever order they
// come in; made in that order, each goes in at the end without a search.
// Lists of thousands of tasks are written this way for every reply.
Json Task::to_json() const {
  Json out = Json::object();
  // Reaches the underlying map directly, since the JSON object's own operator[] would search for
  // each key.
  auto& members = out.get_ref<Json::object_t&>();
  const auto put = [&members](const char* key, Json value) {
    members.emplace_hint(members.end(), key, std::move(value));
  };
  const auto opt = [&put](const char* key, const std::optional<std::string>& v) {
    if (v) put(key, *v);
  };
  // Ascending means byte order: "i18nKey" precedes "id" because '1' sorts before 'd'. A key put
  // out of place here would still land correctly and only cost a search, but append_json_text has
  // no map to sort for it, so a new member must take the same sorted place in both.
  if (alarm) put("alarm", *alarm);
  opt("bgColor", bg_color);
  opt("borderColor", border_color);
  opt("color", color);
  put("completed", completed);
  if (completed_dates) put("completedDates", *completed_dates);
  put("date", date);
  opt("description", description);
  opt("endTime", end_time);
  opt("i18nKey", i18n_key);
  put("id", id);
  put("priority", priority);
  if (recurrence) put("recurrence", recurrence_object<Json>(*recurrence));
  opt("startTime", start_time);
  opt("templateId", template_id);
  opt("textColor", text_color);
  put("title", title);
  opt("type", type);
  return out;
}

// The members in the order to_json's object keeps them.
void Task::append_json_text(std::string& out) const {
  using core::append_json_bool;
  using core::append_json_string;
  // Doubles as the opening brace: the first key writes '{' and later ones ','. This relies on at
  // least one member being written, which holds because "completed" has no condition; otherwise
  // the text would be a lone '}'.
  char sep = '{';
  // The keys are plain ASCII: nothing in them to escape.
  const auto key = [&out, &sep](std::string_view name) {
    out += sep;
    sep = ',';
    out += '"';
    out += name;
    out += "\":";
  };
  const auto text = [&](std::string_view name, const std::string& v) {
    key(name);
    append_json_string(out, v);
  };
  const auto opt = [&](std::string_view name, const std::optional<std::string>& v) {
    if (v) text(name, *v);
  };
  if (alarm) {
    key("alarm");
    append_json_bool(out, *alarm);
  }
  opt("bgColor", bg_color);
  opt("borderColor", border_color);
  opt("color", color);
  key("completed");
  append_json_bool(out, completed);
  // A list that is present but empty is written as [], distinct from an absent one, just as
  // to_json does.
  if (completed_dates) {
    key("completedDates");
    out += '[';
    for (std::size_t i = 0; i < completed_dates->size(); ++i) {
      if (i) out += ',';
      append_json_string(out, (*completed_dates)[i]);
    }
    out += ']';
  }
  text("date", date);
  opt("description", description);
  opt("endTime", end_time);
  opt("i18nKey", i18n_key);
  text("id", id);
  text("priority", priority);
  if (recurrence) {
    key("recurrence");
    out += "{\"pattern\":";
    append_json_string(out, pattern_name(recurrence->pattern));
    if (recurrence->until) {
      out += ",\"until\":";
      append_json_string(out, *recurrence->until);
    }
    out += '}';
  }
  opt("startTime", start_time);
  opt("templateId", template_id);
  opt("textColor", text_color);
  text("title", title);
  opt("type", type);
  out += '}';
}

std::string Task::to_json_string() const {
  return task_object<nlohmann::ordered_json>(*this).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<std::string, std::string> Task::try_to_json_string() const {
  try {
    // Plain dump() uses the strict handler, which throws on invalid UTF-8; the catch below turns
    // that into the error message, so the caller sees no exception.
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
  // Lets a JSON row go through from_columns, so both row sources share one set of fallbacks. It
  // holds the row by reference, which is enough because it lives only for the call that uses it.
  class RowObject final : public TaskColumns {
   public:
    explicit RowObject(const Json& row) : row_(row) {}
    std::optional<std::string> text(TaskColumn c) const override { return row_opt_text(row_, name(c)); }
    std::optional<std::int64_t> integer(TaskColumn c) const override { return row_integer(row_, name(c)); }

   private:
    static const char* name(TaskColumn c) { return kTaskColumnNames[static_cast<std::size_t>(c)]; }
    const Json& row_;
  };
  return from_columns(RowObject(row));
}

Task Task::from_columns(const TaskColumns& row) {
  using C = TaskColumn;
  Task t;
  t.id = row.text(C::id).value_or("");
  t.title = row.text(C::title).value_or("");
  // Any nonzero integer counts as completed; an absent or non-integer column counts as not
  // completed.
  t.completed = row.integer(C::completed).value_or(0) != 0;
  t.priority = row.text(C::priority).value_or("medium");
  t.date = row.text(C::date).value_or("");
  t.description = row.text(C::description);
  t.color = row.text(C::color);
  t.i18n_key = row.text(C::i18n_key);
  t.type = row.text(C::task_type);
  t.start_time = row.text(C::start_time);
  // Normalised on reading only; the stored text is not touched here.
  if (t.start_time) t.start_time = normalize_time_of_day(std::move(*t.start_time));
  t.end_time = row.text(C::end_time);
  if (t.end_time) t.end_time = normalize_time_of_day(std::move(*t.end_time));
  if (auto text = row.text(C::recurrence_json)) {
    // A recurrence that cannot be read is dropped and the task is kept without it, so one bad
    // column does not cost the whole row.
    if (auto r = Recurrence::from_json_string(*text)) t.recurrence = std::move(*r);
  }
  t.text_color = row.text(C::text_color);
  t.bg_color = row.text(C::bg_color);
  t.border_color = row.text(C::border_color);
  t.template_id = row.text(C::template_id);
  // Stays empty for a missing value, so "not set" remains distinct from a stored 0, which reads as
  // false.
  if (auto alarm = row.integer(C::alarm)) t.alarm = *alarm != 0;
  if (auto text = row.text(C::completed_dates_json)) {
    // With exceptions turned off, malformed text parses to a discarded value; that is not an
    // array, so the check below covers it too.
    Json parsed = Json::parse(*text, nullptr, false);
    if (parsed.is_array()) {
      std::vector<std::string> dates;
      bool all_text = true;
      for (const auto& e : parsed) {
        // One element that is not text discards the whole list: ["2024-01-05", 3] leaves
        // completed_dates empty rather than holding one date.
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
    // Only the first two pieces must end in a hyphen. The third runs to the next hyphen or to the
    // end, so for "2024-01-05-x" the pieces are "2024", "01" and "05" and the rest is ignored. For
    // "2024-01-", `start` equals the text's size, which substr accepts, and the empty piece is
    // refused later.
    if (i < 2 && hyphen == std::string_view::npos) return std::nullopt;
    const auto end = hyphen == std::string_view::npos ? text.size() : hyphen;
    pieces[i] = text.substr(start, end - start);
    start = end + 1;
  }
  std::uint64_t year = 0, month = 0, day = 0;
  // The limits match the fields of Date, so the narrowing casts at the end lose nothing. A leading
  // minus makes the first piece empty, so negative years are refused.
  if (!parse_piece_int64(pieces[0], static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()), year))
    return std::nullopt;
  if (!parse_piece_int64(pieces[1], std::numeric_limits<std::uint32_t>::max(), month)) return std::nullopt;
  if (!parse_piece_int64(pieces[2], std::numeric_limits<std::uint32_t>::max(), day)) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  return Date{static_cast<std::int32_t>(year), static_cast<std::uint32_t>(month), static_cast<std::uint32_t>(day)};
}

// Zeller's congruence. For 2024-01-05: month 13 of 2023, j = 20, k = 23, sum = 5 + 36 + 23 + 5 + 5
// - 40 = 34, h = 6, result 5, a Friday.
int weekday(std::int32_t year, std::uint32_t month, std::uint32_t day) {
  std::int64_t y = year;
  std::int64_t m = month;
  // The formula counts January and February as months 13 and 14 of the year before. For year 0
  // this makes y = -1, which is why the divisions must round down: j = -1 and k = 99, keeping k
  // within 0 to 99.
  if (m == 1 || m == 2) {
    m += 12;
    y -= 1;
  }
  const std::int64_t j = floor_div(y, 100);
  const std::int64_t k = y - 100 * j;
  const std::int64_t sum =
      static_cast<std::int64_t>(day) + floor_div(13 * (m + 1), 5) + k + floor_div(k, 4) + floor_div(j, 4) - 2 * j;
  // The sum can be negative, and % keeps the sign: 2000-03-01 gives -24, remainder -3, h = 4. In
  // h, 0 is Saturday; adding 6 modulo 7 shifts it so that 0 is Sunday, here giving 3, a Wednesday.
  const std::int64_t h = ((sum % 7) + 7) % 7;
  return static_cast<int>((h + 6) % 7);
}

bool Task::occurs_on(std::string_view day) const {
  // Compared as text before any parsing, so a task of any type occurs on its own stored date even
  // when that date cannot be parsed. Only tasks of type "schedule" with a recurrence go further.
  if (date == day) return true;
  if (!(type && *type == "schedule" && recurrence)) return false;
  const auto start = parse_date(date);
  const auto asked = parse_date(day);
  if (!start || !asked) return false;
  if (*asked < *start) return false;
  if (recurrence->until) {
    // The end date is inclusive. One that cannot be parsed is ignored, and the task then repeats
    // without end.
    if (const auto until = parse_date(*recurrence->until); until && *asked > *until) return false;
  }
  switch (recurrence->pattern) {
    case RecurrencePattern::daily:
      return true;
    case RecurrencePattern::weekly:
      return weekday(asked->year, asked->month, asked->day) == weekday(start->year, start->month, start->day);
    case RecurrencePattern::monthly:
      // No moving to a shorter month's last day: a task starting on the 31st matches only days
      // numbered 31. Likewise, a yearly one starting on 29 February matches only 29 February.
      return asked->day == start->day;
    case RecurrencePattern::yearly:
      return asked->month == start->month && asked->day == start->day;
  }
  return false;
}

std::string normalize_time_of_day(std::string time) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The size test comes first so that the indexing stays in bounds. Only the exact form d:dd is
  // padded; "09:05", "9:5" and empty text return unchanged. Without the zero, "9:05" would sort
  // after "10:00" as text. The digits are not range-checked, so "9:75" becomes "09:75".
  if (time.size() == 4 && digit(time[0]) && time[1] == ':' && digit(time[2]) && digit(time[3])) {
    time.insert(time.begin(), '0');
  }
  return time;
}

}  // namespace corvane::modules::todo
