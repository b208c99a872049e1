#include "ui/login_window.hpp"

#include <utility>

#include "support/log.hpp"
#include "ui/bottom_bar.hpp"
#include "ui/clock.hpp"
#include "ui/event_source.hpp"
#include "ui/login_choice.hpp"
#include "ui/login_form.hpp"
#include "ui/wallpaper.hpp"

#include <glibmm/i18n-lib.h>

namespace orlune::ui {

namespace {

Gtk::Box* make_layer(const char* css_class) {
  auto* layer = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  layer->add_css_class(css_class);
  return layer;
}

}  // namespace

LoginWindow::LoginWindow(Gtk::Application& application, LoginSetup setup)
    : command_sender_(std::move(setup.command_sender)),
      event_receiver_(std::move(setup.event_receiver)),
      session_environment_(std::move(setup.config.session.environment)),
      state_path_(setup.config.users.remember ? std::optional(std::move(setup.state_path))
                                              : std::nullopt),
      clock_(Gtk::make_managed<Clock>(setup.config.appearance)),
      form_(Gtk::make_managed<LoginForm>(std::move(setup.users), setup.config.users.allow_other,
                                         std::move(setup.decode_picture))),
      bottom_bar_(Gtk::make_managed<BottomBar>(std::move(setup.sessions))) {
  application.add_window(*this);
  set_title("Orlune Greeter");
  set_default_size(1280, 720);
  fullscreen();
  set_child(*make_layers(setup.config.appearance));
  // With activates-default on the entry, Enter runs the entry's handler and
  // then clicks this button, which GTK does only while it is sensitive.
  set_default_widget(form_->login_button());

  const bool allow_other_user = setup.config.users.allow_other;
  if (setup.remembered) preselect(*setup.remembered, allow_other_user);
  form_->show_selected_login();
  form_->login_button().signal_clicked().connect(sigc::mem_fun(*this, &LoginWindow::submit_login));
  form_->password_entry().signal_activate().connect(
      sigc::mem_fun(*this, &LoginWindow::submit_login));

  // With "Other user…" there is always someone to log in as.
  if ((form_->users().empty() && !allow_other_user) || bottom_bar_->sessions().empty()) {
    enter(FormState::Disabled);
    form_->show_status(form_->users().empty() ? _("No local login users were found.")
                                              : _("No Wayland sessions were found."));
  } else {
    enter(FormState::Idle);
  }
  // The worker's events wake the loop as they arrive: no polling timer, so
  // an idle screen sleeps and a prompt is answered without waiting for a tick.
  event_watch_ =
      watch_worker_events(event_receiver_, sigc::mem_fun(*this, &LoginWindow::drain_worker_events));
}

LoginWindow::~LoginWindow() { event_watch_.disconnect(); }

// The wallpaper, the tint over it, and the screen on top: the clock, the
// form in the centre and the bottom bar.
Gtk::Widget* LoginWindow::make_layers(const AppearanceConfig& appearance) {
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  overlay->set_child(*make_wallpaper_picture(appearance.wallpaper));
  overlay->add_overlay(*make_layer("background-tint"));
  auto* screen = make_layer("screen");
  screen->append(*clock_);
  auto* centre = Gtk::make_managed<Gtk::CenterBox>();
  centre->set_vexpand(true);
  centre->set_center_widget(*form_);
  screen->append(*centre);
  screen->append(*bottom_bar_);
  overlay->add_overlay(*screen);
  return overlay;
}

void LoginWindow::preselect(const RememberedLogin& remembered, bool allow_other_user) {
  auto rows =
      preselection_for(remembered, form_->users(), bottom_bar_->sessions(), allow_other_user);
  if (!rows) {
    log::info("orlune_greeter::ui::login", "remembered login is no longer available",
              {log::bare("user", remembered.username), log::bare("session", remembered.session)});
    return;
  }
  form_->select_login(rows->user_row, rows->typed_name);
  bottom_bar_->session_dropdown().set_selected(rows->session_row);
}

// The one place where the form changes state: every handler comes here.
void LoginWindow::enter(FormState state) {
  form_state_ = state;
  const FormLook look = look_of(state);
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
  (void)save_state_to(*state_path_, *started_login_);
}

LoginWindow* build_login_window(Gtk::Application& application, LoginSetup setup) {
  return Gtk::make_managed<LoginWindow>(application, std::move(setup));
}

}  // namespace orlune::ui
