// The window as people meet it who cannot see it well, or at all: its
// accessibility tree read through AT-SPI, and the contrast and size of its
// text measured on the pixels it draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "screen_reader.hpp"
#include "session.hpp"
#include "support/accessibility_tree.hpp"
#include "support/contrast.hpp"
#include "support/greeter_run.hpp"
#include "support/gtk_harness.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "ui/accessibility.hpp"
#include "ui/style.hpp"

namespace orlune {
namespace {

using testing::AccessibilityTree;
using testing::AccessibleNode;
using testing::GreeterRun;
using testing::GreeterRunOptions;
using testing::Rect;

#define SKIP_UNLESS_ROOT()                                                   \
  if (!testing::running_as_root()) {                                         \
    GTEST_SKIP() << "needs root: the fixtures are mounted with sandbox-run"; \
  }

// The menu on a window of its own, with what it switches.
class AccessibilityMenuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { log::install(log::Filter::default_filter(), false); }

  void build(const std::string& screen_reader_command = "") {
    testing::test_application();
    looks_ = std::make_shared<ui::AccessibleLooks>(false, false);
    if (!screen_reader_command.empty()) {
      screen_reader_ = std::make_shared<ScreenReader>(screen_reader_command);
    }
    menu_.emplace(looks_, screen_reader_,
                  [this](const Glib::ustring& text) { statuses_.push_back(text); });
    box_.append(prompt_);
    box_.append(menu_->button());
    prompt_.add_css_class("prompt-label");
    window_.set_child(box_);
    window_.present();
    testing::run_pending_events();
  }

  void TearDown() override {
    // The looks live on the display, which outlives this test.
    if (looks_) {
      looks_->set_large_text(false);
      looks_->set_high_contrast(false);
    }
  }

  std::vector<Gtk::Switch*> switches() {
    std::vector<Gtk::Switch*> found;
    Gtk::Widget* items = menu_->button().get_popover()->get_child();
    for (Gtk::Widget* row : testing::children_of(*items)) {
      if (auto* item = testing::find_widget<Gtk::Switch>(*row)) found.push_back(item);
    }
    return found;
  }

  // The text that names each switch, in order.
  std::vector<std::string> switch_texts() {
    std::vector<std::string> texts;
    Gtk::Widget* items = menu_->button().get_popover()->get_child();
    for (Gtk::Widget* row : testing::children_of(*items)) {
      if (auto* label = testing::find_widget<Gtk::Label>(*row)) texts.push_back(label->get_text());
    }
    return texts;
  }

  int prompt_height() {
    int minimum = 0, natural = 0, minimum_baseline = 0, natural_baseline = 0;
    prompt_.measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, minimum_baseline,
                    natural_baseline);
    return natural;
  }

  testing::TempDir work_;
  std::shared_ptr<ui::AccessibleLooks> looks_;
  std::shared_ptr<ScreenReader> screen_reader_;
  std::vector<Glib::ustring> statuses_;
  Gtk::Window window_;
  Gtk::Box box_{Gtk::Orientation::VERTICAL};
  Gtk::Label prompt_{"Password"};
  std::optional<ui::AccessibilityMenu> menu_;
};

TEST_F(AccessibilityMenuTest, OffersTheScreenReaderOnlyWhenOneIsConfigured) {
  build();
  EXPECT_EQ(switch_texts(), (std::vector<std::string>{"Large text", "High contrast"}));
  EXPECT_EQ(menu_->button().get_icon_name(), "preferences-desktop-accessibility-symbolic");
  EXPECT_EQ(menu_->button().get_tooltip_text(), "Accessibility");
  for (Gtk::Switch* item : switches()) EXPECT_FALSE(item->get_active());
}

TEST_F(AccessibilityMenuTest, LargeTextSwitchesTheLookOnTheDisplay) {
  build();
  const int before = prompt_height();
  switches().at(0)->set_active(true);
  EXPECT_TRUE(looks_->large_text());
  const int large = prompt_height();
  EXPECT_GE(large * 10, before * 14) << before << " -> " << large;
  switches().at(1)->set_active(true);
  EXPECT_TRUE(looks_->high_contrast());
  switches().at(0)->set_active(false);
  EXPECT_FALSE(looks_->large_text());
  EXPECT_EQ(prompt_height(), before);
  EXPECT_TRUE(statuses_.empty());
}

