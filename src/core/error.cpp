/*
 * Builds the core's error values and turns them into display text and response codes. A factory
 * sets a kind together with the fields that belong to it, and to_string and code switch on the
 * kind and read just those fields. ModuleError and ManagerError keep a lower layer's error in a
 * variant and pass to_string and cause on to it, so an SQLite failure wrapped first in a
 * ModuleError and then in a ManagerError still reads "sqlite: ..." and still yields its
 * LowerError. This works only while kind and the variant's alternative agree.
 */
#include "core/error.h"

#include <cstring>

// The factories below name only the fields of their case; the others keep
// their defaults, which is what this warning cannot tell apart.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace corvane::core {

namespace {
// Digits of `frac` (of `width` digits) with trailing zeros removed, behind a point.
std::string fraction(std::uint64_t frac, int width) {
  // Zero has to leave here: the trimming below would strip its digits to nothing and a bare point
  // would remain, as in "2.s".
  if (frac == 0) return {};
  std::string digits = std::to_string(frac);
  // Puts back the leading zeros that to_string drops. For 1'050'000 ns the remainder is 50'000 at
  // width 6: "50000" becomes "050000", is trimmed to "05" and ends as "1.05ms"; unpadded it would
  // read "1.5ms". frac must not have more than width digits, or the unsigned subtraction wraps;
  // the callers ensure this by passing a remainder of 10^width.
  digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return "." + digits;
}
}  // namespace

