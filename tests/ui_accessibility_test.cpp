// The window as people meet it who cannot see it well, or at all: its
// accessibility tree read through AT-SPI, and the contrast and size of its
// text measured on the pixels it draws.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "config.hpp"
#include "screen_reader.hpp"
#include "support/accessibility_tree.hpp"
#include "support/contrast.hpp"
#include "support/fd.hpp"
#include "support/greeter_run.hpp"
#include "support/gtk_harness.hpp"
#include "support/log.hpp"
#include "support/mock_logind.hpp"
#include "support/process.hpp"
#include "support/shell.hpp"
#include "ui/accessibility_menu.hpp"

namespace orlune {
namespace {

using namespace std::chrono_literals;
using testing::AccessibilityTree;
using testing::AccessibleNode;
using testing::GreeterRun;
using testing::GreeterRunOptions;
using testing::Rect;

#define SKIP_UNLESS_ROOT()                                                   \
  if (!testing::running_as_root()) {                                         \
    GTEST_SKIP() << "needs root: the fixtures are mounted with sandbox-run"; \
  }

// `area` shrunk by `by` on every side (grown when negative).
Rect inset(Rect area, int by) {
  return Rect{area.x + by, area.y + by, area.width - 2 * by, area.height - 2 * by};
}

// The menu on a window of its own beside a prompt-like label, with what it
// switches.
class AccessibilityMenuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { log::install(log::Filter::default_filter(), false); }

  void build(const std::string& screen_reader_command = "", AccessibilityConfig config = {}) {
    testing::test_application();
    if (!screen_reader_command.empty()) {
      screen_reader_ = std::make_shared<ScreenReader>(screen_reader_command);
    }
    config.screen_reader = screen_reader_command;
    menu_ = Gtk::make_managed<ui::AccessibilityMenu>(config, screen_reader_);
    menu_->signal_notice().connect([this](std::string text) { statuses_.push_back(text); });
    prompt_ = Gtk::make_managed<Gtk::Label>("Password");
    prompt_->add_css_class("prompt-label");
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    box->append(*prompt_);
    box->append(*menu_);
    window_ = std::make_unique<Gtk::Window>();
    window_->set_child(*box);
    window_->present();
    testing::run_pending_events();
  }

  // The text beside each switch, in order.
  std::vector<std::string> switch_texts() {
    std::vector<std::string> texts;
    for (Gtk::Widget* row : testing::children_of(*menu_->get_popover()->get_child())) {
      if (auto* label = testing::find_widget<Gtk::Label>(*row)) texts.push_back(label->get_text());
    }
    return texts;
  }

  // A switch of the menu by its name; null when the menu has none.
  Gtk::Switch* switch_named(std::string_view name) {
    return dynamic_cast<Gtk::Switch*>(testing::find_named(*menu_, name));
  }
  Gtk::Switch& large_text() { return *switch_named("large-text"); }
  Gtk::Switch& high_contrast() { return *switch_named("high-contrast"); }

  static int height_of(Gtk::Widget& widget) {
    int minimum = 0, natural = 0, minimum_baseline = 0, natural_baseline = 0;
    widget.measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, minimum_baseline,
                   natural_baseline);
    return natural;
  }

  testing::TempDir work_;
  std::shared_ptr<ScreenReader> screen_reader_;
  std::vector<std::string> statuses_;
  std::unique_ptr<Gtk::Window> window_;
  Gtk::Label* prompt_ = nullptr;
  ui::AccessibilityMenu* menu_ = nullptr;
};

TEST_F(AccessibilityMenuTest, OffersTheScreenReaderOnlyWhenOneIsConfigured) {
  build();
  EXPECT_EQ(switch_texts(), (std::vector<std::string>{"Large text", "High contrast"}));
  ASSERT_NE(switch_named("large-text"), nullptr);
  ASSERT_NE(switch_named("high-contrast"), nullptr);
  EXPECT_EQ(switch_named("screen-reader"), nullptr);
  EXPECT_EQ(menu_->get_icon_name(), "preferences-desktop-accessibility-symbolic");
  EXPECT_EQ(menu_->get_tooltip_text(), "Accessibility");
  EXPECT_FALSE(large_text().get_active());
  EXPECT_FALSE(high_contrast().get_active());
}