TEST_F(AccessibilityMenuTest, ScreenReaderSwitchStartsAndStopsTheCommand) {
  const auto record = work_.path() / "record";
  build(quote_shell_word(std::string(ORLUNE_BINARY_DIR) + "/tests/screen_reader_stand_in") + " " +
        quote_shell_word(record.string()));
  ASSERT_EQ(switch_texts(),
            (std::vector<std::string>{"Large text", "High contrast", "Screen reader"}));
  Gtk::Switch* reader = switches().at(2);
  reader->set_active(true);
  EXPECT_TRUE(screen_reader_->running());
  ASSERT_TRUE(testing::run_until(
      [&] { return testing::read_file(record).find("ready\n") != std::string::npos; }));
  reader->set_active(false);
  EXPECT_FALSE(screen_reader_->running());
  EXPECT_NE(testing::read_file(record).find("signal TERM\n"), std::string::npos);
  EXPECT_TRUE(statuses_.empty());
}

TEST_F(AccessibilityMenuTest, AReaderThatDoesNotStartTurnsTheSwitchBackAndSaysSo) {
  build("/nonexistent/orca --replace");
  Gtk::Switch* reader = switches().at(2);
  ::testing::internal::CaptureStdout();
  reader->set_active(true);
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(reader->get_active());
  EXPECT_FALSE(screen_reader_->running());
  EXPECT_EQ(statuses_, std::vector<Glib::ustring>{"The screen reader could not be started."});
  EXPECT_EQ(testing::normalised_log_lines(log),
            std::vector<std::string>{
                "TS  WARN could not start screen reader command=\"/nonexistent/orca --replace\" "
                "error=No such file or directory (os error 2)"});
}

// The whole configuration: the clock shown (it holds the largest text),
// then `more`.
std::string config_with_clock(const std::string& more = "") {
  return "[appearance]\nshow_clock = true\n[session]\ndefault = \"orlune\"\n" + more;
}

constexpr std::string_view kTreeFixture = R"json({"nodes": [
  {"parent": -1, "role": "application", "name": "orlune-greeter", "description": "",
   "states": [], "relations": {}, "attributes": {}, "extents": null},
  {"parent": 0, "role": "frame", "name": "Orlune Greeter", "description": "",
   "states": ["active", "showing"], "relations": {}, "attributes": {"toolkit": "GTK"},
   "extents": [0, 0, 1280, 720]},
  {"parent": 1, "role": "label", "name": "Password", "description": "",
   "states": ["visible"], "relations": {"label-for": [3]}, "attributes": {},
   "extents": [499, 389, 64, 16]},
  {"parent": 1, "role": "text", "name": "Password", "description": "",
   "states": ["focusable", "focused"], "relations": {"labelled-by": [2, -1]},
   "attributes": {"placeholder-text": "Password"}, "extents": [508, 422, 264, 42]}
]})json";

TEST(AccessibilityTreeReading, ReadsNodesRelationsAndExtents) {
  const AccessibilityTree tree = AccessibilityTree::from_json(kTreeFixture);
  ASSERT_EQ(tree.nodes().size(), 4u);
  const AccessibleNode* entry = tree.find("text", "Password");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->has_state("focused"));
  EXPECT_FALSE(entry->has_state("showing"));
  EXPECT_EQ(tree.related_names(*entry, "labelled-by"),
            (std::vector<std::string>{"Password", "(outside the application)"}));
  EXPECT_TRUE(tree.related_names(*entry, "described-by").empty());
  EXPECT_EQ(entry->attributes.at("placeholder-text"), "Password");
  ASSERT_TRUE(entry->extents.has_value());
  EXPECT_EQ(entry->extents->width, 264);
  EXPECT_FALSE(tree.nodes()[0].extents.has_value());
  EXPECT_EQ(tree.ancestor_with_role(*entry, "frame"), &tree.nodes()[1]);
  EXPECT_EQ(tree.ancestor_with_role(*entry, "dialog"), nullptr);
  EXPECT_EQ(tree.with_role("label").size(), 1u);
  EXPECT_EQ(tree.describe(),
            "application \"orlune-greeter\" []\n"
            "  frame \"Orlune Greeter\" [active showing]\n"
            "    label \"Password\" [visible] label-for=\"Password\"\n"
            "    text \"Password\" [focusable focused] labelled-by=\"Password\""
            "\"(outside the application)\"\n");
}

TEST(AccessibilityTreeReading, RefusesWhatIsNotATree) {
  for (const char* text : {
           "",
           "{}",
           R"({"nodes": [{"parent": -1}]})",
           // A parent after its child.
           R"({"nodes": [{"parent": 0, "role": "frame", "name": "", "description": "",
               "states": [], "relations": {}, "attributes": {}, "extents": null}]})",
           // A relation to a node that is not there.
           R"({"nodes": [{"parent": -1, "role": "frame", "name": "", "description": "",
               "states": [], "relations": {"labelled-by": [4]}, "attributes": {},
               "extents": null}]})",
       }) {
    EXPECT_THROW(AccessibilityTree::from_json(text), std::runtime_error) << text;
  }
}

