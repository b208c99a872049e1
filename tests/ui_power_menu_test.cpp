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
#include "support/greeter_run.hpp"
#include "support/gtk_harness.hpp"
#include "support/log.hpp"
#include "support/mock_logind.hpp"
#include "support/process.hpp"
#include "ui/clock.hpp"
#include "ui/power_menu.hpp"

extern char** environ;

namespace orlune {
namespace {

using ::testing::HasSubstr;
using testing::LoginWindowUnderTest;
using ::testing::StartsWith;

// Finds the menu by its C++ type and walks the popover's content, so the order of the result is
// the order of the items. The cast gives null for a child that is not a button, and callers
// dereference what they get, so the popover's box has to hold nothing but Gtk::Button.
std::vector<Gtk::Button*> power_buttons(Gtk::Window& window) {
  auto* menu = testing::find_widget<ui::PowerMenu>(window);
  std::vector<Gtk::Button*> buttons;
  for (Gtk::Widget* child : testing::children_of(*menu->get_popover()->get_child())) {
    buttons.push_back(dynamic_cast<Gtk::Button*>(child));
  }
  return buttons;
}

// The labels of the menu's items, in order; none while the button is
// hidden.
std::vector<std::string> item_labels(Gtk::Window& window) {
  std::vector<std::string> labels;
  // This reads the button's own visible flag, which is how the menu withdraws itself when it has
  // nothing to offer. The popover's items are not looked at in that case.
  if (!testing::find_named(window, "power-menu")->get_visible()) return labels;
  for (Gtk::Button* button : power_buttons(window)) labels.push_back(button->get_label());
  return labels;
}

// A login window whose power menu asks logind for real, through
// DBUS_SYSTEM_BUS_ADDRESS; `asked` turns true once logind has answered or
// its time is up.
std::unique_ptr<LoginWindowUnderTest> window_asking_logind(GreeterConfig config,
                                                           std::shared_ptr<bool> asked) {
  // Replaces the way the login window puts its questions to logind: the real ask_logind runs and
  // its answers are passed on. They are handed to the window before the flag is set, so a test
  // that sees `asked` true knows the window has already been told. The flag is shared, so the
  // callback can still write to it after the test's own pointer is gone.
  ui::LoginSetup setup =
      testing::login_setup(std::move(config), {testing::make_user("alice", "Alice")},
                           {testing::make_session("sway", "Sway")});
  setup.logind_questions = [asked](auto answered) {
    power::ask_logind([asked, answered](power::LogindAnswers answers) {
      answered(answers);
      *asked = true;
    });
  };
  return std::make_unique<LoginWindowUnderTest>(std::move(setup));
}

// A bus socket that takes connections and never says a word.
class SilentBus {
 public:
  SilentBus() : path_((directory_.path() / "system_bus_socket").string()) {
    listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // std::string::copy writes no terminating zero. The structure was zeroed above and the last
    // byte is left out of the copy, so sun_path stays terminated however long the path is.
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    // Connections wait in the backlog: accepted by the kernel, never
    // answered.
    listening_ =
        listener_ &&
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener_.get(), 8) == 0;
  }
  // True when socket, bind and listen all succeeded; the chain stops at the first that fails. A
  // constructor cannot use ASSERT_TRUE, so the test has to check this before it relies on the
  // silence.
  bool listening() const { return listening_; }
  std::string address() const { return "unix:path=" + path_; }

