// The login window as built: widget tree, initial states, clock, wallpaper,
// avatars and one rendered frame, all on real widgets; and what the window
// itself does in a login, driven as a person would with the test as the
// worker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

// A test here sends events of any kind on a channel of its own. GCC 12 at
// -O2 takes the channel's move of such an event into std::unexpected (the
// receiver gone) for a read of uninitialized members of Prompt and Error: a
// false positive, reported where those are declared and silenced there only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "greetd/messages.hpp"
#pragma GCC diagnostic pop

#include "screen/wallpaper.hpp"
#include "support/conversation_screen.hpp"
#include "support/greeter_run.hpp"
#include "support/gtk_harness.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "ui/avatar.hpp"
#include "ui/clock.hpp"
#include "ui/login_form.hpp"
#include "ui/other_user.hpp"
#include "ui/pictures.hpp"
#include "ui/power_menu.hpp"
#include "ui/style.hpp"

namespace orlune {
namespace {

using testing::children_of;
using testing::LoginWindowUnderTest;
using testing::make_session;
using testing::make_user;
using testing::plain_config;
using testing::two_sessions;
using testing::two_users;
namespace event = greetd::event;

template <typename T>
T& as(Gtk::Widget* widget) {
  auto* typed = dynamic_cast<T*>(widget);
  if (typed == nullptr) throw std::runtime_error("unexpected widget type");
  return *typed;
}

// The one part of type T in the window (the panel, the clock, the avatar's
// frame, the "Username" row): the parts have no names of their own.
template <typename T>
T& part(Gtk::Widget& root) {
  auto* found = testing::find_widget<T>(root);
  if (found == nullptr) throw std::runtime_error("no such part in the window");
  return *found;
}

std::vector<std::string> model_strings(Gtk::DropDown& dropdown) {
  std::vector<std::string> strings;
  auto model = dropdown.get_model();
  for (guint i = 0; model && i < model->get_n_items(); ++i) {
    auto item = std::dynamic_pointer_cast<Gtk::StringObject>(model->get_object(i));
    strings.push_back(item->get_string());
  }
  return strings;
}

void capture_log() {
  log::install(log::Filter::default_filter(), false);
  ::testing::internal::CaptureStdout();
}
std::vector<std::string> captured_log_lines() {
  return testing::normalised_log_lines(::testing::internal::GetCapturedStdout());
}

GreeterConfig config_with(bool allow_other, bool remember = false) {
  GreeterConfig config = plain_config();
  config.users.allow_other = allow_other;
  config.users.remember = remember;
  return config;
}

// A click on a button, as GTK delivers it.
void click(Gtk::Widget& button) { g_signal_emit_by_name(button.gobj(), "clicked"); }

// Enter in an entry, through GTK's own activation: the text widget inside
// the entry activates, which the entry passes on and which presses the
// window's default button too while it is sensitive.
void press_enter(Gtk::Entry& entry) {
  GtkEditable* text = gtk_editable_get_delegate(GTK_EDITABLE(entry.gobj()));
  g_signal_emit_by_name(text, "activate");
}

// The keyboard is in `widget` (for an entry: in the text widget inside it).
bool has_focus(Gtk::Window& window, Gtk::Widget& widget) {
  Gtk::Widget* focus = window.get_focus();
  return focus != nullptr && (focus == &widget || focus->is_ancestor(widget));
}

// Every text the status line shows from now on, kept after the window has
// gone: a started session closes it.
std::shared_ptr<std::vector<std::string>> record_status(LoginWindowUnderTest& ui) {
  auto shown = std::make_shared<std::vector<std::string>>();
  auto& status = ui.get<Gtk::Label>("status");
  status.property_label().signal_changed().connect(
      [shown, &status] { shown->push_back(status.get_text()); });
  return shown;
}

std::vector<std::string> described(const std::vector<greetd::WorkerCommand>& commands) {
  std::vector<std::string> lines;
  for (const auto& command : commands) lines.push_back(testing::describe(command));
  return lines;
}

// Where a widget is drawn, in the window's logical pixels.
struct Box {
  double x, y, width, height;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  double centre_x() const { return x + width / 2; }
  double centre_y() const { return y + height / 2; }
};

Box bounds(Gtk::Widget& widget, Gtk::Widget& window) {
  graphene_rect_t rect;
  if (!gtk_widget_compute_bounds(widget.gobj(), window.gobj(), &rect)) {
    throw std::runtime_error("widget has no bounds");
  }
  return {rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
}

// The window as a person sees it once it is drawn: where each part sits,
// what it says, and in which order the panel reads from top to bottom.
TEST(LoginWindow, LaysOutTheScreenAsAPersonSeesIt) {
  testing::test_application();
  ui::install_stylesheet();
  LoginWindowUnderTest ui(plain_config(), two_users(), two_sessions());
  ui::LoginWindow& window = ui.window();
  EXPECT_EQ(window.get_title(), "Orlune Greeter");
  int default_width = 0, default_height = 0;
  window.get_default_size(default_width, default_height);
  EXPECT_EQ(default_width, 1280);
  EXPECT_EQ(default_height, 720);
  EXPECT_EQ(window.get_application().get(), &testing::test_application());
  window.present();
  ASSERT_TRUE(testing::run_until([&] { return window.get_mapped() && window.get_width() > 0; }));
  testing::run_pending_events();
  const double width = window.get_width();
  const double height = window.get_height();

  // Wallpaper, tint and the screen's parts, bottom to top, each over the
  // whole window; on top, the black of an idle screen, hidden while lit.
  auto layers = children_of(*window.get_child());
  ASSERT_EQ(layers.size(), 4u);
  EXPECT_NE(dynamic_cast<screen::Wallpaper*>(layers[0]), nullptr);
  EXPECT_TRUE(layers[1]->has_css_class("background-tint"));
  EXPECT_EQ(layers[3]->get_name(), "blank-screen");
  EXPECT_FALSE(layers[3]->get_visible());
  layers.pop_back();
  for (Gtk::Widget* layer : layers) {
    const Box box = bounds(*layer, window);
    EXPECT_EQ(box.width, width);
    EXPECT_EQ(box.height, height);
  }

  // The clock, centred, 52 px from the top.
  const Box clock = bounds(part<ui::Clock>(window), window);
  EXPECT_NEAR(clock.centre_x(), width / 2, 1);
  EXPECT_EQ(clock.y, 52);

  // The bottom bar: the sessions at the left, the power button at the
  // right, both 36 px in from the edges.
  auto& session_list = ui.get<Gtk::DropDown>("session-list");
  const Box sessions = bounds(session_list, window);
  const Box power = bounds(ui.widget("power-menu"), window);
  EXPECT_EQ(sessions.x, 36);
  EXPECT_EQ(power.right(), width - 36);
  EXPECT_EQ(sessions.bottom(), height - 36);
  EXPECT_EQ(power.bottom(), height - 36);
  EXPECT_EQ(model_strings(session_list), (std::vector<std::string>{"Sway", "Orlune"}));

  // The panel: 340 px wide, in the middle between the clock and the bar.
  auto& form = part<ui::LoginForm>(window);
  const Box panel = bounds(form, window);
  EXPECT_EQ(panel.width, 340);
  EXPECT_NEAR(panel.centre_x(), width / 2, 1);
  EXPECT_NEAR(panel.centre_y(), (clock.bottom() + sessions.y) / 2, 1);

  // Its rows, top to bottom, 16 px apart; the picture centred in its
  // 64 x 64 frame, the frame centred in the panel; the lists, the entry and
  // the button as wide as the panel's inside; the prompt at its left.
  auto& avatar = part<ui::Avatar>(form);
  auto& user_list = ui.get<Gtk::DropDown>("user-list");
  auto& prompt = ui.get<Gtk::Label>("prompt");
  auto& password = ui.get<Gtk::Entry>("answer");
  auto& log_in = ui.get<Gtk::Button>("log-in");
  auto& status = ui.get<Gtk::Label>("status");
  std::vector<Gtk::Widget*> rows = {
      &avatar, &ui.widget("display-name"), &user_list, &prompt, &password, &log_in, &status};
  for (std::size_t row = 1; row < rows.size(); ++row) {
    EXPECT_EQ(bounds(*rows[row], window).y, bounds(*rows[row - 1], window).bottom() + 16)
        << "row " << row;
  }
  const Box frame = bounds(avatar, window);
  const Box picture = bounds(ui.widget("avatar"), window);
  EXPECT_EQ(frame.width, 64 + 2);  // and its 1 px border
  EXPECT_EQ(frame.height, 64 + 2);
  EXPECT_NEAR(frame.centre_x(), panel.centre_x(), 0.5);
  EXPECT_EQ(picture.width, 58);
  EXPECT_EQ(picture.height, 58);
  EXPECT_NEAR(picture.centre_x(), frame.centre_x(), 0.5);
  EXPECT_NEAR(picture.centre_y(), frame.centre_y(), 0.5);
  const Box entry = bounds(password, window);
  for (Gtk::Widget* row :
       {static_cast<Gtk::Widget*>(&user_list), static_cast<Gtk::Widget*>(&log_in)}) {
    EXPECT_EQ(bounds(*row, window).x, entry.x);
    EXPECT_EQ(bounds(*row, window).width, entry.width);
  }
  EXPECT_EQ(bounds(prompt, window).x, entry.x);

  // What the panel says.
  EXPECT_EQ(model_strings(user_list), (std::vector<std::string>{"Alice Liddell", "Bob"}));
  EXPECT_EQ(ui.get<Gtk::Label>("display-name").get_text(), "Alice Liddell");
  EXPECT_EQ(prompt.get_text(), "Password");
  EXPECT_EQ(log_in.get_label(), "Log In");
  EXPECT_EQ(window.get_default_widget(), &log_in);
  EXPECT_FALSE(password.get_visibility());
  EXPECT_EQ(password.get_placeholder_text(), "Password");
  EXPECT_TRUE(password.get_activates_default());
  // The typed text lives in GTK's locked, wiping password buffer.
  EXPECT_TRUE(GTK_IS_PASSWORD_ENTRY_BUFFER(gtk_entry_get_buffer(password.gobj())));
  // The Caps Lock line waits hidden, and never takes the focus.
  auto& caps_lock_warning = ui.get<Gtk::Label>("caps-lock-warning");
  EXPECT_EQ(caps_lock_warning.get_text(), "Caps Lock is on");
  EXPECT_FALSE(caps_lock_warning.get_visible());
  EXPECT_FALSE(caps_lock_warning.get_focusable());

  // A long message from PAM wraps inside the panel instead of widening it.
  const std::string lock_notice =
      "Your account is locked after three failed logins; ask the administrator to unlock it, "
      "or wait ten minutes and try again.";
  ui.send_event(event::Info{lock_notice});
  ASSERT_TRUE(testing::run_until([&] { return status.get_text().raw() == lock_notice; }));
  ASSERT_TRUE(testing::run_until([&] { return bounds(status, window).height > 40; }));
  EXPECT_EQ(bounds(form, window).width, 340);
  // So does PAM's message above the outcome of a failed login, with a word
  // wider than the panel in it.
  click(log_in);
  ui.send_event(event::Info{
      "Your fingerprint is unknown to /var/lib/fprint/0123456789abcdef0123456789abcdef/synaptics"});
  ui.send_event(event::AuthenticationFailed{"pam_authenticate: AUTH_ERR"});
  ASSERT_TRUE(testing::run_until([&] { return log_in.get_sensitive(); }));
  ASSERT_EQ(
      status.get_text(),
      "Your fingerprint is unknown to /var/lib/fprint/0123456789abcdef0123456789abcdef/synaptics\n"
      "Login failed.");
  ASSERT_TRUE(testing::run_until([&] { return bounds(status, window).height > 60; }));
  EXPECT_EQ(bounds(form, window).width, 340);

  // The power menu: "Power", and its three items one above the other, each
  // as wide as the menu.
  auto& menu = ui.get<ui::PowerMenu>("power-menu");
  EXPECT_EQ(menu.get_tooltip_text(), "Power");
  EXPECT_EQ(menu.get_icon_name(), "system-shutdown-symbolic");
  menu.popup();
  Gtk::Popover* popover = menu.get_popover();
  ASSERT_NE(popover, nullptr);
  ASSERT_TRUE(testing::run_until([&] { return popover->get_mapped(); }));
  testing::run_pending_events();
  std::vector<std::string> labels;
  std::optional<Box> previous;
  for (Gtk::Widget* item : children_of(*popover->get_child())) {
    labels.push_back(as<Gtk::Button>(item).get_label());
    const Box box = bounds(*item, *popover);
    if (previous) {
      EXPECT_GT(box.y, previous->y);
      EXPECT_EQ(box.x, previous->x);
      EXPECT_EQ(box.width, previous->width);
    }
    previous = box;
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Shutdown", "Restart", "Suspend"}));
  menu.popdown();
}

// Closing the window frees it and everything it started: the clock, the
// event watch, a decode under way and the power menu's reply find nothing
// to touch afterwards (AddressSanitizer watches this in its run).
TEST(LoginWindow, ClosingTheWindowFreesIt) {
  testing::test_application();
  testing::TempDir dir;
  const auto face = dir.path() / "face.png";
  testing::write_png(face.string(), 64, 64, 0x00ff00ff);
  // A decoder whose answer comes only when the test says so.
  std::function<void(ui::DecodedTexture)> late_answer;
  ui::LoginSetup setup = testing::login_setup(
      plain_config(), {make_user("alice", "Alice", face.string())}, two_sessions());
  setup.picture_decoder = [&late_answer](AvatarCandidates, ui::PictureLimits, ui::PictureFit,
                                         std::function<void(ui::DecodedTexture)> done) {
    late_answer = std::move(done);
  };
  LoginWindowUnderTest ui(std::move(setup));
  ui.window().present();
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  ASSERT_TRUE(late_answer);
  ASSERT_TRUE(part<ui::Clock>(ui.window()).ticking());

  ui.window().close();
  EXPECT_TRUE(testing::run_until([&] { return ui.window_gone(); }));
  // What was under way arrives now, and finds the window gone.
  ui.send_event(greetd::event::Info{"too late"});
  late_answer(std::unexpected(ui::PictureFailure{face.string(), "too late"}));
  // The clock would have ticked twice.
  testing::run_until([] { return false; }, std::chrono::milliseconds(2200));
  EXPECT_TRUE(ui.window_gone());
}

struct InitialCase {
  const char* name;
  std::vector<LocalUser> users;
  std::vector<WaylandSession> sessions;
  const char* status;
  const char* display_name;
};

class InitialState : public ::testing::TestWithParam<InitialCase> {};

TEST_P(InitialState, MatchesTheLists) {
  const InitialCase& c = GetParam();
  LoginWindowUnderTest ui(plain_config(), c.users, c.sessions);
  // Without a session nothing can be typed or pressed; the lists and the
  // menus stay usable. Without a user (the account database lists nobody)
  // the typed name stands in, [users] allow_other or not.
  const bool usable = !c.sessions.empty();
  auto& password = ui.get<Gtk::Entry>("answer");
  auto& user_list = ui.get<Gtk::DropDown>("user-list");
  EXPECT_EQ(ui.get<Gtk::Label>("status").get_text(), c.status);
  EXPECT_EQ(password.get_sensitive(), usable);
  EXPECT_EQ(ui.widget("log-in").get_sensitive(), usable);
  EXPECT_TRUE(user_list.get_sensitive());
  EXPECT_TRUE(ui.widget("session-list").get_sensitive());
  EXPECT_TRUE(ui.widget("power-menu").get_sensitive());
  EXPECT_EQ(ui.get<Gtk::Label>("display-name").get_text(), c.display_name);
  EXPECT_EQ(ui.get<Gtk::Label>("prompt").get_text(), "Password");
  EXPECT_EQ(password.get_text(), "");
  EXPECT_FALSE(password.get_visibility());
  // The built-in avatar stands in for users without a picture.
  auto& avatar = part<ui::Avatar>(ui.window());
  ASSERT_TRUE(avatar.built_in());
  EXPECT_TRUE(testing::shows_texture(ui.get<Gtk::Picture>("avatar"), avatar.built_in()));
  EXPECT_EQ(user_list.get_selected(), 0u);
  auto* other_user = testing::find_widget<ui::OtherUserRow>(ui.window());
  EXPECT_EQ(other_user != nullptr && other_user->get_visible(), c.users.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, InitialState,
    ::testing::Values(
        InitialCase{"both", two_users(), two_sessions(), "", "Alice Liddell"},
        InitialCase{"no_users", {}, two_sessions(), "", "Other user"},
        InitialCase{
            "no_sessions", two_users(), {}, "No Wayland sessions were found.", "Alice Liddell"},
        InitialCase{"neither", {}, {}, "No Wayland sessions were found.", "Other user"}),
    [](const auto& instance) { return std::string(instance.param.name); });

TEST(LoginWindow, SelectsTheFirstDefaultSession) {
  struct Case {
    std::vector<WaylandSession> sessions;
    guint selected;
  };
  const std::vector<Case> cases = {
      {{make_session("a", "A"), make_session("b", "B")}, 0},
      {{make_session("a", "A"), make_session("b", "B", true)}, 1},
      {{make_session("a", "A"), make_session("b", "B", true), make_session("c", "C", true)}, 1},
      {{make_session("a", "A", true), make_session("b", "B", true)}, 0},
  };
  for (const Case& c : cases) {
    LoginWindowUnderTest ui(plain_config(), two_users(), c.sessions);
    EXPECT_EQ(ui.get<Gtk::DropDown>("session-list").get_selected(), c.selected);
  }
}

// What the window itself does in a login: it hands what the person does to
// the conversation and shows what comes back; the test plays the worker.
// The states and their rules are login_conversation_test's.

// A person types their password first: the entry has the focus as soon as
// the window shows, and no undo history keeps what it held.
TEST(LoginWindowInteraction, TheEntryHasTheFocusFromTheStartAndNoUndoHistory) {
  LoginWindowUnderTest ui(plain_config(), two_users(), two_sessions());
  ui.window().present();
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  auto& password = ui.get<Gtk::Entry>("answer");
  EXPECT_TRUE(has_focus(ui.window(), password));
  EXPECT_FALSE(password.get_enable_undo());
}

// Enter goes through GTK's own activation, which also presses the window's
// default button, "Log In", while it is sensitive: one login, not two. The
// password leaves the entry and waits for greetd's secret prompt.
TEST(LoginWindowInteraction, EnterStartsOneLoginAndTheHeldPasswordAnswersTheSecretPrompt) {
  WaylandSession sway = make_session("sway", "Sway");
  sway.command = {"/usr/bin/sway", "--unsupported-gpu"};
  GreeterConfig config = plain_config();
  config.session.environment = {"A=1", "B=2"};
  LoginWindowUnderTest ui(config, two_users(), {make_session("gnome", "GNOME"), sway});
  ui.window().present();
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  auto& password = ui.get<Gtk::Entry>("answer");
  auto& log_in = ui.get<Gtk::Button>("log-in");
  ASSERT_EQ(ui.window().get_default_widget(), &log_in);

  ui.get<Gtk::DropDown>("session-list").set_selected(1);
  ui.get<Gtk::DropDown>("user-list").set_selected(1);
  password.set_text("hunter2");
  press_enter(password);
  testing::run_pending_events();

  auto commands = ui.take_commands();
  ASSERT_EQ(commands.size(), 1u) << ::testing::PrintToString(described(commands));
  const auto& start = std::get<greetd::command::StartLogin>(commands[0]);
  EXPECT_EQ(start.username, "bob");
  EXPECT_EQ(start.session, sway);
  EXPECT_EQ(start.environment, (std::vector<std::string>{"A=1", "B=2"}));
  // The password is out of the entry, and nothing can be sent twice.
  EXPECT_EQ(password.get_text(), "");
  EXPECT_FALSE(password.get_sensitive());
  EXPECT_FALSE(log_in.get_sensitive());
  EXPECT_FALSE(ui.widget("user-list").get_sensitive());
  EXPECT_FALSE(ui.widget("session-list").get_sensitive());
  EXPECT_EQ(ui.get<Gtk::Label>("status").get_text(), "Starting authentication...");

  ui.send_event(event::Prompt{"Password:", true});
  testing::run_pending_events();
  EXPECT_EQ(described(ui.take_commands()), std::vector<std::string>{"AnswerPrompt hunter2"});
  // Answered unseen: the prompt never showed.
  EXPECT_EQ(ui.get<Gtk::Label>("prompt").get_text(), "Password");
  EXPECT_FALSE(password.get_sensitive());
}

// The peek icon, as GTK delivers a click on it: an entry icon is released.
void click_peek_icon(Gtk::Entry& entry) {
  g_signal_emit_by_name(entry.gobj(), "icon-release", GTK_ENTRY_ICON_SECONDARY);
}

std::string peek_icon(Gtk::Entry& entry) {
  return entry.get_icon_name(Gtk::Entry::IconPosition::SECONDARY);
}

// The peek icon shows the typed password and masks it again; the entry's
// menu does the same. A login masks it again, and so does its outcome: a
// password typed after a refused one is not shown unasked. Masked, the
// entry is a password to input methods.
TEST(LoginWindowInteraction, ThePeekIconRevealsThePasswordUntilTheLoginStartsAndEnds) {
  LoginWindowUnderTest ui(plain_config(), two_users(), two_sessions());
  auto& password = ui.get<Gtk::Entry>("answer");
  EXPECT_EQ(password.get_input_purpose(), Gtk::InputPurpose::PASSWORD);
  EXPECT_EQ(peek_icon(password), "view-reveal-symbolic");
  password.set_text("hunter2");
  click_peek_icon(password);
  EXPECT_TRUE(password.get_visibility());
  EXPECT_EQ(peek_icon(password), "view-conceal-symbolic");
  EXPECT_EQ(password.get_input_purpose(), Gtk::InputPurpose::PASSWORD);
  click_peek_icon(password);
  EXPECT_FALSE(password.get_visibility());
  ASSERT_TRUE(password.activate_action("answer.reveal"));
  EXPECT_TRUE(password.get_visibility());

  press_enter(password);
  testing::run_pending_events();
  EXPECT_FALSE(password.get_visibility());
  ui.send_event(event::Info{"Place your finger on the fingerprint reader"});
  testing::run_pending_events();
  password.set_text("typed ahead");
  click_peek_icon(password);
  EXPECT_TRUE(password.get_visibility());

  ui.send_event(event::AuthenticationFailed{"pam_authenticate: AUTH_ERR"});
  testing::run_pending_events();
  EXPECT_TRUE(password.get_sensitive());
  EXPECT_FALSE(password.get_visibility());
  EXPECT_EQ(peek_icon(password), "view-reveal-symbolic");
}

// greetd's visible prompt shows its answer anyway: no icon, ordinary text.
// Without reveal_password there is no icon at all.
TEST(LoginWindowInteraction, AVisiblePromptOrTheSettingLeavesNoPeekIcon) {
  LoginWindowUnderTest ui(plain_config(), two_users(), two_sessions());
  auto& password = ui.get<Gtk::Entry>("answer");
  click(ui.get<Gtk::Button>("log-in"));
  ui.send_event(event::Prompt{"Verification code:", false});
  testing::run_pending_events();
  EXPECT_TRUE(password.get_visibility());
  EXPECT_EQ(password.get_input_purpose(), Gtk::InputPurpose::FREE_FORM);
  EXPECT_EQ(peek_icon(password), "");

  GreeterConfig config = plain_config();
  config.appearance.reveal_password = false;
  LoginWindowUnderTest without(config, two_users(), two_sessions());
  auto& masked = without.get<Gtk::Entry>("answer");
  EXPECT_EQ(peek_icon(masked), "");
  click_peek_icon(masked);
  EXPECT_FALSE(masked.get_visibility());
}

// While PAM waits with no prompt (a fingerprint reader), what the person
// types reaches greetd the moment its secret prompt comes.
TEST(LoginWindowInteraction, APasswordTypedAheadAnswersGreetdsSecretPrompt) {
  LoginWindowUnderTest ui(plain_config(), two_users(), two_sessions());
  auto& password = ui.get<Gtk::Entry>("answer");
  auto& log_in = ui.get<Gtk::Button>("log-in");
  click(log_in);
  EXPECT_EQ(described(ui.take_commands()), std::vector<std::string>{"StartLogin alice orlune"});
  ui.send_event(event::Info{"Place your finger on the fingerprint reader"});
  testing::run_pending_events();
  EXPECT_EQ(ui.get<Gtk::Label>("status").get_text(), "Place your finger on the fingerprint reader");
  // The entry takes typing, masked; there is nothing to press yet.
  ASSERT_TRUE(password.get_sensitive());
  EXPECT_FALSE(password.get_visibility());
  EXPECT_FALSE(log_in.get_sensitive());

  password.set_text("hunter2");
  EXPECT_TRUE(ui.take_commands().empty());
  ui.send_event(event::Prompt{"Password:", true});
  testing::run_pending_events();
  EXPECT_EQ(described(ui.take_commands()), std::vector<std::string>{"AnswerPrompt hunter2"});
  EXPECT_EQ(password.get_text(), "");
}

// Nobody calls a drain: the worker's events wake the main loop, and the
// window takes every one that has arrived.
TEST(LoginWindowInteraction, TheEventWatchDrainsTheChannelOnItsOwn) {
  LoginWindowUnderTest ui(plain_config(), two_users(), two_sessions());
  auto& status = ui.get<Gtk::Label>("status");
  ui.send_event(event::Info{"one"});
  ui.send_event(event::Info{"two"});
  EXPECT_TRUE(testing::run_until([&] { return status.get_text() == "two"; }));
}

TEST(LoginWindowInteraction, SessionStartedWithoutApplicationClosesTheWindow) {
  LoginWindowUnderTest ui(plain_config(), two_users(), two_sessions());
  ui.window().present();
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  ui.window().unset_application();
  const auto shown = record_status(ui);
  ui.send_event(event::SessionStarted{});
  EXPECT_TRUE(testing::run_until([&] { return ui.window_gone(); }));
  ASSERT_FALSE(shown->empty());
  EXPECT_EQ(shown->back(), "Session started.");
}

// SessionStarted quits a running application, and what follows it in the
// same drain is still handled.
TEST(LoginWindowInteraction, SessionStartedQuitsTheRunningApplication) {
  struct Case {
    std::vector<greetd::WorkerEvent> events;
    std::string final_status;
  };
  const std::vector<Case> cases = {
      {{event::AuthenticationSucceeded{}, event::SessionStarted{}}, "Session started."},
      {{event::SessionStarted{}, event::Info{"still handled"}}, "still handled"},
  };
  testing::isolate_from_session_bus();
  for (const Case& c : cases) {
    auto application = Gtk::Application::create({}, Gio::Application::Flags::NON_UNIQUE);
    auto [command_sender, command_receiver] = make_channel<greetd::WorkerCommand>();
    auto [event_sender, event_receiver] = make_channel<greetd::WorkerEvent>();
    // Sent before the window exists: its watch must find them waiting.
    for (const auto& e : c.events) ASSERT_TRUE(event_sender.send(e));
    ui::LoginSetup setup = testing::login_setup(plain_config(), two_users(), two_sessions());
    setup.command_sender = std::move(command_sender);
    setup.event_receiver = std::move(event_receiver);
    ui::LoginWindow* window = nullptr;
    bool timed_out = false;
    application->signal_activate().connect([&] {
      window = ui::build_login_window(*application, std::move(setup));
      window->present();
      // A guard against a window that never quits.
      Glib::signal_timeout().connect_once(
          [&] {
            timed_out = true;
            application->quit();
          },
          30000);
    });
    application->run();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(as<Gtk::Label>(testing::find_named(*window, "status")).get_text().raw(),
              c.final_status);
    window->destroy();
  }
}

// A configuration file at fault: a note for the administrator at the foot
// of the panel, under the status line, where it stands in nobody's way.
// Without a fault the panel is as it was.
TEST(SettingsNotice, FootsThePanelOnlyWhenTheConfigurationHasAFault) {
  for (const bool faulty : {false, true}) {
    SCOPED_TRACE(faulty);
    ui::LoginSetup setup = testing::login_setup(plain_config(), two_users(), two_sessions());
    setup.configuration_faulty = faulty;
    LoginWindowUnderTest ui(std::move(setup));
    auto& form = part<ui::LoginForm>(ui.window());
    const auto rows = children_of(form);
    auto* notice = dynamic_cast<Gtk::Label*>(testing::find_named(form, "settings-notice"));
    if (!faulty) {
      EXPECT_EQ(notice, nullptr);
      EXPECT_EQ(rows.size(), 8u);
      continue;
    }
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->get_text(),
              "Settings error: defaults are in use. Details are in the system log.");
    EXPECT_TRUE(notice->has_css_class("settings-notice"));
    EXPECT_TRUE(notice->get_wrap());
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[7], &ui.widget("status"));
    EXPECT_EQ(rows[8], notice);
    // The form works as ever.
    ui.get<Gtk::Entry>("answer").set_text("hunter2");
    click(ui.widget("log-in"));
    EXPECT_EQ(ui.take_commands().size(), 1u);
  }
}

// Without [users] allow_other the panel has no "Username" row and the user
// list no "Other user…": the prompt follows the list.
TEST(OtherUserWindow, WithoutTheKeyTheWindowIsAsItWas) {
  LoginWindowUnderTest ui(config_with(false), two_users(), two_sessions());
  auto& form = part<ui::LoginForm>(ui.window());
  auto& user_list = ui.get<Gtk::DropDown>("user-list");
  EXPECT_EQ(testing::find_widget<ui::OtherUserRow>(form), nullptr);
  EXPECT_EQ(testing::find_named(form, "username"), nullptr);
  EXPECT_EQ(model_strings(user_list), (std::vector<std::string>{"Alice Liddell", "Bob"}));
  auto rows = children_of(form);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[3], &ui.widget("prompt"));
  // Past the list's end is no selection at all, not a typed name.
  user_list.set_selected(2);
  ui.get<Gtk::Entry>("answer").set_text("hunter2");
  click(ui.widget("log-in"));
  EXPECT_EQ(ui.get<Gtk::Label>("status").get_text(), "No login user is available.");
  EXPECT_TRUE(ui.take_commands().empty());
}

TEST(OtherUserWindow, LastEntryShowsTheUsernameRowWithTheBuiltInAvatar) {
  LoginWindowUnderTest ui(config_with(true), {make_user("alice", "Alice Liddell", "/x.png")},
                          two_sessions());
  auto& form = part<ui::LoginForm>(ui.window());
  auto& user_list = ui.get<Gtk::DropDown>("user-list");
  auto& display_name = ui.get<Gtk::Label>("display-name");
  EXPECT_EQ(model_strings(user_list), (std::vector<std::string>{"Alice Liddell", "Other user…"}));

  // "Username" and its entry, between the list and the prompt.
  auto rows = children_of(form);
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[2], &user_list);
  EXPECT_EQ(rows[3], testing::find_widget<ui::OtherUserRow>(form));
  EXPECT_EQ(rows[4], &ui.widget("prompt"));
  auto row = children_of(*rows[3]);
  ASSERT_EQ(row.size(), 2u);
  auto* label = dynamic_cast<Gtk::Label*>(row[0]);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->get_text(), "Username");
  EXPECT_TRUE(label->has_css_class("prompt-label"));
  EXPECT_EQ(row[1], &ui.widget("username"));
  EXPECT_TRUE(ui.get<Gtk::Entry>("username").get_visibility());
  EXPECT_FALSE(rows[3]->get_visible());

