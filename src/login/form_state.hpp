#pragma once

#include <cstdint>

// Where the login form stands, and how each state looks.
namespace orlune::login {

// The login form's one state. The window holds exactly one and moves it
// only through LoginWindow::enter, which applies it to the widgets.
enum class FormState : std::uint8_t {
  // Nothing to log in with (no user, or no session); the lists stay usable.
  Disabled,
  // Ready for a login: a password, and with "Other user…" a name.
  Idle,
  // A login was sent; greetd has not asked anything yet.
  Starting,
  // A prompt of greetd's is on screen and waits for the user's answer.
  AwaitingAnswer,
  // The answer was sent; greetd has not replied yet.
  Answering,
  // PAM has spoken (a fingerprint request, a lock notice) and greetd works
  // on with no prompt outstanding: the entry takes a password ahead of
  // greetd's next secret prompt, which it then answers the moment it comes.
  TypingAhead,
  // greetd accepted the login and the session is starting.
  Authenticated,
};

// What the controls do in a state.
struct FormLook {
  // The password entry takes typing.
  bool entry_sensitive;
  // "Log In" can be pressed.
  bool button_sensitive;
  // Who logs in and into what can be changed: the user and session lists
  // and the "Username" entry. Fixed from a submit until the login ends, so
  // greetd authenticates the user and session on screen.
  bool choices_sensitive;
  // The keyboard focus goes to the first field to type in.
  bool takes_focus;
  // Waiting for greetd: assistive technology hears the form is busy.
  bool busy;
};

constexpr FormLook look_of(FormState state) {
  switch (state) {
    case FormState::Disabled:
      return {.entry_sensitive = false,
              .button_sensitive = false,
              .choices_sensitive = true,
              .takes_focus = false,
              .busy = false};
    case FormState::Idle:
      return {.entry_sensitive = true,
              .button_sensitive = true,
              .choices_sensitive = true,
              .takes_focus = true,
              .busy = false};
    case FormState::AwaitingAnswer:
      return {.entry_sensitive = true,
              .button_sensitive = true,
              .choices_sensitive = false,
              .takes_focus = true,
              .busy = false};
    case FormState::TypingAhead:
      // Nothing to submit: what is typed waits for greetd's prompt. Not
      // busy: the entry is there to be used, and must be read as such.
      return {.entry_sensitive = true,
              .button_sensitive = false,
              .choices_sensitive = false,
              .takes_focus = true,
              .busy = false};
    case FormState::Starting:
    case FormState::Answering:
    case FormState::Authenticated:
      break;
  }
  // Waiting for greetd: a second Enter would start a second login.
  return {.entry_sensitive = false,
          .button_sensitive = false,
          .choices_sensitive = false,
          .takes_focus = false,
          .busy = true};
}

}  // namespace orlune::login
