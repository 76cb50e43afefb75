// The session manager's connection (XSMP over ICE), which Qt's session
// management opens when the session names a manager.
#pragma once

namespace corvane::platform {

// Calls `lost` (from inside the connection's processing, so it should only
// hand the news on) when the connection to the session manager breaks,
// instead of libICE's default of ending the process with exit(). Process-wide.
void on_session_connection_lost(void (*lost)());

}  // namespace corvane::platform
