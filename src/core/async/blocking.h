#pragma once
// Blocking sections: work that may block (SQLite, file system) runs on a
// separate process-wide pool, never on a runtime worker; the awaiting task
// resumes on its own executor afterwards.
#include <asio.hpp>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>

namespace corvane::core::async {

// The process-wide blocking pool, of blocking_pool_threads() threads.
asio::thread_pool& blocking_pool();
// One thread per processor the process may run on, at least four.
std::size_t blocking_pool_threads() noexcept;

namespace detail {
template <class R>
struct BlockingBox {
  std::optional<R> value;
};
template <>
struct BlockingBox<void> {};

// The blocking sections whose completion is still to be posted to one
// execution context. Whoever owns the context waits for them before
// destroying it: a section that outlives its caller's task must still find
// the executor it resumes on.
class BlockingSections : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit BlockingSections(asio::execution_context& ctx) : service(ctx) {}

  void begin();
  void end();
  void wait_idle();

 private:
  void shutdown() override {}
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t in_flight_ = 0;
};
}  // namespace detail

// Waits until no blocking section still has to post to `ctx`.
void wait_for_blocking_sections(asio::execution_context& ctx);

// Runs `f` on the blocking pool and awaits its result; an exception thrown by
// `f` is rethrown in the awaiting task.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F f) {
  using R = std::invoke_result_t<F>;
  using Box = detail::BlockingBox<R>;
  auto box = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Box)>(
      [f = std::move(f)](auto handler) mutable {
    auto& sections = asio::use_service<detail::BlockingSections>(
        asio::query(asio::get_associated_executor(handler), asio::execution::context));
    sections.begin();
    asio::post(blocking_pool(), [f = std::move(f), handler = std::move(handler), &sections]() mutable {
      {
        // Everything the section holds (the work, its executor, which may
        // be a strand of the context) goes before the end is counted: the
        // context's owner may destroy it as soon as the count is zero.
        auto work = std::move(f);
        std::exception_ptr error;
        Box result;
        try {
          if constexpr (std::is_void_v<R>) {
            work();
          } else {
            result.value.emplace(work());
          }
        } catch (...) {
          error = std::current_exception();
        }
        auto ex = asio::get_associated_executor(handler);
        asio::post(ex, [handler = std::move(handler), error, result = std::move(result)]() mutable {
          std::move(handler)(error, std::move(result));
        });
      }
      sections.end();
    });
      },
      asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) co_return std::move(*box.value);
}

}  // namespace corvane::core::async
