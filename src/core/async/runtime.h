#pragma once
// The core's async runtime: N worker threads over one io_context.
//
// Tasks are spawned with their outcome kept apart (finished, panicked, aborted)
// and can be aborted. block_on lets a thread that is not a worker (the main
// thread at start and stop) wait for an awaitable.
#include "core/async/detail/wait_node.h"

// clang keeps a thread-local's address across a co_await, which breaks Asio's
// per-thread recycling of coroutine frames once a coroutine moves between
// workers (src/core/CMakeLists.txt switches it off for clang).
#if defined(__clang__) && !defined(ASIO_DISABLE_AWAITABLE_FRAME_RECYCLING)
#error "clang builds need ASIO_DISABLE_AWAITABLE_FRAME_RECYCLING: clang miscompiles Asio's frame recycling"
#endif

#include <atomic>
#include <condition_variable>
#include <exception>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvane::core::async {

enum class TaskOutcomeKind { Finished, Panicked, Aborted };

struct TaskOutcome {
  TaskOutcomeKind kind = TaskOutcomeKind::Aborted;
  std::exception_ptr error;  // the escaped exception of a panic
  std::string message;       // its what(), or "unknown panic"

  bool finished() const noexcept { return kind == TaskOutcomeKind::Finished; }
  bool panicked() const noexcept { return kind == TaskOutcomeKind::Panicked; }
  bool aborted() const noexcept { return kind == TaskOutcomeKind::Aborted; }
};

namespace detail {
struct TaskState;
}

class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> s) : state_(std::move(s)) {}

  // Waits for the task to end. Cancelling the waiter does not touch the task.
  asio::awaitable<TaskOutcome> join() const;
  // Asks the task to stop at its next cancellable wait; it then ends Aborted.
  void abort() const;
  bool is_finished() const;
  std::optional<TaskOutcome> outcome() const;
  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  static asio::awaitable<TaskOutcome> wait_for_end(std::shared_ptr<detail::TaskState> st);
  std::shared_ptr<detail::TaskState> state_;
};

// The processors this process may run on: its affinity mask (taskset, a
// container's CPU set), which may be far fewer than the machine's. At least
// one; the machine's count when the mask cannot be read.
std::size_t usable_cores() noexcept;

class Runtime {
 public:
  // workers == 0: one per processor the process may run on, at least two.
  explicit Runtime(std::size_t workers = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }
  std::size_t worker_count() const noexcept { return threads_.size(); }

  // Starts `task` on its own strand; the handle reports how it ended. A task
  // spawned while the runtime stops is aborted at once; after the stop it
  // never starts and its handle reports Aborted.
  TaskHandle spawn(asio::awaitable<void> task);

  // Runs `a` on the runtime and blocks the calling thread until it ends,
  // returning its value or rethrowing its exception. Refused on a worker
  // thread, where it could wait for work that this very thread must run.
  template <class T>
  T block_on(asio::awaitable<T> a) {
    if (on_worker_thread()) throw std::logic_error("block_on called on a runtime worker thread");
    if (stopped_) throw std::logic_error("block_on called on a stopped runtime");
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    spawn(fulfil(std::move(a), promise));
    return future.get();
  }

  // Aborts the remaining tasks, waits briefly for them, then stops the workers.
  void stop();

  static bool on_worker_thread() noexcept;

 private:
  template <class T>
  static asio::awaitable<void> fulfil(asio::awaitable<T> a, std::shared_ptr<std::promise<T>> p) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(a);
        p->set_value();
      } else {
        p->set_value(co_await std::move(a));
      }
    } catch (...) {
      p->set_exception(std::current_exception());
    }
  }

  void task_ended();
  void join_workers();

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::mutex tasks_mutex_;
  std::condition_variable tasks_cv_;
  std::vector<std::weak_ptr<detail::TaskState>> tasks_;
  bool aborting_ = false;  // under tasks_mutex_: the stop has aborted the tasks
  bool halted_ = false;    // under tasks_mutex_: the workers are told to end
  std::atomic<bool> stopped_{false};
  // A stop from a worker and the destructor on another thread must not both
  // join one thread.
  std::mutex join_mutex_;
};

// Sleeps without holding a worker thread.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

}  // namespace corvane::core::async
