/*
 * Forwards bus calls made through a handle or a module context, and picks the route that answers
 * an incoming request. A context passes publishes and requests to its handle, which adds its
 * source to requests before they reach the bus. Dispatch tries routes in order, and the first name
 * match decides the reply or error.
 */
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

bool method_is(std::string_view method, std::string_view name) {
  return method.size() > name.size() && method.ends_with(name) && method[method.size() - name.size() - 1] == '.';
}

asio::awaitable<std::expected<ModuleReply, ModuleError>> answer_request(ModuleRequest request,
                                                                        std::span<const MethodRoute> routes) {
  for (const MethodRoute& route : routes) {
    if (!method_is(request.method, route.name)) continue;
    // A text answer wins when both are set, so `answer` may stay empty on such a route.
    if (route.answer_text) {
      auto text = co_await route.answer_text(request.params);
      if (!text) co_return std::unexpected(std::move(text.error()));
      co_return ModuleReply::ok_text(std::move(request.id), std::move(*text));
    }
    auto result = co_await route.answer(request.params);
    if (!result) co_return std::unexpected(std::move(result.error()));
    co_return ModuleReply::ok(std::move(request.id), std::move(*result));
  }
  co_return std::unexpected(ModuleError::method_not_found(std::move(request.method)));
}

asio::awaitable<std::expected<Json, ModuleError>> answered(std::expected<Json, ModuleError> result) {
  co_return result;
}

asio::awaitable<std::expected<void, ModuleError>> Module::on_unload() { co_return std::expected<void, ModuleError>{}; }

}  // namespace corvane::core
