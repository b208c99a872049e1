// The machine's keyboard at the login screen, end to end: the real
// launcher, cage and greeter with a German /etc/default/keyboard, and the
// real greeter on an X server with two layouts, read through AT-SPI as a
// screen reader reads the layout indicator.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "support/accessibility_tree.hpp"
#include "support/greeter_run.hpp"
#include "support/process.hpp"
#include "support/wayland_run.hpp"

// Last: Xlib defines None, Bool and Status as macros, which GoogleTest and
// the headers above use as names.
// clang-format off
#include <X11/XKBlib.h>
// clang-format on

namespace orlune {
namespace {

using testing::AccessibilityTree;
using testing::GreeterRun;
using testing::WaylandRun;
using namespace std::chrono_literals;

#define SKIP_UNLESS_ROOT()                                                              \
  if (!testing::running_as_root()) {                                                    \
    GTEST_SKIP() << "needs root: the compositors run as another account, the fixtures " \
                    "are mounted with sandbox-run";                                     \
  }

// As Debian's keyboard-configuration writes it for a German keyboard.
constexpr const char* kGermanKeyboard =
    "# KEYBOARD CONFIGURATION FILE\n"
    "XKBMODEL=\"pc105\"\n"
    "XKBLAYOUT=\"de\"\n"
    "XKBVARIANT=\"\"\n"
    "XKBOPTIONS=\"\"\n"
    "BACKSPACE=\"guess\"\n";

// The indicator's log line, at debug level, for the layout it shows.
std::string shown_line(const std::string& short_name, const std::string& name) {
  return "keyboard layout shown layout=" + short_name + " name=\"" + name + "\"";
}

// A machine's keyboard settings, and what the keys of a US keyboard's
// "qwerty" type then.
struct MachineKeyboard {
  const char* name;
  // /etc/default/keyboard; none when empty.
  std::string keyboard_file = "";
  std::string config = "";
  std::string password;
  std::string shown;
};

void PrintTo(const MachineKeyboard& machine, std::ostream* out) { *out << machine.name; }

class KeyboardOnWayland : public ::testing::TestWithParam<MachineKeyboard> {};

// greetd runs orlune-greeter-session, which gives cage the keyboard of
// /etc/default/keyboard. The test's virtual keyboard sends the key codes of
// "qwerty" with the US keymap, and cage reads them with its own keymap:
// with the German one the password greetd receives is "qwertz", and the
// indicator shows the German layout. Without a keyboard file cage uses
// the US layout, which the indicator shows only when told to.
TEST_P(KeyboardOnWayland, ACageStartedByTheLauncherTypesWithTheMachinesLayout) {
  SKIP_UNLESS_ROOT();
  const MachineKeyboard& machine = GetParam();
  testing::GreeterRunOptions greeter{
      .fake_greetd_arguments = {"--password", machine.password},
      .environment = {"ORLUNE_LOG=info,orlune_greeter::ui=debug"},
      .sandbox_arguments = {"--remove", "/etc/default/keyboard", "--remove",
                            "/etc/X11/xorg.conf.d/00-keyboard.conf"},
      .files = {{"/etc/default/locale", "LANG=C.UTF-8\n"}},
      .extra_config = machine.config};
  if (!machine.keyboard_file.empty()) {
    greeter.files.push_back({"/etc/default/keyboard", machine.keyboard_file});
  }
  WaylandRun run({.outputs = {{1280, 800}}, .through_launcher = true, .greeter = greeter});
  // The outer sway has no keyboard until the test's virtual one comes, and
  // so neither has cage: the first key brings both, and cage's keymap.
  run.key("LeftShift");
  ASSERT_TRUE(run.wait_for_output(machine.shown, 1, 30s)) << run.output() << run.standard_error();

  run.type("qwerty");
  run.key("Return");
  ASSERT_TRUE(run.wait_for_output("session: /bin/true --orlune-session"))
      << "greetd did not receive \"" << machine.password << "\"\n"
      << run.output() << run.standard_error();
}

INSTANTIATE_TEST_SUITE_P(Machines, KeyboardOnWayland,
                         ::testing::Values(MachineKeyboard{.name = "german",
                                                           .keyboard_file = kGermanKeyboard,
                                                           .password = "qwertz",
                                                           .shown = shown_line("DE", "German")},
                                           MachineKeyboard{
                                               .name = "none_set_up",
                                               .config = "[keyboard]\nshow_layout = \"always\"\n",
                                               .password = "qwerty",
                                               .shown = shown_line("US", "English (US)")}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// The X server's core keyboard, as a second client sees it.
class XkbClient {
 public:
  explicit XkbClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) throw std::runtime_error("cannot open " + display);
  }
  XkbClient(const XkbClient&) = delete;
  XkbClient& operator=(const XkbClient&) = delete;
  ~XkbClient() { XCloseDisplay(display_); }

  // What a layout switch key (grp:alt_shift_toggle) does.
  void lock_group(unsigned int group) const {
    XkbLockGroup(display_, XkbUseCoreKbd, group);
    XFlush(display_);
  }
  unsigned int group() const {
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    return state.group;
  }

 private:
  Display* display_;
};

// The control the indicator is, whatever its layout.
const testing::AccessibleNode* indicator(const AccessibilityTree& tree) {
  for (const auto& node : tree.nodes()) {
    if (node.name.starts_with("Keyboard layout")) return &node;
  }
  return nullptr;
}

std::optional<AccessibilityTree> wait_for_indicator(const GreeterRun& run,
                                                    const std::string& name) {
  return testing::wait_for_accessibility_tree(run, [&](const AccessibilityTree& tree) {
    const auto* node = indicator(tree);
    return node != nullptr && node->name == name;
  });
}

// The microseconds between now and the greeter's log line that showed
// `line`, both by the wall clock; the line's timestamp is UTC.
std::optional<long long> log_delay(const GreeterRun& run, const std::string& line,
                                   std::chrono::system_clock::time_point since) {
  static const std::regex stamp(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{6})Z)");
  const std::string output = run.output();
  const auto at = output.rfind(line);
  if (at == std::string::npos) return std::nullopt;
  const auto line_start = output.rfind('\n', at);
  std::smatch found;
  const std::string head = output.substr(line_start == std::string::npos ? 0 : line_start + 1, 27);
  if (!std::regex_search(head, found, stamp)) return std::nullopt;
  std::tm time{};
  time.tm_year = std::stoi(found[1]) - 1900;
  time.tm_mon = std::stoi(found[2]) - 1;
  time.tm_mday = std::stoi(found[3]);
  time.tm_hour = std::stoi(found[4]);
  time.tm_min = std::stoi(found[5]);
  time.tm_sec = std::stoi(found[6]);
  const auto shown = std::chrono::system_clock::from_time_t(timegm(&time)) +
                     std::chrono::microseconds(std::stoll(found[7]));
  return std::chrono::duration_cast<std::chrono::microseconds>(shown - since).count();
}

// Two layouts on the X server: the indicator, a button there, names the
// active one, follows a group switch made elsewhere, and moves to the
// next layout when clicked.
TEST(KeyboardOnX11, TheIndicatorFollowsTheGroupAndAClickSwitchesIt) {
  SKIP_UNLESS_ROOT();
  GreeterRun run(
      {.environment = {"ORLUNE_LOG=info,orlune_greeter::ui=debug"}, .accessibility_bus = true});
  // The US layout alone: nothing to show.
  EXPECT_EQ(indicator(testing::read_accessibility_tree(run)), nullptr);

  ASSERT_EQ(
      testing::run_process({"setxkbmap", "-display", run.x_server().display(), "-layout", "us,de"})
          .exit_status,
      0);
  auto two_layouts = wait_for_indicator(run, "Keyboard layout: English (US)");
  ASSERT_TRUE(two_layouts.has_value()) << testing::read_accessibility_tree(run).describe();
  EXPECT_EQ(indicator(*two_layouts)->role, "push button");

  const XkbClient keyboard(run.x_server().display());
  const auto switched_at = std::chrono::system_clock::now();
  keyboard.lock_group(1);
  auto german = wait_for_indicator(run, "Keyboard layout: German");
  ASSERT_TRUE(german.has_value()) << testing::read_accessibility_tree(run).describe();
  ASSERT_TRUE(run.wait_for_output(shown_line("DE", "German")));
  if (auto delay = log_delay(run, shown_line("DE", "German"), switched_at)) {
    std::cout << "the indicator showed the switch after " << *delay / 1000.0 << " ms\n";
  }

  const auto extents = indicator(*german)->extents;
  ASSERT_TRUE(extents.has_value());
  run.x_server().xdotool({"mousemove", std::to_string(extents->x + extents->width / 2),
                          std::to_string(extents->y + extents->height / 2), "click", "1"});
  EXPECT_TRUE(wait_for_indicator(run, "Keyboard layout: English (US)").has_value())
      << testing::read_accessibility_tree(run).describe();
  EXPECT_EQ(keyboard.group(), 0u);
}

}  // namespace
}  // namespace orlune