 private:
  // The order of the members matters: path_ is built from directory_, and on destruction the
  // listener is closed before the directory that holds its socket goes away.
  testing::TempDir directory_;
  std::string path_;
  UniqueFd listener_;
  bool listening_ = false;
};

// Runs one power action to its end, with the main loop turning.
void run_to_end(power::PowerAction action) {
  bool finished = false;
  // Goes straight to the action without a window or a menu. The callback arrives from the main
  // loop, which is why the wait below has to keep it turning.
  power::run_logind_action(action, [&finished] { finished = true; });
  ASSERT_TRUE(testing::run_until([&] { return finished; }));
}

// Clicks each item, as a user would with the menu open, and waits until the
// items are usable again.
void click_each(const std::vector<Gtk::Button*>& buttons) {
  for (Gtk::Button* button : buttons) {
    // The signal is emitted directly, so the popover need not be open. The handler makes the items
    // insensitive before this returns, and they become usable together when the action ends.
    // Watching the last button is therefore enough, and no two actions overlap, which keeps the
    // recorded calls in click order.
    g_signal_emit_by_name(button->gobj(), "clicked");
    EXPECT_TRUE(testing::run_until([&] { return buttons.back()->get_sensitive(); }));
  }
}

// Gives each test a mock logind of its own, so its list of calls starts empty and one test's
// clicks cannot show up in another.
class PowerMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    log::install(log::Filter::default_filter(), false);
    ASSERT_TRUE(logind_.ready()) << "mock logind did not come up";
    // The environment belongs to the whole process, so the address has to be set before anything
    // connects and removed afterwards. TearDown also runs when an assertion in SetUp fails.
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", logind_.address().c_str(), TRUE);
  }
  void TearDown() override { g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

  testing::MockLogind logind_;
};

TEST_F(PowerMenu, EachButtonAsksLogindInteractively) {
  LoginWindowUnderTest ui(testing::plain_config(), {testing::make_user("alice", "Alice")},
                          {testing::make_session("sway", "Sway")});
  // A bus gives each connection a unique name, so the count serves as a measure of open
  // connections. The mock is itself connected, hence more than zero. When the count returns to
  // this value after the clicks, no action has left a connection behind.
  const int names_before = logind_.unique_names();
  ASSERT_GT(names_before, 0);
  ::testing::internal::CaptureStdout();
  click_each(power_buttons(ui.window()));
  EXPECT_EQ(testing::normalised_log_lines(::testing::internal::GetCapturedStdout()),
            std::vector<std::string>{});
  // This window was built without asking logind, so it has three items and no Hibernate. True is
  // the method's interactive argument, which permits logind to have the user authenticate.
  EXPECT_EQ(logind_.calls(),
            (std::vector<std::string>{"PowerOff True", "Reboot True", "Suspend True"}));
  // Every click closed its own connection again.
  EXPECT_TRUE(testing::run_until([&] { return logind_.unique_names() == names_before; }));
}

TEST_F(PowerMenu, TwoClicksMakeTwoCalls) {
  // The first action is finished before the second starts. An equal request must still reach
  // logind again and not be taken as already done.
  run_to_end(power::PowerAction::Suspend);
  run_to_end(power::PowerAction::Suspend);
  EXPECT_EQ(logind_.calls(), (std::vector<std::string>{"Suspend True", "Suspend True"}));
}

TEST_F(PowerMenu, RefusalIsLoggedWithItsDescription) {
  // Redefines Reboot on the running mock so that it raises an error. The arguments are interface,
  // method, input signature, output signature and the Python body. gdbus parses them as GVariant
  // text, so the strings carry their own inner quotes. An empty result ends the test before it
  // could mistake a working Reboot for a refusal.
  ASSERT_NE(testing::gdbus_system(
                logind_.address(),
                {"--dest", "org.freedesktop.login1", "--object-path", "/org/freedesktop/login1",
                 "--method", "org.freedesktop.DBus.Mock.AddMethod",
                 "\"org.freedesktop.login1.Manager\"", "\"Reboot\"", "\"b\"", "\"\"",
                 "\"raise dbus.exceptions.DBusException('Access denied by policy', "
                 "name='org.freedesktop.DBus.Error.AccessDenied')\""}),
            "");
  ::testing::internal::CaptureStdout();
  run_to_end(power::PowerAction::Reboot);
  const auto lines = testing::normalised_log_lines(::testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 1u);
  // A refused call is logged with the same opening as a bus that cannot be reached; what tells
  // them apart is the description after the colon.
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
  // Unset before the first assertion that can leave the test, so an early return does not pass the
  // address on to later tests.
  g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  // One warning for each of the three items. That click_each got through them also shows that a
  // failed action makes the items usable again.
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    EXPECT_THAT(
        line, StartsWith("TS  WARN power action failed error=\"could not connect to system bus: "));
  }
  // The window is untouched and still drains the worker's events.
  auto& status = ui.get<Gtk::Label>("status");
  // A failed logind action is told to the log alone. Configured commands differ: their failures
  // put a sentence in this label.
  EXPECT_EQ(status.get_text(), "");
  EXPECT_TRUE(ui.widget("log-in").get_sensitive());
  ui.send_event(greetd::event::Info{"still here"});
  EXPECT_TRUE(testing::run_until([&] { return status.get_text() == "still here"; }));
}

