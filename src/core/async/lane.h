#pragma once
// A blocking lane: one thread of its own for a series of blocking sections
// that never run side by side (the work of one database connection, whose
// lock already keeps its sections apart). Like the blocking pool it keeps the
// work off the runtime's workers, but a section costs no thread wake-up in
// the common case: the lane thread spins a little for the next section before
// it sleeps, and the caller spins a little for a short section's end before it
// suspends, so a quick statement resumes its task in place instead of being
// posted back to it.
#include <asio.hpp>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "core/async/blocking.h"
#include "core/async/detail/wait_node.h"

namespace corvane::core::async {

class BlockingLane;

namespace detail {

// One section handed to a lane. It lives in the caller's coroutine frame,
// which stays suspended (or spinning) until the lane is done with it.
class LaneJob {
 public:
  LaneJob() = default;
  LaneJob(const LaneJob&) = delete;
  LaneJob& operator=(const LaneJob&) = delete;

  // On the lane thread: runs the section, then hands the outcome over. The
  // job may be gone as soon as the hand-over is published.
  void run_and_finish() noexcept;
  // On the caller's thread: spins briefly for the end; true when it came.
  bool spin_for_end() const noexcept;
  // On the caller's thread, after a fruitless spin: parks the caller's
  // handler, or completes it at once when the section ended meanwhile. Only
  // a parked caller is resumed through a post to its context, so only then
  // is the section counted among the context's blocking sections: a caller
  // that saw the end while spinning resumes itself, and the lane touches
  // nothing of it after the hand-over.
  void suspend(AnyHandler<bool> handler);

  LaneJob* next = nullptr;  // the lane's queue, under its mutex

 protected:
  ~LaneJob() = default;
  virtual void run() noexcept = 0;

 private:
  enum : int { kRunning = 0, kEnded = 1, kParked = 2 };
  std::atomic<int> state_{kRunning};
  AnyHandler<bool> handler_;              // written before kParked is published
  BlockingSections* sections_ = nullptr;  // the parked caller's context, likewise

  friend class async::BlockingLane;
};

template <class F>
class LaneJobOf final : public LaneJob {
 public:
  using R = std::invoke_result_t<F&>;
  explicit LaneJobOf(F& f) : f_(f) {}

  // The section's value, or its exception rethrown.
  R take() {
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<R>) return std::move(*value_);
  }

 private:
  void run() noexcept override {
    try {
      if constexpr (std::is_void_v<R>) {
        f_();
      } else {
        value_.emplace(f_());
      }
    } catch (...) {
      error_ = std::current_exception();
    }
  }
  F& f_;
  std::conditional_t<std::is_void_v<R>, std::monostate, std::optional<R>> value_;
  std::exception_ptr error_;
};

}  // namespace detail

class BlockingLane {
 public:
  BlockingLane();
  ~BlockingLane();  // runs what is queued, then ends the thread
  BlockingLane(const BlockingLane&) = delete;
  BlockingLane& operator=(const BlockingLane&) = delete;

  // Runs `f()` on the lane thread and awaits its value; an exception thrown
  // by `f` is rethrown here. `f` is used in place: it lives in this frame.
  // Like a section on the blocking pool it cannot be withdrawn once queued,
  // and the context it resumes on waits for it before it is destroyed.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> run(F f) {
    detail::LaneJobOf<F> job(f);
    submit(job);
    if (!job.spin_for_end()) co_await park(job);
    co_return job.take();
  }

 private:
  void submit(detail::LaneJob& job);
  // Not a coroutine: g++ 12 mishandles lambda temporaries inside a
  // coroutine's co_await expression.
  static asio::awaitable<bool> park(detail::LaneJob& job);
  void serve();
  detail::LaneJob* next_job();

  std::mutex mutex_;
  std::condition_variable wake_;
  detail::LaneJob* head_ = nullptr;  // under mutex_
  detail::LaneJob* tail_ = nullptr;  // under mutex_
  bool sleeping_ = false;            // under mutex_
  bool stopping_ = false;            // under mutex_
  std::atomic<bool> queued_{false};  // a hint for the spinning thread
  std::thread thread_;
};

}  // namespace corvane::core::async
