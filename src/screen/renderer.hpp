#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

// Which of GTK's renderers draws the greeter. GTK 4.8 draws with GL by
// default, even when that GL is Mesa's software rasteriser: there every frame
// costs the processor several times what the cairo renderer costs. Without a
// GPU the greeter asks GTK for cairo.
namespace orlune::screen {

// The renderer the greeter asks for, and why.
struct RendererChoice {
  // In GSK_RENDERER's words: "cairo", "gl", or the variable's own value.
  std::string renderer;
  // Whether the greeter asks GTK for cairo; otherwise GTK chooses as usual.
  bool use_cairo = false;
  // The log field that says why: its name says what was looked at
  // ("gsk_renderer", "gl_devices", "gl_renderer", "gl_driver", ...).
  std::string reason_field;
  std::string reason;

  bool operator==(const RendererChoice&) const = default;
};

// What the EGL device list says, before any display is open.
enum class GpuDevices {
  Unknown,       // no EGL, or no device list
  SoftwareOnly,  // only the software rasteriser's device
  Present,       // at least one device that is not the software rasteriser
};

// The choice, when it can be made before GTK opens its display: a set,
// non-empty GSK_RENDERER decides as GTK documents; a machine without a GPU
// gets cairo. Otherwise the GL of the display decides (decide_for_display).
std::optional<RendererChoice> decide_before_display(
    std::optional<std::string_view> renderer_variable, GpuDevices devices);

namespace display_gl {
// The GL that GDK set up for the display, by the name its implementation
// gives without a context: a renderer ("llvmpipe (LLVM 15.0.6, 256 bits)"),
// a driver ("swrast", "iris") or a vendor ("NVIDIA").
struct Named {
  std::string field;  // "gl_renderer", "gl_driver", "egl_vendor" or "glx_vendor"
  std::string name;
};
// GDK has no GL for the display.
struct Missing {
  std::string error;
};
// A GDK backend other than X11 and Wayland: GTK keeps its own choice.
struct OtherBackend {
  std::string display_type;
};
}  // namespace display_gl
using DisplayGl = std::variant<display_gl::Named, display_gl::Missing, display_gl::OtherBackend>;

RendererChoice decide_for_display(const DisplayGl& gl);

// Whether a GL renderer, driver or vendor name is a software rasteriser
// (llvmpipe, softpipe, swrast), in any case.
bool names_software_rasteriser(std::string_view name);

// At start-up, before any thread exists and before GTK opens its display.
// When the choice is made here (the variable is set, or no GPU), logs it;
// a cairo choice then also keeps GDK from setting up GL at all, which on X11
// it would otherwise do when it opens the display (GDK_DEBUG=gl-disable is
// added: this is why no other thread may exist yet).
std::optional<RendererChoice> choose_renderer_before_display();

// Looks at the GL that GDK set up for `display` without making a context.
// On Wayland, where GDK sets up EGL only for its first GL window, this sets it
// up (GDK then reuses it) and `release_unused` takes it down again.
class DisplayGlProbe {
 public:
  explicit DisplayGlProbe(Gdk::Display& display);
  DisplayGlProbe(const DisplayGlProbe&) = delete;
  DisplayGlProbe& operator=(const DisplayGlProbe&) = delete;
  ~DisplayGlProbe() = default;

  const DisplayGl& found() const { return found_; }
  // Takes down the EGL display this probe set up, when it did: the cairo
  // renderer has no use for it.
  void release_unused();

 private:
  DisplayGl found_;
  void* initialised_egl_display_ = nullptr;
};

// Makes GTK create every later window's renderer by `choice`: cairo when the
// greeter asks for it, GTK's own choice otherwise.
void apply_renderer_choice(Gdk::Display& display, const RendererChoice& choice);

// Connects the choice to the application: once GTK has opened its display
// (the application's "startup"), an open choice is made from the display's GL
// and logged, and the choice is applied before any window exists. The first
// window's renderer is logged at DEBUG once it is realised.
void use_renderer(Gtk::Application& application, std::optional<RendererChoice> early_choice);

}  // namespace orlune::screen