  user_list.set_selected(1);
  EXPECT_TRUE(rows[3]->get_visible());
  EXPECT_EQ(display_name.get_text(), "Other user");
  const auto& built_in = part<ui::Avatar>(form).built_in();
  ASSERT_TRUE(built_in);
  EXPECT_TRUE(testing::shows_texture(ui.get<Gtk::Picture>("avatar"), built_in));

  user_list.set_selected(0);
  EXPECT_FALSE(rows[3]->get_visible());
  EXPECT_EQ(display_name.get_text(), "Alice Liddell");
}

TEST(OtherUserWindow, EnterInTheUsernameMovesOnToThePassword) {
  LoginWindowUnderTest ui(config_with(true), {}, two_sessions());
  ui.window().present();
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  auto& username = ui.get<Gtk::Entry>("username");
  username.grab_focus();
  ASSERT_TRUE(has_focus(ui.window(), username));
  press_enter(username);
  EXPECT_TRUE(has_focus(ui.window(), ui.widget("answer")));
  EXPECT_TRUE(ui.take_commands().empty());
}

TEST(OtherUserWindow, WithNoListUsersTheFormStillWorks) {
  LoginWindowUnderTest ui(config_with(true), {}, two_sessions());
  auto& user_list = ui.get<Gtk::DropDown>("user-list");
  EXPECT_EQ(model_strings(user_list), std::vector<std::string>{"Other user…"});
  EXPECT_EQ(user_list.get_selected(), 0u);
  EXPECT_TRUE(part<ui::OtherUserRow>(ui.window()).get_visible());
  EXPECT_EQ(ui.get<Gtk::Label>("display-name").get_text(), "Other user");
  EXPECT_EQ(ui.get<Gtk::Label>("status").get_text(), "");
  EXPECT_TRUE(ui.widget("username").get_sensitive());
  EXPECT_TRUE(ui.widget("answer").get_sensitive());
  EXPECT_TRUE(ui.widget("log-in").get_sensitive());
}

