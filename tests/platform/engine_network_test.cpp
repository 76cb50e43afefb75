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

// Every other name a page gives the engine is answered "not found" before a
// lookup could carry it out; only the report service's host is resolved.
TEST(HostResolverRules, ResolveNothingButTheHostOfTheOutsideOrigin) {
  const struct {
    std::string origin, rules;
  } cases[] = {
      {"", "MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"},
      {"not a url", "MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"},
      {"https://reports.example.com:8443/base", "MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE reports.example.com"},
      {"https://127.0.0.1:4443", "MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"},
      {"https://localhost:4443", "MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost"},
      {"https://[::1]:4443", "MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE ::1, EXCLUDE [::1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(host_resolver_rules(c.origin), c.rules) << c.origin;
}

}  // namespace
}  // namespace corvane::platform