std::string duration_short(std::chrono::nanoseconds d) {
  // Clamped before the cast, which would turn -1 into a huge unsigned number; a negative duration
  // therefore reads "0ns".
  auto ns = static_cast<std::uint64_t>(d.count() < 0 ? 0 : d.count());
  // Units are tried from the largest down, so the first match has a whole part of at least one.
  // 1'500'000'000 ns gives 1 and the remainder 500'000'000, hence "1.5s". Nothing is rounded:
  // 999'999'999 ns stays below the second and reads "999.999999ms".
  if (ns >= 1'000'000'000ULL) return std::to_string(ns / 1'000'000'000ULL) + fraction(ns % 1'000'000'000ULL, 9) + "s";
  if (ns >= 1'000'000ULL) return std::to_string(ns / 1'000'000ULL) + fraction(ns % 1'000'000ULL, 6) + "ms";
  if (ns >= 1'000ULL) return std::to_string(ns / 1'000ULL) + fraction(ns % 1'000ULL, 3) + "\u00b5s";
  return std::to_string(ns) + "ns";
}

// ---------------------------------------------------------------- RpcError
RpcError RpcError::method_not_found(std::string method) {
  // Designated initializers have to follow the order in which the struct declares its fields, so
  // reordering the fields of RpcError can break these factories.
  return {.kind = Kind::MethodNotFound, .text = std::move(method)};
}
RpcError RpcError::invalid_params(std::string text) { return {.kind = Kind::InvalidParams, .text = std::move(text)}; }
RpcError RpcError::permission_denied(std::string caller, std::string target) {
  return {.kind = Kind::PermissionDenied, .caller = std::move(caller), .target = std::move(target)};
}
RpcError RpcError::timed_out(std::chrono::nanoseconds after) { return {.kind = Kind::Timeout, .timeout = after}; }
RpcError RpcError::target_inactive(std::string id) { return {.kind = Kind::TargetInactive, .text = std::move(id)}; }
RpcError RpcError::server_busy() { return {.kind = Kind::ServerBusy}; }
RpcError RpcError::version_mismatch(std::string expected, std::string got) {
  return {.kind = Kind::VersionMismatch, .expected = std::move(expected), .got = std::move(got)};
}
RpcError RpcError::remote(std::int32_t code, std::string message) {
  return {.kind = Kind::Remote, .remote_code = code, .message = std::move(message)};
}
RpcError RpcError::cancelled(std::string reason) { return {.kind = Kind::Cancelled, .text = std::move(reason)}; }
RpcError RpcError::transport(std::string text) { return {.kind = Kind::Transport, .text = std::move(text)}; }

std::string RpcError::to_string() const {
  // There is no default label, so the compiler can warn when a new Kind lacks its case; the empty
  // text at the end is reached only by a value that is no enumerator.
  switch (kind) {
    case Kind::MethodNotFound:
      return "method not found: " + text;
    case Kind::InvalidParams:
      return "invalid params: " + text;
    case Kind::PermissionDenied:
      return "permission denied: " + caller + " -> " + target;
    case Kind::Timeout:
      // The limit is kept as a duration and formatted only here, so 30 seconds read "timeout after
      // 30s".
      return "timeout after " + duration_short(timeout);
    case Kind::TargetInactive:
      return "target module " + text + " not active";
    case Kind::ServerBusy:
      return "server busy (e.g. migration in progress)";
    case Kind::VersionMismatch:
      return "version mismatch: expected " + expected + ", got " + got;
    case Kind::Remote:
      return "remote error code " + std::to_string(remote_code) + ": " + message;
    case Kind::Cancelled:
      return "cancelled: " + text;
    case Kind::Transport:
      return "transport: " + text;
  }
  return {};
}

std::int32_t RpcError::code() const noexcept {
  switch (kind) {
    case Kind::MethodNotFound:
      return rpc_code::kMethodNotFound;
    case Kind::InvalidParams:
      return rpc_code::kInvalidParams;
    case Kind::PermissionDenied:
      return rpc_code::kPermissionDenied;
    case Kind::Timeout:
      return rpc_code::kTimeout;
    case Kind::TargetInactive:
      return rpc_code::kTargetInactive;
    case Kind::ServerBusy:
      return rpc_code::kServerBusy;
    case Kind::VersionMismatch:
      return rpc_code::kVersionMismatch;
    case Kind::Remote:
      // The one case whose code is not fixed by its kind: the number given to remote() is passed
      // through unchanged.
      return remote_code;
    case Kind::Cancelled:
      return rpc_code::kCancelled;
    case Kind::Transport:
      // Transport has no code of its own and shares kInternal, so the code alone does not tell it
      // from an internal error.
      return rpc_code::kInternal;
  }
  return rpc_code::kInternal;
}

// ---------------------------------------------------------------- BusError
BusError BusError::module_not_found(std::string id) { return {.kind = Kind::ModuleNotFound, .text = std::move(id)}; }
BusError BusError::channel_closed() { return {.kind = Kind::ChannelClosed}; }
BusError BusError::invalid_envelope() { return {.kind = Kind::InvalidEnvelope}; }
BusError BusError::json_error(std::string message) {
  // The JSON case carries no number, so code is 0. For the other kinds the json field keeps its
  // defaults, and cause() hides it by answering null.
  return {.kind = Kind::Json, .json = LowerError{LowerError::Source::Json, 0, std::move(message)}};
}

std::string BusError::to_string() const {
  switch (kind) {
    case Kind::ModuleNotFound:
      return "module not found: " + text;
    case Kind::ChannelClosed:
      return "channel closed";
    case Kind::InvalidEnvelope:
      return "invalid envelope for this operation";
    case Kind::Json:
      return "json: " + json.message;
  }
  return {};
}

// ---------------------------------------------------------------- QivError
QivError QivError::sqlite(int code, std::string message) {
  return {.kind = Kind::Sqlite, .lower = LowerError{LowerError::Source::Sqlite, code, std::move(message)}};
}
QivError QivError::io(std::string message, int errno_value) {
  // Here code holds an errno value, or the default 0 when the caller has only a text.
  return {.kind = Kind::Io, .lower = LowerError{LowerError::Source::Io, errno_value, std::move(message)}};
}
// Keeps the message and the number of the error_code; its category is not stored.
QivError QivError::io(const std::error_code& ec) { return io(ec.message(), ec.value()); }
QivError QivError::access_denied(std::string module, std::string table) {
  return {.kind = Kind::AccessDenied, .module = std::move(module), .table = std::move(table)};
}
QivError QivError::migration(std::string text) { return {.kind = Kind::Migration, .text = std::move(text)}; }
QivError QivError::invalid_schema(std::string text) { return {.kind = Kind::InvalidSchema, .text = std::move(text)}; }

std::string QivError::to_string() const {
  switch (kind) {
    case Kind::Sqlite:
      return "sqlite: " + lower.message;
    case Kind::Io:
      return "io: " + lower.message;
    case Kind::AccessDenied:
      return "access denied: module " + module + " cannot access " + table;
    case Kind::Migration:
      return "migration failed: " + text;
    case Kind::InvalidSchema:
      return "invalid schema: " + text;
  }
  return {};
}

// ---------------------------------------------------------------- DepError
DepError DepError::cycle_detected(std::vector<std::string> ids) {
  return {.kind = Kind::CycleDetected, .ids = std::move(ids)};
}
DepError DepError::missing_dep(std::string dependent, std::string missing) {
  return {.kind = Kind::MissingDep, .dependent = std::move(dependent), .missing = std::move(missing)};
}
DepError DepError::dependency_in_use(std::string id) { return {.kind = Kind::DependencyInUse, .text = std::move(id)}; }

std::string DepError::to_string() const {
  switch (kind) {
    case Kind::CycleDetected: {
      std::string list = "[";
      // Ids are listed in the order given, so {"a", "b"} reads: dependency cycle detected: ["a",
      // "b"]. An empty list gives "[]".
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) list += ", ";
        list += "\"" + ids[i] + "\"";
      }
      return "dependency cycle detected: " + list + "]";
    }
    case Kind::MissingDep:
      return "missing dependency: " + dependent + " requires " + missing;
    case Kind::DependencyInUse:
      return "dependency in use: cannot disable " + text + " (active dependents present)";
  }
  return {};
}

