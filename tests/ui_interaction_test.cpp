// The login form against a scripted worker on the other end of the real
// channels, driven through the real handlers and signals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/gtk_harness.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "ui/interaction.hpp"

namespace orlune {
namespace {

using testing::LoginWindowUnderTest;
using testing::make_session;
using testing::make_user;
using testing::plain_config;
namespace event = greetd::event;

std::vector<LocalUser> two_users() {
  return {make_user("alice", "Alice"), make_user("bob", "Bob")};
}
std::vector<WaylandSession> two_sessions() {
  return {make_session("sway", "Sway"), make_session("orlune", "Orlune", true)};
}

std::string describe(const greetd::WorkerCommand& command) {
  if (const auto* start = std::get_if<greetd::command::StartLogin>(&command)) {
    return "StartLogin " + start->username + " " + start->session.id;
  }
  const auto& answer = std::get<greetd::command::AnswerPrompt>(command);
  return answer.answer ? "AnswerPrompt " + std::string(answer.answer->view())
                       : std::string("AnswerPrompt (absent)");
}

// What the user or the worker does, one step at a time.
struct Type {
  std::string text;
};
struct Click {};  // "Log In"
// Enter in the entry, through GTK's own activation. GTK gives no key to an
// insensitive entry, so then it does nothing.
struct Enter {};
struct Event {
  greetd::WorkerEvent event;
};
struct Tick {};  // one drain of the worker's events, as the event watch runs it
struct WorkerGone {};
struct SelectUser {
  guint index;
};
using Step = std::variant<Type, Click, Enter, Event, Tick, WorkerGone, SelectUser>;

// The form after the steps. Unset optionals are not checked.
struct Expected {
  std::string status;
  bool entry_sensitive;
  bool button_sensitive;
  bool awaiting_answer;
  bool password_pending;
  std::vector<std::string> commands;
  std::optional<bool> entry_masked = std::nullopt;
  std::optional<std::string> prompt = std::nullopt;  // label and placeholder
  std::optional<bool> entry_focused = std::nullopt;
  std::string entry_text = "";
  // Both drop-downs: usable only while no login runs.
  std::optional<bool> dropdowns_sensitive = std::nullopt;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  Expected expected;
};

void run_step(LoginWindowUnderTest& ui, const Step& step) {
  const ui::LoginWidgets& w = ui.widgets();
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Type>) {
          w.password_entry->set_text(s.text);
        } else if constexpr (std::is_same_v<S, Click>) {
          ASSERT_TRUE(w.login_button->get_sensitive()) << "clicking an insensitive button";
          g_signal_emit_by_name(w.login_button->gobj(), "clicked");
        } else if constexpr (std::is_same_v<S, Enter>) {
          if (!w.password_entry->is_sensitive()) return;
          GtkEditable* text = gtk_editable_get_delegate(GTK_EDITABLE(w.password_entry->gobj()));
          g_signal_emit_by_name(text, "activate");
        } else if constexpr (std::is_same_v<S, Event>) {
          ui.send_event(s.event);
        } else if constexpr (std::is_same_v<S, Tick>) {
          EXPECT_TRUE(ui::poll_worker_events(w, ui.state()));
        } else if constexpr (std::is_same_v<S, WorkerGone>) {
          ui.drop_worker();
        } else if constexpr (std::is_same_v<S, SelectUser>) {
          w.user_dropdown->set_selected(s.index);
        }
      },
      step);
}

bool entry_has_focus(LoginWindowUnderTest& ui) {
  Gtk::Widget* focus = ui.window().get_focus();
  Gtk::Entry& entry = *ui.widgets().password_entry;
  return focus != nullptr && (focus == &entry || focus->is_ancestor(entry));
}

class LoginInteraction : public ::testing::TestWithParam<Case> {};

