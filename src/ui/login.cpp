#include "ui/login.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

#include "ui/display.hpp"
#include "ui/screen_layer.hpp"
#include "ui/wallpaper_view.hpp"
#include "ui/event_source.hpp"
#include "ui/interaction.hpp"
#include "ui/login_choice.hpp"
#include "ui/power.hpp"

#include <glibmm/i18n-lib.h>

namespace orlune::ui {

namespace {

constexpr unsigned kClockIntervalMs = 1000;

Gtk::Box* make_box(Gtk::Orientation orientation, int spacing, const char* css_class = nullptr) {
  auto* box = Gtk::make_managed<Gtk::Box>(orientation, spacing);
  if (css_class != nullptr) box->add_css_class(css_class);
  return box;
}

Gtk::Label* make_label(const Glib::ustring& text, const char* css_class) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->add_css_class(css_class);
  return label;
}

void center_both_ways(Gtk::Widget& widget) {
  widget.set_halign(Gtk::Align::CENTER);
  widget.set_valign(Gtk::Align::CENTER);
}

Gtk::Picture* make_avatar_picture() {
  auto* picture = Gtk::make_managed<Gtk::Picture>();
  picture->set_size_request(58, 58);
  picture->set_content_fit(Gtk::ContentFit::COVER);
  picture->set_hexpand(false);
  picture->set_vexpand(false);
  picture->set_can_shrink(true);
  center_both_ways(*picture);
  picture->set_overflow(Gtk::Overflow::HIDDEN);
  picture->add_css_class("avatar-picture");
  return picture;
}

Gtk::Box* make_avatar_frame(Gtk::Picture& picture) {
  auto* frame = make_box(Gtk::Orientation::HORIZONTAL, 0, "avatar-frame");
  frame->set_size_request(64, 64);
  frame->set_hexpand(false);
  frame->set_vexpand(false);
  center_both_ways(*frame);
  // The stylesheet asks for clipping too, but GTK's CSS does not honour it.
  frame->set_overflow(Gtk::Overflow::HIDDEN);
  // A box packs a child at its start with its natural width, which would
  // leave the 58 px picture against the frame's left edge. Homogeneous, the
  // box gives its one child the whole frame, and the picture's own centre
  // alignment places it in the middle. The picture's natural size is 58 x
  // 58 whatever the file (display.cpp shows a square, sized paintable), so
  // the frame stays 64 x 64 and the widget tree stays as it is.
  frame->set_homogeneous(true);
  frame->append(picture);
  return frame;
}

Gtk::Entry* make_password_entry() {
  auto* entry = Gtk::make_managed<Gtk::Entry>();
  // GTK's password buffer keeps the typed text in locked memory and wipes
  // it when it changes or goes away.
  entry->set_buffer(Glib::wrap(gtk_password_entry_buffer_new()));
  entry->set_visibility(false);
  // TRANSLATORS: shown in the empty password entry.
  entry->set_placeholder_text(_("Password"));
  entry->set_activates_default(true);
  // The undo history would keep copies of what a visible prompt's answer
  // held, out of reach of the wiping buffer.
  entry->set_enable_undo(false);
  return entry;
}

void set_power_items_sensitive(Gtk::Box& items, bool sensitive) {
  for (auto* item = items.get_first_child(); item != nullptr; item = item->get_next_sibling()) {
    item->set_sensitive(sensitive);
  }
}

Gtk::MenuButton* make_power_menu() {
  auto* menu_button = Gtk::make_managed<Gtk::MenuButton>();
  menu_button->set_icon_name("system-shutdown-symbolic");
  // TRANSLATORS: tooltip of the button that opens the power menu.
  menu_button->set_tooltip_text(_("Power"));
  menu_button->add_css_class("power-button");

  auto* items = make_box(Gtk::Orientation::VERTICAL, 4);
  items->set_margin(8);
  const std::pair<const char*, PowerAction> entries[] = {
      // TRANSLATORS: the power menu's items, actions on the whole machine.
      {N_("Shutdown"), PowerAction::PowerOff},
      {N_("Restart"), PowerAction::Reboot},
      {N_("Suspend"), PowerAction::Suspend},
  };
  for (const auto& [label, action] : entries) {
    auto* button = Gtk::make_managed<Gtk::Button>(_(label));
    button->set_halign(Gtk::Align::FILL);
    // The items wait while one action runs, so clicks cannot pile up on a
    // slow bus; the window itself keeps working meanwhile.
    button->signal_clicked().connect([items, action] {
      set_power_items_sensitive(*items, false);
      items->reference();
      auto held = Glib::make_refptr_for_instance(items);
      run_power_action(action, [held] { set_power_items_sensitive(*held, true); });
    });
    items->append(*button);
  }
  auto* popover = Gtk::make_managed<Gtk::Popover>();
  popover->set_child(*items);
  menu_button->set_popover(*popover);
  return menu_button;
}

// Long names end in an ellipsis at the panel's width rather than widening
// it: a label asks for one character's width and shows whatever the panel
// gives it.
void ellipsize_at_allocated_width(Gtk::Label& label) {
  label.set_ellipsize(Pango::EllipsizeMode::END);
  label.set_max_width_chars(1);
}

// The user drop-down's button shows the selected name cut to the panel's
// width; its list keeps GTK's own rows (whole names, a check mark on the
// selected one).
void ellipsize_selected_user(Gtk::DropDown& dropdown) {
  dropdown.set_list_factory(dropdown.get_factory());
  auto factory = Gtk::SignalListItemFactory::create();
  factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_xalign(0);
    ellipsize_at_allocated_width(*label);
    item->set_child(*label);
  });
  factory->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
    auto* label = dynamic_cast<Gtk::Label*>(item->get_child());
    auto name = std::dynamic_pointer_cast<Gtk::StringObject>(item->get_item());
    if (label != nullptr && name) label->set_text(name->get_string());
  });
  dropdown.set_factory(factory);
}

