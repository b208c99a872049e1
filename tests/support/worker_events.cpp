/*
 * Renders a worker event as text by letting std::visit pick the overload for the alternative it
 * holds.
 */
#include "support/worker_events.hpp"

namespace orlune::testing {

std::string describe(const greetd::WorkerEvent& event) {
  namespace event_ = greetd::event;
  // There is no catch-all overload, so a new alternative in the variant stops the build here until
  // it gets its own text.
  struct Describe {
    std::string operator()(const event_::Ready&) { return "Ready"; }
    std::string operator()(const event_::Prompt& e) {
      // Without the parentheses, + would bind first and a secret prompt would lose its message.
      return (e.secret ? "SecretPrompt " : "VisiblePrompt ") + e.message;
    }
    std::string operator()(const event_::Info& e) { return "Info " + e.text; }
    std::string operator()(const event_::Error& e) {
      return (e.ends_login ? "Error " : "ErrorMessage ") + e.text;
    }
    std::string operator()(const event_::AuthenticationFailed& e) {
      return "AuthenticationFailed " + e.text;
    }
    std::string operator()(const event_::AuthenticationSucceeded&) {
      return "AuthenticationSucceeded";
    }
    std::string operator()(const event_::SessionStarted&) { return "SessionStarted"; }
  };
  return std::visit(Describe{}, event);
}

}  // namespace orlune::testing