// ---------------------------------------------------------------- ModuleError
ModuleError ModuleError::method_not_found(std::string text) {
  // ModuleError has constructors and so is no aggregate: kind and inner are set by hand and must
  // be changed together. The text cases share the string alternative, which leaves kind as the
  // only thing that tells them apart.
  ModuleError e;
  e.kind = Kind::MethodNotFound;
  e.inner = std::move(text);
  return e;
}
ModuleError ModuleError::invalid_params(std::string text) {
  ModuleError e;
  e.kind = Kind::InvalidParams;
  e.inner = std::move(text);
  return e;
}
ModuleError ModuleError::internal(std::string text) {
  ModuleError e;
  e.kind = Kind::Internal;
  e.inner = std::move(text);
  return e;
}

const std::string& ModuleError::text() const {
  // A static string, because the function returns a reference and a wrapped error has no string
  // alternative to refer to. The other reference points into this object and is valid only as long
  // as inner keeps that string.
  static const std::string empty;
  if (auto* s = std::get_if<std::string>(&inner)) return *s;
  return empty;
}

std::string ModuleError::to_string() const {
  switch (kind) {
    case Kind::MethodNotFound:
      return "method not found: " + text();
    case Kind::InvalidParams:
      return "invalid params: " + text();
    case Kind::Internal:
      return "internal error: " + text();
    case Kind::Bus:
      // std::get throws std::bad_variant_access if inner holds another alternative than kind
      // claims; the wrapping constructors set both together.
      return std::get<BusError>(inner).to_string();
    case Kind::Qiv:
      return std::get<QivError>(inner).to_string();
    case Kind::Rpc:
      return std::get<RpcError>(inner).to_string();
  }
  return {};
}

std::int32_t ModuleError::response_code() const noexcept {
  switch (kind) {
    case Kind::MethodNotFound:
      return rpc_code::kMethodNotFound;
    case Kind::InvalidParams:
      return rpc_code::kInvalidParams;
    // Wrapped errors land here too and do not pass on their own code: a wrapped RpcError timeout
    // answers kInternal (-32603), not kTimeout (-32095).
    default:
      return rpc_code::kInternal;
  }
}

