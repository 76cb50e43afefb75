/*
 * Builds the three kinds of bus message, each marked with protocol "2.0"; a response factory fills
 * exactly one of result, error and result_text, so the field that is set tells the outcome.
 */
#include "core/bus/envelope.h"

namespace corvane::core {

Envelope Envelope::request(std::string method, Json params, std::string id) {
  return Envelope{RequestEnvelope{"2.0", std::move(id), std::move(method), std::move(params)}};
}

Envelope Envelope::event(std::string topic, Json payload) {
  return Envelope{EventEnvelope{"2.0", std::move(topic), std::move(payload)}};
}

Envelope Envelope::response_ok(std::string id, Json result) {
  return Envelope{ResponseEnvelope{"2.0", std::move(id), std::move(result), std::nullopt, std::nullopt}};
}

Envelope Envelope::response_text(std::string id, std::string json_text) {
  return Envelope{ResponseEnvelope{"2.0", std::move(id), std::nullopt, std::nullopt, std::move(json_text)}};
}

Envelope Envelope::response_err(std::string id, std::int32_t code, std::string message) {
  return Envelope{ResponseEnvelope{"2.0", std::move(id), std::nullopt,
                                   ErrorObject{code, std::move(message), std::nullopt}, std::nullopt}};
}

const std::string& Envelope::protocol() const {
  // The spelled-out return type keeps this a reference into body; a deduced one would be a copy
  // that dies with the call.
  return std::visit([](const auto& b) -> const std::string& { return b.protocol; }, body);
}

}  // namespace corvane::core
