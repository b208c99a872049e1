#include "screen/renderer.hpp"

#include <fmt/format.h>
#include <gtkmm.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

#include "support/log.hpp"

// After gtkmm: the X11 headers define macros (None, Bool, Status) that
// would clash with names in its headers.
#include <epoxy/egl.h>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <epoxy/glx.h>
#include <gdk/x11/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

namespace orlune::screen {

namespace {

constexpr std::string_view kTarget = "orlune_greeter::screen::renderer";

// GSK reads this object data on the display before GSK_RENDERER, each time it
// makes a window's renderer; the variable itself it reads once per process.
// Setting the data chooses the renderer without touching the environment,
// which other threads may be reading by then.
constexpr const char* kDisplayRendererKey = "gsk-renderer";

std::string lower_case(std::string_view text) {
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// Whether the space-separated extension list names `extension`.
bool has_extension(const char* extensions, std::string_view extension) {
  if (extensions == nullptr) return false;
  std::string_view list(extensions);
  while (!list.empty()) {
    const auto end = list.find(' ');
    if (list.substr(0, end) == extension) return true;
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

void log_choice(const RendererChoice& choice) {
  log::info(
      kTarget, "renderer chosen",
      {log::bare("renderer", choice.renderer), log::outside(choice.reason_field, choice.reason)});
}

// The EGL device list covers every installed EGL implementation (through
// libglvnd), and needs no display: no driver is loaded for it.
GpuDevices list_gpu_devices() {
  if (!epoxy_has_egl()) return GpuDevices::Unknown;
  if (!has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS),
                     "EGL_EXT_device_enumeration")) {
    return GpuDevices::Unknown;
  }
  // Through eglGetProcAddress: epoxy would look for the extension on a
  // current context, and there is none.
  const auto query_devices =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  const auto query_device_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
      eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (query_devices == nullptr || query_device_string == nullptr) return GpuDevices::Unknown;

  EGLint count = 0;
  if (!query_devices(0, nullptr, &count) || count <= 0) return GpuDevices::Unknown;
  std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
  if (!query_devices(count, devices.data(), &count)) return GpuDevices::Unknown;
  devices.resize(static_cast<std::size_t>(count));
  const bool any_gpu = std::ranges::any_of(devices, [&](EGLDeviceEXT device) {
    return !has_extension(query_device_string(device, EGL_EXTENSIONS), "EGL_MESA_device_software");
  });
  return any_gpu ? GpuDevices::Present : GpuDevices::SoftwareOnly;
}

// GDK reads GDK_DEBUG when it starts, before it opens the display.
void keep_gdk_from_setting_up_gl() {
  const char* current = std::getenv("GDK_DEBUG");
  const std::string flags = current != nullptr && *current != '\0'
                                ? fmt::format("{},gl-disable", current)
                                : std::string("gl-disable");
  ::setenv("GDK_DEBUG", flags.c_str(), 1);
}

// The driver's name (Mesa) or the vendor's, asked of an initialised EGL
// display; neither needs a context.
display_gl::Named name_egl_implementation(EGLDisplay display) {
  if (has_extension(eglQueryString(display, EGL_EXTENSIONS), "EGL_MESA_query_driver")) {
    using DriverNameQuery = const char* (*)(EGLDisplay);
    const auto driver_name =
        reinterpret_cast<DriverNameQuery>(eglGetProcAddress("eglGetDisplayDriverName"));
    if (driver_name != nullptr) {
      if (const char* name = driver_name(display)) return {"gl_driver", name};
    }
  }
  const char* vendor = eglQueryString(display, EGL_VENDOR);
  return {"egl_vendor", vendor != nullptr ? vendor : ""};
}

std::string egl_error_text(std::string_view what) {
  return fmt::format("{} (EGL error {:#x})", what, eglGetError());
}

#ifdef GDK_WINDOWING_X11
// GDK sets up GL when it opens an X11 display (it needs it to pick the
// window's visual): EGL, or GLX where its EGL is not good enough.
DisplayGl find_x11_gl(GdkDisplay* display) {
  if (auto* egl_display = static_cast<EGLDisplay>(gdk_x11_display_get_egl_display(display))) {
    return name_egl_implementation(egl_display);
  }
  int major = 0;
  int minor = 0;
  if (!gdk_x11_display_get_glx_version(display, &major, &minor)) {
    return display_gl::Missing{"GDK set up neither EGL nor GLX"};
  }
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  const int screen = DefaultScreen(xdisplay);
  if (has_extension(glXQueryExtensionsString(xdisplay, screen), "GLX_MESA_query_renderer")) {
    using RendererStringQuery = const char* (*)(Display*, int, int, int);
    const auto renderer_string = reinterpret_cast<RendererStringQuery>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXQueryRendererStringMESA")));
    if (renderer_string != nullptr) {
      if (const char* name = renderer_string(xdisplay, screen, 0, GLX_RENDERER_DEVICE_ID_MESA)) {
        return display_gl::Named{"gl_renderer", name};
      }
    }
  }
  const char* vendor = glXQueryServerString(xdisplay, screen, GLX_VENDOR);
  return display_gl::Named{"glx_vendor", vendor != nullptr ? vendor : ""};
}
#endif

#ifdef GDK_WINDOWING_WAYLAND
// GDK sets up EGL for a Wayland display only for its first GL window. The
// probe sets it up to ask; GDK asks for the same native display later and
// EGL gives it this one, set up already, so the GL path does nothing twice.
DisplayGl find_wayland_gl(GdkDisplay* display, void*& initialised_egl_display) {
  if (!epoxy_has_egl()) return display_gl::Missing{"no EGL library"};
  const auto platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  EGLDisplay egl_display =
      platform_display != nullptr
          ? platform_display(EGL_PLATFORM_WAYLAND_EXT, gdk_wayland_display_get_wl_display(display),
                             nullptr)
          : EGL_NO_DISPLAY;
  if (egl_display == EGL_NO_DISPLAY) {
    return display_gl::Missing{egl_error_text("no EGL display for Wayland")};
  }
  if (!eglInitialize(egl_display, nullptr, nullptr)) {
    return display_gl::Missing{egl_error_text("eglInitialize failed")};
  }
  initialised_egl_display = egl_display;
  return name_egl_implementation(egl_display);
}
#endif

}  // namespace

bool names_software_rasteriser(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kSoftwareRasterisers = {
      "llvmpipe", "softpipe", "swrast", "software rasterizer"};
  const std::string lowered = lower_case(name);
  return std::ranges::any_of(kSoftwareRasterisers, [&](std::string_view software) {
    return lowered.find(software) != std::string::npos;
  });
}

std::optional<RendererChoice> decide_before_display(
    std::optional<std::string_view> renderer_variable, GpuDevices devices) {
  if (renderer_variable && !renderer_variable->empty()) {
    return RendererChoice{.renderer = std::string(*renderer_variable),
                          .use_cairo = false,
                          .reason_field = "gsk_renderer",
                          .reason = std::string(*renderer_variable)};
  }
  if (devices == GpuDevices::SoftwareOnly) {
    return RendererChoice{.renderer = "cairo",
                          .use_cairo = true,
                          .reason_field = "gl_devices",
                          .reason = "software rasteriser only"};
  }
  return std::nullopt;
}

RendererChoice decide_for_display(const DisplayGl& gl) {
  if (const auto* named = std::get_if<display_gl::Named>(&gl)) {
    const bool software = names_software_rasteriser(named->name);
    return RendererChoice{.renderer = software ? "cairo" : "gl",
                          .use_cairo = software,
                          .reason_field = named->field,
                          .reason = named->name};
  }
  if (const auto* missing = std::get_if<display_gl::Missing>(&gl)) {
    return RendererChoice{.renderer = "cairo",
                          .use_cairo = true,
                          .reason_field = "gl_error",
                          .reason = missing->error};
  }
  const auto& other = std::get<display_gl::OtherBackend>(gl);
  return RendererChoice{.renderer = "default",
                        .use_cairo = false,
                        .reason_field = "display",
                        .reason = other.display_type};
}

std::optional<RendererChoice> choose_renderer_before_display() {
  const char* variable = std::getenv("GSK_RENDERER");
  std::optional<std::string_view> renderer_variable;
  if (variable != nullptr) renderer_variable = variable;
  // The variable decides alone: then nothing is looked up.
  const bool variable_decides = renderer_variable && !renderer_variable->empty();
  const GpuDevices devices = variable_decides ? GpuDevices::Unknown : list_gpu_devices();
  std::optional<RendererChoice> choice = decide_before_display(renderer_variable, devices);
  if (!choice) return std::nullopt;
  log_choice(*choice);
  if (choice->use_cairo) keep_gdk_from_setting_up_gl();
  return choice;
}

DisplayGlProbe::DisplayGlProbe(Gdk::Display& display)
    : found_(display_gl::OtherBackend{G_OBJECT_TYPE_NAME(display.gobj())}) {
  GdkDisplay* gdk_display = display.gobj();
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(gdk_display)) {
    found_ = find_x11_gl(gdk_display);
    return;
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(gdk_display)) {
    found_ = find_wayland_gl(gdk_display, initialised_egl_display_);
    return;
  }
#endif
}

void DisplayGlProbe::release_unused() {
  if (initialised_egl_display_ == nullptr) return;
  eglTerminate(static_cast<EGLDisplay>(initialised_egl_display_));
  initialised_egl_display_ = nullptr;
}

void apply_renderer_choice(Gdk::Display& display, const RendererChoice& choice) {
  if (!choice.use_cairo) return;
  g_object_set_data(G_OBJECT(display.gobj()), kDisplayRendererKey, const_cast<char*>("cairo"));
}

void use_renderer(Gtk::Application& application, std::optional<RendererChoice> early_choice) {
  // GtkApplication's own "startup" handler runs first and opens the display.
  application.signal_startup().connect([early_choice = std::move(early_choice)] {
    auto display = Gdk::Display::get_default();
    if (!display) return;
    if (early_choice) {
      apply_renderer_choice(*display, *early_choice);
      return;
    }
    DisplayGlProbe probe(*display);
    const RendererChoice choice = decide_for_display(probe.found());
    log_choice(choice);
    if (choice.use_cairo) probe.release_unused();
    apply_renderer_choice(*display, choice);
  });
  // GTK makes a window's renderer when it realises the window.
  auto logged = std::make_shared<bool>(false);
  application.signal_window_added().connect([logged](Gtk::Window* window) {
    if (*logged) return;
    *logged = true;
    window->signal_realize().connect([window] {
      GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window->gobj()));
      log::emit(
          log::Level::Debug, kTarget, "window renderer",
          {log::bare("renderer", renderer != nullptr ? G_OBJECT_TYPE_NAME(renderer) : "none")});
    });
  });
}

}  // namespace orlune::screen