TEST(AccessibilityTreeReading, KnowsTypeNamesFromHumanNames) {
  for (const char* name : {"GtkDropDown", "gtkmm__GtkEntry", "GtkToggleButton", "GtkPicture",
                           "gtkmm__GtkMenuButton", "GtkStackPage", "GObject"}) {
    EXPECT_TRUE(testing::is_type_name(name)) << name;
  }
  for (const char* name : {"", "Password", "Log In", "Power", "User", "GTK", "Gtkfoo",
                           "Picture of Alice Liddell", "gtkmm__"}) {
    EXPECT_FALSE(testing::is_type_name(name)) << name;
  }
}

// The real greeter under a session bus of its own: GTK's bridge exports the
// window, and a screen reader's library reads it back.
TEST(WindowTree, IsReadThroughAtSpi) {
  SKIP_UNLESS_ROOT();
  GreeterRun run({.accessibility_bus = true});
  const AccessibilityTree tree = testing::read_accessibility_tree(run);
  const AccessibleNode* frame = tree.find("frame", "Orlune Greeter");
  ASSERT_NE(frame, nullptr) << tree.describe();
  EXPECT_TRUE(frame->has_state("active")) << tree.describe();
  const AccessibleNode* log_in = tree.find("push button", "Log In");
  ASSERT_NE(log_in, nullptr) << tree.describe();
  EXPECT_TRUE(log_in->has_state("focusable"));
  EXPECT_TRUE(log_in->has_state("sensitive"));
  // The password entry has the keyboard from the start.
  const auto entries = tree.with_role("text");
  ASSERT_EQ(entries.size(), 1u) << tree.describe();
  EXPECT_TRUE(entries.front()->has_state("focused")) << tree.describe();
  EXPECT_EQ(entries.front()->attributes.at("placeholder-text"), "Password");
  EXPECT_NE(tree.find("label", "Alice Liddell"), nullptr) << tree.describe();
}

// One text of the window to measure: its area on the screen, inside the
// borders and rounded corners of the control around it.
struct TextArea {
  std::string what;
  Rect area;
};

Rect inset(Rect area, int by) {
  return Rect{area.x + by, area.y + by, area.width - 2 * by, area.height - 2 * by};
}

// Every text the tree places on the screen: labels (alone, in buttons and
// in the drop-downs) and the entries, whose placeholder shows while empty.
std::vector<TextArea> texts_on_screen(const AccessibilityTree& tree) {
  std::vector<TextArea> texts;
  for (const AccessibleNode& node : tree.nodes()) {
    if (!node.extents || node.extents->width <= 0 || node.extents->height <= 0) continue;
    if (node.role == "label" && !node.name.empty()) {
      // Inside a control, keep clear of its border and corners.
      const bool in_control = tree.ancestor_with_role(node, "push button") != nullptr;
      texts.push_back({"label \"" + node.name + "\"", inset(*node.extents, in_control ? 6 : 0)});
    } else if (node.role == "text") {
      texts.push_back({"entry \"" + node.name + "\"", inset(*node.extents, 6)});
    }
  }
  return texts;
}

// Measures every text of the settled screen; each must reach `minimum`.
// Returns the texts measured, for the caller to check that none was missed.
std::vector<std::string> expect_contrast(const GreeterRun& run, const AccessibilityTree& tree,
                                         double minimum, const std::string& look) {
  const testing::Screenshot shot = run.x_server().settled_screenshot();
  std::vector<std::string> measured;
  for (const TextArea& text : texts_on_screen(tree)) {
    const auto contrast = testing::measure_text_contrast(shot, text.area);
    if (!contrast) continue;
    measured.push_back(text.what);
    // The figures go into the log: they are what the look is judged by.
    std::cout << look << ": " << text.what << " text " << testing::to_hex(contrast->text) << " on "
              << testing::to_hex(contrast->background) << " = " << contrast->ratio << ":1\n";
    EXPECT_GE(contrast->ratio, minimum)
        << look << ": " << text.what << " " << testing::to_hex(contrast->text) << " on "
        << testing::to_hex(contrast->background);
  }
  if (::testing::Test::HasFailure()) {
    testing::save_png(shot, std::string(ORLUNE_BINARY_DIR) + "/contrast-" + look + ".png");
  }
  return measured;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::ranges::find(list, item) != list.end();
}

struct LookCase {
  const char* name;
  std::string accessibility;
  double minimum;
};

class LookContrast : public ::testing::TestWithParam<LookCase> {};

