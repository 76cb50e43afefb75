#pragma once
// The bus-to-page bridge: a bus subscriber (not a module) that forwards the
// pomodoro module's "corvane.pomodoro.session_completed" events to every page
// as "corvane:pomodoro:session_completed" with the same payload. Qt-free: the
// emission is handed in.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/bus/bus.h"

namespace corvane::lib {

inline constexpr std::string_view kBridgeId = "corvane.page_bridge";
inline constexpr std::string_view kSessionCompletedTopic = "corvane.pomodoro.session_completed";
inline constexpr std::string_view kSessionCompletedPageEvent = "corvane:pomodoro:session_completed";

// Emits an event to all pages; an error carries the framework's text.
using PageEmitter = std::function<std::expected<void, std::string>(std::string event, nlohmann::json payload)>;

// Registers the bridge's inbox, then its one subscription.
asio::awaitable<core::InboxReceiver> subscribe_bridge(std::shared_ptr<core::Bus> bus);

// Forwards until the inbox is closed.
asio::awaitable<void> run_bridge(PageEmitter emit, core::InboxReceiver inbox);

}  // namespace corvane::lib