const LowerError* ModuleError::cause() const noexcept {
  // Goes by the alternative held, not by kind. The result points into this error, so it must not
  // outlive it.
  return std::visit(
      [](const auto& v) -> const LowerError* {
        // Has to be if constexpr: std::string has no cause(), and an ordinary if would still
        // compile that call for it.
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
          return nullptr;
        } else {
          return v.cause();
        }
      },
      inner);
}

// ---------------------------------------------------------------- ModuleState
std::string_view state_name(ModuleState s) noexcept {
  // The returned views refer to string literals and so stay valid for the whole run. A value
  // outside the enumeration reads as "Registered".
  switch (s) {
    case ModuleState::Registered:
      return "Registered";
    case ModuleState::Loaded:
      return "Loaded";
    case ModuleState::Active:
      return "Active";
    case ModuleState::Disabled:
      return "Disabled";
    case ModuleState::Unloaded:
      return "Unloaded";
    case ModuleState::Crashed:
      return "Crashed";
  }
  return "Registered";
}

std::string_view state_text(ModuleState s) noexcept {
  switch (s) {
    case ModuleState::Registered:
      return "registered";
    case ModuleState::Loaded:
      return "loaded";
    case ModuleState::Active:
      return "active";
    case ModuleState::Disabled:
      return "disabled";
    case ModuleState::Unloaded:
      return "unloaded";
    case ModuleState::Crashed:
      return "crashed";
  }
  return "registered";
}

// ---------------------------------------------------------------- ManagerError
ManagerError ManagerError::already_registered(std::string id) {
  ManagerError e;
  // As in ModuleError, kind and inner belong together; to_string reads the alternative that kind
  // names with std::get, which throws on a mismatch.
  e.kind = Kind::AlreadyRegistered;
  e.inner = std::move(id);
  return e;
}
ManagerError ManagerError::not_registered(std::string id) {
  ManagerError e;
  e.kind = Kind::NotRegistered;
  e.inner = std::move(id);
  return e;
}
ManagerError ManagerError::invalid_transition(std::string id, ModuleState current, std::string action) {
  ManagerError e;
  e.kind = Kind::InvalidTransition;
  e.inner = InvalidTransition{std::move(id), current, std::move(action)};
  return e;
}
ManagerError ManagerError::internal(std::string text) {
  ManagerError e;
  e.kind = Kind::Internal;
  e.inner = std::move(text);
  return e;
}

std::string ManagerError::to_string() const {
  switch (kind) {
    case Kind::AlreadyRegistered:
      return "module already registered: " + std::get<std::string>(inner);
    case Kind::NotRegistered:
      return "module not registered: " + std::get<std::string>(inner);
    case Kind::InvalidTransition: {
      const auto& t = std::get<InvalidTransition>(inner);
      // Uses the capitalised state name, as in "invalid state transition: notes is Loaded, cannot
      // disable". The view is turned into a std::string because it is joined with + here.
      return "invalid state transition: " + t.id + " is " + std::string(state_name(t.current)) + ", cannot " + t.action;
    }
    case Kind::Internal:
      return "internal manager error: " + std::get<std::string>(inner);
    case Kind::Dep:
      return std::get<DepError>(inner).to_string();
    case Kind::Qiv:
      return std::get<QivError>(inner).to_string();
    case Kind::Bus:
      return std::get<BusError>(inner).to_string();
    case Kind::Module:
      // A wrapped ModuleError may itself wrap an error, so the text can come from two levels down;
      // no level adds a prefix.
      return std::get<ModuleError>(inner).to_string();
  }
  return {};
}

const LowerError* ManagerError::cause() const noexcept {
  return std::visit(
      [](const auto& v) -> const LowerError* {
        using V = std::decay_t<decltype(v)>;
        // These two alternatives have no cause() and end the search. The others answer for
        // themselves, and a ModuleError in turn asks what it wraps.
        if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, InvalidTransition>) {
          return nullptr;
        } else {
          return v.cause();
        }
      },
      inner);
}

}  // namespace corvane::core
