#include "ui/login_window.hpp"

#include <utility>

#include <gtk/gtk.h>

#include "screen/first_frame.hpp"
#include "screen/monitors.hpp"
#include "screen/output_power.hpp"
#include "screen/screen_layer.hpp"
#include "screen/wallpaper.hpp"
#include "support/log.hpp"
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

constexpr std::string_view kTarget = "orlune_greeter::ui::blank";

// Black, whatever the stylesheets say: drawn, not styled.
Gtk::Widget* make_blank_layer() {
  auto* layer = Gtk::make_managed<Gtk::DrawingArea>();
  layer->set_name("blank-screen");
  layer->set_draw_func([](const Cairo::RefPtr<Cairo::Context>& context, int, int) {
    context->set_source_rgb(0, 0, 0);
    context->paint();
  });
  layer->set_visible(false);
  return layer;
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
          conversation_.users(), form_layout(setup, conversation_.typed_name_offered()),
          std::move(setup.picture_decoder),
          AnswerOptions{.reveal_password = setup.config.appearance.reveal_password,
                        .show_layout = setup.config.keyboard.show_layout})),
      bottom_bar_(Gtk::make_managed<BottomBar>(conversation_.sessions(), setup.config.accessibility,
                                               std::move(setup.screen_reader), setup.config.power,
                                               setup.logind_questions)),
      blank_layer_(make_blank_layer()),
      output_power_(std::make_unique<screen::OutputPower>(get_display())),
      idle_(setup.config.appearance.blank_after, [this] { blank(); }),
      resume_watch_([this] { on_resumed(); }) {
  application.add_window(*this);
  set_title("Orlune Greeter");
  set_default_size(1280, 720);
  fullscreen();
  set_child(*make_layers(setup.config.appearance, setup.wallpaper_cache_directory));
  if (setup.after_first_frame) screen::after_next_paint(*this, std::move(setup.after_first_frame));
  render(conversation_.start());
  connect_parts();
  add_shortcuts();
  look_up_directory_users(setup.account_lookup);
  // After the shortcuts, so that it sees a key first (GTK asks a widget's
  // controllers last added first): a key that wakes the screen does
  // nothing else.
  watch_activity();
  // The worker's events wake the loop as they arrive: no polling timer, so
  // an idle screen sleeps and a prompt is answered without waiting for a tick.
  ArrivalWatch watch = watch_arrivals(sigc::mem_fun(*this, &LoginWindow::drain_worker_events));
  event_watch_ = watch.connection;
  conversation_.on_event_arrival(std::move(watch.notify));
}

LoginWindow::~LoginWindow() {
  event_watch_.disconnect();
  conversation_.quit();
  if (focus_before_blank_ != nullptr) g_object_unref(focus_before_blank_);
}

// The wallpaper on every monitor, the tint over it, and the screen on top:
// the clock, the form in the centre and the bottom bar, on the login
// monitor.
Gtk::Widget* LoginWindow::make_layers(const AppearanceConfig& appearance,
                                      const std::string& wallpaper_cache_directory) {
  auto monitors = std::make_shared<screen::MonitorLayout>(get_display(), appearance.monitor);
  auto* overlay = make_overlay();
  auto* wallpaper = Gtk::make_managed<screen::Wallpaper>(appearance.wallpaper, monitors,
                                                         wallpaper_cache_directory);
  // A picture that says nothing to someone who cannot see it.
  set_accessible_hidden(*wallpaper, true);
  overlay->set_child(*wallpaper);
  overlay->add_overlay(*make_layer("background-tint"));
  overlay->add_overlay(
      *Gtk::make_managed<screen::ScreenLayer>(monitors, *clock_, *form_, *bottom_bar_));
  overlay->add_overlay(*blank_layer_);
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

// Keys, pointer motion and clicks keep the screen lit; on a dark screen
// they wake it and do nothing else, so the waking key is not typed and the
// waking click presses nothing. Seen first, in the capture phase.
void LoginWindow::watch_activity() {
  auto keys = Gtk::EventControllerKey::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [this](guint, guint, Gdk::ModifierType) {
        if (!blank_) {
          idle_.activity();
          return false;
        }
        wake();
        return true;
      },
      false);
  add_controller(keys);
  auto motion = Gtk::EventControllerMotion::create();
  motion->signal_motion().connect([this](double x, double y) {
    const bool moved = pointer_ && *pointer_ != std::pair(x, y);
    pointer_ = std::pair(x, y);
    if (!moved) return;
    if (blank_) {
      wake();
    } else {
      idle_.activity();
    }
  });
  add_controller(motion);
  auto clicks = Gtk::GestureClick::create();
  clicks->set_button(0);
  clicks->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  clicks->signal_pressed().connect([this, gesture = clicks.get()](int, double, double) {
    if (!blank_) {
      idle_.activity();
      return;
    }
    wake();
    gesture->set_state(Gtk::EventSequenceState::CLAIMED);
  });
  add_controller(clicks);
}

// Every event that has arrived, in order, until the channel reads empty.
bool LoginWindow::drain_worker_events() {
  while (auto update = conversation_.next_event()) {
    idle_.activity();
    render(*update);
  }
  return true;
}

void LoginWindow::render(const login::FormUpdate& update) {
  collects_typing_ = update.view.collects_typing;
  // A login under way keeps the screen lit, whatever the time.
  login_under_way_ = update.view.login_under_way;
  if (login_under_way_) wake();
  form_->apply(update);
  bottom_bar_->apply(update.view);
  if (!blank_) idle_.count(!login_under_way_);
  if (update.quit) finish();
}

// Nobody has been here for a while: the screen goes black, the monitors
// off where the compositor can, and nothing runs until somebody comes back.
void LoginWindow::blank() {
  if (blank_ || login_under_way_) return;
  blank_ = true;
  if (GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(gobj()))) {
    focus_before_blank_ = GTK_WIDGET(g_object_ref(focus));
  }
  // A focused entry would go on blinking its cursor.
  unset_focus();
  clock_->stop();
  blank_layer_->set_visible(true);
  set_cursor("none");
  output_power_->turn_off();
  log::info(kTarget, "screen blanked");
}

// The form comes back as it was: the same choices, the same text typed,
// the keyboard where it was.
void LoginWindow::wake() {
  if (!blank_) return;
  blank_ = false;
  output_power_->turn_on();
  set_cursor();
  blank_layer_->set_visible(false);
  clock_->start();
  if (GtkWidget* focus = std::exchange(focus_before_blank_, nullptr)) {
    if (gtk_widget_get_root(focus) == GTK_ROOT(gobj()) && gtk_widget_is_sensitive(focus)) {
      // Focused again, an entry would select its text, and the next key
      // would replace it.
      if (GTK_IS_TEXT(focus)) {
        gtk_text_grab_focus_without_selecting(GTK_TEXT(focus));
      } else {
        gtk_widget_grab_focus(focus);
      }
    }
    g_object_unref(focus);
  }
  idle_.count(!login_under_way_);
  log::info(kTarget, "screen woken");
}

// The machine has slept: the clock's timer did not count the sleep, and
// whoever woke it is about to type a password.
void LoginWindow::on_resumed() {
  if (blank_) {
    wake();
  } else {
    clock_->start();
  }
  idle_.activity();
  render(conversation_.refocus());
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
