#include "core/log.h"

namespace corvane::core {

std::shared_ptr<spdlog::logger> log_target(const char* target) {
  if (auto l = spdlog::get(target)) return l;
  return spdlog::default_logger();
}

}  // namespace corvane::core
