#include "ui/login_window.hpp"

#include <utility>

#include <gtk/gtk.h>

#include "screen/monitors.hpp"
#include "screen/screen_layer.hpp"
#include "screen/wallpaper.hpp"
#include "ui/accessible_names.hpp"
#include "ui/bottom_bar.hpp"
#include "ui/clock.hpp"
#include "ui/event_source.hpp"
#include "ui/login_form.hpp"

namespace orlune::ui {

namespace {

Gtk::Box* make_layer(const char* css_class) {
  auto* layer = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  layer->add_css_class(css_class);
  return layer;
}

// An overlay that assistive technology sees as a plain group: GTK would
// otherwise call it by its type name. The role is fixed at construction.
Gtk::Overlay* make_overlay() {
  GObject* overlay = G_OBJECT(
      g_object_new(GTK_TYPE_OVERLAY, "accessible-role", GTK_ACCESSIBLE_ROLE_GROUP, nullptr));
  return Gtk::manage(Glib::wrap(GTK_OVERLAY(overlay)));
}

// Without a list, every login is a typed one, as under "Other user…".
login::ConversationSetup conversation_setup(LoginSetup& setup) {
  const UsersConfig& users = setup.config.users;
  if (!users.show_list) {
    setup.users.clear();
    setup.directory_users.clear();
  }
  return {
      .users = std::move(setup.users),
      .sessions = std::move(setup.sessions),
      .allow_other_user = users.allow_other || !users.show_list,
      .remembered = std::move(setup.remembered),
      .state_path = users.remember ? std::optional(std::move(setup.state_path)) : std::nullopt,
      .session_environment = std::move(setup.config.session.environment),
      .commands = std::move(setup.command_sender),
      .events = std::move(setup.event_receiver),
      .directory_users = std::move(setup.directory_users),
  };
}

LoginFormLayout form_layout(const LoginSetup& setup, bool typed_name_offered) {
  return {
      .allow_other_user = typed_name_offered,
      .list_shown = setup.config.users.show_list,
      .banner = setup.config.appearance.banner,
      .settings_notice = setup.configuration_faulty,
  };
}

}  // namespace

LoginWindow::LoginWindow(Gtk::Application& application, LoginSetup setup)
    : conversation_(conversation_setup(setup)),
      clock_(Gtk::make_managed<Clock>(setup.config.appearance)),
      form_(Gtk::make_managed<LoginForm>(
          conversation_.users(),
          form_layout(setup, conversation_.typed_name_offered()),
          std::move(setup.picture_decoder),
          AnswerOptions{.reveal_password = setup.config.appearance.reveal_password,
                        .show_layout = setup.config.keyboard.show_layout})),
      bottom_bar_(Gtk::make_managed<BottomBar>(conversation_.sessions(), setup.config.accessibility,
                                               std::move(setup.screen_reader))) {
  application.add_window(*this);
  set_title("Orlune Greeter");
  set_default_size(1280, 720);
  fullscreen();
  set_child(*make_layers(setup.config.appearance));
  render(conversation_.start());
  connect_parts();
  add_shortcuts();
  look_up_directory_users(setup.account_lookup);
  // The worker's events wake the loop as they arrive: no polling timer, so
  // an idle screen sleeps and a prompt is answered without waiting for a tick.
  ArrivalWatch watch = watch_arrivals(sigc::mem_fun(*this, &LoginWindow::drain_worker_events));
  event_watch_ = watch.connection;
  conversation_.on_event_arrival(std::move(watch.notify));
}

LoginWindow::~LoginWindow() {
  event_watch_.disconnect();
  conversation_.quit();
}

// The wallpaper on every monitor, the tint over it, and the screen on top:
// the clock, the form in the centre and the bottom bar, on the login
// monitor.
Gtk::Widget* LoginWindow::make_layers(const AppearanceConfig& appearance) {
  auto monitors = std::make_shared<screen::MonitorLayout>(get_display(), appearance.monitor);
  auto* overlay = make_overlay();
  auto* wallpaper = Gtk::make_managed<screen::Wallpaper>(appearance.wallpaper, monitors);
  // A picture that says nothing to someone who cannot see it.
  set_accessible_hidden(*wallpaper, true);
  overlay->set_child(*wallpaper);
  overlay->add_overlay(*make_layer("background-tint"));
  overlay->add_overlay(
      *Gtk::make_managed<screen::ScreenLayer>(monitors, *clock_, *form_, *bottom_bar_));
  return overlay;
}

// What the person does goes to the conversation; what it answers is shown.
void LoginWindow::connect_parts() {
  form_->signal_submit().connect([this] { render(conversation_.submit(form_->typed_answer())); });
  form_->signal_answer_changed().connect([this] {
    if (collects_typing_) render(conversation_.type_ahead(form_->typed_answer()));
  });
  form_->signal_user_chosen().connect(
      [this](std::size_t row) { render(conversation_.select_user(row)); });
  form_->signal_name_typed().connect(
      [this](std::string name) { render(conversation_.type_name(std::move(name))); });
  bottom_bar_->signal_session_chosen().connect(
      [this](std::size_t row) { render(conversation_.select_session(row)); });
  bottom_bar_->signal_notice().connect(
      [this](std::string text) { render(conversation_.notice(std::move(text))); });
}

// The directory's accounts show their login names until the lookup answers;
// nothing else is ever looked up, so a typed name tells nobody whether it
// exists. The answer is dropped when the window has gone.
void LoginWindow::look_up_directory_users(const AccountLookup& lookup) {
  std::vector<std::string> names = conversation_.directory_names();
  if (!lookup || names.empty()) return;
  sigc::slot<void(std::vector<DirectoryAnswer>)> answered = sigc::track_obj(
      [this](std::vector<DirectoryAnswer> answers) {
        render(conversation_.directory_answered(std::move(answers)));
      },
      *this);
  lookup(std::move(names), [answered](std::vector<DirectoryAnswer> answers) mutable {
    answered(std::move(answers));
  });
}

// Keys that open the menus of the bottom bar from anywhere in the window,
// before any widget sees them. Neither clashes with cage, which only takes
// Ctrl+Alt+F1 to F12 (switching VTs), nor with a screen reader's own keys.
void LoginWindow::add_shortcuts() {
  auto shortcuts = Gtk::ShortcutController::create();
  shortcuts->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  const auto open = [](auto opener) {
    return Gtk::CallbackAction::create([opener](Gtk::Widget&, const Glib::VariantBase&) {
      opener();
      return true;
    });
  };
  shortcuts->add_shortcut(
      Gtk::Shortcut::create(Gtk::KeyvalTrigger::create(GDK_KEY_F10, Gdk::ModifierType(0)),
                            open([this] { bottom_bar_->open_power_menu(); })));
  shortcuts->add_shortcut(Gtk::Shortcut::create(
      Gtk::KeyvalTrigger::create(GDK_KEY_s,
                                 Gdk::ModifierType::SUPER_MASK | Gdk::ModifierType::ALT_MASK),
      open([this] { bottom_bar_->open_accessibility_menu(); })));
  add_controller(shortcuts);
}

// Every event that has arrived, in order, until the channel reads empty.
bool LoginWindow::drain_worker_events() {
  while (auto update = conversation_.next_event()) render(*update);
  return true;
}

void LoginWindow::render(const login::FormUpdate& update) {
  collects_typing_ = update.view.collects_typing;
  form_->apply(update);
  bottom_bar_->apply(update.view);
  if (update.quit) finish();
}

// The session has started: the greeter's work is done.
void LoginWindow::finish() {
  if (auto application = get_application()) {
    application->quit();
  } else {
    // Closing frees the window: not while it drains its events.
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &LoginWindow::close));
  }
}

LoginWindow* build_login_window(Gtk::Application& application, LoginSetup setup) {
  return Gtk::make_managed<LoginWindow>(application, std::move(setup));
}

}  // namespace orlune::ui
