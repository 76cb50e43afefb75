// When a registration fires. The loops are written against a small clock
// interface so the timetable can be driven by a test clock; the module runs
// them on the runtime's monotonic timers.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <asio.hpp>

namespace corvane::modules::core_scheduler {

using Millis = std::chrono::milliseconds;

// How long after `wall_ms` (Unix milliseconds) the next moment `second`
// seconds into a minute comes; never 0, a full minute when it is now.
inline Millis minute_aligned_delay(std::int64_t wall_ms, std::uint32_t second) {
  const std::int64_t into = wall_ms % 60'000;
  const std::int64_t target = static_cast<std::int64_t>(std::min<std::uint32_t>(second, 59)) * 1000;
  return Millis(target > into ? target - into : target - into + 60'000);
}

// Longer periods run as this one (about a century), so a due time always
// stays inside the monotonic clock's range.
inline constexpr std::uint64_t kLongestPeriodMs = 100ULL * 365 * 24 * 3600 * 1000;

// Env: now() -> time point; wait_until(time point) -> awaitable<bool> (false
// once the timer is aborted); fire() -> awaitable<void>; wall_ms() -> Unix ms.

// Firings due at start + k periods, k = 1, 2, ...: a firing that ends after
// later ones were due is followed by those at once, one each, so the
// timetable never shifts.
template <class Env>
asio::awaitable<void> run_interval(std::uint64_t ms, Env& env) {
  const auto period = Millis(static_cast<Millis::rep>(std::clamp<std::uint64_t>(ms, 1, kLongestPeriodMs)));
  auto due = env.now();
  for (;;) {
    due += period;
    if (!co_await env.wait_until(due)) co_return;
    co_await env.fire();
  }
}

// One firing at once, one at the next `second` of the wall clock's minute,
// then every 60 s on the monotonic clock from there.
template <class Env>
asio::awaitable<void> run_minute_aligned(std::uint32_t second, Env& env) {
  co_await env.fire();
  const auto delay = minute_aligned_delay(env.wall_ms(), second);
  if (!co_await env.wait_until(env.now() + delay)) co_return;
  co_await env.fire();
  co_await run_interval(60'000, env);
}

}  // namespace corvane::modules::core_scheduler
