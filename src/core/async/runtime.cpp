#include "core/async/runtime.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/async/blocking.h"

namespace corvane::core::async {

std::size_t usable_cores() noexcept {
  // The mask is read at the size the kernel asks for: a fixed cpu_set_t
  // stops at 1024 processors and the call then fails outright.
  for (std::size_t cpus = 1024; cpus <= (std::size_t{1} << 20); cpus *= 2) {
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus), [](cpu_set_t* s) { CPU_FREE(s); });
    if (!set) break;
    if (sched_getaffinity(0, bytes, set.get()) == 0) {
      const int count = CPU_COUNT_S(bytes, set.get());
      if (count > 0) return static_cast<std::size_t>(count);
      break;
    }
    if (errno != EINVAL) break;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace {
thread_local bool t_worker = false;
}

namespace detail {
struct TaskState {
  using Joiner = WaitNode<TaskOutcome>;
  explicit TaskState(asio::strand<asio::io_context::executor_type> s) : strand(std::move(s)) {}

  std::mutex mutex;
  std::optional<TaskOutcome> outcome;
  bool abort_requested = false;
  std::vector<std::shared_ptr<Joiner>> joiners;
  asio::strand<asio::io_context::executor_type> strand;
  asio::cancellation_signal signal;  // touched only on the strand
  std::function<void()> on_end;

  void finish(TaskOutcome o) {
    std::vector<AnyHandler<TaskOutcome>> wake;
    std::function<void()> end;
    {
      std::lock_guard lk(mutex);
      if (outcome) return;
      outcome = o;
      for (auto& j : joiners)
        if (j->pending()) wake.push_back(j->take());
      joiners.clear();
      end = std::move(on_end);
    }
    for (auto& h : wake) h.complete({}, o);
    if (end) end();
  }
};

// Completion of a spawned task. Destroyed without being called means the
// runtime dropped the task while it was suspended: that, too, is an abort.
struct TaskCompletion {
  std::shared_ptr<TaskState> state;
  explicit TaskCompletion(std::shared_ptr<TaskState> s) : state(std::move(s)) {}
  TaskCompletion(TaskCompletion&&) noexcept = default;
  TaskCompletion& operator=(TaskCompletion&&) noexcept = default;
  ~TaskCompletion() {
    if (state) state->finish(TaskOutcome{TaskOutcomeKind::Aborted, nullptr, "task dropped"});
  }
  void operator()(std::exception_ptr e) {
    auto st = std::move(state);
    if (!e) {
      st->finish(TaskOutcome{TaskOutcomeKind::Finished, nullptr, {}});
      return;
    }
    bool aborted;
    {
      std::lock_guard lk(st->mutex);
      aborted = st->abort_requested;
    }
    if (aborted) {
      st->finish(TaskOutcome{TaskOutcomeKind::Aborted, e, "aborted"});
      return;
    }
    std::string msg = "unknown panic";
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      msg = ex.what();
    } catch (...) {
    }
    st->finish(TaskOutcome{TaskOutcomeKind::Panicked, e, std::move(msg)});
  }
};
}  // namespace detail

asio::awaitable<TaskOutcome> TaskHandle::join() const {
  auto st = state_;
  if (!st) co_return TaskOutcome{};
  {
    std::lock_guard lk(st->mutex);
    if (st->outcome) co_return *st->outcome;
  }
  auto outcome = co_await wait_for_end(std::move(st));
  co_return outcome;
}

// Not a coroutine: g++ 12 mishandles lambda temporaries inside a coroutine's
// co_await expression.
asio::awaitable<TaskOutcome> TaskHandle::wait_for_end(std::shared_ptr<detail::TaskState> st) {
  return detail::wait_op<TaskOutcome>([st](detail::AnyHandler<TaskOutcome> h, asio::cancellation_slot slot) {
    std::unique_lock lk(st->mutex);
    if (st->outcome) {
      auto o = *st->outcome;
      lk.unlock();
      h.complete({}, std::move(o));
      return;
    }
    auto node = std::make_shared<detail::TaskState::Joiner>();
    node->handler = std::move(h);
    st->joiners.push_back(node);
    detail::arm_node(st, node, std::nullopt, std::optional<TaskOutcome>{}, slot,
                     [](detail::TaskState& s, detail::TaskState::Joiner* n) { detail::erase_node(s.joiners, n); });
  });
}