Gtk::Label* make_caps_lock_warning() {
  // TRANSLATORS: a warning under the password entry while Caps Lock is on.
  auto* warning = make_label(_("Caps Lock is on"), "caps-lock-warning");
  warning->set_halign(Gtk::Align::START);
  warning->set_visible(false);
  return warning;
}

// Shows `warning` while the entry masks its text and Caps Lock is on. The
// handlers go with the warning label.
void watch_caps_lock(Gtk::Entry& entry, Gtk::Label& warning) {
  Glib::RefPtr<Gdk::Display> display = entry.get_display();
  Glib::RefPtr<Gdk::Seat> seat = display ? display->get_default_seat() : nullptr;
  Glib::RefPtr<Gdk::Device> keyboard = seat ? seat->get_keyboard() : nullptr;
  if (!keyboard) return;
  // The display owns the keyboard for the whole process.
  Gdk::Device* device = keyboard.get();
  auto update = [device, &entry, &warning] {
    warning.set_visible(!entry.get_visibility() && device->get_caps_lock_state());
  };
  device->property_caps_lock_state().signal_changed().connect(
      sigc::track_object(update, warning, entry));
  entry.property_visibility().signal_changed().connect(sigc::track_object(update, warning));
  update();
}

std::vector<Glib::ustring> user_entries(const std::vector<LocalUser>& users) {
  std::vector<Glib::ustring> entries;
  entries.reserve(users.size());
  for (const LocalUser& user : users) entries.emplace_back(user.display_name);
  return entries;
}

std::vector<Glib::ustring> session_entries(const std::vector<WaylandSession>& sessions) {
  std::vector<Glib::ustring> entries;
  entries.reserve(sessions.size());
  for (const WaylandSession& session : sessions) entries.emplace_back(session.name);
  return entries;
}

guint initial_session_index(const std::vector<WaylandSession>& sessions) {
  auto found = std::ranges::find_if(sessions, &WaylandSession::is_default);
  return found == sessions.end() ? 0 : static_cast<guint>(found - sessions.begin());
}

}  // namespace

