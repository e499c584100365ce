/*
 * Decides between GL and software compositing from environment values and an optional renderer
 * string. Facts are read from the environment first, needs_renderer tells whether a probe could
 * still change the result, and choose_compositing turns the completed facts into a choice with a
 * reason.
 */
#include "framework/gtk/compositing.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace tessarine::framework::gtk {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: passing a negative char to tolower is undefined.
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Keeps unset (nullopt) apart from set but empty.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
  // Lower-case parts of the renderer strings these rasterisers report, e.g.
  // "llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer"
  // (swrast), "zink (lavapipe)", "Google SwiftShader", "D3D12 (Microsoft
  // Basic Render Driver)" (WSL), "Apple Software Renderer", "GDI Generic".
  static constexpr std::array kSoftware = {
      std::string_view("llvmpipe"),
      std::string_view("softpipe"),
      std::string_view("swrast"),
      std::string_view("software rasterizer"),
      std::string_view("lavapipe"),
      std::string_view("swiftshader"),
      std::string_view("basic render driver"),
      std::string_view("software renderer"),
      std::string_view("gdi generic"),
  };
  // Only the input is lowered, so entries added to the table must be lower case to match.
  const std::string text = lower(renderer);
  return std::ranges::any_of(kSoftware,
                             [&](std::string_view part) { return text.find(part) != text.npos; });
}

bool mesa_true(std::string_view value) {
  const std::string text = lower(value);
  return text == "1" || text == "true" || text == "y" || text == "yes";
}

namespace {

// Empty for both an unset and an unrecognised value; choose_compositing looks at the raw value to
// tell them apart. The whole value must match: "GL" counts, "gl " does not.
std::optional<Compositing> forced_value(const CompositingFacts& facts) {
  if (!facts.forced) return std::nullopt;
  const std::string value = lower(*facts.forced);
  if (value == "gl") return Compositing::Gl;
  if (value == "software") return Compositing::Software;
  return std::nullopt;
}

}  // namespace

bool needs_renderer(const CompositingFacts& facts) {
  // Mirrors the first two decisions of choose_compositing; keep them in step, or a needed probe is
  // skipped.
  return !forced_value(facts) && !(facts.always_software && mesa_true(*facts.always_software));
}

CompositingChoice choose_compositing(const CompositingFacts& facts) {
  if (auto forced = forced_value(facts)) {
    return {*forced, true, std::string("forced by ") + kCompositingVariable};
  }
  std::string ignored;
  // Carried into the later reasons. With "vulkan" forced and an llvmpipe renderer, the choice is
  // Software and the reason starts "GL renders in software; ".
  if (facts.forced && !facts.forced->empty()) {
    ignored = std::string("; ") + kCompositingVariable + " is neither \"gl\" nor \"software\"";
  }
  if (facts.always_software && mesa_true(*facts.always_software)) {
    return {Compositing::Software, false,
            std::string(kAlwaysSoftwareVariable) + " makes GL render in software" + ignored};
  }
  if (!facts.renderer) {
    return {Compositing::Gl, false, "GL renderer unknown: the web engine decides" + ignored};
  }
  if (is_software_renderer(*facts.renderer)) {
    return {Compositing::Software, false, "GL renders in software" + ignored};
  }
  return {Compositing::Gl, false, "GL renders on a GPU" + ignored};
}

CompositingFacts compositing_facts_from_env() {
  // The caller fills in the renderer when needs_renderer asks for it.
  return {env(kCompositingVariable), env(kAlwaysSoftwareVariable), std::nullopt};
}

}  // namespace tessarine::framework::gtk
