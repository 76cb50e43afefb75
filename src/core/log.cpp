#include "core/log.h"

namespace corvane::core {

std::shared_ptr<spdlog::logger> log_target(const char* target) {
  if (auto l = spdlog::get(target)) return l;
  // A target met for the first time gets a logger of its own on the default
  // logger's outputs, so its lines carry its name; the log set-up moves every
  // registered logger to its files.
  auto base = spdlog::default_logger();
  auto l = std::make_shared<spdlog::logger>(target, base->sinks().begin(), base->sinks().end());
  l->set_level(base->level());
  l->flush_on(base->flush_level());
  try {
    spdlog::register_logger(l);
  } catch (const spdlog::spdlog_ex&) {
    // Another thread registered it first.
    if (auto existing = spdlog::get(target)) return existing;
  }
  return l;
}

}  // namespace corvane::core
