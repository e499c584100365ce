/*
 * Checks how a renderer's name and two settings decide between software and GL compositing.
 * is_software_renderer judges the name alone, choose_compositing weighs it against the settings,
 * and needs_renderer tells from the same facts whether the name matters at all. The facts are
 * passed in as plain values, so each case can be set up without the GPU it describes.
 */
#include "framework/gtk/compositing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tessarine::framework::gtk {
namespace {

TEST(Compositing, RendererStrings) {
  struct Case {
    std::string_view renderer;
    bool software;
  };
  // Case does not matter, and the telling word may stand anywhere in the name. "LLVM" alone proves
  // nothing, since the AMD and SVGA3D rows contain it and are hardware. For D3D12 the adapter in
  // brackets decides. An empty name does not count as software.
  const Case cases[] = {
      // Software rasterisers.
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"llvmpipe (LLVM 12.0.0, 128 bits)", true},
      {"LLVMPIPE", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa DRI swrast", true},
      {"zink (lavapipe)", true},
      {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
      {"Google SwiftShader", true},
      {"ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader "
       "driver)",
       true},
      {"D3D12 (Microsoft Basic Render Driver)", true},
      {"Apple Software Renderer", true},
      {"GDI Generic", true},
      // GPUs, real or passed through from a host.
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"Mali-G52 (Panfrost)", false},
      {"virgl (Intel(R) UHD Graphics 630)", false},
      {"SVGA3D; build: RELEASE;  LLVM;", false},
      {"D3D12 (NVIDIA GeForce GTX 1650)", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.renderer);
    EXPECT_EQ(is_software_renderer(c.renderer), c.software);
  }
}

TEST(Compositing, Choice) {
  using O = std::optional<std::string>;
  struct Case {
    std::string_view name;
    // The braces in the table hold, in order, the forced value, LIBGL_ALWAYS_SOFTWARE and the
    // renderer's name; {} means not given.
    CompositingFacts facts;
    Compositing expected;
    bool forced;
    // False where the settings alone settle the choice. A "0", an empty value or an unknown word
    // settles nothing, so the name is still needed.
    bool needs_renderer;
  };
  const O llvmpipe = "llvmpipe (LLVM 15.0.6, 256 bits)";
  const O intel = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";
  // The forced value comes first, then LIBGL_ALWAYS_SOFTWARE, then the renderer. With "GL" forced
  // and LIBGL_ALWAYS_SOFTWARE=1 the answer is therefore Gl.
  const Case cases[] = {
      {"software renderer", {{}, {}, llvmpipe}, Compositing::Software, false, true},
      {"hardware renderer keeps GL", {{}, {}, intel}, Compositing::Gl, false, true},
      {"no renderer leaves the engine's default", {{}, {}, {}}, Compositing::Gl, false, true},
      {"LIBGL_ALWAYS_SOFTWARE=1", {{}, O("1"), intel}, Compositing::Software, false, false},
      {"LIBGL_ALWAYS_SOFTWARE=true", {{}, O("TRUE"), {}}, Compositing::Software, false, false},
      {"LIBGL_ALWAYS_SOFTWARE=0", {{}, O("0"), intel}, Compositing::Gl, false, true},
      {"LIBGL_ALWAYS_SOFTWARE empty", {{}, O(""), llvmpipe}, Compositing::Software, false, true},
      {"forced gl over llvmpipe", {O("gl"), {}, llvmpipe}, Compositing::Gl, true, false},
      {"forced gl over LIBGL_ALWAYS_SOFTWARE", {O("GL"), O("1"), {}}, Compositing::Gl, true, false},
      {"forced software on a GPU", {O("software"), {}, intel}, Compositing::Software, true, false},
      {"unknown forced value is ignored", {O("yes"), {}, intel}, Compositing::Gl, false, true},
      {"empty forced value is ignored", {O(""), {}, llvmpipe}, Compositing::Software, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CompositingChoice choice = choose_compositing(c.facts);
    EXPECT_EQ(choice.compositing, c.expected);
    EXPECT_EQ(choice.forced, c.forced);
    EXPECT_FALSE(choice.reason.empty());
    EXPECT_EQ(needs_renderer(c.facts), c.needs_renderer);
  }
}

TEST(Compositing, ReasonNamesAnIgnoredForcedValue) {
  // "on" is not a known value, so softpipe decides. The reason must still mention the variable, or
  // the user would not learn that the setting had no effect.
  const CompositingChoice choice =
      choose_compositing({std::string("on"), {}, std::string("softpipe")});
  EXPECT_EQ(choice.compositing, Compositing::Software);
  EXPECT_NE(choice.reason.find(kCompositingVariable), std::string::npos) << choice.reason;
}

}  // namespace
}  // namespace tessarine::framework::gtk
