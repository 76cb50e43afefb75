/*
 * Applies a JSON patch to a task copy, measures the task's texts against byte limits, and reads
 * single request parameters. Field edits go through one lookup helper that tells an absent key,
 * which leaves the field alone, from a key holding null. A value of the wrong kind raises no
 * error: it is ignored for required fields and empties optional ones. Patching checks no lengths,
 * so the size check is a separate step on the resulting task, given the same patch to limit it to
 * the edited fields.
 */
#include "modules/todo/patch.h"

#include <optional>

#include "core/limits.h"
#include <utility>
#include <vector>

namespace corvane::modules::todo {

namespace {

// The pointer refers into `object`, so it must not outlive it. A key holding JSON null still gives
// a non-null pointer.
const Json* find(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Required texts and the done flag keep their value unless given the right kind.
void replace_text(const Json& patch, const char* key, std::string& field) {
  if (const Json* v = find(patch, key); v && v->is_string()) field = v->get<std::string>();
}

// Optional texts: a string sets them, any other value clears them.
void set_or_clear(const Json& patch, const char* key, std::optional<std::string>& field) {
  // With {"color": null} the color is emptied; with {} it stays as it was.
  if (const Json* v = find(patch, key)) {
    if (v->is_string())
      field = v->get<std::string>();
    else
      field.reset();
  }
}

std::optional<std::vector<std::string>> dates_from(const Json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> dates;
  for (const auto& e : v) {
    // One non-string element rejects the whole list: ["2025-03-05", 7] gives none, while [] gives
    // an empty list.
    if (!e.is_string()) return std::nullopt;
    dates.push_back(e.get<std::string>());
  }
  return dates;
}

}  // namespace

std::expected<Task, core::ModuleError> apply_patch(Task task, const Json& patch) {
  if (!patch.is_object()) return std::unexpected(core::ModuleError::invalid_params("patch must be object"));
  // Presence of the key decides, whatever its value: {"title": 5} keeps the old title yet still
  // drops `i18n_key` below.
  const bool clears_seed_text = patch.contains("title") || patch.contains("description");

  replace_text(patch, "title", task.title);
  if (const Json* v = find(patch, "completed"); v && v->is_boolean()) task.completed = v->get<bool>();
  replace_text(patch, "priority", task.priority);
  replace_text(patch, "date", task.date);
  set_or_clear(patch, "description", task.description);
  set_or_clear(patch, "color", task.color);
  set_or_clear(patch, "type", task.type);
  set_or_clear(patch, "startTime", task.start_time);
  set_or_clear(patch, "endTime", task.end_time);
  // A list that `dates_from` rejects replaces the stored dates with none instead of keeping them.
  if (const Json* v = find(patch, "completedDates")) task.completed_dates = dates_from(*v);
  if (const Json* v = find(patch, "recurrence")) {
    auto r = Recurrence::from_json(*v);
    if (r)
      task.recurrence = std::move(*r);
    else
      task.recurrence.reset();
  }
  set_or_clear(patch, "textColor", task.text_color);
  set_or_clear(patch, "bgColor", task.bg_color);
  set_or_clear(patch, "borderColor", task.border_color);
  set_or_clear(patch, "templateId", task.template_id);
  // The alarm has three states: true, false and unset. A null or any other non-boolean makes it
  // unset.
  if (const Json* v = find(patch, "alarm")) {
    if (v->is_boolean())
      task.alarm = v->get<bool>();
    else
      task.alarm.reset();
  }
  if (clears_seed_text) task.i18n_key.reset();
  return task;
}

std::optional<std::string> oversized_field(const Task& task, const Json* patch) {
  using core::limits::kMaxPlainTextBytes;
  using core::limits::kMaxShortTextBytes;
  const auto too_long = [](const char* name, std::size_t limit) {
    return "'" + std::string(name) + "' is longer than " + std::to_string(limit) + " bytes";
  };
  const auto named = [patch](const char* name) { return patch == nullptr || patch->contains(name); };
  struct Text {
    const char* name;
    const std::string* value;
    std::size_t limit;
  };
  // Takes the optional by reference because the returned pointer is kept in `texts`; a by-value
  // parameter would leave it dangling.
  const auto opt = [](const std::optional<std::string>& v) { return v ? &*v : nullptr; };
  const Text texts[] = {
      {"id", &task.id, kMaxShortTextBytes},
      {"title", &task.title, kMaxShortTextBytes},
      {"priority", &task.priority, kMaxShortTextBytes},
      {"date", &task.date, kMaxShortTextBytes},
      {"description", opt(task.description), kMaxPlainTextBytes},
      {"color", opt(task.color), kMaxShortTextBytes},
      {"i18nKey", opt(task.i18n_key), kMaxShortTextBytes},
      {"type", opt(task.type), kMaxShortTextBytes},
      {"startTime", opt(task.start_time), kMaxShortTextBytes},
      {"endTime", opt(task.end_time), kMaxShortTextBytes},
      {"recurrence", task.recurrence ? opt(task.recurrence->until) : nullptr, kMaxShortTextBytes},
      {"textColor", opt(task.text_color), kMaxShortTextBytes},
      {"bgColor", opt(task.bg_color), kMaxShortTextBytes},
      {"borderColor", opt(task.border_color), kMaxShortTextBytes},
      {"templateId", opt(task.template_id), kMaxShortTextBytes},
  };
  for (const auto& t : texts) {
    // A text of exactly the limit passes. Table order decides which field is reported when several
    // are too long.
    if (t.value != nullptr && t.value->size() > t.limit && named(t.name)) return too_long(t.name, t.limit);
  }
  if (task.completed_dates && named("completedDates")) {
    for (const auto& d : *task.completed_dates)
      if (d.size() > kMaxShortTextBytes) return too_long("completedDates", kMaxShortTextBytes);
  }
  return std::nullopt;
}

std::expected<std::string, core::ModuleError> param_str(const Json& params, std::string_view name) {
  if (params.is_object()) {
    auto it = params.find(std::string(name));
    // An empty string counts as present and is returned.
    if (it != params.end() && it->is_string()) return it->get<std::string>();
  }
  return std::unexpected(core::ModuleError::invalid_params("missing '" + std::string(name) + "'"));
}

std::expected<std::uint64_t, core::ModuleError> param_uint(const Json& params, std::string_view name) {
  if (params.is_object()) {
    auto it = params.find(std::string(name));
    if (it != params.end()) {
      // Tested before the signed branch so that values above the int64 range, such as
      // 9223372036854775808, come through intact. Floating-point numbers fail both tests, even
      // 5.0.
      if (it->is_number_unsigned()) return it->get<std::uint64_t>();
      if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
  }
  return std::unexpected(core::ModuleError::invalid_params("missing or invalid '" + std::string(name) + "'"));
}

}  // namespace corvane::modules::todo
