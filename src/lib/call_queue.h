#pragma once
// Keeps one window's calls in the order its page made them. The platform
// delivers a window's calls on the main thread in page order; each call's
// first phase (putting its request into the module's inbox) runs here one
// after another per window, while the waits for the replies run freely.
// Without this, two saves typed in quick succession could overtake each
// other on their way to the bus.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <asio/awaitable.hpp>

namespace corvane::core::async {
class Runtime;
}

namespace corvane::lib {

class CallQueues {
 public:
  using Job = std::function<asio::awaitable<void>()>;

  explicit CallQueues(core::async::Runtime& runtime) : runtime_(runtime) {}

  // Runs `job` after every job pushed earlier for `window_label` has ended.
  // Any thread.
  void push(const std::string& window_label, Job job);

 private:
  struct Queue {
    std::deque<Job> jobs;
    bool draining = false;
  };
  asio::awaitable<void> drain(std::shared_ptr<Queue> q);

  core::async::Runtime& runtime_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Queue>> queues_;
};

}  // namespace corvane::lib