// One row of the table: how the mock is set up and what the menu should then hold. The name
// becomes part of the test's name, so it has to keep to letters, digits and underscores.
struct AnswersCase {
  const char* name;
  testing::MockLogindOptions logind;
  // The menu's items; none: the power button is hidden.
  std::vector<std::string> items;
};

// GoogleTest finds this by argument lookup and prints the row's name in messages instead of the
// bytes of the structure.
void PrintTo(const AnswersCase& c, std::ostream* out) { *out << c.name; }

class LogindAnswers : public ::testing::TestWithParam<AnswersCase> {};

// What logind answers to CanPowerOff, CanReboot, CanSuspend and
// CanHibernate is what the menu offers: "yes" and "challenge" show an
// item, "no" and "na" hide it.
TEST_P(LogindAnswers, MakeTheMenu) {
  const AnswersCase& c = GetParam();
  log::install(log::Filter::default_filter(), false);
  testing::MockLogind logind(c.logind);
  ASSERT_TRUE(logind.ready()) << "the private bus did not come up";
  // Has to come before the window is made, because the questions to logind use this address.
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", logind.address().c_str(), TRUE);
  auto asked = std::make_shared<bool>(false);
  auto ui = window_asking_logind(testing::plain_config(), asked);
  // The result is kept and asserted after the variable is unset, so a timeout cannot leave the
  // address behind.
  const bool answered = testing::run_until([&] { return *asked; });
  g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_TRUE(answered);
  testing::run_pending_events();
  EXPECT_EQ(item_labels(ui->window()), c.items);
  // item_labels returns an empty list both for a hidden button and for a visible one with an empty
  // popover. For "nothing_offered" this line tells the two apart: the button itself must be gone.
  EXPECT_EQ(ui->widget("power-menu").get_visible(), !c.items.empty());
}

const std::vector<std::string> kEveryItem = {"Shutdown", "Restart", "Suspend", "Hibernate"};
// The menu without Hibernate, which is added only on logind's word or by a configured command. The
// lists are compared as vectors, so their order counts too.
const std::vector<std::string> kItemsBeforeAsking = {"Shutdown", "Restart", "Suspend"};

// A row names just the answers that differ from the mock's defaults, which the first row shows to
// offer all four items. With CanSuspend at "maybe", Suspend drops out and the other three stay, so
// a word that is not known counts as a refusal. A bus without logind offers nothing, whereas a bus
// that stays silent leaves the three items in place.
INSTANTIATE_TEST_SUITE_P(
    Table, LogindAnswers,
    ::testing::Values(
        AnswersCase{"everything_yes", {}, kEveryItem},
        AnswersCase{"challenge_is_offered",
                    {.parameters = R"({"CanReboot": "challenge", "CanHibernate": "challenge"})"},
                    kEveryItem},
        AnswersCase{"virtual_machine_that_cannot_sleep",
                    {.parameters = R"({"CanSuspend": "na", "CanHibernate": "na"})"},
                    {"Shutdown", "Restart"}},
        AnswersCase{
            "hibernation_refused", {.parameters = R"({"CanHibernate": "no"})"}, kItemsBeforeAsking},
        AnswersCase{"an_unknown_word_offers_nothing",
                    {.parameters = R"({"CanSuspend": "maybe"})"},
                    {"Shutdown", "Restart", "Hibernate"}},
        AnswersCase{"nothing_offered",
                    {.parameters = R"({"CanPowerOff": "no", "CanReboot": "na", "CanSuspend": "na",
                                       "CanHibernate": "no"})"},
                    {}},
        AnswersCase{"no_logind_on_the_bus", {.logind = false}, {}}),
    [](const auto& instance) { return std::string(instance.param.name); });