// The window is given a real place to write to, yet without [users]
// remember a started session leaves nothing there.
TEST(RememberLoginWindow, WithoutTheKeyNothingIsWritten) {
  testing::TempDir directory;
  const std::string path = (directory.path() / "state.toml").string();
  ui::LoginSetup setup =
      testing::login_setup(config_with(true, false), two_users(), two_sessions());
  setup.state_path = path;
  LoginWindowUnderTest ui(std::move(setup));
  ui.window().present();
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  // The started session closes the window rather than quitting the tests'
  // application.
  ui.window().unset_application();
  const auto shown = record_status(ui);

  ui.get<Gtk::DropDown>("user-list").set_selected(1);
  ui.get<Gtk::DropDown>("session-list").set_selected(0);
  ui.get<Gtk::Entry>("answer").set_text("hunter2");
  click(ui.widget("log-in"));
  ui.send_event(event::AuthenticationSucceeded{});
  ui.send_event(event::SessionStarted{});
  ASSERT_TRUE(testing::run_until([&] { return ui.window_gone(); }));

  const auto commands = described(ui.take_commands());
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front(), "StartLogin bob sway");
  ASSERT_FALSE(shown->empty());
  EXPECT_EQ(shown->back(), "Session started.");
  EXPECT_FALSE(std::filesystem::exists(path));
}

