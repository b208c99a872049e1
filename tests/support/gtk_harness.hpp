#pragma once

#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config.hpp"
#include "greetd/messages.hpp"
#include "power/logind.hpp"
#include "session.hpp"
#include "support/accounts.hpp"
#include "ui/login_window.hpp"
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

// The widget named `name` (Gtk::Widget::set_name) at or below `root`, depth
// first; null when there is none. The window names the controls a person
// uses: "user-list", "username", "prompt", "answer", "log-in", "status",
// "display-name", "avatar", "session-list", "power-menu",
// "accessibility-menu", "clock-time", "clock-date", ...
Gtk::Widget* find_named(Gtk::Widget& root, std::string_view name);

// logind as a bus that never answers in time: the power menu offers power
// off, reboot and suspend, through logind.
power::LogindQuestions silent_logind();

// A setup for the login window with throwaway channel ends, a state path
// that does not exist, the real confined picture decoder and a silent
// logind.
ui::LoginSetup login_setup(GreeterConfig config, std::vector<LocalUser> users,
                           std::vector<WaylandSession> sessions);

// The login window under test with the worker's ends of both channels; the
// test plays the worker. Dropping it destroys the window.
class LoginWindowUnderTest {
 public:
  LoginWindowUnderTest(GreeterConfig config, std::vector<LocalUser> users,
                       std::vector<WaylandSession> sessions);
  // With the rest of the setup too; its channels are replaced by the test's.
  explicit LoginWindowUnderTest(ui::LoginSetup setup);
  LoginWindowUnderTest(const LoginWindowUnderTest&) = delete;
  LoginWindowUnderTest& operator=(const LoginWindowUnderTest&) = delete;
  ~LoginWindowUnderTest();

  ui::LoginWindow& window() { return *window_; }
  // True once the window has been destroyed (closed) and freed.
  bool window_gone() const { return gone_.gone; }
  // A control of the window by its name (see find_named); throws when the
  // window has none of that name, or of that type.
  Gtk::Widget& widget(std::string_view name);
  template <typename T>
  T& get(std::string_view name) {
    return dynamic_cast<T&>(widget(name));
  }

  greetd::CommandReceiver& commands() { return command_receiver_; }
  void send_event(greetd::WorkerEvent event);
  // Drops the worker's ends, as when the worker thread has ended.
  void drop_worker();

  // Every command sent so far, in order.
  std::vector<greetd::WorkerCommand> take_commands();

 private:
  using CommandChannel = std::pair<greetd::CommandSender, greetd::CommandReceiver>;
  using EventChannel = std::pair<greetd::EventSender, greetd::EventReceiver>;
  LoginWindowUnderTest(CommandChannel commands, EventChannel events, ui::LoginSetup setup);

  struct Gone : sigc::notifiable {
    bool gone = false;
  };

  greetd::CommandReceiver command_receiver_;
  greetd::EventSender event_sender_;
  ui::LoginWindow* window_ = nullptr;
  Gone gone_;
};

// Pixels of a paintable drawn at `width` x `height`, as 8-bit RGBA rows.
std::vector<guint8> paintable_pixels(const Glib::RefPtr<Gdk::Paintable>& paintable, int width,
                                     int height);

// True when the picture shows what `texture` shows, drawn at the texture's
// size.
bool shows_texture(Gtk::Picture& picture, const Glib::RefPtr<Gdk::Texture>& texture);

// The colour at the centre of what a picture shows, drawn at its own size.
struct Rgba {
  int red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const Rgba&) const = default;
};
Rgba centre_colour(Gtk::Picture& picture);

// A picture decoder that runs the real one and counts the decodes started
// and finished, so tests can wait until none is under way.
class CountingDecoder {
 public:
  // The formats an administrator allows ([users] picture_formats).
  explicit CountingDecoder(std::vector<std::string> formats = UsersConfig{}.picture_formats)
      : real_(ui::confined_picture_decoder(std::move(formats))) {}

  ui::PictureDecoder decoder();
  int started() const { return counts_->started; }
  bool idle() const { return counts_->started == counts_->finished; }
  // The texture of the last decode that succeeded; null before one.
  Glib::RefPtr<Gdk::Texture> last_texture() const { return counts_->last_texture; }

 private:
  struct Counts {
    int started = 0;
    int finished = 0;
    Glib::RefPtr<Gdk::Texture> last_texture;
  };
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
  ui::PictureDecoder real_;
};

// Writes a solid-colour PNG of the given size.
void write_png(const std::string& path, int width, int height, guint32 rgba);

}  // namespace orlune::testing
