#include "support/gtk_harness.hpp"

#include <gtk/gtk.h>

#include <utility>

#include "ui/renderer.hpp"

namespace orlune::testing {

void isolate_from_session_bus() {
  // Applications under test must not export themselves on whatever session
  // bus the machine has, nor find each other there.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlune-test-bus", TRUE);
}

Gtk::Application& test_application() {
  static Glib::RefPtr<Gtk::Application> application = [] {
    isolate_from_session_bus();
    // The renderer the greeter would choose on this machine, as it does.
    auto renderer = ui::choose_renderer_before_display();
    auto created = Gtk::Application::create({}, Gio::Application::Flags::NON_UNIQUE);
    ui::use_renderer(*created, std::move(renderer));
    created->register_application();
    return created;
  }();
  return *application;
}

void run_pending_events() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool run_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    // Wakes at least every 10 ms so the deadline is checked even when idle.
    guint wake = g_timeout_add(
        10, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    if (GSource* source = g_main_context_find_source_by_id(nullptr, wake)) {
      g_source_destroy(source);
    }
  }
  return true;
}

std::vector<Gtk::Widget*> children_of(Gtk::Widget& widget) {
  std::vector<Gtk::Widget*> children;
  for (Gtk::Widget* child = widget.get_first_child(); child != nullptr;
       child = child->get_next_sibling()) {
    children.push_back(child);
  }
  return children;
}

LoginWindowUnderTest::LoginWindowUnderTest(GreeterConfig config, std::vector<LocalUser> users,
                                           std::vector<WaylandSession> sessions)
    : LoginWindowUnderTest(make_channel<greetd::WorkerCommand>(),
                           make_channel<greetd::WorkerEvent>(), std::move(config), std::move(users),
                           std::move(sessions)) {}

LoginWindowUnderTest::LoginWindowUnderTest(CommandChannel commands, EventChannel events,
                                           GreeterConfig config, std::vector<LocalUser> users,
                                           std::vector<WaylandSession> sessions)
    : command_receiver_(std::move(commands.second)),
      event_sender_(std::move(events.first)),
      built_(ui::construct_login_window(test_application(), std::move(config), std::move(users),
                                        std::move(sessions), std::move(commands.first),
                                        std::move(events.second))) {}

LoginWindowUnderTest::~LoginWindowUnderTest() {
  built_.clock_timer.disconnect();
  built_.event_watch.disconnect();
  built_.window->destroy();
  run_pending_events();
}

void LoginWindowUnderTest::send_event(greetd::WorkerEvent event) {
  (void)event_sender_.send(std::move(event));
}

void LoginWindowUnderTest::drop_worker() {
  // Replacing both ends with those of fresh channels drops the old ones.
  command_receiver_ = std::move(make_channel<greetd::WorkerCommand>().second);
  event_sender_ = std::move(make_channel<greetd::WorkerEvent>().first);
}

std::vector<greetd::WorkerCommand> LoginWindowUnderTest::take_commands() {
  std::vector<greetd::WorkerCommand> commands;
  while (auto command = command_receiver_.try_receive()) commands.push_back(std::move(*command));
  return commands;
}

GreeterConfig plain_config() {
  GreeterConfig config;
  config.appearance.wallpaper = "/nonexistent/orlune-wallpaper.png";
  return config;
}

LocalUser make_user(std::string username, std::string display_name,
                    std::optional<std::string> avatar) {
  return LocalUser{std::move(username), std::move(display_name), std::move(avatar)};
}

WaylandSession make_session(std::string id, std::string name, bool is_default) {
  return WaylandSession{std::move(id), std::move(name), {"/usr/bin/true"}, is_default};
}

void write_png(const std::string& path, int width, int height, guint32 rgba) {
  auto pixbuf = Gdk::Pixbuf::create(Gdk::Colorspace::RGB, true, 8, width, height);
  pixbuf->fill(rgba);
  pixbuf->save(path, "png");
}

}  // namespace orlune::testing
