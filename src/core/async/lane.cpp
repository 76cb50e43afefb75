#include "core/async/lane.h"

#include <chrono>

namespace corvane::core::async {

namespace {

// A one-row statement takes a few microseconds: the caller waits about that
// long before it gives its thread back. The lane waits longer for the next
// section, since a task that runs several statements comes back within its
// own few microseconds of work between them.
constexpr auto kCallerSpin = std::chrono::microseconds(50);
constexpr auto kLaneSpin = std::chrono::microseconds(100);

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until `done()` or until `budget` has passed; the clock is read only
// now and then.
template <class Done>
bool spin_until(Done done, std::chrono::steady_clock::duration budget) noexcept {
  const auto until = std::chrono::steady_clock::now() + budget;
  for (unsigned i = 1;; ++i) {
    if (done()) return true;
    cpu_relax();
    if ((i & 63) == 0 && std::chrono::steady_clock::now() >= until) return done();
  }
}

}  // namespace

namespace detail {

void LaneJob::run_and_finish() noexcept {
  run();
  // Once the caller sees the end it may leave and take this job with it:
  // nothing of the job is touched after the hand-over unless it was parked.
  if (state_.exchange(kEnded, std::memory_order_acq_rel) == kParked) {
    // The caller is suspended and stays so until this completion runs; the
    // job may be gone as soon as it is posted.
    BlockingSections* sections = sections_;
    auto handler = std::move(handler_);
    handler.complete({}, true);
    sections->end();
  }
}

bool LaneJob::spin_for_end() const noexcept {
  return spin_until([this] { return state_.load(std::memory_order_acquire) == kEnded; }, kCallerSpin);
}

void LaneJob::suspend(AnyHandler<bool> handler) {
  auto& sections = asio::use_service<BlockingSections>(asio::query(handler.executor(), asio::execution::context));
  sections.begin();
  sections_ = &sections;
  handler_ = std::move(handler);
  int expected = kRunning;
  if (state_.compare_exchange_strong(expected, kParked, std::memory_order_acq_rel, std::memory_order_acquire)) return;
  // The section ended between the spin and now: the lane no longer looks at
  // the handler, so the caller resumes itself.
  auto back = std::move(handler_);
  back.complete({}, true);
  sections.end();
}

}  // namespace detail

BlockingLane::BlockingLane() : thread_([this] { serve(); }) {}

BlockingLane::~BlockingLane() {
  {
    std::lock_guard lk(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void BlockingLane::submit(detail::LaneJob& job) {
  bool asleep = false;
  {
    std::lock_guard lk(mutex_);
    if (tail_) {
      tail_->next = &job;
    } else {
      head_ = &job;
    }
    tail_ = &job;
    queued_.store(true, std::memory_order_release);
    asleep = sleeping_;
  }
  if (asleep) wake_.notify_one();
}

asio::awaitable<bool> BlockingLane::park(detail::LaneJob& job) {
  return detail::wait_op<bool>(
      [&job](detail::AnyHandler<bool> h, asio::cancellation_slot) { job.suspend(std::move(h)); });
}

detail::LaneJob* BlockingLane::next_job() {
  spin_until([this] { return queued_.load(std::memory_order_acquire); }, kLaneSpin);
  std::unique_lock lk(mutex_);
  if (!head_ && !stopping_) {
    sleeping_ = true;
    wake_.wait(lk, [this] { return head_ != nullptr || stopping_; });
    sleeping_ = false;
  }
  detail::LaneJob* job = head_;
  if (!job) return nullptr;  // stopping, and everything queued has run
  head_ = job->next;
  job->next = nullptr;
  if (!head_) {
    tail_ = nullptr;
    queued_.store(false, std::memory_order_relaxed);
  }
  return job;
}

void BlockingLane::serve() {
  while (auto* job = next_job()) job->run_and_finish();
}

}  // namespace corvane::core::async
