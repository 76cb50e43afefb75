#pragma once
// The built-in modules' factories in their fixed registration order:
// scheduler, sounds, notes, todo, diary, goals, calendar, pomodoro. A module
// joins the list when its folder provides its factory.
#include <vector>

#include "core/module.h"

namespace corvane::lib {

std::vector<core::ModuleFactory> builtin_factories();

}  // namespace corvane::lib
