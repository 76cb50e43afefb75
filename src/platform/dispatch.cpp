#include "platform/dispatch.h"

#include <exception>

namespace corvane::platform {

std::string not_allowed_text(std::string_view invoke_name) {
  return "Command " + std::string(invoke_name) + " not allowed by ACL";
}

std::string not_found_text(std::string_view invoke_name) {
  return "Command " + std::string(invoke_name) + " not found";
}

void dispatch_page_call(const DispatchTargets& targets, bool own_origin, const std::string& window_label,
                        const std::string& invoke_name, std::string_view args_json, Reply reply) {
  if (!own_origin) return reply.reject(not_allowed_text(invoke_name));

  Json args = args_json.empty() ? Json::object() : Json::parse(args_json, nullptr, false);
  if (args.is_discarded()) return reply.reject("invalid arguments: not JSON");
  if (args.is_null()) args = Json::object();
  if (!args.is_object()) return reply.reject("invalid arguments: expected an object");

  try {
    constexpr std::string_view kPluginPrefix = "plugin:";
    if (invoke_name.starts_with(kPluginPrefix)) {
      if (!targets.permission || !targets.permission(window_label, invoke_name))
        return reply.reject(not_allowed_text(invoke_name));
      const std::string rest = invoke_name.substr(kPluginPrefix.size());
      const auto bar = rest.find('|');
      if (bar == std::string::npos || bar == 0 || bar + 1 == rest.size() || !targets.plugin)
        return reply.reject(not_found_text(invoke_name));
      targets.plugin(PluginCall{window_label, rest.substr(0, bar), rest.substr(bar + 1), std::move(args), reply});
      return;
    }
    if (!targets.program) return reply.reject(not_found_text(invoke_name));
    targets.program(CommandCall{window_label, invoke_name, std::move(args), reply});
  } catch (const std::exception& e) {
    reply.reject(e.what());
  } catch (...) {
    reply.reject("command failed");
  }
}

}  // namespace corvane::platform
