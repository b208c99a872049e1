#include "login/conversation.hpp"

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <utility>

#include "login/choice.hpp"
#include "login/outcome.hpp"
#include "support/log.hpp"

#include <glibmm/i18n-lib.h>

namespace orlune::login {

namespace {

constexpr std::string_view kLogTarget = "orlune_greeter::login";

// TRANSLATORS: the label above the password entry and its placeholder.
constexpr const char* kPasswordPrompt = N_("Password");
// TRANSLATORS: the window lost its link to the part of the program that
// talks to greetd; no login is possible until the greeter restarts.
constexpr const char* kChannelUnavailable = N_("Internal greeter channel is unavailable.");

// A state of a login under way: it holds a password and PAM's message.
template <typename S>
concept UnderWay = requires(S s) {
  s.password;
  s.message;
};

// What a login under way holds, taken out of whichever state holds it.
struct Attempt {
  std::optional<Secret> password;
  std::string message;
};

Attempt take_attempt(State& state) {
  return std::visit(
      [](auto& s) -> Attempt {
        if constexpr (UnderWay<std::decay_t<decltype(s)>>) {
          Attempt attempt{std::move(s.password), std::move(s.message)};
          s.password.reset();
          s.message.clear();
          return attempt;
        } else {
          return {};
        }
      },
      state);
}

// The password waiting for greetd's secret prompt; null when the state
// holds none.
std::optional<Secret>* held_password(State& state) {
  return std::visit(
      [](auto& s) -> std::optional<Secret>* {
        if constexpr (UnderWay<std::decay_t<decltype(s)>>) {
          return &s.password;
        } else {
          return nullptr;
        }
      },
      state);
}

// PAM's message of the login under way; empty when there is none.
std::string_view attempt_message(const State& state) {
  return std::visit(
      [](const auto& s) -> std::string_view {
        if constexpr (UnderWay<std::decay_t<decltype(s)>>) {
          return s.message;
        } else {
          return {};
        }
      },
      state);
}

// PAM's message `text` under the one before it, when it follows it with no
// prompt between: the last two, each once.
std::string under_previous(std::string_view previous, const std::string& text) {
  if (previous.empty()) return text;
  const std::string_view last = previous.substr(previous.rfind('\n') + 1);
  if (last == text) return std::string(previous);
  return std::string(last) + "\n" + text;
}

const greetd::event::Prompt* shown_prompt(const State& state) {
  if (const auto* awaiting = std::get_if<state::AwaitingAnswer>(&state)) return &awaiting->prompt;
  if (const auto* answering = std::get_if<state::Answering>(&state)) {
    return answering->prompt ? &*answering->prompt : nullptr;
  }
  return nullptr;
}

std::size_t default_session_row(const std::vector<WaylandSession>& sessions) {
  for (std::size_t row = 0; row < sessions.size(); ++row) {
    if (sessions[row].is_default) return row;
  }
  return 0;
}

}  // namespace

FormLook look_of(const State& state) {
  if (std::holds_alternative<state::Disabled>(state)) {
    return {.choices_sensitive = true};
  }
  if (std::holds_alternative<state::Idle>(state)) {
    return {.entry_sensitive = true, .button_sensitive = true, .choices_sensitive = true};
  }
  if (std::holds_alternative<state::AwaitingAnswer>(state)) {
    return {.entry_sensitive = true, .button_sensitive = true};
  }
  if (std::holds_alternative<state::TypingAhead>(state)) {
    // Nothing to submit: what is typed waits for greetd's prompt. Not busy:
    // the entry is there to be used, and must be read as such.
    return {.entry_sensitive = true};
  }
  // Waiting for greetd: a second Enter would start a second login.
  return {.busy = true};
}

LoginConversation::LoginConversation(ConversationSetup setup) : setup_(std::move(setup)) {
  local_user_count_ = setup_.users.size();
  std::ranges::move(setup_.directory_users, std::back_inserter(setup_.users));
  setup_.directory_users.clear();
  typed_name_offered_ = offers_typed_name(setup_.allow_other_user, setup_.users);
  selection_.session_row = default_session_row(setup_.sessions);
  if (const RememberedLogin* last = setup_.remembered.last()) preselect(*last);
  follow_user_choice();
  // There is always someone to log in as: a listed user, or a typed name.
  if (!setup_.sessions.empty()) {
    enter(state::Idle{});
    return;
  }
  enter(state::Disabled{});
  status_ = _("No Wayland sessions were found.");
}

FormUpdate LoginConversation::start() { return update(); }

FormUpdate LoginConversation::submit(Secret typed) {
  if (std::holds_alternative<state::Idle>(state_) ||
      std::holds_alternative<state::Disabled>(state_)) {
    return start_login(std::move(typed));
  }
  if (std::holds_alternative<state::AwaitingAnswer>(state_)) {
    return answer_prompt(std::move(typed));
  }
  // Typing ahead, what is typed stays ready for greetd's prompt. Otherwise a
  // login is on its way, and a second one must not start behind it.
  return update();
}

FormUpdate LoginConversation::type_ahead(Secret typed) {
  if (auto* ahead = std::get_if<state::TypingAhead>(&state_)) ahead->typed = std::move(typed);
  return update();
}

FormUpdate LoginConversation::select_user(std::size_t row) {
  selection_.user_row = row;
  follow_user_choice();
  return update();
}

FormUpdate LoginConversation::select_session(std::size_t row) {
  selection_.session_row = row;
  return update();
}

FormUpdate LoginConversation::type_name(std::string name) {
  selection_.typed_name = std::move(name);
  return update();
}

FormUpdate LoginConversation::notice(std::string text) {
  status_ = std::move(text);
  return update();
}

std::vector<std::string> LoginConversation::directory_names() const {
  std::vector<std::string> names;
  for (std::size_t row = local_user_count_; row < setup_.users.size(); ++row) {
    names.push_back(setup_.users[row].username);
  }
  return names;
}

FormUpdate LoginConversation::directory_answered(std::vector<DirectoryAnswer> answers) {
  const bool other_user_chosen = username_selected();
  std::optional<std::string> chosen;
  if (selection_.user_row < setup_.users.size())
    chosen = setup_.users[selection_.user_row].username;
  const std::size_t directory_rows = setup_.users.size() - local_user_count_;
  std::vector<std::string> forgotten;
  for (DirectoryAnswer& answer : answers) take_directory_answer(answer, forgotten);
  if (!forgotten.empty()) forget_logins(forgotten);
  user_list_change_ = UserListChange{
      .position = local_user_count_,
      .removed = directory_rows,
      .added = {setup_.users.begin() + static_cast<std::ptrdiff_t>(local_user_count_),
                setup_.users.end()},
  };
  reselect_after_list_change(std::move(chosen), other_user_chosen);
  return update();
}

FormUpdate LoginConversation::refocus() {
  focus_ = focus_of_state();
  return update();
}

std::optional<FormUpdate> LoginConversation::next_event() {
  auto event = setup_.events.try_receive();
  if (!event) return std::nullopt;
  return std::visit([this](auto& payload) { return handle(payload); }, *event);
}

void LoginConversation::on_event_arrival(std::function<void()> notify) {
  setup_.events.on_arrival(std::move(notify));
}

void LoginConversation::quit() {
  take_attempt(state_);
  if (auto* ahead = std::get_if<state::TypingAhead>(&state_)) ahead->typed = Secret();
  // greetd must not be left holding a session under configuration.
  (void)setup_.commands.send(greetd::command::Shutdown{});
}

bool LoginConversation::holds_password() const {
  return std::visit(
      [](const auto& s) {
        if constexpr (UnderWay<std::decay_t<decltype(s)>>) {
          return s.password.has_value();
        } else {
          return false;
        }
      },
      state_);
}

FormUpdate LoginConversation::handle(greetd::event::Ready&) {
  // The worker is up; nothing to show.
  return update();
}

FormUpdate LoginConversation::handle(greetd::event::Prompt& prompt) {
  message_continues_ = false;
  if (prompt.secret) {
    if (auto password = take_held_password()) return answer_unseen(std::move(*password));
  } else if (auto* ahead = std::get_if<state::TypingAhead>(&state_)) {
    // A visible prompt shows its answer in clear: what was typed ahead
    // leaves the entry first, held for a secret prompt after it.
    clear_entry_ = true;
    if (!ahead->typed.empty()) ahead->password = std::move(ahead->typed);
    ahead->typed = Secret();
  }
  return show_prompt(std::move(prompt));
}

FormUpdate LoginConversation::handle(greetd::event::Info& info) {
  return show_message(std::move(info.text));
}

FormUpdate LoginConversation::handle(greetd::event::Error& error) {
  if (error.ends_login) return end_attempt(outcome_text(error));
  return show_message(std::move(error.text));
}

FormUpdate LoginConversation::handle(greetd::event::AuthenticationFailed& failure) {
  const PamMessage message = attempt_message(state_).empty() ? PamMessage::None : PamMessage::Shown;
  return end_attempt(outcome_text(failure, message));
}

FormUpdate LoginConversation::handle(greetd::event::AuthenticationSucceeded&) {
  // A password typed ahead is not needed any more (a finger did it).
  clear_entry_ = true;
  conceal_answer_ = true;
  enter(state::Authenticated{});
  status_ = _("Starting session...");
  return update();
}

FormUpdate LoginConversation::handle(greetd::event::SessionStarted&) {
  remember_started_login();
  status_ = _("Session started.");
  quit_ = true;
  return update();
}

FormUpdate LoginConversation::start_login(Secret typed) {
  auto username = login_name();
  if (!username) {
    status_ = username.error();
    return update();
  }
  if (selection_.session_row >= setup_.sessions.size()) {
    status_ = _("No Wayland session is available.");
    return update();
  }
  const WaylandSession& session = setup_.sessions[selection_.session_row];
  clear_entry_ = true;
  // A password shown while it was typed is not left shown for the next.
  conceal_answer_ = true;
  // An empty entry never answers a secret prompt: greetd's prompt is shown.
  std::optional<Secret> password;
  if (!typed.empty()) password = std::move(typed);
  enter(state::Starting{std::move(password), {}});
  status_ = _("Starting authentication...");
  log::info(kLogTarget, "selected session",
            {log::outside("user", *username), log::outside("session", session.id)});
  started_login_ = RememberedLogin{*username, session.id};
  message_continues_ = false;
  // Should it fail, the form stays locked: with the worker gone no login
  // can succeed.
  send(greetd::command::StartLogin{*username, session, setup_.session_environment});
  return update();
}

FormUpdate LoginConversation::answer_prompt(Secret typed) {
  auto& awaiting = std::get<state::AwaitingAnswer>(state_);
  clear_entry_ = true;
  conceal_answer_ = true;
  // The prompt stays on screen while greetd considers the answer; PAM's
  // message before it has been read.
  enter(state::Answering{std::move(awaiting.prompt), std::move(awaiting.password), {}});
  message_continues_ = false;
  status_.clear();
  send(greetd::command::AnswerPrompt{std::move(typed)});
  return update();
}

// A secret prompt answered with the password held for it, without showing
// it; PAM's message stays on screen.
FormUpdate LoginConversation::answer_unseen(Secret answer) {
  send(greetd::command::AnswerPrompt{std::move(answer)});
  if (auto* ahead = std::get_if<state::TypingAhead>(&state_)) {
    enter(state::Answering{std::nullopt, std::nullopt, std::move(ahead->message)});
  }
  return update();
}

FormUpdate LoginConversation::show_prompt(greetd::event::Prompt prompt) {
  Attempt attempt = take_attempt(state_);
  // PAM's message before the prompt (a fingerprint request, a lock notice)
  // is what the person needs to read while answering it.
  if (attempt.message.empty()) status_.clear();
  enter(state::AwaitingAnswer{std::move(prompt), std::move(attempt.password),
                              std::move(attempt.message)});
  return update();
}

// PAM's own info or error message, shown as it comes: greetd goes on with
// the same login. While greetd works with no prompt outstanding (a reader
// waiting for a finger), the entry takes the password ahead of its prompt,
// whatever the last prompt was. Messages that follow one another with no
// prompt between them are read together, the last two of them.
FormUpdate LoginConversation::show_message(std::string message) {
  std::string text =
      message_continues_ ? under_previous(attempt_message(state_), message) : std::move(message);
  message_continues_ = true;
  status_ = text;
  if (std::holds_alternative<state::Starting>(state_) ||
      std::holds_alternative<state::Answering>(state_)) {
    Attempt attempt = take_attempt(state_);
    enter(state::TypingAhead{Secret(), std::move(attempt.password), std::move(text)});
  } else if (auto* awaiting = std::get_if<state::AwaitingAnswer>(&state_)) {
    awaiting->message = std::move(text);
  } else if (auto* ahead = std::get_if<state::TypingAhead>(&state_)) {
    ahead->message = std::move(text);
  }
  return update();
}

// After a failure the form is ready for a password again, whatever the last
// prompt was. PAM's message of the attempt (a lock notice, a change request)
// stays above the outcome.
FormUpdate LoginConversation::end_attempt(const std::string& outcome) {
  message_continues_ = false;
  Attempt attempt = take_attempt(state_);
  clear_entry_ = true;
  conceal_answer_ = true;
  enter(state::Idle{});
  status_ = attempt.message.empty() ? outcome : attempt.message + "\n" + outcome;
  return update();
}

// The one place where the form changes state. The keyboard goes to the
// first field to type in, or leaves fields that turn it away.
void LoginConversation::enter(State next) {
  state_ = std::move(next);
  focus_ = focus_of_state();
}

FocusMove LoginConversation::focus_of_state() const {
  if (!look_of(state_).entry_sensitive) return FocusMove::Release;
  if (username_selected() && selection_.typed_name.empty()) return FocusMove::Username;
  return FocusMove::Answer;
}

void LoginConversation::send(greetd::WorkerCommand command) {
  if (!setup_.commands.send(std::move(command))) status_ = _(kChannelUnavailable);
}

// The password for a secret prompt: typed ahead while greetd worked, else
// typed before the login began.
std::optional<Secret> LoginConversation::take_held_password() {
  if (auto* ahead = std::get_if<state::TypingAhead>(&state_)) {
    clear_entry_ = true;
    Secret typed = std::move(ahead->typed);
    ahead->typed = Secret();
    if (!typed.empty()) {
      ahead->password.reset();
      return typed;
    }
  }
  std::optional<Secret>* held = held_password(state_);
  if (held == nullptr) return std::nullopt;
  std::optional<Secret> password = std::move(*held);
  held->reset();
  return password;
}

std::expected<std::string, std::string> LoginConversation::login_name() const {
  return login_name_for(selection_.user_row, setup_.users, typed_name_offered_,
                        selection_.typed_name);
}

bool LoginConversation::username_selected() const {
  return typed_name_offered_ && selection_.user_row == setup_.users.size();
}

void LoginConversation::preselect(const RememberedLogin& remembered) {
  auto rows = preselection_for(remembered, setup_.users, setup_.sessions, typed_name_offered_);
  if (!rows) {
    log::info(
        kLogTarget, "remembered login is no longer available",
        {log::outside("user", remembered.username), log::outside("session", remembered.session)});
    return;
  }
  selection_.user_row = rows->user_row;
  if (rows->typed_name) selection_.typed_name = *rows->typed_name;
  selection_.session_row = rows->session_row;
}

// With a remembered login, choosing a user chooses the session that name
// last started, else the default one. "Other user…" with no name yet has
// none of its own.
void LoginConversation::follow_user_choice() {
  if (!setup_.state_path) return;
  const std::string username = login_name().value_or("");
  if (auto row = session_index_for(setup_.remembered, username, setup_.sessions)) {
    selection_.session_row = *row;
  }
}

void LoginConversation::remember_started_login() const {
  if (!setup_.state_path || !started_login_) return;
  // Logged where it fails; the session has started either way.
  (void)save_state_to(*setup_.state_path, with_started_login(setup_.remembered, *started_login_));
}

// The lookup's answer for one of the directory's rows; the login name stays
// the one that logged in here, whatever case or form the directory gives it.
void LoginConversation::take_directory_answer(DirectoryAnswer& answer,
                                              std::vector<std::string>& forgotten) {
  const auto first = setup_.users.begin() + static_cast<std::ptrdiff_t>(local_user_count_);
  const auto row = std::find_if(first, setup_.users.end(), [&](const LocalUser& user) {
    return user.username == answer.username;
  });
  if (row == setup_.users.end()) return;
  if (auto* listed = std::get_if<directory_answer::Listed>(&answer.outcome)) {
    row->display_name = std::move(listed->user.display_name);
    row->avatar = std::move(listed->user.avatar);
    return;
  }
  if (std::holds_alternative<directory_answer::Failed>(answer.outcome)) return;
  if (std::holds_alternative<directory_answer::Unknown>(answer.outcome)) {
    forgotten.push_back(answer.username);
  }
  setup_.users.erase(row);
}

// An account the directory no longer knows is forgotten: the state file
// keeps no name that cannot log in.
void LoginConversation::forget_logins(const std::vector<std::string>& usernames) {
  setup_.remembered = without_logins_of(std::move(setup_.remembered), usernames);
  if (!setup_.state_path) return;
  // Logged where it fails; the list is right either way.
  (void)save_state_to(*setup_.state_path, setup_.remembered);
}

// The same user stays chosen in the changed list; one that left it gives
// way to the first row.
void LoginConversation::reselect_after_list_change(std::optional<std::string> chosen,
                                                   bool other_user_chosen) {
  if (other_user_chosen) {
    selection_.user_row = setup_.users.size();
    return;
  }
  if (!chosen) return;
  const auto row = std::ranges::find(setup_.users, *chosen, &LocalUser::username);
  if (row != setup_.users.end()) {
    selection_.user_row = static_cast<std::size_t>(row - setup_.users.begin());
    return;
  }
  selection_.user_row = 0;
  follow_user_choice();
  if (setup_.users.empty() && !setup_.allow_other_user &&
      std::holds_alternative<state::Idle>(state_)) {
    enter(state::Disabled{});
    status_ = _("No local login users were found.");
  }
}

FormView LoginConversation::view() const {
  FormView view;
  view.selection = selection_;
  view.username_shown = username_selected();
  view.look = look_of(state_);
  view.status = status_;
  view.collects_typing = std::holds_alternative<state::TypingAhead>(state_);
  view.login_under_way = !std::holds_alternative<state::Idle>(state_) &&
                         !std::holds_alternative<state::Disabled>(state_);
  if (view.username_shown) {
    // TRANSLATORS: the display name while an account name is typed in.
    view.display_name = _("Other user");
  } else if (selection_.user_row < setup_.users.size()) {
    const LocalUser& user = setup_.users[selection_.user_row];
    view.display_name = user.display_name;
    view.picture = user.avatar;
  } else {
    view.display_name = "Orlune";
  }
  const greetd::event::Prompt* prompt = shown_prompt(state_);
  view.prompt = prompt != nullptr ? prompt->message : std::string(_(kPasswordPrompt));
  view.masked = prompt == nullptr || prompt->secret;
  return view;
}

FormUpdate LoginConversation::update() {
  FormUpdate next{.view = view(),
                  .user_list = std::exchange(user_list_change_, std::nullopt),
                  .focus = focus_,
                  .clear_entry = clear_entry_,
                  .conceal_answer = conceal_answer_,
                  .quit = quit_};
  focus_ = FocusMove::Stay;
  clear_entry_ = false;
  conceal_answer_ = false;
  quit_ = false;
  return next;
}

}  // namespace orlune::login
