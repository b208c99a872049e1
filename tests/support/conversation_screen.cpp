/*
 * Plays both sides of a login conversation in a single thread. Each action of the person calls the
 * conversation, and the update it returns goes through render, which keeps the view, the entry's
 * text, the focus and the quit flag for the test to read. Worker events wait in their channel from
 * send until drain, and the conversation's commands wait in theirs until commands() takes them
 * out.
 */
#include "support/conversation_screen.hpp"

#include <gtest/gtest.h>

namespace orlune::testing {

std::string describe(const greetd::WorkerCommand& command) {
  if (const auto* start = std::get_if<greetd::command::StartLogin>(&command)) {
    return "StartLogin " + start->username + " " + start->session.id;
  }
  if (std::holds_alternative<greetd::command::Shutdown>(command)) return "Shutdown";
  // The last alternative left; std::get would throw for a further one, so a new command needs its
  // own branch above.
  const auto& answer = std::get<greetd::command::AnswerPrompt>(command);
  return answer.answer ? "AnswerPrompt " + std::string(answer.answer->view())
                       : std::string("AnswerPrompt (absent)");
}

const char* name_of(const login::State& state) {
  // Looked up by the variant's index, so the names must stand in the order of its alternatives;
  // the assertion checks only how many there are.
  constexpr const char* kNames[] = {"Disabled",  "Idle",        "Starting",     "AwaitingAnswer",
                                    "Answering", "TypingAhead", "Authenticated"};
  static_assert(std::size(kNames) == std::variant_size_v<login::State>);
  return kNames[state.index()];
}

ConversationScreen::ConversationScreen(ConversationOptions options)
    : ConversationScreen(std::move(options), {make_channel<greetd::WorkerCommand>(),
                                              make_channel<greetd::WorkerEvent>()}) {}

// Both channels must exist before the members do, because each is split: the conversation gets the
// command sender and the event receiver, and this class keeps the opposite ends.
ConversationScreen::ConversationScreen(ConversationOptions options, Channels channels)
    : conversation_(login::ConversationSetup{
          .users = std::move(options.users),
          .sessions = std::move(options.sessions),
          .allow_other_user = options.allow_other_user,
          .remembered = std::move(options.remembered),
          .state_path = std::move(options.state_path),
          .session_environment = std::move(options.session_environment),
          .commands = std::move(channels.first.first),
          .events = std::move(channels.second.second),
      }),
      commands_(std::move(channels.first.second)),
      events_(std::move(channels.second.first)) {
  render(conversation_.start());
}

void ConversationScreen::type(std::string text) {
  // Replaces the whole text, as the entry's content and not as added keystrokes: type("ab") and
  // then type("c") leaves "c".
  entry_ = std::move(text);
  if (shown_.view.collects_typing) render(conversation_.type_ahead(Secret(entry_)));
}

void ConversationScreen::click() {
  ASSERT_TRUE(shown_.view.look.button_sensitive) << "clicking an insensitive button";
  render(conversation_.submit(Secret(entry_)));
}

void ConversationScreen::enter() {
  if (shown_.view.look.entry_sensitive) render(conversation_.submit(Secret(entry_)));
}

void ConversationScreen::select_user(std::size_t row) { render(conversation_.select_user(row)); }

void ConversationScreen::select_session(std::size_t row) {
  render(conversation_.select_session(row));
}

void ConversationScreen::type_name(std::string name) {
  render(conversation_.type_name(std::move(name)));
}

void ConversationScreen::refocus() { render(conversation_.refocus()); }

void ConversationScreen::send(greetd::WorkerEvent event) { (void)events_.send(std::move(event)); }

void ConversationScreen::drain() {
  while (auto update = conversation_.next_event()) render(*update);
}

void ConversationScreen::worker_gone() {
  // Assigning an end of a new channel destroys the old end, and the new channel's other half dies
  // with the temporary pair.
  commands_ = std::move(make_channel<greetd::WorkerCommand>().second);
  events_ = std::move(make_channel<greetd::WorkerEvent>().first);
}

std::vector<std::string> ConversationScreen::commands() {
  std::vector<std::string> sent;
  while (auto command = commands_.try_receive()) sent.push_back(describe(*command));
  return sent;
}

void ConversationScreen::render(const login::FormUpdate& update) {
  shown_ = update;
  if (update.clear_entry) entry_.clear();
  if (update.conceal_answer) revealed_ = false;
  switch (update.focus) {
    case login::FocusMove::Stay:
      break;
    case login::FocusMove::Release:
      focus_ = "none";
      break;
    case login::FocusMove::Username:
      focus_ = "username";
      break;
    case login::FocusMove::Answer:
      focus_ = "answer";
      break;
  }
  // Once set it stays set, whatever later updates say.
  quit_ = quit_ || update.quit;
}

}  // namespace orlune::testing
