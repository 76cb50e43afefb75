#pragma once
// The contract every feature module implements, the records that pass through
// it, and the context a module receives at load.
#include <asio.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/qiv/module_qiv.h"
#include "core/qiv/schema.h"

namespace corvane::core {

using Json = nlohmann::json;

class Bus;

// The error object of a response: code, message and optional data.
struct ErrorObject {
  std::int32_t code = 0;
  std::string message;
  std::optional<Json> data;
  bool operator==(const ErrorObject&) const = default;
};

// What Module::handle_request receives.
struct ModuleRequest {
  std::string method;  // full name, e.g. "corvane.todo.list"
  std::string caller;  // "unknown": the request envelope names no caller
  std::string id;      // the request id the requester waits under
  Json params;
};

// A result already written as JSON text.
struct JsonText {
  std::string text;
};

// The successful result of Module::handle_request. A result may come
// already written as JSON text (core/json_text.h): a long list is written
// straight from its rows, and the page gets the text as written; a requester
// inside the process gets it read back into a value.
struct ModuleReply {
  std::string id;
  std::optional<ErrorObject> error;
  std::optional<Json> result;
  std::optional<std::string> result_text;

  static ModuleReply ok(std::string id, Json result) {
    return ModuleReply{std::move(id), std::nullopt, std::move(result), std::nullopt};
  }
  static ModuleReply ok_text(std::string id, std::string json_text) {
    return ModuleReply{std::move(id), std::nullopt, std::nullopt, std::move(json_text)};
  }
};

// What Module::handle_event receives.
struct ModuleEvent {
  std::string topic;
  std::optional<std::string> source;  // absent when delivered from the inbox
  Json payload;
};

// The bus as one module (or service) sees it: requests go out on behalf of
// `source`.
struct BusHandle {
  std::string source;
  std::shared_ptr<Bus> bus;

  // Bus::publish; never fails in practice.
  asio::awaitable<std::expected<void, BusError>> publish(std::string topic, Json payload) const;
  // Bus::request_from with `source` as the caller.
  asio::awaitable<std::expected<Json, RpcError>> request(std::string method, Json params,
                                                         std::chrono::nanoseconds timeout) const;
};

// What a module keeps from its load: its id, the bus and its database access.
struct ModuleContext {
  // The limit of a module's request to another module.
  static constexpr std::chrono::seconds kRequestTimeout{5};

  std::string module_id;
  BusHandle bus;
  ModuleQiv qiv;

  // Copies the texts and shares the handles; nothing is deep-copied.
  ModuleContext clone() const { return *this; }

  asio::awaitable<std::expected<void, BusError>> publish(std::string topic, Json payload) const;
  // A request to one of the module's own dependencies, waiting at most 5 s.
  asio::awaitable<std::expected<Json, RpcError>> request(std::string method, Json params) const;
};

// The module contract: twelve operations. The runtime owns the module object
// and never runs two of its operations at once.
class Module {
 public:
  virtual ~Module() = default;

  virtual std::string id() const = 0;
  virtual std::string name() const = 0;
  virtual std::string version() const { return "0.1.0"; }
  virtual std::vector<std::string> dependencies() const { return {}; }
  virtual std::vector<std::string> subscriptions() const { return {}; }
  virtual std::vector<std::string> methods() const = 0;
  virtual const std::vector<TableSchema>& table_schemas() const = 0;
  virtual std::optional<Json> metadata() const { return std::nullopt; }

  virtual asio::awaitable<std::expected<void, ModuleError>> on_load(ModuleContext ctx) = 0;
  virtual asio::awaitable<std::expected<void, ModuleError>> on_unload();
  virtual asio::awaitable<std::expected<void, ModuleError>> handle_event(ModuleEvent event) = 0;
  virtual asio::awaitable<std::expected<ModuleReply, ModuleError>> handle_request(ModuleRequest request) = 0;
};

// Whether the full method name `method` ("corvane.todo.list") ends in the
// method `name` ("list") after a dot.
bool method_is(std::string_view method, std::string_view name);

// One method a module serves: the last part of its name and what answers it,
// with a value or (answer_text, when set) with JSON text it wrote itself.
// The params are the request's own; an answer may move from them.
struct MethodRoute {
  std::string_view name;
  std::function<asio::awaitable<std::expected<Json, ModuleError>>(Json& params)> answer;
  std::function<asio::awaitable<std::expected<std::string, ModuleError>>(Json& params)> answer_text = {};
};

// Answers `request` through the first route its method names; a method no
// route names is "method not found". The routes must outlive the answer.
asio::awaitable<std::expected<ModuleReply, ModuleError>> answer_request(ModuleRequest request,
                                                                        std::span<const MethodRoute> routes);

// A route's answer that is known without waiting.
asio::awaitable<std::expected<Json, ModuleError>> answered(std::expected<Json, ModuleError> result);

// Builds a new module object each time it is called.
using ModuleFactory = std::function<std::unique_ptr<Module>()>;

}  // namespace corvane::core