struct ClockCase {
  bool show_clock;
  bool show_date;
  bool time_visible;
  bool date_visible;
};

class ClockDisplay : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockDisplay, ShowsTheConfiguredLabelsAndTicksOnlyWhenShown) {
  const ClockCase& c = GetParam();
  GreeterConfig config = plain_config();
  config.appearance.show_clock = c.show_clock;
  config.appearance.show_date = c.show_date;
  LoginWindowUnderTest ui(config, two_users(), two_sessions());
  auto& clock = part<ui::Clock>(ui.window());
  auto& time = ui.get<Gtk::Label>("clock-time");
  auto& date = ui.get<Gtk::Label>("clock-date");
  EXPECT_EQ(time.get_visible(), c.time_visible);
  EXPECT_EQ(date.get_visible(), c.date_visible);
  EXPECT_EQ(clock.ticking(), c.show_clock);
  // The block keeps its place and margin even when empty.
  EXPECT_TRUE(clock.get_visible());
  if (c.show_clock) {
    EXPECT_THAT(std::string(time.get_text()), ::testing::MatchesRegex("[0-9][0-9]:[0-9][0-9]"));
    // Each tick (one a minute, on the minute) writes both, visible or not.
    time.set_text("stale");
    date.set_text("stale");
    clock.update();
    EXPECT_NE(time.get_text(), "stale");
    EXPECT_NE(date.get_text(), "stale");
  } else {
    EXPECT_EQ(time.get_text(), "");
    EXPECT_EQ(date.get_text(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Appearance, ClockDisplay,
                         ::testing::Values(ClockCase{true, true, true, true},
                                           ClockCase{true, false, true, false},
                                           ClockCase{false, true, false, false},
                                           ClockCase{false, false, false, false}));

TEST(Clock, WritesTimeAndDateInTheirShapes) {
  LoginWindowUnderTest ui(plain_config(), two_users(), two_sessions());
  const auto before = Glib::DateTime::create_now_local();
  part<ui::Clock>(ui.window()).update();
  const auto after = Glib::DateTime::create_now_local();
  const std::string time = ui.get<Gtk::Label>("clock-time").get_text();
  const std::string date = ui.get<Gtk::Label>("clock-date").get_text();
  EXPECT_TRUE(time == before.format("%H:%M").raw() || time == after.format("%H:%M").raw());
  EXPECT_TRUE(date == before.format("%a, %d %B").raw() || date == after.format("%a, %d %B").raw());
  EXPECT_THAT(time, ::testing::MatchesRegex("[0-2][0-9]:[0-5][0-9]"));
  EXPECT_THAT(date, ::testing::MatchesRegex("[^ ,]+, [0-3][0-9] .+"));
}

TEST(Wallpaper, LoadsOnlyRegularFilesAfterLinksAndSaysNothing) {
  testing::test_application();
  testing::TempDir dir;
  const auto image = dir.path() / "wall.png";
  testing::write_png(image.string(), 8, 8, 0xff0000ff);
  std::filesystem::create_directory(dir.path() / "directory");
  std::filesystem::create_symlink(image, dir.path() / "good-link");
  std::filesystem::create_symlink(dir.path() / "missing.png", dir.path() / "dangling-link");
  std::string with_nul = image.string();
  with_nul.push_back('\0');
  with_nul += "ignored";

  struct Case {
    std::string path;
    bool shown;
  };
  const std::vector<Case> cases = {
      {image.string(), true},
      {(dir.path() / "good-link").string(), true},
      {(dir.path() / "directory").string(), false},
      {(dir.path() / "dangling-link").string(), false},
      {(dir.path() / "missing.png").string(), false},
      {"", false},
      {with_nul, false},
  };
  for (const Case& c : cases) {
    GreeterConfig config = plain_config();
    config.appearance.wallpaper = c.path;
    capture_log();
    LoginWindowUnderTest ui(config, two_users(), two_sessions());
    auto& overlay = as<Gtk::Overlay>(ui.window().get_child());
    auto& wallpaper = as<screen::Wallpaper>(overlay.get_child());
    EXPECT_EQ(wallpaper.has_picture(), c.shown) << c.path;
    EXPECT_THAT(captured_log_lines(), ::testing::IsEmpty()) << c.path;
  }
}

GreeterConfig with_wallpaper(const std::filesystem::path& image) {
  GreeterConfig config = plain_config();
  config.appearance.wallpaper = image.string();
  return config;
}

// The window's wallpaper, once the window is shown and the wallpaper has
// its picture: it is decoded when it is laid out, before its first frame.
screen::Wallpaper& shown_wallpaper(LoginWindowUnderTest& ui) {
  auto& overlay = as<Gtk::Overlay>(ui.window().get_child());
  auto& wallpaper = as<screen::Wallpaper>(overlay.get_child());
  ui.window().present();
  testing::run_until([&] { return wallpaper.textures().size() == 1; });
  return wallpaper;
}

// A picture larger than the screen is decoded at the screen's size and
// cropped around its centre, which is what a full-screen cover fit shows;
// a smaller one is shown from the file as it is.
TEST(Wallpaper, LargerThanTheScreenIsDecodedAtTheScreenSize) {
  testing::test_application();
  auto monitors = Gdk::Display::get_default()->get_monitors();
  ASSERT_GT(monitors->get_n_items(), 0u);
  Gdk::Rectangle screen;
  std::dynamic_pointer_cast<Gdk::Monitor>(monitors->get_object(0))->get_geometry(screen);

  testing::TempDir dir;
  struct Case {
    int width;
    int height;
    int shown_width;
    int shown_height;
  };
  const int w = screen.get_width();
  const int h = screen.get_height();
  const std::vector<Case> cases = {
      {w * 3, h * 3, w, h},          // same shape, three times the size
      {w * 4, h * 2, w, h},          // wider: cropped at the sides
      {w * 2, h * 4, w, h},          // taller: cropped at top and bottom
      {w / 2, h / 2, w / 2, h / 2},  // smaller: as it is
  };
  for (const Case& c : cases) {
    const auto image = dir.path() / ("wall-" + std::to_string(c.width) + ".png");
    testing::write_png(image.string(), c.width, c.height, 0x3590bdff);
    LoginWindowUnderTest ui(with_wallpaper(image), two_users(), two_sessions());
    auto& wallpaper = shown_wallpaper(ui);
    ASSERT_EQ(wallpaper.textures().size(), 1u) << c.width << "x" << c.height;
    const auto& texture = wallpaper.textures().front();
    ASSERT_TRUE(texture) << c.width << "x" << c.height;
    EXPECT_EQ(texture->get_width(), c.shown_width) << c.width << "x" << c.height;
    EXPECT_EQ(texture->get_height(), c.shown_height) << c.width << "x" << c.height;
    // It covers the screen: the window is the screen's size.
    EXPECT_EQ(wallpaper.areas().front().area, (screen::Rect{0, 0, w, h}));
  }
}

bool holds_node_of_type(GskRenderNode* node, GskRenderNodeType type) {
  if (gsk_render_node_get_node_type(node) == type) return true;
  switch (gsk_render_node_get_node_type(node)) {
    case GSK_CONTAINER_NODE:
      for (guint i = 0; i < gsk_container_node_get_n_children(node); ++i) {
        if (holds_node_of_type(gsk_container_node_get_child(node, i), type)) return true;
      }
      return false;
    case GSK_TRANSFORM_NODE:
      return holds_node_of_type(gsk_transform_node_get_child(node), type);
    case GSK_CLIP_NODE:
      return holds_node_of_type(gsk_clip_node_get_child(node), type);
    case GSK_DEBUG_NODE:
      return holds_node_of_type(gsk_debug_node_get_child(node), type);
    default:
      return false;
  }
}

// With cairo the wallpaper is drawn from pixels converted once rather than
// as a texture GTK converts at every frame, and looks exactly as the
// texture would: here a picture of about a quarter of the screen's width,
// scaled up, opaque (converted by the greeter, four pixels a step, with rows
// of a width no step divides) and with an alpha channel (converted by GTK).
// It is taller than the screen's shape, so its height alone is cropped.
TEST(Wallpaper, DrawnWithCairoExactlyAsItsTexture) {
  testing::test_application();
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "with alpha" : "opaque");
    testing::TempDir dir;
    const auto image = dir.path() / "pattern.png";
    const int picture_width = 323;
    {
      auto pixbuf = Gdk::Pixbuf::create(Gdk::Colorspace::RGB, alpha, 8, picture_width, 300);
      guint8* pixels = pixbuf->get_pixels();
      const int channels = pixbuf->get_n_channels();
      for (int y = 0; y < pixbuf->get_height(); ++y) {
        for (int x = 0; x < pixbuf->get_width(); ++x) {
          guint8* at = pixels + y * pixbuf->get_rowstride() + x * channels;
          at[0] = static_cast<guint8>(x * 7 + y * 3);
          at[1] = static_cast<guint8>(x * 13 ^ y * 5);
          at[2] = static_cast<guint8>((x + y) % 2 * 255);
          if (alpha) at[3] = static_cast<guint8>(x * 5 + y);
        }
      }
      pixbuf->save(image.string(), "png");
    }
    LoginWindowUnderTest ui(with_wallpaper(image), two_users(), two_sessions());
    auto& wallpaper = shown_wallpaper(ui);
    ASSERT_EQ(wallpaper.textures().size(), 1u);
    testing::run_pending_events();
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(ui.window().gobj()));
    if (!GSK_IS_CAIRO_RENDERER(renderer)) GTEST_SKIP() << "the window does not draw with cairo";

    const int width = wallpaper.get_width();
    const int height = wallpaper.get_height();
    ASSERT_EQ(wallpaper.areas().front().area, (screen::Rect{0, 0, width, height}));
    ASSERT_EQ(wallpaper.textures().front()->get_width(), picture_width);
    ASSERT_GT(width, picture_width);
    auto drawing = Glib::wrap(gtk_widget_paintable_new(GTK_WIDGET(wallpaper.gobj())));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(drawing->gobj(), snapshot, width, height);
    GskRenderNode* drawn = gtk_snapshot_free_to_node(snapshot);
    ASSERT_NE(drawn, nullptr);
    EXPECT_TRUE(holds_node_of_type(drawn, GSK_CAIRO_NODE));
    EXPECT_FALSE(holds_node_of_type(drawn, GSK_TEXTURE_NODE));
    gsk_render_node_unref(drawn);
    // Both drawn by cairo at the window's size: the widget, and its texture.
    EXPECT_TRUE(testing::paintable_pixels(drawing, width, height) ==
                testing::paintable_pixels(wallpaper.textures().front(), width, height));
  }
}

