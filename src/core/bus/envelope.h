#pragma once
// A bus message. Envelopes never leave the process: they move by value through
// inboxes and one-shot reply channels and have no serialized form.
#include <optional>
#include <string>
#include <variant>

#include "core/module.h"

namespace corvane::core {

struct RequestEnvelope {
  std::string protocol = "2.0";
  std::string id;
  std::string method;
  Json params;
};

struct EventEnvelope {
  std::string protocol = "2.0";
  std::string topic;
  Json payload;
};

struct ResponseEnvelope {
  std::string protocol = "2.0";
  std::string id;
  std::optional<Json> result;
  std::optional<ErrorObject> error;
  // A result the module wrote as JSON text (ModuleReply::result_text),
  // in place of `result`.
  std::optional<std::string> result_text;
};

struct Envelope {
  std::variant<RequestEnvelope, EventEnvelope, ResponseEnvelope> body;

  static Envelope request(std::string method, Json params, std::string id);
  static Envelope event(std::string topic, Json payload);
  static Envelope response_ok(std::string id, Json result);
  static Envelope response_text(std::string id, std::string json_text);
  static Envelope response_err(std::string id, std::int32_t code, std::string message);

  const std::string& protocol() const;
  bool is_request() const noexcept { return std::holds_alternative<RequestEnvelope>(body); }
  bool is_event() const noexcept { return std::holds_alternative<EventEnvelope>(body); }
  bool is_response() const noexcept { return std::holds_alternative<ResponseEnvelope>(body); }
  RequestEnvelope* as_request() noexcept { return std::get_if<RequestEnvelope>(&body); }
  EventEnvelope* as_event() noexcept { return std::get_if<EventEnvelope>(&body); }
  ResponseEnvelope* as_response() noexcept { return std::get_if<ResponseEnvelope>(&body); }
  const RequestEnvelope* as_request() const noexcept { return std::get_if<RequestEnvelope>(&body); }
  const EventEnvelope* as_event() const noexcept { return std::get_if<EventEnvelope>(&body); }
  const ResponseEnvelope* as_response() const noexcept { return std::get_if<ResponseEnvelope>(&body); }
};

}  // namespace corvane::core
