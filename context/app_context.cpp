#include "context/app_context.h"

#include <charconv>

#ifndef CORVANE_APP_IDENTIFIER
#error "CORVANE_APP_IDENTIFIER is a build setting (see context/CMakeLists.txt)"
#endif
#ifndef CORVANE_VERSION
#error "CORVANE_VERSION is a build setting (see context/CMakeLists.txt)"
#endif

extern "C" {
extern const std::uint8_t corvane_embedded_assets[];
extern const std::uint8_t corvane_embedded_assets_end[];
extern const std::uint8_t corvane_window_icon_rgba[];
extern const std::uint8_t corvane_window_icon_rgba_end[];
extern const char corvane_report_endpoint[];
}

namespace corvane::context {
namespace {

constexpr std::string_view kProductName = "CORVANE";
constexpr std::string_view kTagline = "Your minimalist space for focused productivity";

bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && p == s.data() + s.size();
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto d1 = text.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, d1), v.major) || !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(text.substr(d2 + 1), v.patch))
    return std::nullopt;
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

const WindowEntry* AppContext::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

std::string_view app_identifier() { return CORVANE_APP_IDENTIFIER; }

std::string_view report_endpoint() { return corvane_report_endpoint; }

AppContext build_app_context() {
  AppContext ctx;
  ctx.product_name = std::string(kProductName);
  ctx.version = CORVANE_VERSION;
  ctx.identifier = std::string(app_identifier());
  ctx.windows = build_window_list();
  ctx.security = SecuritySettings{};
  ctx.build = BuildSettings{};
  ctx.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  ctx.plugin_settings = {};
  ctx.assets = AssetTable::from_blob(
      {corvane_embedded_assets, static_cast<std::size_t>(corvane_embedded_assets_end - corvane_embedded_assets)});
  ctx.package.name = std::string(kProductName);
  ctx.package.version = SemVer::parse(ctx.version).value();  // a build setting; a bad one fails the context tests
  ctx.package.authors = "The CORVANE developers";
  ctx.package.description = std::string(kTagline);
  ctx.package.package_name = "corvane";
  ctx.permissions = build_permission_tables();
  ctx.default_window_icon = RgbaImage{
      32,
      32,
      {corvane_window_icon_rgba, static_cast<std::size_t>(corvane_window_icon_rgba_end - corvane_window_icon_rgba)}};
  return ctx;
}

}  // namespace corvane::context