void TaskHandle::abort() const {
  auto st = state_;
  if (!st) return;
  {
    std::lock_guard lk(st->mutex);
    if (st->outcome) return;
    st->abort_requested = true;
  }
  asio::post(st->strand, [st] { st->signal.emit(asio::cancellation_type::terminal); });
}

bool TaskHandle::is_finished() const {
  if (!state_) return true;
  std::lock_guard lk(state_->mutex);
  return state_->outcome.has_value();
}

std::optional<TaskOutcome> TaskHandle::outcome() const {
  if (!state_) return std::nullopt;
  std::lock_guard lk(state_->mutex);
  return state_->outcome;
}

Runtime::Runtime(std::size_t workers) : work_(asio::make_work_guard(io_)) {
  if (workers == 0) workers = std::max<std::size_t>(2, usable_cores());
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    threads_.emplace_back([this] {
      t_worker = true;
      io_.run();
    });
  }
}

Runtime::~Runtime() {
  stop();
  // A stop requested from a worker could not join that worker; do it here.
  join_workers();
  for (auto& t : threads_)
    if (t.joinable()) t.detach();  // the destructor runs on a worker
  // A blocking section outliving the grace period (an SQLite call left
  // running by a disable that timed out) posts its completion into the
  // stopped context, where it is dropped with the queue; the context must
  // still exist when it does.
  wait_for_blocking_sections(io_);
}

bool Runtime::on_worker_thread() noexcept { return t_worker; }

TaskHandle Runtime::spawn(asio::awaitable<void> task) {
  auto st = std::make_shared<detail::TaskState>(asio::make_strand(io_));
  bool abort_now = false;
  {
    std::lock_guard lk(tasks_mutex_);
    if (halted_) {
      st->finish(TaskOutcome{TaskOutcomeKind::Aborted, nullptr, "runtime stopped"});
      return TaskHandle(st);
    }
    abort_now = aborting_;
    st->on_end = [this] { task_ended(); };
    std::erase_if(tasks_, [](const auto& w) {
      auto s = w.lock();
      if (!s) return true;
      std::lock_guard l(s->mutex);
      return s->outcome.has_value();
    });
    tasks_.push_back(st);
  }
  asio::co_spawn(st->strand, std::move(task),
                 asio::bind_cancellation_slot(st->signal.slot(), detail::TaskCompletion(st)));
  TaskHandle handle(st);
  // Posted after the start: the task reaches its first wait, then is aborted.
  if (abort_now) handle.abort();
  return handle;
}

void Runtime::task_ended() {
  std::lock_guard lk(tasks_mutex_);
  tasks_cv_.notify_all();
}

void Runtime::stop() {
  if (stopped_.exchange(true)) return;
  auto live = [this] {
    std::vector<std::shared_ptr<detail::TaskState>> out;
    for (auto& w : tasks_)
      if (auto s = w.lock()) {
        std::lock_guard l(s->mutex);
        if (!s->outcome) out.push_back(s);
      }
    return out;
  };
  if (!on_worker_thread()) {
    std::vector<std::shared_ptr<detail::TaskState>> running;
    {
      std::lock_guard lk(tasks_mutex_);
      aborting_ = true;
      running = live();
    }
    for (auto& s : running) TaskHandle(s).abort();
    running.clear();
    std::unique_lock lk(tasks_mutex_);
    tasks_cv_.wait_for(lk, std::chrono::seconds(2), [&] { return live().empty(); });
  }
  {
    std::lock_guard lk(tasks_mutex_);
    aborting_ = true;
    halted_ = true;
  }
  work_.reset();
  io_.stop();
  join_workers();
  // Tasks still suspended are dropped with the io_context's queue; their
  // completions report Aborted. Their state must not call back into us.
  std::lock_guard lk(tasks_mutex_);
  for (auto& w : tasks_)
    if (auto s = w.lock()) {
      std::lock_guard l(s->mutex);
      s->on_end = nullptr;
    }
}

void Runtime::join_workers() {
  std::lock_guard lk(join_mutex_);
  for (auto& t : threads_)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace corvane::core::async