TEST(Avatar, DefaultAvatarDecodesForTheDevicePixels) {
  testing::test_application();
  for (int scale : {1, 2}) {
    auto texture = ui::decode_default_avatar(scale);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->get_width(), 58 * scale);
    EXPECT_EQ(texture->get_height(), 58 * scale);
  }
}

TEST(Avatar, FollowsTheSelectedUser) {
  testing::test_application();
  testing::TempDir dir;
  const auto wide = dir.path() / "wide.png";
  testing::write_png(wide.string(), 200, 100, 0x3590bdff);
  const auto broken = dir.write("broken.png", "not an image");
  const std::string missing = (dir.path() / "gone.png").string();

  testing::CountingDecoder decodes;
  ui::LoginSetup setup = testing::login_setup(
      plain_config(),
      {make_user("alice", "Alice", wide.string()), make_user("bob", "Bob", broken.string()),
       make_user("carol", "Carol"), make_user("dave", "Dave", missing)},
      two_sessions());
  setup.picture_decoder = decodes.decoder();
  LoginWindowUnderTest ui(std::move(setup));
  auto& picture = ui.get<Gtk::Picture>("avatar");
  const auto& built_in = part<ui::Avatar>(ui.window()).built_in();

  // Alice's own picture arrives from its worker: a 58 x 58 square that
  // covers the frame.
  ASSERT_TRUE(testing::run_until([&] { return decodes.idle(); }));
  auto paintable = picture.get_paintable();
  ASSERT_TRUE(paintable);
  EXPECT_EQ(testing::centre_colour(picture), (testing::Rgba{0x35, 0x90, 0xbd, 0xff}));
  EXPECT_EQ(paintable->get_intrinsic_width(), 58);
  EXPECT_EQ(paintable->get_intrinsic_height(), 58);
  EXPECT_FALSE(picture.has_css_class("avatar-fallback"));

  struct Case {
    guint index;
    std::string display_name;
    std::optional<std::string> warned_path;
  };
  const std::vector<Case> cases = {
      {1, "Bob", broken.string()},
      {2, "Carol", std::nullopt},
      {3, "Dave", missing},
  };
  for (const Case& c : cases) {
    capture_log();
    ui.get<Gtk::DropDown>("user-list").set_selected(c.index);
    EXPECT_TRUE(testing::run_until([&] { return decodes.idle(); }));
    const auto lines = captured_log_lines();
    EXPECT_EQ(ui.get<Gtk::Label>("display-name").get_text().raw(), c.display_name);
    EXPECT_TRUE(testing::shows_texture(picture, built_in)) << c.display_name;
    EXPECT_FALSE(picture.has_css_class("avatar-fallback"));
    if (c.warned_path) {
      ASSERT_EQ(lines.size(), 1u) << c.display_name;
      EXPECT_THAT(lines[0],
                  ::testing::StartsWith("TS  WARN user avatar could not be loaded error=\""));
      EXPECT_THAT(lines[0], ::testing::EndsWith(" path=\"" + *c.warned_path + "\""));
    } else {
      EXPECT_THAT(lines, ::testing::IsEmpty());
    }
  }
}

