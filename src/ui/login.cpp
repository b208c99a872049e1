#include "ui/login.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

#include "ui/display.hpp"
#include "ui/interaction.hpp"
#include "ui/login_choice.hpp"
#include "ui/power.hpp"

namespace orlune::ui {

namespace {

constexpr unsigned kClockIntervalMs = 1000;
// Bounds the delay between a worker event and its effect on screen.
constexpr unsigned kEventIntervalMs = 50;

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
  frame->append(picture);
  return frame;
}

Gtk::Entry* make_password_entry() {
  auto* entry = Gtk::make_managed<Gtk::Entry>();
  // GTK's password buffer keeps the typed text in locked memory and wipes
  // it when it changes or goes away.
  entry->set_buffer(Glib::wrap(gtk_password_entry_buffer_new()));
  entry->set_visibility(false);
  entry->set_placeholder_text("Password");
  entry->set_activates_default(true);
  return entry;
}

Gtk::MenuButton* make_power_menu() {
  auto* menu_button = Gtk::make_managed<Gtk::MenuButton>();
  menu_button->set_icon_name("system-shutdown-symbolic");
  menu_button->set_tooltip_text("Power");
  menu_button->add_css_class("power-button");

  auto* items = make_box(Gtk::Orientation::VERTICAL, 4);
  items->set_margin(8);
  const std::pair<const char*, PowerAction> entries[] = {
      {"Shutdown", PowerAction::PowerOff},
      {"Restart", PowerAction::Reboot},
      {"Suspend", PowerAction::Suspend},
  };
  for (const auto& [label, action] : entries) {
    auto* button = Gtk::make_managed<Gtk::Button>(label);
    button->set_halign(Gtk::Align::FILL);
    button->signal_clicked().connect([action] { run_power_action(action); });
    items->append(*button);
  }
  auto* popover = Gtk::make_managed<Gtk::Popover>();
  popover->set_child(*items);
  menu_button->set_popover(*popover);
  return menu_button;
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

  auto* wallpaper = make_wallpaper_picture(appearance.wallpaper);
  wallpaper->set_can_shrink(false);
  wallpaper->set_content_fit(Gtk::ContentFit::COVER);
  overlay->set_child(*wallpaper);

  overlay->add_overlay(*make_box(Gtk::Orientation::VERTICAL, 0, "background-tint"));
  auto* screen = make_box(Gtk::Orientation::VERTICAL, 0, "screen");
  overlay->add_overlay(*screen);

  auto* clock = make_box(Gtk::Orientation::VERTICAL, 2, "clock");
  clock->set_halign(Gtk::Align::CENTER);
  clock->set_margin_top(52);
  auto* clock_time_label = make_label("", "clock-time");
  auto* clock_date_label = make_label("", "clock-date");
  clock->append(*clock_time_label);
  clock->append(*clock_date_label);
  screen->append(*clock);

  auto* centre = Gtk::make_managed<Gtk::CenterBox>();
  centre->set_vexpand(true);
  screen->append(*centre);

  auto* panel = make_box(Gtk::Orientation::VERTICAL, 16, "login-panel");
  panel->property_width_request() = 340;
  center_both_ways(*panel);
  centre->set_center_widget(*panel);

  auto* avatar_picture = make_avatar_picture();
  panel->append(*make_avatar_frame(*avatar_picture));
  Glib::RefPtr<Gdk::Texture> default_avatar = decode_default_avatar();

  auto* display_name_label = make_label("", "display-name");
  panel->append(*display_name_label);

  std::vector<Glib::ustring> user_names = user_entries(users);
  if (allow_other_user) user_names.emplace_back(kOtherUserEntry);
  auto* user_dropdown = Gtk::make_managed<Gtk::DropDown>(user_names);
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

  auto* prompt_label = make_label("Password", "prompt-label");
  prompt_label->set_halign(Gtk::Align::START);
  panel->append(*prompt_label);

  panel->append(*password_entry);

  auto* login_button = Gtk::make_managed<Gtk::Button>("Log In");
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
  screen->append(*bottom_bar);

  auto* session_dropdown = Gtk::make_managed<Gtk::DropDown>(session_entries(sessions));
  if (!sessions.empty()) session_dropdown->set_selected(initial_session_index(sessions));
  session_dropdown->add_css_class("session-select");
  bottom_bar->append(*session_dropdown);

  auto* spacer = make_box(Gtk::Orientation::HORIZONTAL, 0);
  spacer->set_hexpand(true);
  bottom_bar->append(*spacer);
  bottom_bar->append(*make_power_menu());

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
    status_label->set_text(users.empty() ? "No local login users were found."
                                         : "No Wayland sessions were found.");
  }

  auto state = std::make_shared<LoginState>(LoginState{
      .command_sender = std::move(command_sender),
      .user_list = std::move(users),
      .session_list = std::move(sessions),
      .event_receiver = std::move(event_receiver),
      .pending_password = std::nullopt,
      .awaiting_answer = false,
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

  sigc::connection event_timer = Glib::signal_timeout().connect(
      [widgets, state] { return poll_worker_events(widgets, *state); }, kEventIntervalMs,
      Glib::PRIORITY_DEFAULT);

  return LoginWindow{
      .window = window,
      .widgets = std::move(widgets),
      .state = std::move(state),
      .clock_timer = clock_timer,
      .event_timer = event_timer,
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