// No answer within the limit: the three items the menu has always had.
TEST(LogindAnswersOnASilentBus, LeaveTheItemsOfOld) {
  log::install(log::Filter::default_filter(), false);
  SilentBus bus;
  ASSERT_TRUE(bus.listening());
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), TRUE);
  auto asked = std::make_shared<bool>(false);
  auto ui = window_asking_logind(testing::plain_config(), asked);
  // The window works while logind is asked.
  EXPECT_FALSE(*asked);
  ui->send_event(greetd::event::Info{"still here"});
  EXPECT_TRUE(
      testing::run_until([&] { return ui->get<Gtk::Label>("status").get_text() == "still here"; }));
  // Nothing will answer here, so `asked` turns true when the time limit for the questions runs
  // out. The wait has to be longer than that limit.
  const bool answered = testing::run_until([&] { return *asked; }, std::chrono::seconds(30));
  g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_TRUE(answered);
  EXPECT_EQ(item_labels(ui->window()), kItemsBeforeAsking);
}

TEST(LogindAnswersWithoutABus, HideThePowerButton) {
  log::install(log::Filter::default_filter(), false);
  // Here the connection fails outright, which is an answer of its own: there is no logind, and the
  // button goes. Only silence keeps the earlier items.
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orlune-system-bus", TRUE);
  auto asked = std::make_shared<bool>(false);
  auto ui = window_asking_logind(testing::plain_config(), asked);
  const bool answered = testing::run_until([&] { return *asked; });
  g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_TRUE(answered);
  EXPECT_FALSE(ui->widget("power-menu").get_visible());
}

TEST_F(PowerMenu, HibernateAsksLogindToHibernate) {
  auto asked = std::make_shared<bool>(false);
  auto ui = window_asking_logind(testing::plain_config(), asked);
  // The Hibernate item does not exist until logind has said it can hibernate, so the click has to
  // wait for the answers.
  ASSERT_TRUE(testing::run_until([&] { return *asked; }));
  auto& hibernate = ui->get<Gtk::Button>("hibernate");
  EXPECT_EQ(hibernate.get_label(), "Hibernate");
  g_signal_emit_by_name(hibernate.gobj(), "clicked");
  EXPECT_TRUE(testing::run_until([&] { return !logind_.calls().empty(); }));
  // The questions put to logind beforehand are not in this list, so the mock's record holds the
  // actions alone.
  EXPECT_EQ(logind_.calls(), std::vector<std::string>{"Hibernate True"});
}

