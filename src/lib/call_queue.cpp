/*
 * Runs the jobs of each window one at a time, in push order, through a coroutine that is started
 * on demand and ends when its queue is empty. One mutex guards the map and all queues, but is not
 * held while a job runs.
 */
#include "lib/call_queue.h"

#include "core/async/runtime.h"
#include "diagnostics/logging.h"

namespace corvane::lib {

void CallQueues::push(const std::string& window_label, Job job) {
  std::shared_ptr<Queue> q;
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    auto& slot = queues_[window_label];
    if (!slot) slot = std::make_shared<Queue>();
    q = slot;
    q->jobs.push_back(std::move(job));
    if (!q->draining) {
      q->draining = true;
      start = true;
    }
  }
  if (start) runtime_.spawn(drain(q));
}

asio::awaitable<void> CallQueues::drain(std::shared_ptr<Queue> q) {
  for (;;) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      if (q->jobs.empty()) {
        // Cleared under the lock that saw the queue empty: otherwise a push in between would start
        // no drain and its job would wait.
        q->draining = false;
        co_return;
      }
      job = std::move(q->jobs.front());
      q->jobs.pop_front();
    }
    try {
      co_await job();
    } catch (const std::exception& e) {
      // A job answers its own call; one that throws must not stall the window.
      diagnostics::logger(diagnostics::kTargetLib)->warn("[bridge] call failed: {}", e.what());
    } catch (...) {
      diagnostics::logger(diagnostics::kTargetLib)->warn("[bridge] call failed with an unknown error");
    }
  }
}

}  // namespace corvane::lib
