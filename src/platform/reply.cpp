#include "platform/desktop_app.h"

#include <atomic>
#include <utility>

namespace corvane::platform {

struct Reply::State {
  std::function<void(std::expected<Json, std::string>)> deliver;
  std::atomic<bool> answered{false};

  ~State() {
    // A handler that lost its reply must not leave the page's promise hanging.
    if (!answered.exchange(true) && deliver) deliver(std::unexpected(std::string("command ended without a reply")));
  }
};

Reply::Reply(std::function<void(std::expected<Json, std::string>)> deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

void Reply::operator()(std::expected<Json, std::string> result) const {
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->deliver) state_->deliver(std::move(result));
}

}  // namespace corvane::platform