TEST(Avatar, WithoutAnyPictureShowsTheFallbackUntilOneLoads) {
  testing::test_application();
  testing::TempDir dir;
  const auto image = dir.path() / "face.png";
  testing::write_png(image.string(), 32, 32, 0x00ff00ff);
  const auto broken = dir.write("face.jpg", "garbage");

  // No built-in avatar either, as without gdk-pixbuf's SVG loader.
  testing::CountingDecoder decodes;
  auto* avatar = Gtk::make_managed<ui::Avatar>(decodes.decoder(), Glib::RefPtr<Gdk::Texture>());
  Gtk::Window window;
  window.set_child(*avatar);
  auto& picture = as<Gtk::Picture>(testing::find_named(*avatar, "avatar"));
  avatar->show(std::nullopt);
  EXPECT_EQ(picture.get_paintable(), nullptr);
  EXPECT_TRUE(picture.has_css_class("avatar-fallback"));

  capture_log();
  avatar->show(broken.string());
  EXPECT_TRUE(testing::run_until([&] { return decodes.idle(); }));
  EXPECT_EQ(captured_log_lines().size(), 1u);
  EXPECT_EQ(picture.get_paintable(), nullptr);
  EXPECT_TRUE(picture.has_css_class("avatar-fallback"));

  avatar->show(image.string());
  // While it loads there is still nothing to show.
  EXPECT_TRUE(picture.has_css_class("avatar-fallback"));
  EXPECT_TRUE(testing::run_until([&] { return decodes.idle(); }));
  ASSERT_TRUE(picture.get_paintable());
  EXPECT_EQ(picture.get_paintable()->get_intrinsic_width(), 58);
  EXPECT_EQ(testing::centre_colour(picture), (testing::Rgba{0x00, 0xff, 0x00, 0xff}));
  EXPECT_FALSE(picture.has_css_class("avatar-fallback"));
}

struct Rgb {
  int red, green, blue;
};

