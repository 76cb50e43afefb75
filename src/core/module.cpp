#include "core/module.h"

#include "core/bus/bus.h"

namespace corvane::core {

asio::awaitable<std::expected<void, BusError>> BusHandle::publish(std::string topic, Json payload) const {
  co_return co_await bus->publish(std::move(topic), std::move(payload));
}

asio::awaitable<std::expected<Json, RpcError>> BusHandle::request(std::string method, Json params,
                                                                  std::chrono::nanoseconds timeout) const {
  co_return co_await bus->request_from(source, std::move(method), std::move(params), timeout);
}

asio::awaitable<std::expected<void, BusError>> ModuleContext::publish(std::string topic, Json payload) const {
  co_return co_await bus.publish(std::move(topic), std::move(payload));
}

asio::awaitable<std::expected<Json, RpcError>> ModuleContext::request(std::string method, Json params) const {
  co_return co_await bus.request(std::move(method), std::move(params), kRequestTimeout);
}

asio::awaitable<std::expected<void, ModuleError>> Module::on_unload() { co_return std::expected<void, ModuleError>{}; }

}  // namespace corvane::core
