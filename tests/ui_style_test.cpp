// The built-in stylesheet: what it does to real widgets, and the user's own.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/greeter_run.hpp"
#include "support/gtk_harness.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "ui/style.hpp"

namespace orlune {
namespace {

struct Rgb {
  int red, green, blue;
};

bool near(Rgb actual, Rgb expected, int tolerance) {
  return std::abs(actual.red - expected.red) <= tolerance &&
         std::abs(actual.green - expected.green) <= tolerance &&
         std::abs(actual.blue - expected.blue) <= tolerance;
}

// A widget tree drawn by the window's own renderer, in logical pixels.
class Rendered {
 public:
  explicit Rendered(Gtk::Window& window) {
    Gtk::Widget& root = *window.get_child();
    width_ = root.get_width();
    height_ = root.get_height();
    GdkPaintable* paintable = gtk_widget_paintable_new(root.gobj());
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width_, height_);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    const graphene_rect_t viewport =
        GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width_), static_cast<float>(height_));
    GdkTexture* texture = gsk_renderer_render_texture(
        gtk_native_get_renderer(GTK_NATIVE(window.gobj())), node, &viewport);
    pixels_.resize(static_cast<std::size_t>(width_) * height_ * 4);
    gdk_texture_download(texture, pixels_.data(), static_cast<gsize>(width_) * 4);
    g_object_unref(texture);
    gsk_render_node_unref(node);
    g_object_unref(paintable);
  }
  // Downloaded as Cairo's ARGB32: B, G, R, A in memory.
  Rgb at(int x, int y) const {
    const std::size_t offset = (static_cast<std::size_t>(y) * width_ + x) * 4;
    return {pixels_[offset + 2], pixels_[offset + 1], pixels_[offset]};
  }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<guchar> pixels_;
};

graphene_rect_t bounds_in(Gtk::Widget& widget, Gtk::Widget& root) {
  graphene_rect_t bounds;
  EXPECT_TRUE(gtk_widget_compute_bounds(widget.gobj(), root.gobj(), &bounds));
  return bounds;
}

// The palette on real widgets, as drawn: the accent "Log In" button and
// its dimmed insensitive twin.
TEST(Stylesheet, PaintsThePaletteOnRealWidgets) {
  testing::test_application();
  ui::install_stylesheet();
  Gtk::Window window;
  window.set_default_size(400, 300);
  Gtk::Box box(Gtk::Orientation::VERTICAL, 20);
  box.set_margin(20);
  Gtk::Button button("Log In");
  button.add_css_class("suggested-action");
  Gtk::Button insensitive("Log In");
  insensitive.add_css_class("suggested-action");
  insensitive.set_sensitive(false);
  box.append(button);
  box.append(insensitive);
  window.set_child(box);
  window.present();
  ASSERT_TRUE(testing::run_until([&] { return window.get_mapped() && box.get_width() > 0; }));
  testing::run_pending_events();
  const Rendered pixels(window);

  // Away from the label, the button is the accent #3590bd; insensitive,
  // it is drawn at 0.55 opacity (the box is drawn alone, over nothing, and
  // its pixels come premultiplied: 0.55 of the accent).
  const auto inside_left = [&](Gtk::Widget& widget) {
    const graphene_rect_t rect = bounds_in(widget, box);
    return pixels.at(static_cast<int>(rect.origin.x) + 6,
                     static_cast<int>(rect.origin.y + rect.size.height / 2));
  };
  EXPECT_TRUE(near(inside_left(button), {0x35, 0x90, 0xbd}, 3));
  const auto dimmed = [](int channel) { return static_cast<int>(std::lround(0.55 * channel)); };
  EXPECT_TRUE(near(inside_left(insensitive), {dimmed(0x35), dimmed(0x90), dimmed(0xbd)}, 4));
}

TEST(Stylesheet, StylesRealWidgetsOnTheDisplay) {
  testing::test_application();
  ui::install_stylesheet();

  Gtk::Window window;
  Gtk::Box box(Gtk::Orientation::VERTICAL);
  Gtk::DropDown session_select(std::vector<Glib::ustring>{"Sway"});
  session_select.add_css_class("session-select");
  Gtk::Entry entry;
  Gtk::Button power;
  power.add_css_class("power-button");
  box.append(session_select);
  box.append(entry);
  box.append(power);
  window.set_child(box);

  int minimum = 0, natural = 0, minimum_baseline = 0, natural_baseline = 0;
  // Rules 18 and 21 both reach the session drop-down: 180 px at least.
  session_select.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, minimum_baseline,
                         natural_baseline);
  EXPECT_GE(minimum, 180);
  entry.measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, minimum_baseline,
                natural_baseline);
  EXPECT_GE(minimum, 42);
  power.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, minimum_baseline,
                natural_baseline);
  EXPECT_GE(minimum, 42);
}

// Runs in a child process without a display; see the test below.
TEST(StylesheetChild, InstallWithoutDisplay) {
  if (std::getenv("ORLUNE_UI_STYLE_CHILD") == nullptr) GTEST_SKIP() << "child process only";
  EXPECT_FALSE(gtk_init_check());
  log::install(log::Filter::default_filter(), false);
  ui::install_stylesheet();
}