class RenderedTexture {
 public:
  explicit RenderedTexture(GdkTexture* texture)
      : width_(gdk_texture_get_width(texture)),
        height_(gdk_texture_get_height(texture)),
        pixels_(static_cast<std::size_t>(width_) * height_ * 4) {
    gdk_texture_download(texture, pixels_.data(), static_cast<gsize>(width_) * 4);
  }
  int width() const { return width_; }
  int height() const { return height_; }
  // Downloaded as Cairo's ARGB32: B, G, R, A in memory, opaque here.
  Rgb at(int x, int y) const {
    const std::size_t offset = (static_cast<std::size_t>(y) * width_ + x) * 4;
    return {pixels_[offset + 2], pixels_[offset + 1], pixels_[offset]};
  }

 private:
  int width_;
  int height_;
  std::vector<guchar> pixels_;
};

bool near(Rgb actual, Rgb expected, int tolerance) {
  return std::abs(actual.red - expected.red) <= tolerance &&
         std::abs(actual.green - expected.green) <= tolerance &&
         std::abs(actual.blue - expected.blue) <= tolerance;
}

TEST(LoginWindow, RendersTheThemedScreen) {
  testing::test_application();
  ui::install_stylesheet();
  testing::TempDir dir;
  const auto wallpaper = dir.path() / "red.png";
  testing::write_png(wallpaper.string(), 64, 64, 0xff0000ff);
  GreeterConfig config = plain_config();
  config.appearance.wallpaper = wallpaper.string();
  LoginWindowUnderTest ui(config, two_users(), two_sessions());
  ui.window().present();
  Gtk::Widget* overlay = ui.window().get_child();
  ASSERT_TRUE(testing::run_until([&] {
    return ui.window().get_mapped() && overlay->get_width() > 400 && overlay->get_height() > 400;
  }));
  testing::run_pending_events();

  GdkPaintable* paintable = gtk_widget_paintable_new(overlay->gobj());
  const int width = overlay->get_width();
  const int height = overlay->get_height();
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  ASSERT_NE(node, nullptr);
  const graphene_rect_t viewport =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GdkTexture* texture = gsk_renderer_render_texture(
      gtk_native_get_renderer(GTK_NATIVE(ui.window().gobj())), node, &viewport);
  const std::string png = std::string(ORLUNE_BINARY_DIR "/ui-login-window.png");
  gdk_texture_save_to_png(texture, png.c_str());
  RenderedTexture pixels(texture);
  g_object_unref(texture);
  gsk_render_node_unref(node);
  g_object_unref(paintable);

  // The red wallpaper under rgba(17, 19, 22, 0.58): about (117, 11, 13).
  EXPECT_TRUE(near(pixels.at(4, 4), {117, 11, 13}, 4))
      << pixels.at(4, 4).red << "," << pixels.at(4, 4).green << "," << pixels.at(4, 4).blue;
  EXPECT_TRUE(near(pixels.at(width - 4, height / 2), {117, 11, 13}, 4));

  // The "Log In" button in the accent colour #3590bd.
  auto& button = ui.get<Gtk::Button>("log-in");
  graphene_rect_t bounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(button.gobj()), overlay->gobj(), &bounds));
  int accent = 0, total = 0;
  for (int y = static_cast<int>(bounds.origin.y) + 3;
       y < static_cast<int>(bounds.origin.y + bounds.size.height) - 3; ++y) {
    for (int x = static_cast<int>(bounds.origin.x) + 3;
         x < static_cast<int>(bounds.origin.x + bounds.size.width) - 3; ++x) {
      ++total;
      if (near(pixels.at(x, y), {0x35, 0x90, 0xbd}, 2)) ++accent;
    }
  }
  ASSERT_GT(total, 0);
  EXPECT_GT(accent * 10, total * 7) << accent << " of " << total;
}

// The window on a private X server, as a person sees it: the parent test
// starts an Xvfb of the screen's size and runs one test of this program in
// a child process on it, with GDK_SCALE set.
constexpr const char* kChildVariable = "ORLUNE_UI_LOGIN_CHILD";

bool in_child() { return std::getenv(kChildVariable) != nullptr; }

void run_child_on_private_screen(const std::string& test, testing::ScreenSize size, int scale) {
  testing::XServer x_server(false, size);
  testing::ProcessOptions options;
  options.environment = {std::string(kChildVariable) + "=1",
                         "DISPLAY=" + x_server.display(),
                         "GDK_BACKEND=x11",
                         "GDK_SCALE=" + std::to_string(scale),
                         "WAYLAND_DISPLAY",
                         "NO_AT_BRIDGE=1",
                         "GTK_A11Y=none",
                         testing::without_leak_detection()};
  options.timeout = std::chrono::seconds(240);
  const testing::ProcessResult result =
      testing::run_process({"/proc/self/exe", "--gtest_filter=" + test}, options);
  EXPECT_EQ(result.exit_status, 0) << result.standard_output << result.standard_error;
  EXPECT_THAT(result.standard_output, ::testing::HasSubstr("[  PASSED  ] 1 test"));
}

// From <gdk/x11/gdkx.h>, whose X11 macros clash with gtest's and glibmm's
// names.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);

// What an X window shows, in device pixels.
class WindowPixels {
 public:
  explicit WindowPixels(Gtk::Widget& native_widget) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(native_widget.gobj()));
    const unsigned long xid = gdk_x11_surface_get_xid(surface);
    testing::TempDir dir;
    const std::string file = (dir.path() / "window.png").string();
    const auto shot = testing::run_process({"import", "-window", std::to_string(xid), file});
    if (shot.exit_status != 0) throw std::runtime_error("import failed: " + shot.standard_error);
    pixbuf_ = Gdk::Pixbuf::create_from_file(file);
  }
  int width() const { return pixbuf_->get_width(); }
  int height() const { return pixbuf_->get_height(); }
  Rgb at(int x, int y) const {
    const guint8* p = pixbuf_->get_pixels() +
                      static_cast<std::size_t>(y) * pixbuf_->get_rowstride() +
                      static_cast<std::size_t>(x) * pixbuf_->get_n_channels();
    return {p[0], p[1], p[2]};
  }
  bool operator==(const WindowPixels& other) const {
    if (width() != other.width() || height() != other.height()) return false;
    for (int y = 0; y < height(); ++y) {
      for (int x = 0; x < width(); ++x) {
        const Rgb a = at(x, y), b = other.at(x, y);
        if (a.red != b.red || a.green != b.green || a.blue != b.blue) return false;
      }
    }
    return true;
  }
  void save(const std::string& file) const { pixbuf_->save(file, "png"); }

 private:
  Glib::RefPtr<Gdk::Pixbuf> pixbuf_;
};

// A native widget's window once two captures in a row agree.
WindowPixels settled_pixels(Gtk::Widget& native_widget) {
  testing::run_pending_events();
  WindowPixels last(native_widget);
  for (int attempt = 0; attempt < 100; ++attempt) {
    testing::run_until([] { return false; }, std::chrono::milliseconds(100));
    WindowPixels next(native_widget);
    if (next == last) return next;
    last = std::move(next);
  }
  throw std::runtime_error("the window did not settle");
}

struct PixelRect {
  int x, y, width, height;
};

// Where a widget is drawn in its native's window, in device pixels.
PixelRect device_rect(Gtk::Widget& widget) {
  GtkNative* native = gtk_widget_get_native(widget.gobj());
  graphene_rect_t bounds;
  if (!gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(native), &bounds)) {
    throw std::runtime_error("widget has no bounds");
  }
  double dx = 0, dy = 0;
  gtk_native_get_surface_transform(native, &dx, &dy);
  const int scale = widget.get_scale_factor();
  return {static_cast<int>(std::lround((bounds.origin.x + dx) * scale)),
          static_cast<int>(std::lround((bounds.origin.y + dy) * scale)),
          static_cast<int>(std::lround(bounds.size.width * scale)),
          static_cast<int>(std::lround(bounds.size.height * scale))};
}

// The share of pixels inside `area`, `inset` pixels in from its edges, whose
// every channel stays below 90: a dark surface with a little light text.
double dark_share(const WindowPixels& pixels, PixelRect area, int inset) {
  int dark = 0, total = 0;
  for (int y = area.y + inset; y < area.y + area.height - inset; ++y) {
    for (int x = area.x + inset; x < area.x + area.width - inset; ++x) {
      const Rgb c = pixels.at(x, y);
      ++total;
      if (c.red < 90 && c.green < 90 && c.blue < 90) ++dark;
    }
  }
  return total == 0 ? 0.0 : static_cast<double>(dark) / total;
}

