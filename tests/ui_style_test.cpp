// The built-in stylesheet: its exact text and what it does to real widgets.
#include <gtest/gtest.h>
#include <gtkmm.h>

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

using ui::kStylesheet;

std::vector<std::string> split_rules(std::string_view text) {
  std::vector<std::string> rules;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\n\n", start);
    if (end == std::string_view::npos) end = text.size();
    rules.emplace_back(text.substr(start, end - start));
    start = end + 2;
  }
  return rules;
}

// The fixed rules end here; the rules after them only add to the theme.
constexpr std::size_t kFixedRulesSize = 2000;

TEST(Stylesheet, IsExactlyTheFixedAsciiText) {
  EXPECT_EQ(kStylesheet.size(), 2823u);
  EXPECT_TRUE(kStylesheet.substr(0, kFixedRulesSize)
                  .ends_with(".power-button {\n"
                             "  min-width: 42px;\n"
                             "  min-height: 42px;\n"
                             "  border-radius: 6px;\n"
                             "  background: rgba(17, 19, 22, 0.74);\n"
                             "  border: 1px solid rgba(53, 144, 189, 0.22);\n"
                             "  color: #dfe5ea;\n"
                             "}\n"));
  for (char c : kStylesheet) {
    ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80) << "non-ASCII byte";
    ASSERT_NE(c, '\r');
  }
  EXPECT_TRUE(kStylesheet.ends_with("}\n"));
  EXPECT_FALSE(kStylesheet.ends_with("\n\n"));
  EXPECT_EQ(kStylesheet.find("/*"), std::string_view::npos);
}

TEST(Stylesheet, HoldsTheRulesInCascadeOrder) {
  const std::vector<std::string> expected_selectors = {
      "*",
      "window",
      ".background-tint",
      ".screen",
      ".clock-time",
      ".clock-date",
      ".login-panel",
      ".avatar-frame",
      ".avatar-picture",
      ".avatar-picture.avatar-fallback",
      ".display-name",
      ".prompt-label",
      "entry,\ndropdown,\nbutton",
      "entry",
      "entry:focus",
      "button.suggested-action",
      "button.suggested-action:disabled,\nentry:disabled",
      ".compact-select,\n.session-select",
      ".status",
      ".bottom-bar",
      ".session-select",
      ".power-button",
      // Added after the fixed rules: the inner nodes of the drop-downs and
      // the power menu, and the Caps Lock line.
      "dropdown > button,\nmenubutton > button",
      "dropdown > button:hover,\ndropdown > button:checked,\nmenubutton > button:hover,\n"
      "menubutton > button:checked",
      "popover > contents,\npopover > arrow",
      "popover listview",
      "popover listview > row:selected",
      "popover button",
      "popover button:hover",
      ".caps-lock-warning",
  };
  const std::vector<std::string> rules = split_rules(kStylesheet);
  ASSERT_EQ(rules.size(), expected_selectors.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const std::string& rule = rules[i];
    const std::size_t brace = rule.find(" {\n");
    ASSERT_NE(brace, std::string::npos) << rule;
    EXPECT_EQ(rule.substr(0, brace), expected_selectors[i]) << "rule " << i + 1;
    // Every declaration on its own line, two-space indent, ending in ";".
    std::string_view body = std::string_view(rule).substr(brace + 3);
    ASSERT_TRUE(body.ends_with("}\n") || body.ends_with("}")) << rule;
    body.remove_suffix(body.ends_with("}\n") ? 2 : 1);
    while (!body.empty()) {
      const std::size_t line_end = body.find('\n');
      ASSERT_NE(line_end, std::string_view::npos) << rule;
      std::string_view line = body.substr(0, line_end);
      EXPECT_TRUE(line.starts_with("  ") && line[2] != ' ' && line.ends_with(";")) << line;
      body.remove_prefix(line_end + 1);
    }
  }
  // Spot checks of values that carry the theme.
  EXPECT_NE(kStylesheet.find("button.suggested-action {\n  background: #3590bd;\n"),
            std::string_view::npos);
  EXPECT_NE(kStylesheet.find(".background-tint {\n  background: rgba(17, 19, 22, 0.58);\n}"),
            std::string_view::npos);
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
    EXPECT_EQ(
        stylesheet_lines,
        std::vector<std::string>{
            "TS  WARN could not load own stylesheet path=\"/etc/orlune/own.css\" error=" + c.error})
        << run.output();
    EXPECT_EQ(red, 0);
    EXPECT_GT(accent, 8000);
  }
  if (::testing::Test::HasFailure()) {
    testing::save_png(shot, std::string(ORLUNE_BINARY_DIR) + "/own-stylesheet-" + c.name + ".png");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, OwnStylesheet,
    ::testing::Values(
        OwnStylesheetCase{"red_button", "button.suggested-action {\n  background: #ff0000;\n}\n",
                          ""},
        OwnStylesheetCase{"unknown_property",
                          "button.suggested-action {\n  background: #ff0000;\n  colr: blue;\n}\n",
                          "line 3, column 3: No property named \"colr\""},
        OwnStylesheetCase{"missing", nullptr, "No such file or directory (os error 2)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orlune