TEST(Stylesheet, WarnsWhenThereIsNoDisplay) {
  testing::ProcessOptions options;
  options.environment = {"ORLUNE_UI_STYLE_CHILD=1", "DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND",
                         "NO_COLOR=1"};
  auto result = testing::run_process(
      {"/proc/self/exe", "--gtest_filter=StylesheetChild.InstallWithoutDisplay"}, options);
  ASSERT_EQ(result.exit_status, 0) << result.standard_output << result.standard_error;
  std::vector<std::string> warnings;
  for (const std::string& line : testing::normalised_log_lines(result.standard_output)) {
    if (line.starts_with("TS ")) warnings.push_back(line);
  }
  EXPECT_EQ(warnings,
            std::vector<std::string>{"TS  WARN no GTK display available for CSS provider"});
}

// Runs in a child process, whose standard error the test below reads.
TEST(StylesheetChild, ParseShippedStylesheets) {
  if (std::getenv("ORLUNE_UI_STYLE_CHILD") == nullptr) GTEST_SKIP() << "child process only";
  testing::test_application();
  const std::string directory(ui::kStylesheetResources);
  std::vector<std::string> names;
  for (const std::string& name : Gio::Resource::enumerate_children_global(directory)) {
    if (name.ends_with(".css")) names.push_back(name);
  }
  for (const char* shipped : {"style.css", "high-contrast.css", "large-text.css"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), shipped), names.end()) << shipped;
  }
  for (const std::string& name : names) {
    auto provider = Gtk::CssProvider::create();
    provider->signal_parsing_error().connect(
        [](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& error) {
          ADD_FAILURE() << section->to_string() << ": " << error.what();
        });
    provider->load_from_resource(directory + name);
  }
}

// GTK's own CSS parser reads every stylesheet the program ships without an
// error, a deprecation or any other warning: any of these would leave a rule
// out of the look or go to the greeter's standard error.
TEST(Stylesheet, ShippedStylesheetsParseCleanly) {
  testing::ProcessOptions options;
  options.environment = {"ORLUNE_UI_STYLE_CHILD=1", testing::without_leak_detection()};
  auto result = testing::run_process(
      {"/proc/self/exe", "--gtest_filter=StylesheetChild.ParseShippedStylesheets"}, options);
  EXPECT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_EQ(result.standard_error, "");
}

// Pixels of the shot within `tolerance` of the colour in every channel.
int count_colour(const testing::Screenshot& shot, int red, int green, int blue, int tolerance) {
  int count = 0;
  for (std::size_t at = 0; at + 2 < shot.rgb.size(); at += 3) {
    const auto channel = [&](std::size_t i) {
      return static_cast<unsigned char>(shot.rgb[at + i]);
    };
    if (std::abs(channel(0) - red) <= tolerance && std::abs(channel(1) - green) <= tolerance &&
        std::abs(channel(2) - blue) <= tolerance) {
      ++count;
    }
  }
  return count;
}

struct OwnStylesheetCase {
  const char* name;
  // The file put at /etc/orlune/own.css; none when null.
  const char* css;
  // The WARN line's error field; empty when the stylesheet applies.
  std::string error;
};

class OwnStylesheet : public ::testing::TestWithParam<OwnStylesheetCase> {};

// The real greeter with `stylesheet = "/etc/orlune/own.css"`: a good file
// turns the "Log In" button red; a broken or missing one gives one warning
// and the built-in look, the accent-blue button.
TEST_P(OwnStylesheet, OverridesTheBuiltInLookOrWarnsAndLeavesIt) {
  if (!testing::running_as_root()) GTEST_SKIP() << "the sandbox needs root";
  const OwnStylesheetCase& c = GetParam();
  testing::GreeterRunOptions options{.appearance = "stylesheet = \"/etc/orlune/own.css\"\n"};
  if (c.css != nullptr) options.files.push_back({"/etc/orlune/own.css", c.css});
  testing::GreeterRun run(options);
  const testing::Screenshot shot = run.x_server().settled_screenshot();

  std::vector<std::string> stylesheet_lines;
  for (const std::string& line : testing::normalised_log_lines(run.output())) {
    if (line.find("stylesheet") != std::string::npos) stylesheet_lines.push_back(line);
  }
  // The button is some 280 x 42 pixels.
  const int red = count_colour(shot, 255, 0, 0, 2);
  const int accent = count_colour(shot, 0x35, 0x90, 0xbd, 2);
  if (c.error.empty()) {
    EXPECT_TRUE(stylesheet_lines.empty()) << run.output();
    EXPECT_GT(red, 8000);
    // Only the focused entry's border keeps the accent.
    EXPECT_LT(accent, 2000);
  } else {
    EXPECT_EQ(stylesheet_lines,
              std::vector<std::string>{
                  "TS  WARN could not load own stylesheet path=\"/etc/orlune/own.css\" error=\"" +
                  c.error + "\""})
        << run.output();
    EXPECT_EQ(red, 0);
    EXPECT_GT(accent, 8000);
  }
  if (::testing::Test::HasFailure()) {
    testing::save_png(shot, std::string(ORLUNE_BINARY_DIR "/own-stylesheet-") + c.name + ".png");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, OwnStylesheet,
    ::testing::Values(
        OwnStylesheetCase{"red_button", "button.suggested-action {\n  background: #ff0000;\n}\n",
                          ""},
        OwnStylesheetCase{"unknown_property",
                          "button.suggested-action {\n  background: #ff0000;\n  colr: blue;\n}\n",
                          R"(line 3, column 3: No property named \"colr\")"},
        OwnStylesheetCase{"missing", nullptr, "No such file or directory (os error 2)"}),
    [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace
}  // namespace orlune
