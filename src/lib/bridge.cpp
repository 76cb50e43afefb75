/*
 * Passes one bus topic on to the pages: the inbox made by the subscribing coroutine is handed to
 * the forwarding loop, which owns it until it closes.
 */
#include "lib/bridge.h"

#include "diagnostics/logging.h"

namespace corvane::lib {

asio::awaitable<core::InboxReceiver> subscribe_bridge(std::shared_ptr<core::Bus> bus) {
  auto inbox = co_await bus->register_inbox(std::string(kBridgeId));
  co_await bus->subscribe(std::string(kBridgeId), std::string(kSessionCompletedTopic));
  co_return inbox;
}

asio::awaitable<void> run_bridge(PageEmitter emit, core::InboxReceiver inbox) {
  for (;;) {
    auto envelope = co_await inbox.recv();
    if (!envelope) co_return;
    const auto* event = envelope->as_event();
    if (event == nullptr || event->topic != kSessionCompletedTopic) continue;
    // A failed emission is logged and the loop goes on, so later events still reach the pages.
    if (auto r = emit(std::string(kSessionCompletedPageEvent), event->payload); !r) {
      diagnostics::logger(diagnostics::kTargetLib)
          ->warn("[bridge] emit {} failed: {}", kSessionCompletedPageEvent, r.error());
    }
  }
}

}  // namespace corvane::lib