// With no logind on the bus, the configured commands make the menu: each
// started as written, without a shell, and a failure said in a sentence.
class PowerCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    log::install(log::Filter::default_filter(), false);
    ASSERT_TRUE(bus_.ready()) << "the private bus did not come up";
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), TRUE);
    GreeterConfig config = testing::plain_config();
    // The first argument tells the program where to write its record. The other four are ones a
    // shell would change: it would split the first, expand the second and third, and run the last
    // as a second command. No command is set for restarting.
    config.power.poweroff_command = {ORLUNE_BINARY_DIR "/tests/power_command_stand_in",
                                     record_.string(),
                                     "two words",
                                     "$HOME",
                                     "*",
                                     "; true"};
    // Two different failures: this program starts and exits with status 1, while the one for
    // hibernation cannot be started at all.
    config.power.suspend_command = {"/bin/false"};
    config.power.hibernate_command = {"/nonexistent/orlune-hibernate"};
    ui_ = window_asking_logind(std::move(config), asked_);
    ASSERT_TRUE(testing::run_until([&] { return *asked_; }));
  }
  void TearDown() override { g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

  // Clicks an item and waits until the items are usable again.
  void click(const char* name) {
    auto& item = ui_->get<Gtk::Button>(name);
    g_signal_emit_by_name(item.gobj(), "clicked");
    EXPECT_TRUE(testing::run_until([&] { return item.get_sensitive(); }));
  }

  testing::MockLogind bus_{{.logind = false}};
  testing::TempDir work_;
  // Initialised from work_, so it has to be declared after it. The window is declared last and is
  // therefore destroyed first, while the bus and the directory still exist.
  std::filesystem::path record_ = work_.path() / "record";
  std::shared_ptr<bool> asked_ = std::make_shared<bool>(false);
  std::unique_ptr<LoginWindowUnderTest> ui_;
};

TEST_F(PowerCommands, OfferTheirItemsAlone) {
  // Restart is missing because SetUp configures no command for it. A command adds its own item and
  // does not bring back the others.
  EXPECT_EQ(item_labels(ui_->window()),
            (std::vector<std::string>{"Shutdown", "Suspend", "Hibernate"}));
}

TEST_F(PowerCommands, StartTheCommandWithEachArgumentWhole) {
  click("power-off");
  // The item can be usable again before the program has written its record. "done" is the last
  // line, so waiting for it avoids comparing half a file.
  ASSERT_TRUE(testing::run_until(
      [&] { return testing::read_file(record_).find("done\n") != std::string::npos; }));
  // Each argument arrives whole and unchanged. The fds line shows that the program has the three
  // standard descriptors and inherits none of the greeter's others, such as its bus connection.
  EXPECT_EQ(testing::read_file(record_),
            "arg=two words\narg=$HOME\narg=*\narg=; true\nfds 0 1 2\ndone\n");
  EXPECT_EQ(ui_->get<Gtk::Label>("status").get_text(), "");
}

struct FailingCommand {
  const char* item;
  const char* sentence;
  const char* warning;
};

TEST_F(PowerCommands, ThatFailShowASentenceAndWarnOnce) {
  const FailingCommand failures[] = {
      {"suspend", "The computer could not be suspended.",
       "TS  WARN power command failed program=\"/bin/false\" error=exited with status 1"},
      {"hibernate", "The computer could not hibernate.",
       "TS  WARN power command failed program=\"/nonexistent/orlune-hibernate\" error=No such "
       "file or directory (os error 2)"},
  };
  for (const FailingCommand& failure : failures) {
    auto& status = ui_->get<Gtk::Label>("status");
    // Cleared so that the sentence seen below must come from this click and not from the round
    // before.
    status.set_text("");
    ::testing::internal::CaptureStdout();
    click(failure.item);
    // The capture is still on during this wait, so a warning written after the item became usable
    // is recorded as well.
    EXPECT_TRUE(testing::run_until([&] { return status.get_text() == failure.sentence; }))
        << failure.item << ": " << status.get_text();
    // Lines of other levels are let through; the comparison below demands exactly one warning, so
    // a failure reported twice would be caught.
    std::vector<std::string> warnings;
    for (const std::string& line :
         testing::normalised_log_lines(::testing::internal::GetCapturedStdout())) {
      if (line.starts_with("TS  WARN")) warnings.push_back(line);
    }
    EXPECT_EQ(warnings, std::vector<std::string>{failure.warning}) << failure.item;
  }
}

