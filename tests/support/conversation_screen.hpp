#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "greetd/messages.hpp"
#include "login/conversation.hpp"
#include "support/accounts.hpp"

// A login conversation with the test as both its window (an answer entry
// that renders each update, and where the keyboard is) and its worker (the
// far ends of the real channels). No display is needed.
namespace orlune::testing {

// "StartLogin alice orlune", "AnswerPrompt hunter2", "Shutdown".
std::string describe(const greetd::WorkerCommand& command);
// "Idle", "TypingAhead", ...
const char* name_of(const login::State& state);

struct ConversationOptions {
  std::vector<LocalUser> users = two_users();
  std::vector<WaylandSession> sessions = two_sessions();
  bool allow_other_user = false;
  RememberedLogins remembered = {};
  std::optional<std::string> state_path = std::nullopt;
  std::vector<std::string> session_environment = {};
};

class ConversationScreen {
 public:
  explicit ConversationScreen(ConversationOptions options = {});

  // What the person does.
  void type(std::string text);
  // "Log In": fails the test when the button is insensitive.
  void click();
  // Enter in the entry: GTK gives no key to an insensitive entry.
  void enter();
  void select_user(std::size_t row);
  void select_session(std::size_t row);
  void type_name(std::string name);
  // The peek icon: what was typed shows in clear, as far as the window is
  // concerned; the conversation never hears of it.
  void reveal() { revealed_ = true; }
  // The machine woke from sleep.
  void refocus();

  // What the worker does.
  void send(greetd::WorkerEvent event);
  // Handles every event sent, as the window's event watch does.
  void drain();
  // Drops the worker's ends, as when the worker thread has ended.
  void worker_gone();
  // Every command sent since the last call, described.
  std::vector<std::string> commands();

  login::LoginConversation& conversation() { return conversation_; }
  const login::FormView& view() const { return shown_.view; }
  const std::string& entry() const { return entry_; }
  // The typed text shows in clear by the person's choice, until an update
  // conceals it.
  bool revealed() const { return revealed_; }
  // Where the keyboard is: "answer", "username" or "none".
  const std::string& focus() const { return focus_; }
  // An update has said the greeter's work is done.
  bool quit() const { return quit_; }
  void forget_focus() { focus_ = "none"; }

 private:
  using Channels = std::pair<std::pair<greetd::CommandSender, greetd::CommandReceiver>,
                             std::pair<greetd::EventSender, greetd::EventReceiver>>;
  ConversationScreen(ConversationOptions options, Channels channels);
  // As the window renders an update.
  void render(const login::FormUpdate& update);

  login::LoginConversation conversation_;
  greetd::CommandReceiver commands_;
  greetd::EventSender events_;
  login::FormUpdate shown_;
  std::string entry_;
  std::string focus_ = "none";
  bool revealed_ = false;
  bool quit_ = false;
};

}  // namespace orlune::testing
