#pragma once
// The error enumerations of the core runtime, one per layer, each case with its
// fixed display text. Errors travel as values (std::expected). A case that wraps
// a lower layer's error displays exactly the wrapped error's text.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace corvane::core {

// "30s", "1.5s", "250ms", "12µs", "7ns": whole seconds with their fraction
// (trailing zeros removed), else the largest unit that is at least one.
std::string duration_short(std::chrono::nanoseconds d);

// An error of a library below the core (SQLite, the operating system, the JSON
// reader/writer): what a wrapping case holds and what cause() answers.
struct LowerError {
  enum class Source { Sqlite, Io, Json };
  Source source = Source::Sqlite;
  int code = 0;         // SQLite result code, errno value, or 0
  std::string message;  // the library's own text
  const std::string& to_string() const noexcept { return message; }
};

// ---------------------------------------------------------------- RpcError
struct RpcError {
  enum class Kind : std::uint8_t {
    MethodNotFound,
    InvalidParams,
    PermissionDenied,
    Timeout,
    TargetInactive,
    ServerBusy,
    VersionMismatch,
    Remote,
    Cancelled,
    Transport,
  };
  Kind kind = Kind::Transport;
  std::string text;                     // MethodNotFound, InvalidParams, TargetInactive, Cancelled, Transport
  std::string caller;                   // PermissionDenied
  std::string target;                   // PermissionDenied
  std::string expected;                 // VersionMismatch
  std::string got;                      // VersionMismatch
  std::chrono::nanoseconds timeout{0};  // Timeout
  std::int32_t remote_code = 0;         // Remote
  std::string message;                  // Remote

  static RpcError method_not_found(std::string method);
  static RpcError invalid_params(std::string text);
  static RpcError permission_denied(std::string caller, std::string target);
  static RpcError timed_out(std::chrono::nanoseconds after);
  static RpcError target_inactive(std::string module_id);
  static RpcError server_busy();
  static RpcError version_mismatch(std::string expected, std::string got);
  static RpcError remote(std::int32_t code, std::string message);
  static RpcError cancelled(std::string reason);
  static RpcError transport(std::string text);

  std::string to_string() const;
  std::int32_t code() const noexcept;
  const LowerError* cause() const noexcept { return nullptr; }
  bool operator==(const RpcError&) const = default;
};

// The codes of the bus, for callers that build error responses themselves.
namespace rpc_code {
inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kInternal = -32603;
inline constexpr std::int32_t kPermissionDenied = -32096;
inline constexpr std::int32_t kTimeout = -32095;
inline constexpr std::int32_t kTargetInactive = -32094;
inline constexpr std::int32_t kCancelled = -32093;
inline constexpr std::int32_t kServerBusy = -32099;
inline constexpr std::int32_t kVersionMismatch = -32098;
}  // namespace rpc_code

// ---------------------------------------------------------------- BusError
struct BusError {
  enum class Kind : std::uint8_t { ModuleNotFound, ChannelClosed, InvalidEnvelope, Json };
  Kind kind = Kind::ChannelClosed;
  std::string text;  // ModuleNotFound
  LowerError json;   // Json

  static BusError module_not_found(std::string id);
  static BusError channel_closed();
  static BusError invalid_envelope();
  static BusError json_error(std::string message);

  std::string to_string() const;
  const LowerError* cause() const noexcept { return kind == Kind::Json ? &json : nullptr; }
};

// ---------------------------------------------------------------- QivError
struct QivError {
  enum class Kind : std::uint8_t { Sqlite, Io, AccessDenied, Migration, InvalidSchema };
  Kind kind = Kind::Sqlite;
  LowerError lower;    // Sqlite, Io
  std::string module;  // AccessDenied
  std::string table;   // AccessDenied
  std::string text;    // Migration, InvalidSchema

