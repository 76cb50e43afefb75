#include "platform/desktop_app.h"

#include <atomic>
#include <utility>

namespace corvane::platform {

struct Reply::State {
  Deliver deliver;
  DeliverText deliver_text;
  std::atomic<bool> answered{false};

  ~State() {
    // A handler that lost its reply must not leave the page's promise hanging.
    if (!answered.exchange(true) && deliver) deliver(std::unexpected(std::string("command ended without a reply")));
  }
};

Reply::Reply(Deliver deliver, DeliverText deliver_text) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
  state_->deliver_text = std::move(deliver_text);
}

void Reply::operator()(std::expected<Json, std::string> result) const {
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->deliver) state_->deliver(std::move(result));
}

void Reply::resolve_text(std::string json_text) const {
  if (!state_ || !state_->deliver_text) return resolve(Json::parse(json_text));
  if (state_->answered.exchange(true)) return;
  state_->deliver_text(std::move(json_text));
}

}  // namespace corvane::platform