Gtk::Popover& open_popover(Gtk::Widget& owner) {
  auto* popover = testing::find_widget<Gtk::Popover>(owner);
  if (popover == nullptr) throw std::runtime_error("no popover");
  if (auto* menu = dynamic_cast<Gtk::MenuButton*>(&owner)) {
    menu->popup();
  } else {
    // The drop-down opens its list when its button is pressed.
    testing::find_widget<Gtk::ToggleButton>(owner)->set_active(true);
  }
  if (!testing::run_until([&] { return popover->get_mapped(); })) {
    throw std::runtime_error("the popover did not open");
  }
  return *popover;
}

std::vector<Gtk::Label*> labels_below(Gtk::Widget& root) {
  std::vector<Gtk::Label*> labels;
  if (auto* label = dynamic_cast<Gtk::Label*>(&root)) labels.push_back(label);
  for (Gtk::Widget* child : children_of(root)) {
    for (Gtk::Label* label : labels_below(*child)) labels.push_back(label);
  }
  return labels;
}

// Sixty characters: a name long enough to have widened the login panel.
const std::string kLongName = "Maximiliane Theodora Wilhelmina von Hohenzollern-Sigmaringen";

struct ScreenCase {
  const char* name;
  testing::ScreenSize size;
  int scale;
};

class RenderedWindow : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(RenderedWindow, DarkControlsAndAPanelThatKeepsItsWidth) {
  run_child_on_private_screen("RenderedWindowChild.DarkControlsAndAPanelThatKeepsItsWidth",
                              GetParam().size, GetParam().scale);
}

INSTANTIATE_TEST_SUITE_P(Screens, RenderedWindow,
                         ::testing::Values(ScreenCase{"scale_1", {1280, 800}, 1},
                                           ScreenCase{"scale_2", {2560, 1600}, 2}),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST(RenderedWindowChild, DarkControlsAndAPanelThatKeepsItsWidth) {
  if (!in_child()) GTEST_SKIP() << "child process only";
  ASSERT_EQ(kLongName.size(), 60u);
  testing::test_application();
  ui::install_stylesheet();
  testing::TempDir dir;
  const auto wallpaper = dir.path() / "red.png";
  testing::write_png(wallpaper.string(), 64, 64, 0xff0000ff);
  GreeterConfig config = plain_config();
  config.appearance.wallpaper = wallpaper.string();
  config.appearance.show_clock = false;
  LoginWindowUnderTest ui(config, {make_user("max", kLongName), make_user("bob", "Bob")},
                          two_sessions());
  ui.window().present();
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  const int scale = ui.window().get_scale_factor();
  const std::string scale_text = std::to_string(scale);
  ASSERT_EQ(scale_text, std::getenv("GDK_SCALE"));
  auto& form = part<ui::LoginForm>(ui.window());
  auto& display_name = ui.get<Gtk::Label>("display-name");
  auto& user_list = ui.get<Gtk::DropDown>("user-list");
  const WindowPixels pixels = settled_pixels(ui.window());
  const std::string saved = std::string(ORLUNE_BINARY_DIR "/ui-login-window@") + scale_text;
  pixels.save(saved + "x.png");

  // The panel keeps its width: the long name ends in an ellipsis, in the
  // display name and in the drop-down's button.
  Gtk::Widget& panel = form;
  EXPECT_EQ(device_rect(panel).width, 340 * scale);
  EXPECT_EQ(display_name.get_text().raw(), kLongName);
  EXPECT_TRUE(display_name.get_layout()->is_ellipsized());
  // The button's own label, not the one it shows when nothing is selected.
  Gtk::Label* selected_name = nullptr;
  for (Gtk::Label* label : labels_below(*testing::find_widget<Gtk::ToggleButton>(user_list))) {
    if (label->get_text().raw() == kLongName) selected_name = label;
  }
  ASSERT_NE(selected_name, nullptr);
  EXPECT_TRUE(selected_name->get_layout()->is_ellipsized());

  // Measured on the screen: along a row in the gap between the name and the
  // drop-down, the panel's colour runs from border to border.
  const PixelRect dropdown = device_rect(user_list);
  const PixelRect panel_rect = device_rect(panel);
  const int row = dropdown.y - 8 * scale;
  const int centre = panel_rect.x + panel_rect.width / 2;
  const Rgb inside = pixels.at(centre, row);
  int left = centre, right = centre;
  while (left > 0 && near(pixels.at(left - 1, row), inside, 6)) --left;
  while (right + 1 < pixels.width() && near(pixels.at(right + 1, row), inside, 6)) ++right;
  const int measured = right - left + 1 + 2 * scale;  // and the 1 px borders
  EXPECT_NEAR(measured, 340 * scale, 2 * scale) << "panel width in pixels, see " << saved;

  // Inside the user drop-down's button: dark, with light text.
  EXPECT_GT(dark_share(pixels, dropdown, 3 * scale), 0.8) << saved;
  const PixelRect session = device_rect(ui.widget("session-list"));
  EXPECT_GT(dark_share(pixels, session, 3 * scale), 0.8) << saved;
  auto* power = &ui.widget("power-menu");
  EXPECT_GT(dark_share(pixels, device_rect(*power), 3 * scale), 0.7) << saved;

  // The user list: dark, with every name whole.
  Gtk::Popover& users = open_popover(user_list);
  const WindowPixels list = settled_pixels(users);
  list.save(saved + "x-users.png");
  int whole_long_names = 0;
  for (Gtk::Label* label : labels_below(users)) {
    if (label->get_text().raw() == kLongName && !label->get_layout()->is_ellipsized()) {
      ++whole_long_names;
    }
  }
  EXPECT_EQ(whole_long_names, 1);
  EXPECT_GT(dark_share(list, device_rect(*users.get_child()), 0), 0.7) << saved << "x-users.png";
  users.popdown();

  // The power menu: dark too.
  Gtk::Popover& menu = open_popover(*power);
  const WindowPixels menu_pixels = settled_pixels(menu);
  menu_pixels.save(saved + "x-power.png");
  EXPECT_GT(dark_share(menu_pixels, device_rect(*menu.get_child()), 0), 0.7)
      << saved << "x-power.png";
  menu.popdown();
}

// Caps Lock pressed on a private X server, where it cannot reach any other
// test's keyboard.
TEST(CapsLockWarning, FollowsCapsLockWhileTheEntryIsMasked) {
  run_child_on_private_screen("CapsLockWarningChild.FollowsCapsLockWhileTheEntryIsMasked",
                              {1280, 800}, 1);
}

TEST(CapsLockWarningChild, FollowsCapsLockWhileTheEntryIsMasked) {
  if (!in_child()) GTEST_SKIP() << "child process only";
  LoginWindowUnderTest ui(plain_config(), two_users(), two_sessions());
  ui.window().present();
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  auto& password = ui.get<Gtk::Entry>("answer");
  // The line right under the entry (and the keyboard layout beside it).
  auto* warning = dynamic_cast<Gtk::Label*>(password.get_parent()->get_next_sibling());
  ASSERT_NE(warning, nullptr);
  ASSERT_EQ(warning, &ui.widget("caps-lock-warning"));
  ASSERT_EQ(warning->get_text(), "Caps Lock is on");
  auto keyboard = ui.window().get_display()->get_default_seat()->get_keyboard();
  ASSERT_TRUE(keyboard);
  ASSERT_FALSE(keyboard->get_caps_lock_state());
  EXPECT_FALSE(warning->get_visible());

  password.grab_focus();
  testing::run_pending_events();
  // The entry's text widget inside it holds the focus.
  const auto entry_has_focus = [&] { return has_focus(ui.window(), password); };
  ASSERT_TRUE(entry_has_focus());
  const auto press_caps_lock = [] {
    ASSERT_EQ(testing::run_process({"xdotool", "key", "Caps_Lock"}).exit_status, 0);
  };
  press_caps_lock();
  // GDK's X11 backend learns the lock state from XKB.
  ASSERT_TRUE(testing::run_until([&] { return keyboard->get_caps_lock_state(); }))
      << "the keyboard device never reported Caps Lock";
  EXPECT_TRUE(testing::run_until([&] { return warning->get_visible(); }));
  // It takes nothing from the form.
  EXPECT_TRUE(entry_has_focus());
  EXPECT_EQ(password.get_text(), "");

  // Text in clear needs no warning.
  password.set_visibility(true);
  EXPECT_FALSE(warning->get_visible());
  password.set_visibility(false);
  EXPECT_TRUE(warning->get_visible());

  press_caps_lock();
  EXPECT_TRUE(testing::run_until([&] { return !warning->get_visible(); }));
  EXPECT_FALSE(keyboard->get_caps_lock_state());
  EXPECT_TRUE(entry_has_focus());
}

}  // namespace
}  // namespace orlune