// The looks start as configured, the switches change them on the display
// while the window shows, and they leave the display with the menu.
TEST_F(AccessibilityMenuTest, SwitchesTheLooksOnTheDisplay) {
  testing::test_application();
  Gtk::Label probe("Password");
  probe.add_css_class("prompt-label");
  const int plain = height_of(probe);

  build("", AccessibilityConfig{.large_text = true, .high_contrast = true, .screen_reader = ""});
  ASSERT_NE(switch_named("large-text"), nullptr);
  ASSERT_NE(switch_named("high-contrast"), nullptr);
  EXPECT_TRUE(large_text().get_active());
  EXPECT_TRUE(high_contrast().get_active());
  const int large = height_of(*prompt_);
  EXPECT_GE(large * 10, plain * 14) << plain << " -> " << large;

  // The display restyles its widgets on the next turn of the main loop.
  large_text().set_active(false);
  EXPECT_FALSE(menu_->looks().large_text());
  EXPECT_TRUE(testing::run_until([&] { return height_of(*prompt_) == plain; }));
  large_text().set_active(true);
  EXPECT_TRUE(testing::run_until([&] { return height_of(*prompt_) == large; }));
  high_contrast().set_active(false);
  EXPECT_FALSE(menu_->looks().high_contrast());

  window_.reset();
  Gtk::Label after("Password");
  after.add_css_class("prompt-label");
  EXPECT_EQ(height_of(after), plain);
  EXPECT_TRUE(statuses_.empty());
}

TEST_F(AccessibilityMenuTest, ScreenReaderSwitchStartsAndStopsTheCommand) {
  const auto record = work_.path() / "record";
  build(quote_shell_word(std::string(ORLUNE_BINARY_DIR "/tests/screen_reader_stand_in")) + " " +
        quote_shell_word(record.string()));
  ASSERT_EQ(switch_texts(),
            (std::vector<std::string>{"Large text", "High contrast", "Screen reader"}));
  Gtk::Switch* found = switch_named("screen-reader");
  ASSERT_NE(found, nullptr);
  Gtk::Switch& reader = *found;
  EXPECT_FALSE(reader.get_active());
  reader.set_active(true);
  EXPECT_TRUE(screen_reader_->running());
  ASSERT_TRUE(testing::run_until(
      [&] { return testing::read_file(record).find("ready\n") != std::string::npos; }));
  reader.set_active(false);
  // Switched off at once; the reader is stopped off the main thread, which
  // goes on meanwhile.
  EXPECT_FALSE(screen_reader_->running());
  EXPECT_TRUE(testing::run_until(
      [&] { return testing::read_file(record).find("signal TERM\n") != std::string::npos; }));
  EXPECT_TRUE(statuses_.empty());
}

