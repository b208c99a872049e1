#pragma once

#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config.hpp"
#include "greetd/messages.hpp"
#include "session.hpp"
#include "ui/login.hpp"
#include "users.hpp"

// Helpers for tests that build the real login window on a real display.
namespace orlune::testing {

// Points the session bus at nothing, so applications register locally.
void isolate_from_session_bus();

// A registered application without an identifier, so it never touches a
// session bus. Created once per test program.
Gtk::Application& test_application();

// Runs pending main-loop work without waiting.
void run_pending_events();

// Iterates the main loop until `condition` holds or `deadline` passes.
bool run_until(const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = std::chrono::seconds(20));

// The direct children of a widget, in order.
std::vector<Gtk::Widget*> children_of(Gtk::Widget& widget);

// Finds the first widget below (or at) `root` of type T, depth first.
template <typename T>
T* find_widget(Gtk::Widget& root) {
  if (auto* found = dynamic_cast<T*>(&root)) return found;
  for (Gtk::Widget* child : children_of(root)) {
    if (auto* found = find_widget<T>(*child)) return found;
  }
  return nullptr;
}

// The login window under test with the worker's ends of both channels; the
// test plays the worker. Dropping it stops the clock and the event watch and
// destroys the window.
class LoginWindowUnderTest {
 public:
  LoginWindowUnderTest(GreeterConfig config, std::vector<LocalUser> users,
                       std::vector<WaylandSession> sessions);
  LoginWindowUnderTest(const LoginWindowUnderTest&) = delete;
  LoginWindowUnderTest& operator=(const LoginWindowUnderTest&) = delete;
  ~LoginWindowUnderTest();

  ui::LoginWindow& built() { return built_; }
  const ui::LoginWidgets& widgets() const { return built_.widgets; }
  ui::LoginState& state() { return *built_.state; }
  Gtk::ApplicationWindow& window() { return *built_.window; }

  greetd::CommandReceiver& commands() { return command_receiver_; }
  void send_event(greetd::WorkerEvent event);
  // Drops the worker's ends, as when the worker thread has ended.
  void drop_worker();

  // Every command sent so far, in order.
  std::vector<greetd::WorkerCommand> take_commands();

 private:
  using CommandChannel = std::pair<greetd::CommandSender, greetd::CommandReceiver>;
  using EventChannel = std::pair<greetd::EventSender, greetd::EventReceiver>;
  LoginWindowUnderTest(CommandChannel commands, EventChannel events, GreeterConfig config,
                       std::vector<LocalUser> users, std::vector<WaylandSession> sessions);

  greetd::CommandReceiver command_receiver_;
  greetd::EventSender event_sender_;
  ui::LoginWindow built_;
};

// A window configuration whose wallpaper does not exist and whose clock shows.
GreeterConfig plain_config();

LocalUser make_user(std::string username, std::string display_name,
                    std::optional<std::string> avatar = std::nullopt);
WaylandSession make_session(std::string id, std::string name, bool is_default = false);

// Writes a solid-colour PNG of the given size.
void write_png(const std::string& path, int width, int height, guint32 rgba);

}  // namespace orlune::testing
