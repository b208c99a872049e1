#include "ui/interaction.hpp"

#include <gtk/gtk.h>

#include <string_view>
#include <type_traits>
#include <utility>

#include "support/log.hpp"
#include "ui/login_choice.hpp"

#include <glibmm/i18n-lib.h>

namespace orlune::ui {

namespace {

constexpr std::string_view kLogTarget = "orlune_greeter::ui::login";
// TRANSLATORS: the window lost its link to the part of the program that
// talks to greetd; no login is possible until the greeter restarts.
constexpr const char* kChannelUnavailable = N_("Internal greeter channel is unavailable.");
// TRANSLATORS: the label above the password entry and its placeholder.
constexpr const char* kPasswordPrompt = N_("Password");

// Reads the entry straight from its buffer into a Secret, so the typed text
// is not copied into an ordinary string on the way.
Secret take_entry_text(Gtk::Entry& entry) {
  GtkEntryBuffer* buffer = gtk_entry_get_buffer(entry.gobj());
  Secret text(
      std::string_view(gtk_entry_buffer_get_text(buffer), gtk_entry_buffer_get_bytes(buffer)));
  entry.set_text("");
  return text;
}

// From a submit until greetd needs the user again nothing on the form may be
// used: a second Enter would start a second login, and a switched user or
// session would not be the one greetd is authenticating. The focus leaves
// the entry before it turns insensitive, so GTK sees the entry lose it.
void lock_form(const LoginWidgets& widgets) {
  widgets.window->unset_focus();
  widgets.password_entry->set_sensitive(false);
  widgets.login_button->set_sensitive(false);
  widgets.user_dropdown->set_sensitive(false);
  widgets.session_dropdown->set_sensitive(false);
  if (widgets.other_user) widgets.other_user->entry->set_sensitive(false);
}

void send_answer(const LoginWidgets& widgets, LoginState& state, Secret answer) {
  auto sent = state.command_sender.send(greetd::command::AnswerPrompt{std::move(answer)});
  if (!sent) widgets.status_label->set_text(_(kChannelUnavailable));
}

void answer_prompt(const LoginWidgets& widgets, LoginState& state) {
  Secret answer = take_entry_text(*widgets.password_entry);
  lock_form(widgets);
  widgets.status_label->set_text("");
  state.awaiting_answer = false;
  state.message_shown = false;
  send_answer(widgets, state, std::move(answer));
}

void start_login(const LoginWidgets& widgets, LoginState& state) {
  auto username = selected_login_name(widgets, state.user_list);
  if (!username) {
    widgets.status_label->set_text(username.error());
    return;
  }
  const guint session_index = widgets.session_dropdown->get_selected();
  if (session_index >= state.session_list.size()) {
    widgets.status_label->set_text(_("No Wayland session is available."));
    return;
  }
  Secret password = take_entry_text(*widgets.password_entry);
  lock_form(widgets);
  widgets.status_label->set_text(_("Starting authentication..."));
  state.message_shown = false;

  // An empty entry never answers a secret prompt: greetd's prompt is shown.
  state.pending_password.reset();
  if (!password.empty()) state.pending_password = std::move(password);

  const WaylandSession& session = state.session_list[session_index];
  log::info(kLogTarget, "selected session",
            {log::bare("user", *username), log::bare("session", session.id)});
  state.started_login = RememberedLogin{*username, session.id};
  auto sent = state.command_sender.send(
      greetd::command::StartLogin{*username, session, state.session_environment});
  // The form stays disabled: with the worker gone no login can succeed.
  if (!sent) widgets.status_label->set_text(_(kChannelUnavailable));
}

void show_prompt(const LoginWidgets& widgets, LoginState& state,
                 const greetd::event::Prompt& prompt) {
  Gtk::Entry& entry = *widgets.password_entry;
  entry.set_sensitive(true);
  entry.set_visibility(!prompt.secret);
  entry.set_placeholder_text(prompt.message);
  widgets.prompt_label->set_text(prompt.message);
  widgets.login_button->set_sensitive(true);
  // PAM's message before the prompt (a fingerprint request, a lock notice)
  // is what the user needs to read while answering it.
  if (!state.message_shown) widgets.status_label->set_text("");
  entry.grab_focus();
  state.awaiting_answer = true;
}

// PAM's own info or error message: greetd goes on with the same login.
void show_message(const LoginWidgets& widgets, LoginState& state, const std::string& text) {
  widgets.status_label->set_text(text);
  state.message_shown = true;
}

// Back to Idle after a failure, ready for a password: whatever the last
// prompt was, the next thing typed is masked and asked for as the password.
void reset_form(const LoginWidgets& widgets, LoginState& state, const Glib::ustring& status) {
  Gtk::Entry& entry = *widgets.password_entry;
  entry.set_text("");
  entry.set_visibility(false);
  entry.set_placeholder_text(_(kPasswordPrompt));
  widgets.prompt_label->set_text(_(kPasswordPrompt));
  entry.set_sensitive(true);
  widgets.login_button->set_sensitive(true);
  widgets.user_dropdown->set_sensitive(true);
  widgets.session_dropdown->set_sensitive(true);
  if (widgets.other_user) widgets.other_user->entry->set_sensitive(true);
  widgets.status_label->set_text(status);
  entry.grab_focus();
  state.awaiting_answer = false;
  state.message_shown = false;
  state.pending_password.reset();
}

void finish(const LoginWidgets& widgets) {
  widgets.status_label->set_text(_("Session started."));
  if (auto application = widgets.window->get_application()) {
    application->quit();
  } else {
    widgets.window->close();
  }
}

void handle_event(const LoginWidgets& widgets, LoginState& state, greetd::WorkerEvent& event) {
  namespace event_type = greetd::event;
  std::visit(
      [&](auto& payload) {
        using Event = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<Event, event_type::Ready>) {
          // The worker is up; nothing to show.
        } else if constexpr (std::is_same_v<Event, event_type::Prompt>) {
          if (payload.secret && state.pending_password) {
            Secret password = std::move(*state.pending_password);
            state.pending_password.reset();
            send_answer(widgets, state, std::move(password));
          } else {
            show_prompt(widgets, state, payload);
          }
        } else if constexpr (std::is_same_v<Event, event_type::Info>) {
          show_message(widgets, state, payload.text);
        } else if constexpr (std::is_same_v<Event, event_type::Error>) {
          if (payload.ends_login) {
            reset_form(widgets, state, payload.text);
          } else {
            show_message(widgets, state, payload.text);
          }
        } else if constexpr (std::is_same_v<Event, event_type::AuthenticationFailed>) {
          reset_form(widgets, state,
                     payload.text.empty() ? Glib::ustring(_("Authentication failed."))
                                          : Glib::ustring(payload.text));
        } else if constexpr (std::is_same_v<Event, event_type::AuthenticationSucceeded>) {
          widgets.status_label->set_text(_("Starting session..."));
          lock_form(widgets);
        } else if constexpr (std::is_same_v<Event, event_type::SessionStarted>) {
          remember_started_login(state);
          finish(widgets);
        }
      },
      event);
}

}  // namespace

void submit_login(const LoginWidgets& widgets, LoginState& state) {
  if (state.awaiting_answer) {
    answer_prompt(widgets, state);
  } else {
    start_login(widgets, state);
  }
}

bool poll_worker_events(const LoginWidgets& widgets, LoginState& state) {
  while (auto event = state.event_receiver.try_receive()) {
    handle_event(widgets, state, *event);
  }
  return true;
}

}  // namespace orlune::ui
