// The login window's half of the conversation with the greetd worker: what
// a submit sends, and what each event does to the form.
#include <type_traits>
#include <utility>

#include "login/outcome.hpp"
#include "support/log.hpp"
#include "ui/bottom_bar.hpp"
#include "ui/login_form.hpp"
#include "ui/login_window.hpp"

#include <glibmm/i18n-lib.h>

namespace orlune::ui {

namespace {

// TRANSLATORS: the window lost its link to the part of the program that
// talks to greetd; no login is possible until the greeter restarts.
constexpr const char* kChannelUnavailable = N_("Internal greeter channel is unavailable.");

}  // namespace

void LoginWindow::submit_login() {
  switch (form_state_) {
    case login::FormState::Idle:
    case login::FormState::Disabled:
      start_login();
      return;
    case login::FormState::AwaitingAnswer:
      answer_prompt();
      return;
    case login::FormState::TypingAhead:
      // What is typed stays ready for greetd's prompt; nothing goes out.
      return;
    case login::FormState::Starting:
    case login::FormState::Answering:
    case login::FormState::Authenticated:
      // A login is on its way: a second one must not start behind it.
      return;
  }
}

bool LoginWindow::drain_worker_events() {
  while (auto event = event_receiver_.try_receive()) {
    std::visit([this](auto& payload) { on_event(payload); }, *event);
  }
  return true;
}

void LoginWindow::start_login() {
  auto username = form_->selected_login_name();
  if (!username) {
    form_->show_status(username.error());
    return;
  }
  const WaylandSession* session = bottom_bar_->selected_session();
  if (session == nullptr) {
    form_->show_status(_("No Wayland session is available."));
    return;
  }
  Secret password = form_->take_entry_text();
  // An empty entry never answers a secret prompt: greetd's prompt is shown.
  pending_password_.reset();
  if (!password.empty()) pending_password_ = std::move(password);
  shown_prompt_.reset();
  shown_message_.clear();
  enter(login::FormState::Starting);
  form_->show_status(_("Starting authentication..."));

  log::info("orlune_greeter::ui::login", "selected session",
            {log::bare("user", *username), log::bare("session", session->id)});
  started_login_ = RememberedLogin{*username, session->id};
  // Should it fail, the form stays locked: with the worker gone no login
  // can succeed.
  send(greetd::command::StartLogin{*username, *session, session_environment_});
}

void LoginWindow::answer_prompt() {
  Secret answer = form_->take_entry_text();
  shown_message_.clear();
  enter(login::FormState::Answering);
  form_->show_status("");
  send(greetd::command::AnswerPrompt{std::move(answer)});
}

void LoginWindow::send(greetd::WorkerCommand command) {
  if (!command_sender_.send(std::move(command))) form_->show_status(_(kChannelUnavailable));
}

void LoginWindow::on_event(greetd::event::Ready&) {
  // The worker is up; nothing to show.
}

void LoginWindow::on_event(greetd::event::Prompt& prompt) {
  if (prompt.secret) {
    if (auto password = take_held_password()) {
      send(greetd::command::AnswerPrompt{std::move(*password)});
      // Answered unseen; PAM's message stays on screen.
      if (form_state_ == login::FormState::TypingAhead) enter(login::FormState::Answering);
      return;
    }
  } else if (form_state_ == login::FormState::TypingAhead) {
    // A visible prompt shows its answer in clear: what was typed ahead
    // leaves the entry first, held for a secret prompt after it.
    Secret typed = form_->take_entry_text();
    if (!typed.empty()) pending_password_ = std::move(typed);
  }
  shown_prompt_ = std::move(prompt);
  enter(login::FormState::AwaitingAnswer);
  // PAM's message before the prompt (a fingerprint request, a lock notice)
  // is what the user needs to read while answering it.
  if (shown_message_.empty()) form_->show_status("");
}

void LoginWindow::on_event(greetd::event::Info& info) { show_message(info.text); }

void LoginWindow::on_event(greetd::event::Error& error) {
  if (error.ends_login) {
    return_to_idle(login::outcome_text(error));
  } else {
    show_message(error.text);
  }
}

void LoginWindow::on_event(greetd::event::AuthenticationFailed& failure) {
  return_to_idle(login::outcome_text(failure));
}

void LoginWindow::on_event(greetd::event::AuthenticationSucceeded&) {
  // A password typed ahead is not needed any more (a finger did it).
  form_->password_entry().set_text("");
  pending_password_.reset();
  form_->show_status(_("Starting session..."));
  enter(login::FormState::Authenticated);
}

void LoginWindow::on_event(greetd::event::SessionStarted&) {
  remember_started_login();
  form_->show_status(_("Session started."));
  if (auto application = get_application()) {
    application->quit();
  } else {
    // Closing frees the window: not while it drains its events.
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &LoginWindow::close));
  }
}

// PAM's own info or error message, shown as it comes: greetd goes on with
// the same login. While greetd works with no prompt outstanding (a reader
// waiting for a finger), the entry takes the password ahead of its prompt.
void LoginWindow::show_message(const std::string& text) {
  form_->show_status(text);
  shown_message_ = text;
  if (form_state_ == login::FormState::Starting || form_state_ == login::FormState::Answering) {
    // What is typed now is a password for the next secret prompt, whatever
    // the last prompt was.
    shown_prompt_.reset();
    enter(login::FormState::TypingAhead);
  }
}

// The password for a secret prompt: typed ahead while greetd worked, or
// else typed before the login began.
std::optional<Secret> LoginWindow::take_held_password() {
  if (form_state_ == login::FormState::TypingAhead) {
    Secret typed = form_->take_entry_text();
    if (!typed.empty()) {
      pending_password_.reset();
      return typed;
    }
  }
  std::optional<Secret> held = std::move(pending_password_);
  pending_password_.reset();
  return held;
}

// After a failure the form is ready for a password again, whatever the last
// prompt was: the next thing typed is masked and asked for as the password.
// PAM's message of the attempt (a lock notice, a change request) stays above
// the outcome.
void LoginWindow::return_to_idle(const std::string& outcome) {
  form_->password_entry().set_text("");
  pending_password_.reset();
  shown_prompt_.reset();
  const std::string status = shown_message_.empty() ? outcome : shown_message_ + "\n" + outcome;
  shown_message_.clear();
  enter(login::FormState::Idle);
  form_->show_status(status);
}

}  // namespace orlune::ui