TEST_F(AccessibilityMenuTest, AReaderThatDoesNotStartTurnsTheSwitchBackAndSaysSo) {
  build("/nonexistent/orca --replace");
  Gtk::Switch* found = switch_named("screen-reader");
  ASSERT_NE(found, nullptr);
  Gtk::Switch& reader = *found;
  ::testing::internal::CaptureStdout();
  reader.set_active(true);
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(reader.get_active());
  EXPECT_FALSE(screen_reader_->running());
  EXPECT_EQ(statuses_, std::vector<std::string>{"The screen reader could not be started."});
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

using Names = std::vector<std::string>;

// One control as a screen reader meets it.
struct Control {
  std::string role;
  std::string name;
  // The description: the choice of a drop-down, the last message on the
  // password entry. Not checked when absent.
  std::optional<std::string> description = std::nullopt;
  // Not checked when absent.
  std::optional<Names> labelled_by = std::nullopt;
  std::vector<std::string> states = {};
  std::vector<std::string> not_states = {};
};

// Every control of the table is in the tree as the table says; no name in
// the tree is a type name, and no picture is there (the avatar and the
// wallpaper say nothing the texts do not).
void expect_controls(const AccessibilityTree& tree, const std::vector<Control>& table,
                     const std::string& when) {
  for (const Control& control : table) {
    const AccessibleNode* node = tree.find(control.role, control.name);
    ASSERT_NE(node, nullptr) << when << ": no " << control.role << " \"" << control.name << "\"\n"
                             << tree.describe();
    const std::string what = when + ": " + control.role + " \"" + control.name + "\"";
    if (control.description) {
      EXPECT_EQ(node->description, *control.description) << what;
    }
    if (control.labelled_by) {
      EXPECT_EQ(tree.related_names(*node, "labelled-by"), *control.labelled_by) << what;
    }
    for (const std::string& state : control.states) {
      EXPECT_TRUE(node->has_state(state)) << what << " is not " << state;
    }
    for (const std::string& state : control.not_states) {
      EXPECT_FALSE(node->has_state(state)) << what << " is " << state;
    }
  }
  for (const AccessibleNode& node : tree.nodes()) {
    EXPECT_FALSE(testing::is_type_name(node.name))
        << when << ": " << node.role << " \"" << node.name << "\"";
    EXPECT_FALSE(testing::is_type_name(node.description)) << when << ": " << node.role;
  }
  EXPECT_TRUE(tree.with_role("image").empty()) << when << "\n" << tree.describe();
  if (::testing::Test::HasFailure()) std::cout << when << ":\n" << tree.describe();
}

// logind as on most machines: it offers every power action. Without one the
// power button hides.
const testing::MockLogindOptions kLogind{};

// The bottom bar, the same in every state of the form.
std::vector<Control> bottom_bar_controls() {
  return {
      {.role = "combo box", .name = "Session", .description = "Orlune Test Session"},
      {.role = "push button",
       .name = "Session",
       .description = "Orlune Test Session",
       .states = {"focusable", "sensitive"}},
      {.role = "push button", .name = "Accessibility", .states = {"sensitive"}},
      {.role = "push button", .name = "Power", .states = {"sensitive"}},
  };
}

std::vector<Control> with_bottom_bar(std::vector<Control> controls) {
  for (Control& control : bottom_bar_controls()) controls.push_back(std::move(control));
  return controls;
}

bool has_label_containing(const AccessibilityTree& tree, std::string_view text) {
  return std::ranges::any_of(tree.with_role("label"), [&](const AccessibleNode* label) {
    return label->name.find(text) != std::string::npos;
  });
}

// The real greeter under a session bus of its own: GTK's bridge exports the
// window, and a screen reader's library reads it back. At the start, then
// after a refused password, whose message is the status line and the
// entry's description.
TEST(WindowTree, NamesEveryControlBeforeAndAfterAFailedLogin) {
  SKIP_UNLESS_ROOT();
  GreeterRun run({.accessibility_bus = true, .logind = kLogind});
  const AccessibilityTree start = testing::read_accessibility_tree(run);
  expect_controls(
      start,
      with_bottom_bar({
          {.role = "frame", .name = "Orlune Greeter", .states = {"active"}},
          {.role = "label", .name = "Alice Liddell"},
          {.role = "combo box", .name = "User", .description = "Alice Liddell"},
          {.role = "push button",
           .name = "User",
           .description = "Alice Liddell",
           .states = {"focusable", "sensitive"}},
          {.role = "label", .name = "Password"},
          {.role = "text",
           .name = "Password",
           .description = "",
           .labelled_by = Names{"Password"},
           .states = {"editable", "focusable", "focused", "sensitive"}},
          {.role = "push button", .name = "Log In", .states = {"focusable", "sensitive"}},
      }),
      "at the start");
  // An empty status line is no nameless label.
  for (const AccessibleNode* label : start.with_role("label")) EXPECT_FALSE(label->name.empty());

  run.type("wrong");
  run.key("Return");
  auto failed = testing::wait_for_accessibility_tree(run, [](const AccessibilityTree& tree) {
    const AccessibleNode* log_in = tree.find("push button", "Log In");
    return log_in != nullptr && log_in->has_state("sensitive") &&
           has_label_containing(tree, "Login failed.");
  });
  ASSERT_TRUE(failed.has_value()) << run.output();
  expect_controls(
      *failed,
      with_bottom_bar({
          {.role = "label", .name = "Login failed. Check what you typed and try again."},
          {.role = "text",
           .name = "Password",
           .description = "Login failed. Check what you typed and try again.",
           .labelled_by = Names{"Password"},
           .states = {"focused", "sensitive"}},
          {.role = "push button", .name = "User", .states = {"sensitive"}},
          {.role = "push button", .name = "Log In", .states = {"sensitive"}},
      }),
      "after a failed login");
}

// greetd's own prompt names the entry while it waits for the answer; while
// the answer is on its way the form is busy and takes nothing.
TEST(WindowTree, FollowsGreetdsPromptAndShowsTheWait) {
  SKIP_UNLESS_ROOT();
  GreeterRun run({.script = "visible Verification code:\nstall\n",
                  .accessibility_bus = true,
                  .logind = kLogind});
  run.type("secret");
  run.key("Return");
  auto prompted = testing::wait_for_accessibility_tree(run, [](const AccessibilityTree& tree) {
    return tree.find("text", "Verification code:") != nullptr;
  });
  ASSERT_TRUE(prompted.has_value()) << run.output();
  expect_controls(*prompted,
                  {
                      {.role = "label", .name = "Verification code:"},
                      {.role = "text",
                       .name = "Verification code:",
                       .labelled_by = Names{"Verification code:"},
                       .states = {"focused", "sensitive"}},
                      {.role = "push button", .name = "User", .not_states = {"sensitive"}},
                      {.role = "push button", .name = "Session", .not_states = {"sensitive"}},
                      {.role = "push button", .name = "Power", .states = {"sensitive"}},
                  },
                  "at greetd's prompt");

  run.type("123456");
  run.key("Return");
  ASSERT_TRUE(run.wait_for_output("post_auth_message_response")) << run.output();
  auto waiting = testing::wait_for_accessibility_tree(run, [](const AccessibilityTree& tree) {
    const AccessibleNode* entry = tree.find("text", "Verification code:");
    return entry != nullptr && !entry->has_state("sensitive");
  });
  ASSERT_TRUE(waiting.has_value());
  expect_controls(
      *waiting,
      {
          {.role = "text", .name = "Verification code:", .not_states = {"sensitive", "focused"}},
          {.role = "push button", .name = "Log In", .not_states = {"sensitive"}},
      },
      "while the answer is on its way");
  // The form around the entry (and the keyboard layout beside it) says it
  // waits.
  const AccessibleNode* entry = waiting->find("text", "Verification code:");
  ASSERT_NE(entry, nullptr);
  bool form_busy = false;
  for (int at = entry->parent; at >= 0 && !form_busy; at = waiting->nodes()[at].parent) {
    form_busy = waiting->nodes()[at].has_state("busy");
  }
  EXPECT_TRUE(form_busy) << waiting->describe();
}

// "Other user…": its "Username" entry, named by the line above it, takes
// the keyboard first.
TEST(WindowTree, NamesTheOtherUserRow) {
  SKIP_UNLESS_ROOT();
  GreeterRun run({.passwd = "root:x:0:0:root:/root:/bin/bash\n",
                  .extra_config = "[users]\nallow_other = true\n",
                  .accessibility_bus = true,
                  .logind = kLogind});
  expect_controls(testing::read_accessibility_tree(run),
                  with_bottom_bar({
                      {.role = "label", .name = "Other user"},
                      {.role = "combo box", .name = "User", .description = "Other user…"},
                      {.role = "label", .name = "Username"},
                      {.role = "text",
                       .name = "Username",
                       .labelled_by = Names{"Username"},
                       .states = {"focused", "sensitive"}},
                      {.role = "text",
                       .name = "Password",
                       .labelled_by = Names{"Password"},
                       .not_states = {"focused"}},
                  }),
                  "with Other user");
}

// The administrator's notice on the smallest screen of the screen-fit
// table: a screen reader finds it named, above the form, and reads it whole.
TEST(WindowTree, ReadsTheAdministratorsNoticeOnTheSmallestScreen) {
  SKIP_UNLESS_ROOT();
  const std::string notice =
      "Authorised use only. This computer system is for authorised users only; all activity on "
      "it is monitored and recorded, and anyone using it consents to such monitoring.";
  GreeterRun run({.appearance = "banner = \"" + notice + "\"",
                  .screen = {1024, 600},
                  .accessibility_bus = true,
                  .logind = kLogind});
  const AccessibilityTree tree = testing::read_accessibility_tree(run);
  expect_controls(tree,
                  with_bottom_bar({
                      {.role = "label", .name = notice},
                      {.role = "label", .name = "Alice Liddell"},
                      {.role = "text", .name = "Password", .states = {"focused"}},
                  }),
                  "with a notice");
  const testing::AccessibleNode* text = tree.find("label", notice);
  ASSERT_NE(text, nullptr);
  // Inside a part named for what it is, and on the screen.
  bool named = false;
  for (int at = text->parent; at >= 0; at = tree.nodes()[at].parent) {
    named = named || tree.nodes()[at].name == "Notice";
  }
  EXPECT_TRUE(named) << tree.describe();
  ASSERT_TRUE(text->extents.has_value());
  EXPECT_GT(text->extents->height, 0);
  EXPECT_LE(text->extents->y + text->extents->height, 600);
  const testing::AccessibleNode* name = tree.find("label", "Alice Liddell");
  ASSERT_NE(name, nullptr);
  ASSERT_TRUE(name->extents.has_value());
  EXPECT_LT(text->extents->y, name->extents->y);
}

// The name of the control that has the keyboard; empty when none has.
std::string focused_name(const AccessibilityTree& tree) {
  std::string name;
  for (const AccessibleNode& node : tree.nodes()) {
    if (node.has_state("focused")) name = node.name;
  }
  return name;
}

// Waits until the control named `name` has the keyboard; fails with the
// tree when it does not come.
AccessibilityTree wait_for_focus(const GreeterRun& run, const std::string& name) {
  auto tree = testing::wait_for_accessibility_tree(
      run, [&](const AccessibilityTree& current) { return focused_name(current) == name; });
  if (!tree) {
    const AccessibilityTree now = testing::read_accessibility_tree(run);
    ADD_FAILURE() << "the keyboard did not reach \"" << name << "\" (it is at \""
                  << focused_name(now) << "\")\n"
                  << now.describe();
    return now;
  }
  return *tree;
}

const std::string kTwoUsers =
    "root:x:0:0:root:/root:/bin/bash\n"
    "alice:x:1000:1000:Alice Liddell,,,:/home/alice:/bin/bash\n"
    "bob:x:1001:1001:Bob Tester,,,:/home/bob:/bin/bash\n";
const std::pair<std::string, std::string> kSecondSession = {
    "second.desktop", "[Desktop Entry]\nName=Second Session\nExec=/bin/true --second\n"};

// Tab walks the controls in the order they stand on the screen, top to
// bottom and left to right, and round again; each shows that it has the
// keyboard: its pixels change, and the accent ring stands out at 3:1.
TEST(Keyboard, TabFollowsTheScreenAndTheFocusShows) {
  SKIP_UNLESS_ROOT();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Under AddressSanitizer and a full parallel run the extents the
  // accessibility tree gives and the screenshots still disagree at times
  // (the ring is drawn, but elsewhere than looked for); the plain build
  // checks how the focus looks, and the other keyboard tests walk the same
  // controls under the sanitizers.
  GTEST_SKIP() << "the focus ring's pixels are checked by the plain build";
#endif
  GreeterRun run({.accessibility_bus = true, .logind = kLogind});
  wait_for_focus(run, "Password");
  // The power button shows once logind has said what it offers, and the
  // bottom bar moves then: the walk starts on the screen as it stays. (A
  // slow start used to be walked while the button was still coming, and
  // its ring was looked for where the button had not been drawn.)
  ASSERT_TRUE(testing::wait_for_accessibility_tree(run, [](const AccessibilityTree& tree) {
    return tree.find("push button", "Power") != nullptr;
  }));
  testing::Screenshot before = run.x_server().settled_screenshot();
  for (const std::string name :
       {"Log In", "Session", "Accessibility", "Power", "User", "Password"}) {
    run.key("Tab");
    const AccessibilityTree tree = wait_for_focus(run, name);
    const AccessibleNode* focused = nullptr;
    for (const AccessibleNode& node : tree.nodes()) {
      if (node.has_state("focused")) focused = &node;
    }
    ASSERT_TRUE(focused != nullptr && focused->extents) << name;
    // GTK gives a control's content box; its border and ring lie around it.
    const Rect area = inset(*focused->extents, -10);
    // The ring is drawn in a frame after the focus has moved, which on a
    // busy machine can come after a screen that looks settled.
    (void)run.x_server().wait_for_change(before, area);
    const testing::Screenshot after = run.x_server().settled_screenshot();
    const int changed = testing::count_differing_pixels(before, after, area);
    EXPECT_GE(changed, area.width + area.height)
        << name << ": the focus hardly shows at " << area.x << "," << area.y << " " << area.width
        << "x" << area.height;
    // The ring: the commonest colour among the changed pixels, against the
    // commonest colour those pixels had before.
    std::map<std::tuple<int, int, int>, int> ring, under;
    const auto key_at = [](const testing::Screenshot& shot, std::size_t at) {
      return std::tuple<int, int, int>{static_cast<unsigned char>(shot.rgb[at]),
                                       static_cast<unsigned char>(shot.rgb[at + 1]),
                                       static_cast<unsigned char>(shot.rgb[at + 2])};
    };
    for (int y = area.y; y < area.y + area.height; ++y) {
      for (int x = area.x; x < area.x + area.width; ++x) {
        const std::size_t at = (static_cast<std::size_t>(y) * after.width + x) * 3;
        if (before.rgb.compare(at, 3, after.rgb, at, 3) == 0) continue;
        ++ring[key_at(after, at)];
        ++under[key_at(before, at)];
      }
    }
    const auto commonest = [](const std::map<std::tuple<int, int, int>, int>& counts) {
      const auto found = std::ranges::max_element(
          counts, [](const auto& a, const auto& b) { return a.second < b.second; });
      return testing::Colour{std::get<0>(found->first), std::get<1>(found->first),
                             std::get<2>(found->first)};
    };
    // The entry shows its focus by its border alone.
    if (!ring.empty() && name != "Password") {
      const testing::Colour ring_colour = commonest(ring);
      const testing::Colour under_colour = commonest(under);
      const double ratio = testing::contrast_ratio(ring_colour, under_colour);
      std::cout << "focus ring of " << name << ": " << testing::to_hex(ring_colour) << " on "
                << testing::to_hex(under_colour) << " = " << ratio << ":1\n";
      EXPECT_GE(ratio, 3.0) << name;
    }
    before = after;
  }
  run.key("shift+Tab");
  wait_for_focus(run, "User");
  EXPECT_EQ(run.x_server().pointer_commands(), 0);
}

// A login without a pointer: the user list opened and closed again with
// Escape, "Other user…" chosen and a name typed, the second session chosen,
// the password typed and sent.
TEST(Keyboard, LogsInWithoutAPointer) {
  SKIP_UNLESS_ROOT();
  GreeterRun run({.passwd = kTwoUsers,
                  .extra_config = "[users]\nallow_other = true\n",
                  .extra_sessions = {kSecondSession},
                  .accessibility_bus = true});
  wait_for_focus(run, "Password");
  run.key("shift+Tab");
  wait_for_focus(run, "User");
  // Open the list, and close it without a choice.
  run.key("space");
  auto open = testing::wait_for_accessibility_tree(run, [](const AccessibilityTree& tree) {
    return focused_name(tree) != "User" && tree.find("list", "User") != nullptr;
  });
  ASSERT_TRUE(open.has_value()) << "the user list did not open\n"
                                << testing::read_accessibility_tree(run).describe();
  // The open list is named too, and nothing in it by a type name.
  expect_controls(*open,
                  {{.role = "combo box", .name = "User", .description = "Alice Liddell"},
                   {.role = "list", .name = "User", .states = {"focusable"}},
                   {.role = "label", .name = "Other user…"}},
                  "with the user list open");
  run.key("Escape");
  wait_for_focus(run, "User");
  // Open it again, go from its search field down into the rows and take
  // the last one.
  run.key("space");
  ASSERT_TRUE(testing::wait_for_accessibility_tree(
      run, [](const AccessibilityTree& tree) { return focused_name(tree) == "Find a user"; }));
  run.key("Down");
  ASSERT_TRUE(testing::wait_for_accessibility_tree(run, [](const AccessibilityTree& tree) {
    const std::string focused = focused_name(tree);
    return focused != "Find a user" && focused != "User";
  })) << testing::read_accessibility_tree(run).describe();
  run.key("End Return");
  auto chosen = testing::wait_for_accessibility_tree(run, [](const AccessibilityTree& tree) {
    const AccessibleNode* users = tree.find("combo box", "User");
    return users != nullptr && users->description == "Other user…";
  });
  ASSERT_TRUE(chosen.has_value()) << testing::read_accessibility_tree(run).describe();
  run.key("Tab");
  wait_for_focus(run, "Username");
  run.type("carol");
  // Enter moves on to the password.
  run.key("Return");
  wait_for_focus(run, "Password");
  run.key("Tab Tab");
  wait_for_focus(run, "Session");
  run.key("space");
  auto sessions = testing::wait_for_accessibility_tree(run, [](const AccessibilityTree& tree) {
    return focused_name(tree) != "Session" && tree.find("list", "Session") != nullptr;
  });
  ASSERT_TRUE(sessions.has_value()) << "the session list did not open";
  expect_controls(*sessions,
                  {{.role = "list", .name = "Session", .states = {"focusable"}},
                   {.role = "label", .name = "Second Session"}},
                  "with the session list open");
  run.key("Down Return");
  ASSERT_TRUE(testing::wait_for_accessibility_tree(run, [](const AccessibilityTree& tree) {
    const AccessibleNode* combo = tree.find("combo box", "Session");
    return combo != nullptr && combo->description == "Second Session";
  }));
  run.key("shift+Tab shift+Tab");
  wait_for_focus(run, "Password");
  run.type("demo");
  run.key("Return");
  ASSERT_EQ(run.wait_for_exit(), 0) << run.output();
  EXPECT_EQ(run.greetd_requests().front(), R"({"type":"create_session","username":"carol"})");
  EXPECT_NE(run.output().find("session: /bin/true --second"), std::string::npos) << run.output();
  EXPECT_EQ(run.x_server().pointer_commands(), 0);
}

// F10 opens the power menu with the keyboard on "Shutdown"; Escape closes
// it; arrows and Enter choose "Restart", which reaches logind.
TEST(Keyboard, RestartsThroughThePowerMenuWithoutAPointer) {
  SKIP_UNLESS_ROOT();
  testing::MockLogind logind;
  ASSERT_TRUE(logind.ready()) << "mock logind did not come up";
  GreeterRun run(
      {.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + logind.address()}, .accessibility_bus = true});
  wait_for_focus(run, "Password");
  // The power button shows once logind has said what it offers.
  ASSERT_TRUE(testing::wait_for_accessibility_tree(run, [](const AccessibilityTree& tree) {
    return tree.find("push button", "Power") != nullptr;
  }));
  run.key("F10");
  expect_controls(wait_for_focus(run, "Shutdown"),
                  {
                      {.role = "push button", .name = "Shutdown", .states = {"focused"}},
                      {.role = "push button", .name = "Restart", .states = {"focusable"}},
                      {.role = "push button", .name = "Suspend", .states = {"focusable"}},
                  },
                  "with the power menu open");
  run.key("Escape");
  const AccessibilityTree closed = wait_for_focus(run, "Power");
  EXPECT_EQ(closed.find("push button", "Shutdown"), nullptr) << closed.describe();
  run.key("F10");
  wait_for_focus(run, "Shutdown");
  run.key("Down");
  wait_for_focus(run, "Restart");
  run.key("Return");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (logind.calls().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(logind.calls(), std::vector<std::string>{"Reboot True"});
  EXPECT_EQ(run.x_server().pointer_commands(), 0);
}

enum class GreeterEnd {
  // A login starts the session.
  SessionStarts,
  // The greeter gets SIGTERM.
  Terminated,
  // The greeter gets SIGKILL: nothing of its own runs on its way out.
  Killed,
};

struct ReaderEnd {
  const char* name;
  GreeterEnd end;
};

class ScreenReaderSwitch : public ::testing::TestWithParam<ReaderEnd> {};

// The pid on the record's line "setsid-helper pid=P sid=S".
pid_t setsid_helper_of(const std::string& record) {
  std::smatch match;
  static const std::regex line(R"(setsid-helper pid=(\d+) sid=(\d+))");
  return std::regex_search(record, match, line) ? std::stoi(match[1]) : -1;
}

// A SIGKILL is delivered when the kernel next schedules the process.
bool ends_soon(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (testing::process_runs(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The accessibility menu's shortcut and its "Screen reader" switch start a
// stand-in reader that records what it gets; it runs with the greeter's
// environment but GREETD_SOCK in a group of its own, and starts a helper
// that leaves for a session of its own and ignores SIGTERM. Both are
// stopped, and gone, before the greeter has gone: after a login (greetd
// starts the session only then) and after a SIGTERM. A greeter killed
// outright takes the reader with it.
TEST_P(ScreenReaderSwitch, StartsFromTheMenuAndIsGoneWithTheGreeter) {
  SKIP_UNLESS_ROOT();
  testing::TempDir work;
  const auto record = work.path() / "record";
  const std::string command = std::string(ORLUNE_BINARY_DIR "/tests/screen_reader_stand_in ") +
                              record.string() + " --setsid-helper";
  GreeterRun run({.environment = {"ORLUNE_READER_MARK=from the greeter"},
                  .extra_config = "[accessibility]\nscreen_reader = \"" + command + "\"\n",
                  .accessibility_bus = true});
  wait_for_focus(run, "Password");
  run.key("super+alt+s");
  expect_controls(wait_for_focus(run, "Large text"),
                  {
                      {.role = "check box",
                       .name = "Large text",
                       .labelled_by = Names{"Large text"},
                       .states = {"focused"},
                       .not_states = {"checked"}},
                      {.role = "check box",
                       .name = "High contrast",
                       .labelled_by = Names{"High contrast"},
                       .not_states = {"checked"}},
                      {.role = "check box",
                       .name = "Screen reader",
                       .labelled_by = Names{"Screen reader"},
                       .not_states = {"checked"}},
                  },
                  "with the accessibility menu open");
  run.key("Tab Tab");
  wait_for_focus(run, "Screen reader");
  run.key("space");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (setsid_helper_of(testing::read_file(record)) < 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  const std::string started = testing::read_file(record);
  ASSERT_NE(started.find("ready\n"), std::string::npos) << run.output();
  const pid_t helper = setsid_helper_of(started);
  ASSERT_GT(helper, 0) << started;
  // Held by its descriptor, so that the test can end it if the greeter
  // does not, and never another process.
  const UniqueFd helper_pidfd(static_cast<int>(::syscall(SYS_pidfd_open, helper, 0)));
  ASSERT_TRUE(helper_pidfd);
  const std::regex start_line(R"(started pid=(\d+) pgid=(\d+) ppid=(\d+))");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(started, match, start_line)) << started;
  const int reader = std::stoi(match[1]);
  EXPECT_EQ(match[2], match[1]) << "not in a group of its own";
  EXPECT_EQ(std::stoi(match[3]), run.greeter_pid());
  EXPECT_NE(started.find("env ORLUNE_READER_MARK=from the greeter\n"), std::string::npos);
  EXPECT_EQ(started.find("env GREETD_SOCK="), std::string::npos) << started;
  EXPECT_FALSE(run.greetd_socket_path().empty());
  EXPECT_NE(started.find("env DBUS_SESSION_BUS_ADDRESS="), std::string::npos);
  EXPECT_TRUE(testing::process_runs(reader));
  EXPECT_TRUE(testing::process_runs(helper));

  if (GetParam().end == GreeterEnd::Killed) {
    ::kill(run.greeter_pid(), SIGKILL);
    EXPECT_TRUE(run.wait_for_exit().has_value()) << run.output();
    EXPECT_TRUE(ends_soon(reader));
    // Its helper left for a session of its own: only a greeter that lives
    // to its way out can end it.
    ::syscall(SYS_pidfd_send_signal, helper_pidfd.get(), SIGKILL, nullptr, 0);
    return;
  }
  if (GetParam().end == GreeterEnd::Terminated) {
    ::kill(run.greeter_pid(), SIGTERM);
  } else {
    run.key("Escape");
    wait_for_focus(run, "Accessibility");
    run.key("shift+Tab shift+Tab shift+Tab");
    wait_for_focus(run, "Password");
    run.type("demo");
    run.key("Return");
  }
  ASSERT_EQ(run.wait_for_exit(), 0) << run.output();
  EXPECT_NE(testing::read_file(record).find("signal TERM\n"), std::string::npos);
  EXPECT_FALSE(testing::process_runs(reader));
  EXPECT_FALSE(testing::process_runs(helper));
  if (testing::process_runs(helper)) {
    ::syscall(SYS_pidfd_send_signal, helper_pidfd.get(), SIGKILL, nullptr, 0);
  }
  const std::string output = run.output();
  const auto stopped = output.find("INFO screen reader stopped pid=" + std::to_string(reader));
  EXPECT_NE(stopped, std::string::npos) << output;
  if (GetParam().end == GreeterEnd::SessionStarts) {
    EXPECT_LT(output.find("session: /bin/true --orlune-session"), stopped) << output;
  }
  EXPECT_EQ(run.x_server().pointer_commands(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, ScreenReaderSwitch,
                         ::testing::Values(ReaderEnd{"session_starts", GreeterEnd::SessionStarts},
                                           ReaderEnd{"greeter_gets_sigterm",
                                                     GreeterEnd::Terminated},
                                           ReaderEnd{"greeter_gets_sigkill", GreeterEnd::Killed}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// One text of the window to measure: its area on the screen, inside the
// borders and rounded corners of the control around it.
struct TextArea {
  std::string what;
  Rect area;
};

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
    } else if (node.role == "push button" && node.parent >= 0 &&
               tree.nodes()[node.parent].role == "combo box") {
      // A drop-down's button shows its choice.
      texts.push_back({"choice of \"" + node.name + "\"", inset(*node.extents, 6)});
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
    testing::save_png(shot, std::string(ORLUNE_BINARY_DIR "/contrast-") + look + ".png");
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
  // The focus ring around "Log In" is at least this many rows of bright
  // yellow; 0 checks nothing.
  int focus_ring_rows = 0;
};

// The longest run of bright yellow pixels straight above `area`, within a
// dozen rows: the focus ring of the high-contrast look.
int yellow_rows_above(const testing::Screenshot& shot, Rect area) {
  const int x = area.x + area.width / 2;
  int longest = 0, run = 0;
  for (int y = area.y - 1; y >= std::max(0, area.y - 12); --y) {
    const std::size_t at = (static_cast<std::size_t>(y) * shot.width + x) * 3;
    const auto channel = [&](int i) { return static_cast<unsigned char>(shot.rgb[at + i]); };
    const bool yellow = channel(0) >= 220 && channel(1) >= 220 && channel(2) <= 60;
    run = yellow ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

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
  const AccessibilityTree tree = wait_for_focus(run, "Log In");
  const auto measured = expect_contrast(run, tree, c.minimum, c.name);
  for (const char* text : {"label \"Alice Liddell\"", "label \"Password\"", "label \"Log In\"",
                           "choice of \"User\"", "choice of \"Session\""}) {
    EXPECT_TRUE(contains(measured, text)) << text << " not measured\n" << tree.describe();
  }
  EXPECT_EQ(std::ranges::count_if(
                measured, [](const std::string& text) { return text.starts_with("entry "); }),
            1)
      << "the placeholder was not measured";
  // Time and date.
  EXPECT_GE(measured.size(), 8u) << tree.describe();
  if (c.focus_ring_rows > 0) {
    const AccessibleNode* log_in = tree.find("push button", "Log In");
    ASSERT_TRUE(log_in != nullptr && log_in->has_state("focused") && log_in->extents)
        << tree.describe();
    EXPECT_GE(yellow_rows_above(run.x_server().settled_screenshot(), *log_in->extents),
              c.focus_ring_rows);
  }

  run.key("shift+Tab");
  run.type("wrong");
  run.key("Return");
  // The refusal on the status line, and the form usable again.
  auto failed = testing::wait_for_accessibility_tree(run, [](const AccessibilityTree& current) {
    const AccessibleNode* log_in = current.find("push button", "Log In");
    return log_in != nullptr && log_in->has_state("sensitive") &&
           std::ranges::any_of(current.with_role("label"), [](const AccessibleNode* label) {
             return label->name.starts_with("Login failed.");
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
                      LookCase{"high_contrast", "[accessibility]\nhigh_contrast = true\n", 7.0, 3}),
    [](const auto& instance) { return std::string(instance.param.name); });

// A configuration at fault: the note for the administrator is read out as
// a label of its own, and its text reaches the look's contrast.
TEST(WindowTree, ReadsOutTheSettingsNoticeAtTheLooksContrast) {
  SKIP_UNLESS_ROOT();
  const std::string notice = "Settings error: defaults are in use. Details are in the system log.";
  for (const LookCase& look :
       {LookCase{"notice_built_in", "", 4.5},
        LookCase{"notice_high_contrast", "[accessibility]\nhigh_contrast = true\n", 7.0}}) {
    SCOPED_TRACE(look.name);
    GreeterRun run({.config = config_with_clock(look.accessibility) + "[users]\nmin_uid = -1\n",
                    .accessibility_bus = true});
    EXPECT_EQ(run.count_in_output("ERROR configuration error"), 1) << run.output();
    const AccessibilityTree tree = testing::read_accessibility_tree(run);
    expect_controls(tree, {{.role = "label", .name = notice}}, look.name);
    const auto measured = expect_contrast(run, tree, look.minimum, look.name);
    EXPECT_TRUE(contains(measured, "label \"" + notice + "\"")) << tree.describe();
  }
}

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
                         [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace
}  // namespace orlune
