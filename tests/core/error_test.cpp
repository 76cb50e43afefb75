// Display texts, codes and causes of the core's error enumerations.
#include <gtest/gtest.h>

#include "core/error.h"

namespace corvane::core {
namespace {

using namespace std::chrono_literals;

// The longest unit that leaves at least one whole is chosen, and trailing zeros of the fraction
// are dropped: 1500ms reads "1.5s", while 250ms stays in milliseconds instead of becoming "0.25s".
// Zero has no such unit and falls to "0ns".
TEST(DurationShortForm, WholeFractionalAndSmallUnits) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  };
  const Case cases[] = {
      {30s, "30s"},        {5s, "5s"},        {1500ms, "1.5s"}, {250ms, "250ms"}, {1001ms, "1.001s"},
      {12us, "12\u00b5s"}, {1500us, "1.5ms"}, {7ns, "7ns"},     {0ns, "0ns"},     {2500ns, "2.5\u00b5s"},
  };
  // The raw nanosecond count is printed on failure, because the wrong text alone would not tell
  // which row it came from.
  for (const auto& c : cases) EXPECT_EQ(duration_short(c.d), c.text) << c.d.count();
}

// Text and code are checked together because neither stands for the other. Both timeouts share
// -32095 whatever their length, and a cancellation has -32093 whether it is made locally or
// rebuilt by remote() from a code and a message; only the remote form names the code in its text.
TEST(RpcErrorText, EveryCaseWithItsCode) {
  struct Case {
    RpcError e;
    const char* text;
    std::int32_t code;
  };
  const Case cases[] = {
      {RpcError::method_not_found("x.y"), "method not found: x.y", -32601},
      {RpcError::invalid_params("missing 'json'"), "invalid params: missing 'json'", -32602},
      {RpcError::permission_denied("a", "b"), "permission denied: a -> b", -32096},
      {RpcError::timed_out(30s), "timeout after 30s", -32095},
      {RpcError::timed_out(250ms), "timeout after 250ms", -32095},
      {RpcError::target_inactive("corvane.notes"), "target module corvane.notes not active", -32094},
      {RpcError::server_busy(), "server busy (e.g. migration in progress)", -32099},
      {RpcError::version_mismatch("1", "2"), "version mismatch: expected 1, got 2", -32098},
      {RpcError::remote(-32093, "cancelled: manager shutdown"), "remote error code -32093: cancelled: manager shutdown",
       -32093},
      {RpcError::cancelled("manager shutdown"), "cancelled: manager shutdown", -32093},
      {RpcError::transport("response channel closed"), "transport: response channel closed", -32603},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.to_string(), c.text);
    EXPECT_EQ(c.e.code(), c.code) << c.text;
  }
}

TEST(LayerErrorText, BusQivDepAndModuleStates) {
  EXPECT_EQ(BusError::module_not_found("m").to_string(), "module not found: m");
  EXPECT_EQ(BusError::channel_closed().to_string(), "channel closed");
  EXPECT_EQ(BusError::invalid_envelope().to_string(), "invalid envelope for this operation");
  EXPECT_EQ(BusError::json_error("bad").to_string(), "json: bad");
  // The numeric code, here 5, is kept out of the text; it can be read through cause(), as the
  // wrapping test below does.
  EXPECT_EQ(QivError::sqlite(5, "database is locked").to_string(), "sqlite: database is locked");
  EXPECT_EQ(QivError::io("No space left on device").to_string(), "io: No space left on device");
  EXPECT_EQ(QivError::migration("x").to_string(), "migration failed: x");
  EXPECT_EQ(QivError::invalid_schema("x").to_string(), "invalid schema: x");
  // The ids are shown in the order given, quoted and separated by a comma and a space; an empty
  // list still prints its brackets.
  EXPECT_EQ(DepError::cycle_detected({"corvane.calendar", "corvane.todo"}).to_string(),
            "dependency cycle detected: [\"corvane.calendar\", \"corvane.todo\"]");
  EXPECT_EQ(DepError::cycle_detected({}).to_string(), "dependency cycle detected: []");
  EXPECT_EQ(DepError::missing_dep("a", "b").to_string(), "missing dependency: a requires b");
  EXPECT_EQ(DepError::dependency_in_use("corvane.todo").to_string(),
            "dependency in use: cannot disable corvane.todo (active dependents present)");
  EXPECT_EQ(state_name(ModuleState::Active), "Active");
  EXPECT_EQ(state_text(ModuleState::Crashed), "crashed");
  // Pins the enumerator's number, so adding or moving a state ahead of Crashed shows up here.
  EXPECT_EQ(static_cast<int>(ModuleState::Crashed), 5);
}

TEST(WrappingErrors, ShowTheWrappedTextAndPassTheCauseOn) {
  // Wrapping adds no prefix to the text. A refused access has no underlying error to point at,
  // hence the null cause, in contrast to the sqlite and io errors below.
  ManagerError denied(QivError::access_denied("corvane.notes", "tasks"));
  EXPECT_EQ(denied.to_string(), "access denied: module corvane.notes cannot access tasks");
  EXPECT_EQ(denied.cause(), nullptr);

  // Wrapped in a ModuleError, the RPC error keeps its text but not its own code: target_inactive
  // alone has -32094, and the response carries -32603.
  ModuleError rpc(RpcError::target_inactive("corvane.todo"));
  EXPECT_EQ(rpc.response_code(), -32603);
  EXPECT_EQ(rpc.to_string(), "target module corvane.todo not active");
  EXPECT_EQ(ModuleError::method_not_found("x").response_code(), -32601);
  EXPECT_EQ(ModuleError::invalid_params("missing patch").to_string(), "invalid params: missing patch");
  EXPECT_EQ(ModuleError::internal("goals ctx not initialized").to_string(),
            "internal error: goals ctx not initialized");

  ManagerError sqlite(QivError::sqlite(11, "database disk image is malformed"));
  // An ASSERT, since the next line dereferences the pointer.
  ASSERT_NE(sqlite.cause(), nullptr);
  EXPECT_EQ(sqlite.cause()->message, "database disk image is malformed");
  // Two wrappings deep: code 13 has to come through the ModuleError and then the ManagerError.
  ManagerError nested(ModuleError(QivError::io("denied", 13)));
  ASSERT_NE(nested.cause(), nullptr);
  EXPECT_EQ(nested.cause()->code, 13);

  EXPECT_EQ(ManagerError::invalid_transition("corvane.todo", ModuleState::Active, "enable").to_string(),
            "invalid state transition: corvane.todo is Active, cannot enable");
  EXPECT_EQ(ManagerError::already_registered("m").to_string(), "module already registered: m");
  EXPECT_EQ(ManagerError::not_registered("m").to_string(), "module not registered: m");
  EXPECT_EQ(ManagerError::internal("Active m missing task").to_string(),
            "internal manager error: Active m missing task");
  EXPECT_EQ(ManagerError(DepError::missing_dep("a", "b")).to_string(), "missing dependency: a requires b");
}

}  // namespace
}  // namespace corvane::core