TEST_P(LoginInteraction, FollowsTheStateTable) {
  const Case& c = GetParam();
  LoginWindowUnderTest ui(plain_config(), two_users(), two_sessions());
  // The watch would race the scripted ticks; the test runs the handler itself.
  ui.built().event_watch.disconnect();
  ui.window().present();
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  // Nothing else may hold the focus where a test expects the entry to get it.
  ui.window().unset_focus();

  std::vector<std::string> commands;
  for (const Step& step : c.steps) {
    run_step(ui, step);
    for (const auto& command : ui.take_commands()) commands.push_back(describe(command));
  }

  const Expected& e = c.expected;
  const ui::LoginWidgets& w = ui.widgets();
  EXPECT_EQ(w.status_label->get_text().raw(), e.status);
  EXPECT_EQ(w.password_entry->get_sensitive(), e.entry_sensitive);
  EXPECT_EQ(w.login_button->get_sensitive(), e.button_sensitive);
  EXPECT_EQ(ui.state().awaiting_answer, e.awaiting_answer);
  EXPECT_EQ(ui.state().pending_password.has_value(), e.password_pending);
  EXPECT_EQ(commands, e.commands);
  if (e.entry_masked) {
    EXPECT_EQ(!w.password_entry->get_visibility(), *e.entry_masked);
  }
  if (e.prompt) {
    EXPECT_EQ(w.prompt_label->get_text().raw(), *e.prompt);
    EXPECT_EQ(w.password_entry->get_placeholder_text().raw(), *e.prompt);
  }
  if (e.entry_focused) {
    EXPECT_EQ(entry_has_focus(ui), *e.entry_focused);
  }
  EXPECT_EQ(w.password_entry->get_text().raw(), e.entry_text);
  if (e.dropdowns_sensitive) {
    EXPECT_EQ(w.user_dropdown->get_sensitive(), *e.dropdowns_sensitive);
    EXPECT_EQ(w.session_dropdown->get_sensitive(), *e.dropdowns_sensitive);
  }
}

const Event secret_prompt{event::Prompt{"Password:", true}};
const Event visible_prompt{event::Prompt{"Token:", false}};

