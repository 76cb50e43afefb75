/*
 * Passes libICE's I/O error callback, which carries no user data, to one function held in a
 * process-wide pointer.
 */
#include "platform/session_connection.h"

#include <X11/ICE/ICElib.h>

namespace corvane::platform {
namespace {

void (*g_lost)() = nullptr;

void connection_broke(IceConn) {
  if (g_lost) g_lost();
}

}  // namespace

void on_session_connection_lost(void (*lost)()) {
  g_lost = lost;
  IceSetIOErrorHandler(connection_broke);
}

}  // namespace corvane::platform