  static QivError sqlite(int code, std::string message);
  static QivError io(std::string message, int errno_value = 0);
  static QivError io(const std::error_code& ec);
  static QivError access_denied(std::string module, std::string table);
  static QivError migration(std::string text);
  static QivError invalid_schema(std::string text);

  std::string to_string() const;
  const LowerError* cause() const noexcept { return kind == Kind::Sqlite || kind == Kind::Io ? &lower : nullptr; }
};

// ---------------------------------------------------------------- DepError
struct DepError {
  enum class Kind : std::uint8_t { CycleDetected, MissingDep, DependencyInUse };
  Kind kind = Kind::CycleDetected;
  std::vector<std::string> ids;  // CycleDetected
  std::string dependent;         // MissingDep
  std::string missing;           // MissingDep
  std::string text;              // DependencyInUse

  static DepError cycle_detected(std::vector<std::string> ids);
  static DepError missing_dep(std::string dependent, std::string missing);
  static DepError dependency_in_use(std::string id);

  std::string to_string() const;
  const LowerError* cause() const noexcept { return nullptr; }
  bool operator==(const DepError&) const = default;
};

// ---------------------------------------------------------------- ModuleError
struct ModuleError {
  enum class Kind : std::uint8_t { MethodNotFound, InvalidParams, Internal, Bus, Qiv, Rpc };
  Kind kind = Kind::Internal;
  std::variant<std::string, BusError, QivError, RpcError> inner;

  ModuleError() = default;
  // Wrapping a lower layer's error keeps its case.
  ModuleError(BusError e) : kind(Kind::Bus), inner(std::move(e)) {}
  ModuleError(QivError e) : kind(Kind::Qiv), inner(std::move(e)) {}
  ModuleError(RpcError e) : kind(Kind::Rpc), inner(std::move(e)) {}

  static ModuleError method_not_found(std::string text);
  static ModuleError invalid_params(std::string text);
  static ModuleError internal(std::string text);

  // The text field of MethodNotFound, InvalidParams and Internal.
  const std::string& text() const;
  std::string to_string() const;
  // The code of the error response that a failed handler gets.
  std::int32_t response_code() const noexcept;
  const LowerError* cause() const noexcept;
};

// ---------------------------------------------------------------- ModuleState
enum class ModuleState : std::uint8_t {
  Registered = 0,
  Loaded = 1,
  Active = 2,
  Disabled = 3,
  Unloaded = 4,
  Crashed = 5
};

// "Active" (as shown in InvalidTransition).
std::string_view state_name(ModuleState s) noexcept;
// "active" (as shown in the module list).
std::string_view state_text(ModuleState s) noexcept;

// ---------------------------------------------------------------- ManagerError
struct InvalidTransition {
  std::string id;
  ModuleState current = ModuleState::Registered;
  std::string action;  // "load", "enable", "disable", "unload"
  bool operator==(const InvalidTransition&) const = default;
};

struct ManagerError {
  enum class Kind : std::uint8_t {
    AlreadyRegistered,
    NotRegistered,
    InvalidTransition,
    Internal,
    Dep,
    Qiv,
    Bus,
    Module
  };
  Kind kind = Kind::Internal;
  std::variant<std::string, InvalidTransition, DepError, QivError, BusError, ModuleError> inner;

  ManagerError() = default;
  ManagerError(DepError e) : kind(Kind::Dep), inner(std::move(e)) {}
  ManagerError(QivError e) : kind(Kind::Qiv), inner(std::move(e)) {}
  ManagerError(BusError e) : kind(Kind::Bus), inner(std::move(e)) {}
  ManagerError(ModuleError e) : kind(Kind::Module), inner(std::move(e)) {}

  static ManagerError already_registered(std::string id);
  static ManagerError not_registered(std::string id);
  static ManagerError invalid_transition(std::string id, ModuleState current, std::string action);
  static ManagerError internal(std::string text);

  std::string to_string() const;
  const LowerError* cause() const noexcept;
};

}  // namespace corvane::core