// Every text against what lies under it, as drawn: the clock and date over
// the background, the panel's texts, the placeholder, the drop-downs, the
// button, and a status line after a refused password.
TEST_P(LookContrast, EveryTextReachesTheRatio) {
  SKIP_UNLESS_ROOT();
  const LookCase& c = GetParam();
  GreeterRun run({.config = config_with_clock(c.accessibility), .accessibility_bus = true});
  // Tab leaves the entry: no caret beside the placeholder, which stays.
  run.key("Tab");
  auto tree = testing::read_accessibility_tree(run);
  const auto measured = expect_contrast(run, tree, c.minimum, c.name);
  for (const char* text : {"label \"Alice Liddell\"", "label \"Password\"", "label \"Log In\"",
                           "label \"Orlune Test Session\""}) {
    EXPECT_TRUE(contains(measured, text)) << text << " not measured\n" << tree.describe();
  }
  EXPECT_EQ(std::ranges::count_if(
                measured, [](const std::string& text) { return text.starts_with("entry "); }),
            1)
      << "the placeholder was not measured";
  // Time and date.
  EXPECT_GE(measured.size(), 8u) << tree.describe();

  run.key("shift+Tab");
  run.type("wrong");
  run.key("Return");
  // The refusal on the status line, and the form usable again.
  auto failed = testing::wait_for_accessibility_tree(run, [](const AccessibilityTree& tree) {
    const AccessibleNode* log_in = tree.find("push button", "Log In");
    return log_in != nullptr && log_in->has_state("sensitive") &&
           std::ranges::any_of(tree.with_role("label"), [](const AccessibleNode* label) {
             return label->name.find("AUTH_ERR") != std::string::npos;
           });
  });
  ASSERT_TRUE(failed.has_value()) << run.output();
  run.key("Tab");
  const auto after_failure =
      expect_contrast(run, *failed, c.minimum, std::string(c.name) + "-failed");
  EXPECT_GT(after_failure.size(), measured.size()) << "the status line was not measured\n"
                                                   << failed->describe();
}

INSTANTIATE_TEST_SUITE_P(
    Looks, LookContrast,
    ::testing::Values(LookCase{"built_in", "", 4.5},
                      LookCase{"high_contrast", "[accessibility]\nhigh_contrast = true\n", 7.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The lowest and the rightmost edge of anything in the window: a layout
// that needs more room than the window has is allocated beyond it.
std::pair<int, int> content_extent(const AccessibilityTree& tree) {
  int right = 0, bottom = 0;
  for (const AccessibleNode& node : tree.nodes()) {
    if (!node.extents) continue;
    right = std::max(right, node.extents->x + node.extents->width);
    bottom = std::max(bottom, node.extents->y + node.extents->height);
  }
  return {right, bottom};
}

struct FitCase {
  const char* name;
  GreeterRunOptions options;
  // The screen the built-in look fits.
  int width;
  int height;
};

class LargeText : public ::testing::TestWithParam<FitCase> {};

// Large text makes the texts about half as large again and still fits the
// screens that the built-in look fits.
TEST_P(LargeText, GrowsTheTextAndStillFits) {
  SKIP_UNLESS_ROOT();
  const FitCase& c = GetParam();
  std::optional<int> built_in_prompt_height;
  for (const bool large : {false, true}) {
    GreeterRunOptions options = c.options;
    options.accessibility_bus = true;
    if (large) options.config += "[accessibility]\nlarge_text = true\n";
    GreeterRun run(options);
    const AccessibilityTree tree = testing::read_accessibility_tree(run);
    const auto [right, bottom] = content_extent(tree);
    EXPECT_LE(right, c.width) << (large ? "large text" : "built-in") << "\n" << tree.describe();
    EXPECT_LE(bottom, c.height) << (large ? "large text" : "built-in") << "\n" << tree.describe();
    const AccessibleNode* prompt = tree.find("label", "Password");
    ASSERT_TRUE(prompt != nullptr && prompt->extents) << tree.describe();
    if (!large) {
      built_in_prompt_height = prompt->extents->height;
    } else {
      ASSERT_TRUE(built_in_prompt_height.has_value());
      // A line of text is as high as its font is large.
      EXPECT_GE(prompt->extents->height * 10, *built_in_prompt_height * 14) << tree.describe();
      EXPECT_LE(prompt->extents->height * 10, *built_in_prompt_height * 16) << tree.describe();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, LargeText,
                         ::testing::Values(
                             // The window's own size (no window manager makes it full screen).
                             FitCase{
                                 "clock_on_1280x720", {.config = config_with_clock()}, 1280, 720},
                             // No listed user: "Other user…" is chosen, its Username row shown.
                             FitCase{"other_user_on_1280x800",
                                     {.config = config_with_clock("[users]\nallow_other = true\n"),
                                      .passwd = "root:x:0:0:root:/root:/bin/bash\n"},
                                     1280,
                                     800}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orlune
