// The power menu against python-dbusmock's logind on a private bus that
// stands in for the system bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fd.hpp"
#include "support/gtk_harness.hpp"
#include "support/log.hpp"
#include "support/mock_logind.hpp"
#include "support/process.hpp"
#include "ui/power_menu.hpp"

extern char** environ;

namespace orlune {
namespace {

using ::testing::HasSubstr;
using testing::LoginWindowUnderTest;
using ::testing::StartsWith;

std::vector<Gtk::Button*> power_buttons(Gtk::Window& window) {
  auto* menu = testing::find_widget<ui::PowerMenu>(window);
  std::vector<Gtk::Button*> buttons;
  for (Gtk::Widget* child : testing::children_of(*menu->get_popover()->get_child())) {
    buttons.push_back(dynamic_cast<Gtk::Button*>(child));
  }
  return buttons;
}

// Runs one power action to its end, with the main loop turning.
void run_to_end(ui::PowerAction action) {
  bool finished = false;
  ui::run_power_action(action, [&finished] { finished = true; });
  ASSERT_TRUE(testing::run_until([&] { return finished; }));
}

// Clicks each item, as a user would with the menu open, and waits until the
// items are usable again.
void click_each(const std::vector<Gtk::Button*>& buttons) {
  for (Gtk::Button* button : buttons) {
    g_signal_emit_by_name(button->gobj(), "clicked");
    EXPECT_TRUE(testing::run_until([&] { return buttons.back()->get_sensitive(); }));
  }
}

class PowerMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    log::install(log::Filter::default_filter(), false);
    ASSERT_TRUE(logind_.ready()) << "mock logind did not come up";
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", logind_.address().c_str(), TRUE);
  }
  void TearDown() override { g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

  testing::MockLogind logind_;
};

TEST_F(PowerMenu, EachButtonAsksLogindInteractively) {
  LoginWindowUnderTest ui(testing::plain_config(), {testing::make_user("alice", "Alice")},
                          {testing::make_session("sway", "Sway")});
  const int names_before = logind_.unique_names();
  ASSERT_GT(names_before, 0);
  ::testing::internal::CaptureStdout();
  click_each(power_buttons(ui.window()));
  EXPECT_EQ(testing::normalised_log_lines(::testing::internal::GetCapturedStdout()),
            std::vector<std::string>{});
  EXPECT_EQ(logind_.calls(),
            (std::vector<std::string>{"PowerOff True", "Reboot True", "Suspend True"}));
  // Every click closed its own connection again.
  EXPECT_TRUE(testing::run_until([&] { return logind_.unique_names() == names_before; }));
}

TEST_F(PowerMenu, TwoClicksMakeTwoCalls) {
  run_to_end(ui::PowerAction::Suspend);
  run_to_end(ui::PowerAction::Suspend);
  EXPECT_EQ(logind_.calls(), (std::vector<std::string>{"Suspend True", "Suspend True"}));
}

TEST_F(PowerMenu, RefusalIsLoggedWithItsDescription) {
  ASSERT_NE(testing::gdbus_system(
                logind_.address(),
                {"--dest", "org.freedesktop.login1", "--object-path", "/org/freedesktop/login1",
                 "--method", "org.freedesktop.DBus.Mock.AddMethod",
                 "\"org.freedesktop.login1.Manager\"", "\"Reboot\"", "\"b\"", "\"\"",
                 "\"raise dbus.exceptions.DBusException('Access denied by policy', "
                 "name='org.freedesktop.DBus.Error.AccessDenied')\""}),
            "");
  ::testing::internal::CaptureStdout();
  run_to_end(ui::PowerAction::Reboot);
  const auto lines = testing::normalised_log_lines(::testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith("TS  WARN power action failed error=\"could not connect to "
                                   "system bus: "));
  EXPECT_THAT(lines[0], HasSubstr("Access denied by policy"));
}

TEST(PowerMenuWithoutBus, WarnsAndTheWindowKeepsWorking) {
  log::install(log::Filter::default_filter(), false);
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent", TRUE);
  LoginWindowUnderTest ui(testing::plain_config(), {testing::make_user("alice", "Alice")},
                          {testing::make_session("sway", "Sway")});
  ::testing::internal::CaptureStdout();
  click_each(power_buttons(ui.window()));
  const auto lines = testing::normalised_log_lines(::testing::internal::GetCapturedStdout());
  g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    EXPECT_THAT(
        line, StartsWith("TS  WARN power action failed error=\"could not connect to system bus: "));
  }
  // The window is untouched and still drains the worker's events.
  auto& status = ui.get<Gtk::Label>("status");
  EXPECT_EQ(status.get_text(), "");
  EXPECT_TRUE(ui.widget("log-in").get_sensitive());
  ui.send_event(greetd::event::Info{"still here"});
  EXPECT_TRUE(testing::run_until([&] { return status.get_text() == "still here"; }));
}

// A system bus that takes the connection and never says a word: the
// window keeps working, the items wait, and after the time limit they come
// back with a warning.
TEST(PowerMenuWithSilentBus, GivesUpAfterTheLimitAndTheWindowKeepsWorking) {
  log::install(log::Filter::default_filter(), false);
  testing::TempDir directory;
  const std::string path = (directory.path() / "system_bus_socket").string();
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Connections wait in the backlog: accepted by the kernel, never answered.
  ASSERT_EQ(::listen(listener.get(), 8), 0);
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path).c_str(), TRUE);

  LoginWindowUnderTest ui(testing::plain_config(), {testing::make_user("alice", "Alice")},
                          {testing::make_session("sway", "Sway")});
  const auto buttons = power_buttons(ui.window());
  ::testing::internal::CaptureStdout();
  const auto clicked = std::chrono::steady_clock::now();
  g_signal_emit_by_name(buttons[0]->gobj(), "clicked");
  for (Gtk::Button* button : buttons) EXPECT_FALSE(button->get_sensitive());

  // The window answers while the bus is silent.
  ui.send_event(greetd::event::Info{"still here"});
  EXPECT_TRUE(
      testing::run_until([&] { return ui.get<Gtk::Label>("status").get_text() == "still here"; }));
  auto& answer = ui.get<Gtk::Entry>("answer");
  answer.set_text("typed");
  EXPECT_EQ(answer.get_text(), "typed");
  for (Gtk::Button* button : buttons) EXPECT_FALSE(button->get_sensitive());

  ASSERT_TRUE(
      testing::run_until([&] { return buttons[0]->get_sensitive(); }, std::chrono::seconds(60)));
  EXPECT_GE(std::chrono::steady_clock::now() - clicked, ui::kPowerActionLimit);
  for (Gtk::Button* button : buttons) EXPECT_TRUE(button->get_sensitive());
  const auto lines = testing::normalised_log_lines(::testing::internal::GetCapturedStdout());
  g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  EXPECT_EQ(lines, std::vector<std::string>{"TS  WARN power action failed error=\"could not "
                                            "connect to system bus: no answer within 10 s\""});
}

}  // namespace
}  // namespace orlune
