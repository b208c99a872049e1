// The renderer choice: GSK_RENDERER decides when set; a software rasteriser,
// or no GL at all, gets cairo; a GPU keeps GTK's default. The decision is a
// table; the detection runs on a real X display (Xvfb's GL is always Mesa's
// software rasteriser), and the real binary logs and keeps what it chose.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

#include <optional>
#include <string>
#include <vector>

#include "screen/renderer.hpp"
#include "support/greeter_run.hpp"
#include "support/process.hpp"

namespace orlune {
namespace {

using screen::DisplayGl;
using screen::GpuDevices;
using screen::RendererChoice;
using ::testing::HasSubstr;
using ::testing::Not;
namespace display_gl = screen::display_gl;

RendererChoice cairo_because(std::string field, std::string reason) {
  return {.renderer = "cairo", .use_cairo = true, .reason_field = field, .reason = reason};
}
RendererChoice gl_because(std::string field, std::string reason) {
  return {.renderer = "gl", .use_cairo = false, .reason_field = field, .reason = reason};
}

struct BeforeDisplayCase {
  const char* name;
  std::optional<std::string_view> variable;
  GpuDevices devices;
  std::optional<RendererChoice> expected;
};

class DecideBeforeDisplay : public ::testing::TestWithParam<BeforeDisplayCase> {};

TEST_P(DecideBeforeDisplay, LetsTheVariableDecideAndGivesCairoWithoutAGpu) {
  EXPECT_EQ(screen::decide_before_display(GetParam().variable, GetParam().devices),
            GetParam().expected);
}

const RendererChoice kVariable = {
    .renderer = "gl", .use_cairo = false, .reason_field = "gsk_renderer", .reason = "gl"};

INSTANTIATE_TEST_SUITE_P(
    Table, DecideBeforeDisplay,
    ::testing::Values(
        // GTK reads the variable itself: the greeter only says so.
        BeforeDisplayCase{"variable_gl_without_gpu", "gl", GpuDevices::SoftwareOnly, kVariable},
        BeforeDisplayCase{"variable_gl_with_gpu", "gl", GpuDevices::Present, kVariable},
        BeforeDisplayCase{"variable_cairo", "cairo", GpuDevices::Present,
                          RendererChoice{.renderer = "cairo",
                                         .use_cairo = false,
                                         .reason_field = "gsk_renderer",
                                         .reason = "cairo"}},
        BeforeDisplayCase{"variable_unknown_to_gtk", "vulkan", GpuDevices::Unknown,
                          RendererChoice{.renderer = "vulkan",
                                         .use_cairo = false,
                                         .reason_field = "gsk_renderer",
                                         .reason = "vulkan"}},
        // Set but empty reads as unset.
        BeforeDisplayCase{"variable_empty_without_gpu", "", GpuDevices::SoftwareOnly,
                          cairo_because("gl_devices", "software rasteriser only")},
        BeforeDisplayCase{"variable_empty_with_gpu", "", GpuDevices::Present, std::nullopt},
        BeforeDisplayCase{"no_gpu", std::nullopt, GpuDevices::SoftwareOnly,
                          cairo_because("gl_devices", "software rasteriser only")},
        // A GPU on the machine does not mean the display's GL uses it (Xvfb,
        // a compositor without GPU buffers): the display decides.
        BeforeDisplayCase{"gpu", std::nullopt, GpuDevices::Present, std::nullopt},
        BeforeDisplayCase{"no_device_list", std::nullopt, GpuDevices::Unknown, std::nullopt}),
    [](const auto& instance) { return std::string(instance.param.name); });

struct DisplayCase {
  const char* name;
  DisplayGl gl;
  RendererChoice expected;
};

class DecideForDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DecideForDisplay, GivesCairoForSoftwareOrNoGlAndKeepsAGpu) {
  EXPECT_EQ(screen::decide_for_display(GetParam().gl), GetParam().expected);
}

DisplayCase named(const char* name, const char* field, const char* gl_name, bool software) {
  return {name, display_gl::Named{field, gl_name},
          software ? cairo_because(field, gl_name) : gl_because(field, gl_name)};
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecideForDisplay,
    ::testing::Values(
        // Software rasterisers, as GLX names them and as EGL's driver names.
        named("llvmpipe", "gl_renderer", "llvmpipe (LLVM 15.0.6, 256 bits)", true),
        named("softpipe", "gl_renderer", "softpipe", true),
        named("classic_swrast", "gl_renderer", "Software Rasterizer", true),
        named("driver_swrast", "gl_driver", "swrast", true),
        named("driver_kms_swrast", "gl_driver", "kms_swrast", true),
        // A virtual GPU whose host draws in software, in the host's case.
        named("virgl_on_llvmpipe", "gl_renderer", "virgl (LLVMPIPE (LLVM 15.0.6, 256 bits))", true),
        named("zink_on_lavapipe", "gl_renderer", "zink (llvmpipe (LLVM 15.0.6, 256 bits))", true),
        // GPUs; "LLVM" alone is AMD's shader compiler, not llvmpipe.
        named("intel", "gl_renderer", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false),
        named("amd", "gl_renderer",
              "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false),
        named("nvidia", "gl_renderer", "NVIDIA GeForce GTX 1650/PCIe/SSE2", false),
        named("virgl_on_gpu", "gl_renderer", "virgl (Mesa Intel(R) Xe Graphics (TGL GT2))", false),
        named("driver_iris", "gl_driver", "iris", false),
        named("driver_radeonsi", "gl_driver", "radeonsi", false),
        named("egl_vendor_nvidia", "egl_vendor", "NVIDIA", false),
        named("glx_vendor_nvidia", "glx_vendor", "NVIDIA Corporation", false),
        DisplayCase{"no_gl", display_gl::Missing{"GDK set up neither EGL nor GLX"},
                    cairo_because("gl_error", "GDK set up neither EGL nor GLX")},
        DisplayCase{"other_backend", display_gl::OtherBackend{"GdkBroadwayDisplay"},
                    RendererChoice{.renderer = "default",
                                   .use_cairo = false,
                                   .reason_field = "display",
                                   .reason = "GdkBroadwayDisplay"}}),
    [](const auto& instance) { return std::string(instance.param.name); });

std::string renderer_type(Gtk::Window& window) {
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window.gobj()));
  return renderer != nullptr ? G_OBJECT_TYPE_NAME(renderer) : "none";
}

