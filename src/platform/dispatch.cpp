#include "platform/dispatch.h"

#include <exception>

#include "core/json_input.h"
#include "core/limits.h"

namespace corvane::platform {

std::string not_allowed_text(std::string_view invoke_name) {
  return "Command " + std::string(invoke_name) + " not allowed by ACL";
}

std::string not_found_text(std::string_view invoke_name) {
  return "Command " + std::string(invoke_name) + " not found";
}

std::string args_too_large_text(std::size_t limit_bytes) {
  const std::size_t mib = limit_bytes / (1024 * 1024);
  return "invalid arguments: the argument text is larger than " +
         (mib * 1024 * 1024 == limit_bytes ? std::to_string(mib) + " MiB" : std::to_string(limit_bytes) + " bytes");
}

std::expected<Json, std::string> read_command_args(std::string_view args_json) {
  Json args = Json::object();
  if (!args_json.empty()) {
    auto parsed = core::parse_json_input(args_json);
    if (!parsed) {
      return std::unexpected(parsed.error().kind == core::JsonInputError::Kind::TooDeep
                                 ? "invalid arguments: " + parsed.error().detail
                                 : std::string("invalid arguments: not JSON"));
    }
    if (!parsed->is_null()) args = std::move(*parsed);
  }
  if (!args.is_object()) return std::unexpected(std::string("invalid arguments: expected an object"));
  return args;
}

void dispatch_page_call(const DispatchTargets& targets, bool own_origin, const std::string& window_label,
                        const std::string& invoke_name, std::string_view args_json, Reply reply) {
  if (!own_origin) return reply.reject(not_allowed_text(invoke_name));

  const std::size_t limit = targets.args_limit ? targets.args_limit(invoke_name) : core::limits::kMaxCommandArgsBytes;
  if (args_json.size() > limit) return reply.reject(args_too_large_text(limit));

  constexpr std::string_view kPluginPrefix = "plugin:";
  const bool plugin = invoke_name.starts_with(kPluginPrefix);
  if (!plugin && targets.program && targets.reads_own_args && targets.reads_own_args(invoke_name)) {
    try {
      targets.program(CommandCall{window_label, invoke_name, Json::object(), reply, std::string(args_json)});
    } catch (const std::exception& e) {
      reply.reject(e.what());
    } catch (...) {
      reply.reject("command failed");
    }
    return;
  }

  auto read = read_command_args(args_json);
  if (!read) return reply.reject(std::move(read.error()));
  Json args = std::move(*read);

  try {
    if (plugin) {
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
    targets.program(CommandCall{window_label, invoke_name, std::move(args), reply, {}});
  } catch (const std::exception& e) {
    reply.reject(e.what());
  } catch (...) {
    reply.reject("command failed");
  }
}

}  // namespace corvane::platform
