// Feeds arbitrary bytes through what a call from the page meets before a
// module acts on it: the argument text read by core::parse_json_input (the
// bridge's reader, with its nesting limit and surrogate mending), then the
// record readers of the task, the note, the diary entry and the timer
// settings, each given the arguments themselves and each of their members,
// as the modules' commands hand them on. The task's text reader (members in
// text order, positions in its messages) reads the raw bytes too. A record
// that reads must write out and read back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_input.h"
#include "modules/diary/entry.h"
#include "modules/notes/note.h"
#include "modules/pomodoro/records.h"
#include "modules/todo/task.h"

namespace {

using nlohmann::json;

// A reader's record survives its own write-out unchanged.
template <class Record>
void read_back(const json& value) {
  auto first = Record::from_json(value);
  if (!first) return;
  const json written = first->to_json();
  auto second = Record::from_json(written);
  if (!second || second->to_json() != written) std::abort();
}

void read_every_shape(const json& value) {
  read_back<corvane::modules::todo::Task>(value);
  read_back<corvane::modules::notes::Note>(value);
  read_back<corvane::modules::notes::Folder>(value);
  read_back<corvane::modules::diary::DiaryEntry>(value);
  read_back<corvane::modules::pomodoro::PomodoroSettings>(value);
  (void)corvane::modules::todo::Task::list_from_json(value);
  (void)corvane::modules::notes::Note::list_from_json(value);
  (void)corvane::modules::diary::DiaryEntry::list_from_json(value);
  corvane::modules::pomodoro::PomodoroSettings settings;
  settings.apply_patch(value);
  (void)settings.to_json().dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)corvane::modules::todo::Task::from_json_string(text);
  auto args = corvane::core::parse_json_input(text);
  if (!args) return 0;
  read_every_shape(*args);
  if (args->is_object() || args->is_array()) {
    for (const auto& member : *args) read_every_shape(member);
  }
  // What goes back to the page is written out as text.
  (void)args->dump(-1, ' ', false, json::error_handler_t::replace);
  return 0;
}
