#include "platform/desktop_app_impl.h"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

// The report service is the one origin the engine may reach past its
// refusing proxy; the entry must name exactly that host and port.
TEST(ProxyBypassEntry, NamesTheHostAndPortOfTheOutsideOrigin) {
  const struct {
    std::string origin, entry;
  } cases[] = {
      {"", ""},
      {"not a url", ""},
      {"https://", ""},
      {"https://reports.example.com", "reports.example.com"},
      {"https://reports.example.com/", "reports.example.com"},
      {"https://reports.example.com:8443/base", "reports.example.com:8443"},
      {"https://127.0.0.1:4443", "127.0.0.1:4443"},
      {"https://[::1]:4443", "[::1]:4443"},
  };
  for (const auto& c : cases) EXPECT_EQ(proxy_bypass_entry(c.origin), c.entry) << c.origin;
}

}  // namespace
}  // namespace corvane::platform
