#include "lib/module_factories.h"

#include "modules/calendar/module.h"
#include "modules/todo/module.h"

namespace corvane::lib {

// Registration order is fixed (scheduler, sounds, notes, todo, diary, goals,
// calendar, pomodoro); it is not the load order, which the manager derives
// from the dependencies.
std::vector<core::ModuleFactory> builtin_factories() {
  return {
      modules::todo::todo_factory(),
      modules::calendar::calendar_factory(),
  };
}

}  // namespace corvane::lib
