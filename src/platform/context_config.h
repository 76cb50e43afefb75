// Builds the desktop layer's configuration from CORVANE's application
// context. Header-only, so the platform library itself does not need the
// embedded page files; the executable, which links both, includes it.
#pragma once

#include "context/app_context.h"
#include "platform/desktop_app.h"

#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPixmap>

namespace corvane::platform {

inline WindowSpec window_spec_from(const context::WindowEntry& e) {
  WindowSpec w;
  w.label = e.label;
  w.url = e.url;
  w.title = e.title;
  w.width = e.width;
  w.height = e.height;
  w.min_width = e.min_width;
  w.min_height = e.min_height;
  w.visible = e.visible;
  w.focus = e.focus;
  w.decorations = e.decorations;
  w.transparent = e.transparent;
  w.skip_taskbar = e.skip_taskbar;
  w.resizable = e.resizable;
  return w;
}

// `ctx` must outlive the DesktopApp built from the result.
inline AppConfig config_from_context(const context::AppContext& ctx) {
  AppConfig config;
  config.product_name = ctx.product_name;
  config.identifier = ctx.identifier;
  for (const auto& entry : ctx.windows)
    if (entry.create) config.windows.push_back(window_spec_from(entry));
  const context::AppContext* c = &ctx;
  config.serve_page = [c](std::string_view request_path) -> std::optional<ServedPage> {
    auto served = c->lookup_asset(request_path);
    if (!served) return std::nullopt;
    return ServedPage{std::move(served->key), std::move(served->mime), std::move(served->bytes)};
  };
  config.permission_check = [c](std::string_view label, std::string_view invoke_name) {
    return c->check_permission(label, invoke_name).has_value();
  };
  return config;
}

// The context's raw RGBA picture as an icon (empty when the picture is malformed).
inline QIcon icon_from_rgba(const context::RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.rgba.size() < std::size_t(image.width) * image.height * 4) return {};
  QImage picture(image.rgba.data(), int(image.width), int(image.height), int(image.width * 4), QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(picture.copy()));
}

}  // namespace corvane::platform