// GDK on Xvfb: the test runs under xvfb-run with GDK_BACKEND=x11, as the
// GUI tests do, and GDK has set up GL while opening the display.
TEST(RendererOnADisplay, FindsTheSoftwareRasteriserAndDrawsNewWindowsWithCairo) {
  // GTK alone, without the greeter's own choice (the harness would make it).
  gtk_init();
  Gtk::init_gtkmm_internals();
  auto display = Gdk::Display::get_default();
  ASSERT_TRUE(display) << "needs a display (xvfb-run)";

  screen::DisplayGlProbe probe(*display);
  const RendererChoice choice = screen::decide_for_display(probe.found());
  EXPECT_TRUE(choice.use_cairo) << choice.reason_field << "=" << choice.reason;
  if (const auto* named = std::get_if<display_gl::Named>(&probe.found())) {
    EXPECT_TRUE(screen::names_software_rasteriser(named->name)) << named->name;
  }

  Gtk::Window before;
  gtk_widget_realize(GTK_WIDGET(before.gobj()));
  screen::apply_renderer_choice(*display, choice);
  Gtk::Window after;
  gtk_widget_realize(GTK_WIDGET(after.gobj()));
  EXPECT_EQ(renderer_type(after), "GskCairoRenderer");
  // A window realised before keeps its renderer: the choice must come first.
  if (std::holds_alternative<display_gl::Named>(probe.found())) {
    EXPECT_EQ(renderer_type(before), "GskGLRenderer");
  }
}

#define SKIP_UNLESS_ROOT()                                                   \
  if (!testing::running_as_root()) {                                         \
    GTEST_SKIP() << "needs root: the fixtures are mounted with sandbox-run"; \
  }

// The real binary with its renderer lines in the log; the environment comes
// from the test's own, so the variables that choose are set or removed here.
testing::GreeterRunOptions options_with(std::vector<std::string> environment) {
  environment.push_back(
      "ORLUNE_LOG=orlune_greeter=info,orlune_greeter::screen::renderer=debug,warn");
  return {.environment = std::move(environment)};
}

bool maps_a_gl_driver(pid_t pid) {
  return testing::read_file("/proc/" + std::to_string(pid) + "/maps").find("_dri.so") !=
         std::string::npos;
}

TEST(RendererOfTheGreeter, IsCairoOnSoftwareGl) {
  SKIP_UNLESS_ROOT();
  testing::GreeterRun run(options_with({"GSK_RENDERER", "GDK_DEBUG"}));
  ASSERT_TRUE(run.wait_for_output("DEBUG window renderer renderer=")) << run.output();
  const std::string output = run.output();
  EXPECT_THAT(output, HasSubstr("INFO renderer chosen renderer=cairo "));
  EXPECT_EQ(run.count_in_output("renderer chosen"), 1) << output;
  EXPECT_THAT(output, HasSubstr("DEBUG window renderer renderer=GskCairoRenderer"));
  // Decided before the display opened: GDK never set up GL, so no GL
  // driver, let alone a context, is in the process.
  if (output.find(R"(gl_devices="software rasteriser only")") != std::string::npos) {
    EXPECT_FALSE(maps_a_gl_driver(run.greeter_pid()));
  }
}

TEST(RendererOfTheGreeter, WithoutEglAsksGlxOnTheDisplay) {
  SKIP_UNLESS_ROOT();
  // libglvnd finds no EGL implementation: no device list, and GDK sets up
  // GLX when it opens the display.
  testing::GreeterRun run(options_with(
      {"GSK_RENDERER", "GDK_DEBUG", "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json"}));
  ASSERT_TRUE(run.wait_for_output("DEBUG window renderer renderer=")) << run.output();
  const std::string output = run.output();
  EXPECT_THAT(
      output,
      ::testing::ContainsRegex(
          R"(INFO renderer chosen renderer=cairo (gl_renderer=".*(llvmpipe|softpipe).*"|gl_error=))"));
  EXPECT_THAT(output, HasSubstr("DEBUG window renderer renderer=GskCairoRenderer"));
}

TEST(RendererOfTheGreeter, LeavesTheChoiceToGskRenderer) {
  SKIP_UNLESS_ROOT();
  testing::GreeterRun run(options_with({"GSK_RENDERER=gl", "GDK_DEBUG"}));
  ASSERT_TRUE(run.wait_for_output("DEBUG window renderer renderer=")) << run.output();
  const std::string output = run.output();
  EXPECT_THAT(output, HasSubstr(R"(INFO renderer chosen renderer=gl gsk_renderer="gl")"));
  EXPECT_THAT(output, HasSubstr("DEBUG window renderer renderer=GskGLRenderer"));
  EXPECT_THAT(output, Not(HasSubstr("renderer=cairo")));
}

}  // namespace
}  // namespace orlune