INSTANTIATE_TEST_SUITE_P(
    Table, LoginInteraction,
    ::testing::Values(
        Case{
            "start_login_keeps_the_password",
            {Type{"hunter2"}, Click{}},
            {"Starting authentication...", false, false, false, true, {"StartLogin alice orlune"}}},
        Case{"enter_starts_exactly_one_login",
             {SelectUser{1}, Type{"hunter2"}, Enter{}},
             {"Starting authentication...", false, false, false, true, {"StartLogin bob orlune"}}},
        Case{"pending_password_answers_the_secret_prompt_unseen",
             {Type{"hunter2"}, Click{}, secret_prompt, Tick{}},
             {"Starting authentication...",
              false,
              false,
              false,
              false,
              {"StartLogin alice orlune", "AnswerPrompt hunter2"},
              true,
              "Password"}},
        Case{"empty_password_leaves_the_secret_prompt_to_the_user",
             {Click{}, secret_prompt, Tick{}},
             {"", true, true, true, false, {"StartLogin alice orlune"}, true, "Password:", true}},
        Case{"visible_prompt_is_shown_in_clear",
             {Type{"hunter2"}, Click{}, visible_prompt, Tick{}},
             {"", true, true, true, true, {"StartLogin alice orlune"}, false, "Token:", true}},
        Case{"answering_a_prompt",
             {Type{"hunter2"}, Click{}, visible_prompt, Tick{}, Type{"123456"}, Click{}},
             {"",
              false,
              false,
              false,
              true,
              {"StartLogin alice orlune", "AnswerPrompt 123456"},
              false,
              "Token:"}},
        Case{"answering_with_an_empty_entry_sends_empty_text",
             {Click{}, visible_prompt, Tick{}, Click{}},
             {"", false, false, false, false, {"StartLogin alice orlune", "AnswerPrompt "}}},
        Case{"secret_prompt_after_a_visible_one_uses_the_pending_password",
             {Type{"hunter2"}, Click{}, visible_prompt, Tick{}, Type{"123456"}, Click{},
              secret_prompt, Tick{}},
             {"",
              false,
              false,
              false,
              false,
              {"StartLogin alice orlune", "AnswerPrompt 123456", "AnswerPrompt hunter2"}}},
        Case{"second_secret_prompt_is_shown_masked",
             {Type{"hunter2"}, Click{}, secret_prompt, Tick{},
              Event{event::Prompt{"Password again:", true}}, Tick{}},
             {"",
              true,
              true,
              true,
              false,
              {"StartLogin alice orlune", "AnswerPrompt hunter2"},
              true,
              "Password again:",
              true}},
        Case{"info_changes_only_the_status",
             {Type{"hunter2"}, Click{}, Event{event::Info{"Touch your key"}}, Tick{}},
             {"Touch your key", false, false, false, true, {"StartLogin alice orlune"}}},
        Case{"ready_changes_nothing",
             {Event{event::Ready{}}, Tick{}},
             {"", true, true, false, false, {}}},
        Case{"error_returns_to_idle_and_drops_the_password",
             {Type{"hunter2"}, Click{}, Event{event::Error{"greetd went away"}}, Tick{}},
             {"greetd went away", true, true, false, false, {"StartLogin alice orlune"}}},
        Case{
            "error_during_a_prompt_restores_the_password_form",
            {Type{"hunter2"}, Click{}, visible_prompt, Tick{}, Event{event::Error{"boom"}}, Tick{}},
            {"boom",
             true,
             true,
             false,
             false,
             {"StartLogin alice orlune"},
             true,
             "Password",
             true,
             "",
             true}},
        Case{"authentication_failed_without_description",
             {Type{"hunter2"}, Click{}, Event{event::AuthenticationFailed{""}}, Tick{}},
             {"Authentication failed.",
              true,
              true,
              false,
              false,
              {"StartLogin alice orlune"},
              true,
              "Password",
              true}},
        Case{"authentication_failed_with_description",
             {Type{"hunter2"}, Click{}, secret_prompt, Tick{},
              Event{event::AuthenticationFailed{"Wrong password"}}, Tick{}},
             {"Wrong password",
              true,
              true,
              false,
              false,
              {"StartLogin alice orlune", "AnswerPrompt hunter2"},
              std::nullopt,
              std::nullopt,
              true}},
        Case{"authentication_succeeded_disables_the_form",
             {Type{"hunter2"}, Click{}, secret_prompt, Tick{},
              Event{event::AuthenticationSucceeded{}}, Tick{}},
             {"Starting session...",
              false,
              false,
              false,
              false,
              {"StartLogin alice orlune", "AnswerPrompt hunter2"}}},
        Case{"events_queued_between_ticks_are_handled_in_order",
             {Type{"hunter2"}, Click{}, Event{event::Info{"first"}}, secret_prompt,
              Event{event::Info{"second"}}, visible_prompt, Event{event::Info{"last"}}, Tick{}},
             {"last",
              true,
              true,
              true,
              false,
              {"StartLogin alice orlune", "AnswerPrompt hunter2"},
              false,
              "Token:"}},
        Case{"no_selected_user",
             {SelectUser{GTK_INVALID_LIST_POSITION}, Type{"hunter2"}, Click{}},
             {"No login user is available.",
              true,
              true,
              false,
              false,
              {},
              true,
              "Password",
              std::nullopt,
              "hunter2"}},
        Case{"second_enter_while_answering_sends_nothing",
             {Type{"hunter2"}, Click{}, visible_prompt, Tick{}, Type{"123456"}, Enter{}, Enter{}},
             {"",
              false,
              false,
              false,
              true,
              {"StartLogin alice orlune", "AnswerPrompt 123456"},
              std::nullopt,
              std::nullopt,
              false,
              "",
              false}},
        Case{"second_enter_at_login_start_sends_nothing",
             {Type{"hunter2"}, Enter{}, Enter{}},
             {"Starting authentication...",
              false,
              false,
              false,
              true,
              {"StartLogin alice orlune"},
              std::nullopt,
              std::nullopt,
              false,
              "",
              false}},
        Case{"drop_downs_stay_locked_while_a_prompt_waits",
             {Click{}, secret_prompt, Tick{}},
             {"",
              true,
              true,
              true,
              false,
              {"StartLogin alice orlune"},
              true,
              "Password:",
              true,
              "",
              false}},
        Case{"drop_downs_stay_locked_while_the_session_starts",
             {Type{"hunter2"}, Click{}, secret_prompt, Tick{},
              Event{event::AuthenticationSucceeded{}}, Tick{}},
             {"Starting session...",
              false,
              false,
              false,
              false,
              {"StartLogin alice orlune", "AnswerPrompt hunter2"},
              std::nullopt,
              std::nullopt,
              false,
              "",
              false}},
        Case{"pam_error_message_keeps_the_login_and_the_password",
             {Type{"hunter2"}, Click{},
              Event{event::Error{.text = "Account locked for 10 minutes", .ends_login = false}},
              Tick{}},
             {"Account locked for 10 minutes",
              false,
              false,
              false,
              true,
              {"StartLogin alice orlune"},
              std::nullopt,
              std::nullopt,
              std::nullopt,
              "",
              false}},
        Case{"pam_error_message_then_secret_prompt_in_one_tick",
             {Type{"hunter2"}, Click{},
              Event{event::Error{.text = "Password expires in 3 days", .ends_login = false}},
              secret_prompt, Tick{}},
             {"Password expires in 3 days",
              false,
              false,
              false,
              false,
              {"StartLogin alice orlune", "AnswerPrompt hunter2"}}},
        Case{
            "info_then_prompt_in_one_tick_keeps_the_info",
            {Click{}, Event{event::Info{"Place your finger on the reader"}}, secret_prompt, Tick{}},
            {"Place your finger on the reader",
             true,
             true,
             true,
             false,
             {"StartLogin alice orlune"},
             true,
             "Password:",
             true}},
        Case{"next_submit_clears_the_message",
             {Click{}, Event{event::Info{"Place your finger on the reader"}}, secret_prompt, Tick{},
              Type{"hunter2"}, Enter{}},
             {"", false, false, false, false, {"StartLogin alice orlune", "AnswerPrompt hunter2"}}},
        Case{"failed_visible_prompt_leaves_a_masked_password_form",
             {Click{}, visible_prompt, Tick{}, Type{"123456"}, Click{},
              Event{event::AuthenticationFailed{""}}, Tick{}},
             {"Authentication failed.",
              true,
              true,
              false,
              false,
              {"StartLogin alice orlune", "AnswerPrompt 123456"},
              true,
              "Password",
              true,
              "",
              true}},
        Case{"worker_gone_on_start",
             {WorkerGone{}, Type{"hunter2"}, Click{}},
             {"Internal greeter channel is unavailable.", false, false, false, true, {}}},
        Case{"worker_gone_on_answer",
             {Click{}, visible_prompt, Tick{}, WorkerGone{}, Type{"123456"}, Click{}},
             {"Internal greeter channel is unavailable.",
              false,
              false,
              false,
              false,
              {"StartLogin alice orlune"}}},
        Case{"worker_gone_on_automatic_answer",
             {Type{"hunter2"}, Click{}, secret_prompt, WorkerGone{}, Tick{}},
             {"Internal greeter channel is unavailable.",
              false,
              false,
              false,
              false,
              {"StartLogin alice orlune"}}},
        Case{"worker_gone_ticks_quietly",
             {WorkerGone{}, Tick{}, Tick{}},
             {"", true, true, false, false, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoginInteractionDetails, ReportsTheSelectedSessionAndSendsItsFullRecord) {
  log::install(log::Filter::default_filter(), false);
  WaylandSession sway = make_session("sway", "Sway");
  sway.command = {"/usr/bin/sway", "--unsupported-gpu"};
  LoginWindowUnderTest ui(plain_config(), two_users(), {make_session("gnome", "GNOME"), sway});
  ui.widgets().session_dropdown->set_selected(1);
  ui.widgets().user_dropdown->set_selected(1);
  ui.widgets().password_entry->set_text("hunter2");
  ::testing::internal::CaptureStdout();
  g_signal_emit_by_name(ui.widgets().login_button->gobj(), "clicked");
  const auto lines = testing::normalised_log_lines(::testing::internal::GetCapturedStdout());
  EXPECT_EQ(lines, std::vector<std::string>{"TS  INFO selected session user=bob session=sway"});
  auto commands = ui.take_commands();
  ASSERT_EQ(commands.size(), 1u);
  const auto& start = std::get<greetd::command::StartLogin>(commands[0]);
  EXPECT_EQ(start.username, "bob");
  EXPECT_EQ(start.session, sway);
  // The password waits as a wiping secret, out of the entry.
  ASSERT_TRUE(ui.state().pending_password.has_value());
  EXPECT_EQ(ui.state().pending_password->view(), "hunter2");
}

// A person types their password first: the entry has the focus as soon as
// the window shows, and no undo history keeps what it held.
TEST(LoginInteractionDetails, TheEntryHasTheFocusFromTheStartAndNoUndoHistory) {
  LoginWindowUnderTest ui(plain_config(), two_users(), two_sessions());
  ui.window().present();
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  EXPECT_TRUE(entry_has_focus(ui));
  EXPECT_FALSE(ui.widgets().password_entry->get_enable_undo());
}

TEST(LoginInteractionDetails, MissingSessionIsReportedWithoutSending) {
  LoginWindowUnderTest ui(plain_config(), two_users(), {});
  ui::submit_login(ui.widgets(), ui.state());
  EXPECT_EQ(ui.widgets().status_label->get_text(), "No Wayland session is available.");
  EXPECT_TRUE(ui.take_commands().empty());
}

TEST(LoginInteractionDetails, TheEventWatchDrainsTheChannelOnItsOwn) {
  LoginWindowUnderTest ui(plain_config(), two_users(), two_sessions());
  ui.send_event(event::Info{"one"});
  ui.send_event(event::Info{"two"});
  EXPECT_TRUE(testing::run_until([&] { return ui.widgets().status_label->get_text() == "two"; }));
}

TEST(LoginInteractionDetails, SessionStartedWithoutApplicationClosesTheWindow) {
  LoginWindowUnderTest ui(plain_config(), two_users(), two_sessions());
  ui.built().event_watch.disconnect();
  ui.window().present();
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  ui.window().unset_application();
  ui.send_event(event::SessionStarted{});
  ui::poll_worker_events(ui.widgets(), ui.state());
  EXPECT_EQ(ui.widgets().status_label->get_text(), "Session started.");
  EXPECT_TRUE(testing::run_until([&] { return !ui.window().get_visible(); }));
}

// SessionStarted quits a running application, and what follows it in the
// same tick is still handled.
TEST(LoginInteractionDetails, SessionStartedQuitsTheRunningApplication) {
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
    for (const auto& e : c.events) ASSERT_TRUE(event_sender.send(e));
    std::optional<ui::LoginWindow> built;
    bool timed_out = false;
    application->signal_activate().connect([&] {
      built = ui::construct_login_window(*application, plain_config(), two_users(), two_sessions(),
                                         std::move(command_sender), std::move(event_receiver));
      built->window->present();
      // A guard against a window that never quits.
      Glib::signal_timeout().connect_once(
          [&] {
            timed_out = true;
            application->quit();
          },
          30000);
    });
    application->run();
    ASSERT_TRUE(built.has_value());
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(built->widgets.status_label->get_text().raw(), c.final_status);
    built->event_watch.disconnect();
    built->clock_timer.disconnect();
    built->window->destroy();
  }
}

}  // namespace
}  // namespace orlune
