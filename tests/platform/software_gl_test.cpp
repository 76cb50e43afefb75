#include "platform/desktop_app_impl.h"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

// The names the drivers give as GL_RENDERER: Mesa's software drivers take the
// software scene graph, hardware drivers (Mesa's among them) keep OpenGL.
TEST(SoftwareGlRenderer, KnowsMesasSoftwareDriversFromHardwareOnes) {
  const struct {
    const char* renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa X11 swrast", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 580 Series (radeonsi, polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_software_gl_renderer(c.renderer), c.software) << c.renderer;
}

}  // namespace
}  // namespace corvane::platform
