// The dark screen in the window itself, with keys typed on the test's X
// server: what goes dark and stops, and that the form comes back as it was.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <string>

#include "support/gtk_harness.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "ui/clock.hpp"

namespace orlune {
namespace {

using testing::LoginWindowUnderTest;

void xdotool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "xdotool");
  ASSERT_EQ(testing::run_process(arguments).exit_status, 0);
}

bool has_focus(Gtk::Window& window, Gtk::Widget& widget) {
  Gtk::Widget* focus = window.get_focus();
  return focus != nullptr && (focus == &widget || focus->is_ancestor(widget));
}

TEST(BlankScreen, StopsEverythingAndTheFormComesBackAsItWas) {
  log::install(log::Filter::default_filter(), false);
  GreeterConfig config = testing::plain_config();
  config.appearance.blank_after = std::chrono::seconds(2);
  LoginWindowUnderTest ui(config, testing::two_users(), testing::two_sessions());
  ui.window().present();
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  // Keys from xdotool go to the window with the X server's focus.
  xdotool(
      {"search", "--sync", "--onlyvisible", "--name", "^Orlune Greeter$", "windowfocus", "--sync"});
  auto& users = ui.get<Gtk::DropDown>("user-list");
  auto& sessions = ui.get<Gtk::DropDown>("session-list");
  auto& answer = ui.get<Gtk::Entry>("answer");
  users.set_selected(1);
  sessions.set_selected(1);
  answer.grab_focus();
  xdotool({"type", "de"});
  ASSERT_TRUE(testing::run_until([&] { return answer.get_text() == "de"; }));

  Gtk::Widget& blank = ui.widget("blank-screen");
  auto* clock = testing::find_widget<ui::Clock>(ui.window());
  ASSERT_TRUE(testing::run_until([&] { return blank.get_visible(); }, std::chrono::seconds(30)));
  // Nothing left to tick or blink.
  EXPECT_FALSE(clock->ticking());
  EXPECT_EQ(ui.window().get_focus(), nullptr);

  xdotool({"key", "x"});
  ASSERT_TRUE(testing::run_until([&] { return !blank.get_visible(); }));
  // The rest of the password, typed at once: the text was kept, not
  // selected for replacing, and the waking key is not in it.
  xdotool({"type", "mo"});
  EXPECT_TRUE(testing::run_until([&] { return answer.get_text() == "demo"; })) << answer.get_text();
  EXPECT_EQ(users.get_selected(), 1u);
  EXPECT_EQ(sessions.get_selected(), 1u);
  EXPECT_TRUE(has_focus(ui.window(), answer));
  EXPECT_TRUE(clock->ticking());

  // The key that opens the power menu only wakes a dark screen.
  ASSERT_TRUE(testing::run_until([&] { return blank.get_visible(); }, std::chrono::seconds(30)));
  xdotool({"key", "F10"});
  ASSERT_TRUE(testing::run_until([&] { return !blank.get_visible(); }));
  testing::run_pending_events();
  EXPECT_FALSE(ui.get<Gtk::MenuButton>("power-menu").get_popover()->get_visible());
  EXPECT_TRUE(ui.take_commands().empty());
}

// A login under way keeps the screen lit, however long greetd takes.
TEST(BlankScreen, NeverWhileALoginIsUnderWay) {
  log::install(log::Filter::default_filter(), false);
  GreeterConfig config = testing::plain_config();
  config.appearance.blank_after = std::chrono::seconds(1);
  LoginWindowUnderTest ui(config, testing::two_users(), testing::two_sessions());
  ui.window().present();
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  auto& answer = ui.get<Gtk::Entry>("answer");
  answer.set_text("hunter2");
  g_signal_emit_by_name(ui.get<Gtk::Button>("log-in").gobj(), "clicked");
  ASSERT_EQ(ui.take_commands().size(), 1u);
  // Three times the delay, with the main loop turning.
  Gtk::Widget& blank = ui.widget("blank-screen");
  EXPECT_FALSE(testing::run_until([&] { return blank.get_visible(); }, std::chrono::seconds(3)));
  // The login ends: now it may.
  ui.send_event(greetd::event::AuthenticationFailed{"pam_authenticate: AUTH_ERR"});
  EXPECT_TRUE(testing::run_until([&] { return blank.get_visible(); }, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace orlune
