#include "ui/login_window.hpp"

#include <utility>

#include <gtk/gtk.h>

#include "login/choice.hpp"
#include "screen/monitors.hpp"
#include "screen/screen_layer.hpp"
#include "screen/wallpaper.hpp"
#include "support/log.hpp"
#include "ui/accessible_names.hpp"
#include "ui/bottom_bar.hpp"
#include "ui/clock.hpp"
#include "ui/event_source.hpp"
#include "ui/login_form.hpp"

#include <glibmm/i18n-lib.h>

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

}  // namespace

LoginWindow::LoginWindow(Gtk::Application& application, LoginSetup setup)
    : command_sender_(std::move(setup.command_sender)),
      event_receiver_(std::move(setup.event_receiver)),
      session_environment_(std::move(setup.config.session.environment)),
      state_path_(setup.config.users.remember ? std::optional(std::move(setup.state_path))
                                              : std::nullopt),
      remembered_(std::move(setup.remembered)),
      clock_(Gtk::make_managed<Clock>(setup.config.appearance)),
      form_(Gtk::make_managed<LoginForm>(std::move(setup.users), setup.config.users.allow_other,
                                         std::move(setup.decode_picture))),
      bottom_bar_(Gtk::make_managed<BottomBar>(
          std::move(setup.sessions), setup.config.accessibility, std::move(setup.screen_reader),
          [this](const Glib::ustring& text) { form_->show_status(text); })) {
  application.add_window(*this);
  set_title("Orlune Greeter");
  set_default_size(1280, 720);
  fullscreen();
  set_child(*make_layers(setup.config.appearance));
  // With activates-default on the entry, Enter runs the entry's handler and
  // then clicks this button, which GTK does only while it is sensitive.
  set_default_widget(form_->login_button());

  const bool allow_other_user = setup.config.users.allow_other;
  if (const RememberedLogin* last = remembered_.last()) preselect(*last, allow_other_user);
  form_->show_selected_login();
  select_remembered_session();
  form_->user_dropdown().property_selected().signal_changed().connect(
      sigc::mem_fun(*this, &LoginWindow::select_remembered_session));
  form_->login_button().signal_clicked().connect(sigc::mem_fun(*this, &LoginWindow::submit_login));
  form_->password_entry().signal_activate().connect(
      sigc::mem_fun(*this, &LoginWindow::submit_login));
  add_shortcuts();

  // With "Other user…" there is always someone to log in as.
  if ((form_->users().empty() && !allow_other_user) || bottom_bar_->sessions().empty()) {
    enter(login::FormState::Disabled);
    form_->show_status(form_->users().empty() ? _("No local login users were found.")
                                              : _("No Wayland sessions were found."));
  } else {
    enter(login::FormState::Idle);
  }
  // The worker's events wake the loop as they arrive: no polling timer, so
  // an idle screen sleeps and a prompt is answered without waiting for a tick.
  event_watch_ =
      watch_worker_events(event_receiver_, sigc::mem_fun(*this, &LoginWindow::drain_worker_events));
}

LoginWindow::~LoginWindow() { event_watch_.disconnect(); }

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
  overlay->add_overlay(*Gtk::make_managed<screen::ScreenLayer>(
      monitors, *clock_, clock_->time_label(), clock_->date_label(), *form_, *bottom_bar_));
  return overlay;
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
                            open([this] { bottom_bar_->power_menu().open(); })));
  shortcuts->add_shortcut(Gtk::Shortcut::create(
      Gtk::KeyvalTrigger::create(GDK_KEY_s,
                                 Gdk::ModifierType::SUPER_MASK | Gdk::ModifierType::ALT_MASK),
      open([this] { bottom_bar_->accessibility_menu().open(); })));
  add_controller(shortcuts);
}

void LoginWindow::preselect(const RememberedLogin& remembered, bool allow_other_user) {
  auto rows = login::preselection_for(remembered, form_->users(), bottom_bar_->sessions(),
                                      allow_other_user);
  if (!rows) {
    log::info("orlune_greeter::ui::login", "remembered login is no longer available",
              {log::bare("user", remembered.username), log::bare("session", remembered.session)});
    return;
  }
  form_->select_login(rows->user_row, rows->typed_name);
  bottom_bar_->session_dropdown().set_selected(rows->session_row);
}

// With [users] remember, the chosen login name's last session, else the
// configured default one. "Other user…" with no name yet has none of its own.
void LoginWindow::select_remembered_session() {
  if (!state_path_) return;
  const std::string username = form_->selected_login_name().value_or("");
  if (auto row = session_index_for(remembered_, username, bottom_bar_->sessions())) {
    bottom_bar_->session_dropdown().set_selected(static_cast<guint>(*row));
  }
}

// The one place where the form changes state: every handler comes here.
void LoginWindow::enter(login::FormState state) {
  form_state_ = state;
  const login::FormLook look = login::look_of(state);
  // The focus leaves the entry before it turns insensitive, so GTK sees the
  // entry lose it.
  if (!look.entry_sensitive) unset_focus();
  form_->apply(look, shown_prompt_);
  bottom_bar_->session_dropdown().set_sensitive(look.choices_sensitive);
  if (look.takes_focus) form_->focus_first_field();
}

void LoginWindow::remember_started_login() {
  if (!state_path_ || !started_login_) return;
  // Logged where it fails; the session has started either way.
  (void)save_state_to(*state_path_, with_started_login(remembered_, *started_login_));
}

LoginWindow* build_login_window(Gtk::Application& application, LoginSetup setup) {
  return Gtk::make_managed<LoginWindow>(application, std::move(setup));
}

}  // namespace orlune::ui
