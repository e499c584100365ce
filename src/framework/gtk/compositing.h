#pragma once

#include <optional>
#include <string>
#include <string_view>

// Whether the web views composite their pages through GL. The web engine
// composites through GL by default; where GL renders in software (a machine
// or virtual machine without a usable GPU, a remote desktop, a driver the
// system blocks) that path costs every frame far more than drawing the page
// without it, so the views then do without. Pure: the facts come from the
// environment and from a probe of the GL renderer (gl_probe.h); this header
// includes no toolkit header.
namespace tessarine::framework::gtk {

// The environment variable that forces the choice, for diagnosis: "gl" or
// "software". Unset or empty: decided by the machine.
inline constexpr const char* kCompositingVariable = "TESSARINE_COMPOSITING";
// Mesa's switch that makes every GL context render in software.
inline constexpr const char* kAlwaysSoftwareVariable = "LIBGL_ALWAYS_SOFTWARE";

enum class Compositing {
  Gl,        // composite through GL (the web engine's own default)
  Software,  // draw without GL compositing
};

// What the choice is made from.
struct CompositingFacts {
  std::optional<std::string> forced;           // kCompositingVariable, when set
  std::optional<std::string> always_software;  // kAlwaysSoftwareVariable, when set
  // The GL_RENDERER string of a probe context; absent when none was made
  // (no GL at all, or the probe failed or was not run).
  std::optional<std::string> renderer;
};

struct CompositingChoice {
  Compositing compositing = Compositing::Gl;
  // True when the environment forced it (the policy is then set explicitly,
  // GL included).
  bool forced = false;
  // Why, in a few words, for the log.
  std::string reason;
};

// True when the renderer string names a software rasteriser: Mesa's
// llvmpipe, softpipe and swrast, lavapipe (through zink), SwiftShader, the
// Windows and macOS software renderers. Case-insensitive.
[[nodiscard]] bool is_software_renderer(std::string_view renderer);

// True when a Mesa boolean variable's value means yes ("1", "true", "y",
// "yes", any case), as Mesa reads LIBGL_ALWAYS_SOFTWARE.
[[nodiscard]] bool mesa_true(std::string_view value);

// True when the choice needs the renderer string: nothing in the environment
// decides it already.
[[nodiscard]] bool needs_renderer(const CompositingFacts& facts);

// The choice, in this order: a valid forced value; LIBGL_ALWAYS_SOFTWARE
// set true (software); a software renderer (software); a hardware renderer
// (GL); no renderer (GL: the web engine decides, as without this choice).
// An invalid forced value is ignored (the reason says so).
[[nodiscard]] CompositingChoice choose_compositing(const CompositingFacts& facts);

// The facts from the process environment, with `renderer` left empty.
[[nodiscard]] CompositingFacts compositing_facts_from_env();

}  // namespace tessarine::framework::gtk