LoginWindow construct_login_window(Gtk::Application& application, GreeterConfig config,
                                   std::vector<LocalUser> users,
                                   std::vector<WaylandSession> sessions,
                                   greetd::CommandSender command_sender,
                                   greetd::EventReceiver event_receiver,
                                   std::optional<RememberedLogin> remembered) {
  const AppearanceConfig appearance = std::move(config.appearance);
  const bool allow_other_user = config.users.allow_other;

  // The window holds the application through its "application" property;
  // this reference only lends it for the constructor.
  application.reference();
  auto application_ref = Glib::make_refptr_for_instance(&application);
  // Managed: the C++ wrapper goes when GTK finalizes the window.
  auto* window = Gtk::make_managed<Gtk::ApplicationWindow>(application_ref);
  window->set_title("Orlune Greeter");
  window->set_default_size(1280, 720);
  window->fullscreen();

  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  window->set_child(*overlay);

  auto monitors = std::make_shared<MonitorLayout>(window->get_display(), appearance.monitor);
  overlay->set_child(*Gtk::make_managed<Wallpaper>(appearance.wallpaper, monitors));

  overlay->add_overlay(*make_box(Gtk::Orientation::VERTICAL, 0, "background-tint"));

  auto* clock = make_box(Gtk::Orientation::VERTICAL, 2, "clock");
  clock->set_halign(Gtk::Align::CENTER);
  clock->set_margin_top(52);
  auto* clock_time_label = make_label("", "clock-time");
  auto* clock_date_label = make_label("", "clock-date");
  clock->append(*clock_time_label);
  clock->append(*clock_date_label);

  auto* panel = make_box(Gtk::Orientation::VERTICAL, 16, "login-panel");
  panel->property_width_request() = 340;
  center_both_ways(*panel);

  auto* avatar_picture = make_avatar_picture();
  panel->append(*make_avatar_frame(*avatar_picture));
  Glib::RefPtr<Gdk::Texture> default_avatar =
      decode_default_avatar(avatar_picture->get_scale_factor());

  auto* display_name_label = make_label("", "display-name");
  ellipsize_at_allocated_width(*display_name_label);
  panel->append(*display_name_label);

  std::vector<Glib::ustring> user_names = user_entries(users);
  // TRANSLATORS: the last entry of the user list, for an account not in it.
  if (allow_other_user) user_names.emplace_back(_("Other user…"));
  auto* user_dropdown = Gtk::make_managed<Gtk::DropDown>(user_names);
  ellipsize_selected_user(*user_dropdown);
  user_dropdown->set_hexpand(true);
  user_dropdown->add_css_class("compact-select");
  panel->append(*user_dropdown);

  // Between the user list and the password: built only when typed names are
  // allowed, so without them the panel is what it always was.
  auto* password_entry = make_password_entry();
  std::optional<OtherUserWidgets> other_user;
  if (allow_other_user) {
    other_user = make_other_user_row(Held<Gtk::Entry>(*password_entry));
    panel->append(*other_user->row);
  }

  // TRANSLATORS: the label above the password entry.
  auto* prompt_label = make_label(_("Password"), "prompt-label");
  prompt_label->set_halign(Gtk::Align::START);
  panel->append(*prompt_label);

  panel->append(*password_entry);
  auto* caps_lock_warning = make_caps_lock_warning();
  panel->append(*caps_lock_warning);
  watch_caps_lock(*password_entry, *caps_lock_warning);

  // TRANSLATORS: the button that starts the login.
  auto* login_button = Gtk::make_managed<Gtk::Button>(_("Log In"));
  login_button->add_css_class("suggested-action");
  login_button->set_receives_default(true);
  panel->append(*login_button);
  // With activates-default on the entry, Enter runs the entry's handler and
  // then clicks this button, which GTK does only while it is sensitive.
  window->set_default_widget(*login_button);

  auto* status_label = make_label("", "status");
  status_label->set_wrap(true);
  panel->append(*status_label);

  auto* bottom_bar = make_box(Gtk::Orientation::HORIZONTAL, 12, "bottom-bar");
  bottom_bar->set_margin_bottom(36);
  bottom_bar->set_margin_start(36);
  bottom_bar->set_margin_end(36);

  auto* session_dropdown = Gtk::make_managed<Gtk::DropDown>(session_entries(sessions));
  if (!sessions.empty()) session_dropdown->set_selected(initial_session_index(sessions));
  session_dropdown->add_css_class("session-select");
  bottom_bar->append(*session_dropdown);

  auto* spacer = make_box(Gtk::Orientation::HORIZONTAL, 0);
  spacer->set_hexpand(true);
  bottom_bar->append(*spacer);
  bottom_bar->append(*make_power_menu());
  overlay->add_overlay(*Gtk::make_managed<ScreenLayer>(monitors, *clock, *clock_time_label,
                                                       *clock_date_label, *panel, *bottom_bar));

  LoginWidgets widgets{
      .window = Held<Gtk::ApplicationWindow>(*window),
      .user_dropdown = Held<Gtk::DropDown>(*user_dropdown),
      .session_dropdown = Held<Gtk::DropDown>(*session_dropdown),
      .avatar_picture = Held<Gtk::Picture>(*avatar_picture),
      .display_name_label = Held<Gtk::Label>(*display_name_label),
      .prompt_label = Held<Gtk::Label>(*prompt_label),
      .password_entry = Held<Gtk::Entry>(*password_entry),
      .login_button = Held<Gtk::Button>(*login_button),
      .status_label = Held<Gtk::Label>(*status_label),
      .clock_time_label = Held<Gtk::Label>(*clock_time_label),
      .clock_date_label = Held<Gtk::Label>(*clock_date_label),
      .default_avatar = std::move(default_avatar),
      .other_user = std::move(other_user),
  };

  if (remembered) preselect_remembered_login(widgets, users, sessions, *remembered);
  show_selected_login(widgets, users);

  // With "Other user…" there is always someone to log in as.
  if ((users.empty() && !allow_other_user) || sessions.empty()) {
    password_entry->set_sensitive(false);
    login_button->set_sensitive(false);
    status_label->set_text(users.empty() ? _("No local login users were found.")
                                         : _("No Wayland sessions were found."));
  } else if (widgets.other_user && widgets.other_user->row->get_visible() &&
             widgets.other_user->entry->get_text().empty()) {
    // "Other user…" with no name yet: the name is what a person types first.
    widgets.other_user->entry->grab_focus();
  } else {
    // What a person types first is their password, without a click.
    password_entry->grab_focus();
  }

  auto state = std::make_shared<LoginState>(LoginState{
      .command_sender = std::move(command_sender),
      .user_list = std::move(users),
      .session_list = std::move(sessions),
      .event_receiver = std::move(event_receiver),
      .pending_password = std::nullopt,
      .awaiting_answer = false,
      .message_shown = false,
      .session_environment = std::move(config.session.environment),
      .state_path = config.users.remember ? std::optional<std::string>(kStatePath) : std::nullopt,
      .started_login = std::nullopt,
  });

  sigc::connection clock_timer;
  if (appearance.show_clock) {
    clock_date_label->set_visible(appearance.show_date);
    update_clock(widgets);
    clock_timer = Glib::signal_timeout().connect(
        [widgets] {
          update_clock(widgets);
          return true;
        },
        kClockIntervalMs, Glib::PRIORITY_DEFAULT);
  } else {
    // The empty clock block keeps its place and margin.
    clock_time_label->set_visible(false);
    clock_date_label->set_visible(false);
  }

  user_dropdown->property_selected().signal_changed().connect(
      [widgets, state] { show_selected_login(widgets, state->user_list); });
  login_button->signal_clicked().connect([widgets, state] { submit_login(widgets, *state); });
  password_entry->signal_activate().connect([widgets, state] { submit_login(widgets, *state); });

  // The worker's events wake the loop as they arrive: no polling timer, so
  // an idle screen sleeps and a prompt is answered without waiting for a tick.
  sigc::connection event_watch = watch_worker_events(
      state->event_receiver, [widgets, state] { return poll_worker_events(widgets, *state); });

  return LoginWindow{
      .window = window,
      .widgets = std::move(widgets),
      .state = std::move(state),
      .clock_timer = clock_timer,
      .event_watch = event_watch,
  };
}

Gtk::ApplicationWindow* build_login_window(Gtk::Application& application, GreeterConfig config,
                                           std::vector<LocalUser> users,
                                           std::vector<WaylandSession> sessions,
                                           greetd::CommandSender command_sender,
                                           greetd::EventReceiver event_receiver,
                                           std::optional<RememberedLogin> remembered) {
  return construct_login_window(application, std::move(config), std::move(users),
                                std::move(sessions), std::move(command_sender),
                                std::move(event_receiver), std::move(remembered))
      .window;
}

}  // namespace orlune::ui