// After a resume the clock shows the minute at once, not at its next
// tick, and the keyboard is in the password entry.
TEST_F(PowerMenu, ResumeSetsTheClockAndTheFocus) {
  LoginWindowUnderTest ui(testing::plain_config(), {testing::make_user("alice", "Alice")},
                          {testing::make_session("sway", "Sway")});
  auto* clock = testing::find_widget<ui::Clock>(ui.window());
  ASSERT_NE(clock, nullptr);
  // Only the resume can set it right now.
  clock->stop();
  auto& time = ui.get<Gtk::Label>("clock-time");
  // Not a time the clock could show, so any change proves that the clock has written to the label.
  time.set_text("stale");
  ui.window().unset_focus();
  ASSERT_TRUE(logind_.emit_prepare_for_sleep(true));
  // The watch connects on its own time: the signal is sent until it is seen.
  bool updated = false;
  // A D-Bus signal is not kept for those who subscribe later, so a single one could be missed. A
  // hundred attempts of 200 ms wait up to about 20 seconds in all.
  for (int attempt = 0; attempt < 100 && !updated; ++attempt) {
    ASSERT_TRUE(logind_.emit_prepare_for_sleep(false));
    updated = testing::run_until([&] { return time.get_text() != "stale"; },
                                 std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(updated);
  // The minute may turn between the update and the check. If the clock was set at 10:59 and this
  // runs at 11:00, offset 0 gives 11:00 and offset -1 gives 10:59, and either is accepted.
  const auto minute = [](int offset) {
    return Glib::DateTime::create_now_local().add_minutes(offset).format("%H:%M");
  };
  EXPECT_THAT(time.get_text().raw(), ::testing::AnyOf(minute(0).raw(), minute(-1).raw()));
  // The clock was stopped above, so the resume must have started it again as well as set the
  // label.
  EXPECT_TRUE(clock->ticking());
  Gtk::Widget* focus = ui.window().get_focus();
  ASSERT_NE(focus, nullptr);
  // In GTK 4 the focus sits on the text widget inside an entry, not on the entry itself, so the
  // test asks for an ancestor and not for equality.
  EXPECT_TRUE(focus->is_ancestor(ui.widget("answer")));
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
  // Taken before the click, so the measured time covers the whole of the action and cannot come
  // out shorter than the limit.
  const auto clicked = std::chrono::steady_clock::now();
  g_signal_emit_by_name(buttons[0]->gobj(), "clicked");
  // Checked without turning the main loop: the handler itself must disable the items, or a quick
  // second click could start another action.
  for (Gtk::Button* button : buttons) EXPECT_FALSE(button->get_sensitive());

  // The window answers while the bus is silent.
  ui.send_event(greetd::event::Info{"still here"});
  EXPECT_TRUE(
      testing::run_until([&] { return ui.get<Gtk::Label>("status").get_text() == "still here"; }));
  auto& answer = ui.get<Gtk::Entry>("answer");
  answer.set_text("typed");
  EXPECT_EQ(answer.get_text(), "typed");
  // The loop has turned since the click, and the items must still be waiting for the action to
  // end.
  for (Gtk::Button* button : buttons) EXPECT_FALSE(button->get_sensitive());

  ASSERT_TRUE(
      testing::run_until([&] { return buttons[0]->get_sensitive(); }, std::chrono::seconds(60)));
  // Shows that the items came back because the limit ran out and not because the connection failed
  // early.
  EXPECT_GE(std::chrono::steady_clock::now() - clicked, power::kPowerActionLimit);
  for (Gtk::Button* button : buttons) EXPECT_TRUE(button->get_sensitive());
  const auto lines = testing::normalised_log_lines(::testing::internal::GetCapturedStdout());
  g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  // The limit is spelled out in this text, so a change to kPowerActionLimit needs a change here
  // too.
  EXPECT_EQ(lines, std::vector<std::string>{"TS  WARN power action failed error=\"could not "
                                            "connect to system bus: no answer within 10 s\""});
}

}  // namespace
}  // namespace orlune
