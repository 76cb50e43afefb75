#include "lib/module_factories.h"

#include "modules/calendar/module.h"
#include "modules/core_audio/module.h"
#include "modules/core_scheduler/module.h"
#include "modules/diary/module.h"
#include "modules/goals/module.h"
#include "modules/notes/module.h"
#include "modules/pomodoro/module.h"
#include "modules/todo/module.h"

namespace corvane::lib {

// Registration order is fixed (scheduler, sounds, notes, todo, diary, goals,
// calendar, pomodoro); it is not the load order, which the manager derives
// from the dependencies.
std::vector<core::ModuleFactory> builtin_factories() {
  return {
      modules::core_scheduler::scheduler_factory(),
      modules::core_audio::audio_factory(),
      modules::notes::notes_factory(),
      modules::todo::todo_factory(),
      modules::diary::diary_factory(),
      modules::goals::goals_factory(),
      modules::calendar::calendar_factory(),
      modules::pomodoro::pomodoro_factory(),
  };
}

}  // namespace corvane::lib
