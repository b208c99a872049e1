#include "ui/login_form.hpp"

#include <gtk/gtk.h>

#include <string_view>

#include "login/choice.hpp"
#include "ui/accessible_names.hpp"

#include <glibmm/i18n-lib.h>

namespace orlune::ui {

namespace {

// TRANSLATORS: the label above the password entry and its placeholder.
constexpr const char* kPasswordPrompt = N_("Password");

Gtk::Label* make_label(const Glib::ustring& text, const char* css_class) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->add_css_class(css_class);
  return label;
}

// Long names end in an ellipsis at the panel's width rather than widening
// it: a label asks for one character's width and shows whatever the panel
// gives it.
void ellipsize_at_allocated_width(Gtk::Label& label) {
  label.set_ellipsize(Pango::EllipsizeMode::END);
  label.set_max_width_chars(1);
}

// The user list: every display name, then "Other user…" when typed names
// are allowed. Its button shows the selected name cut to the panel's width;
// its list keeps GTK's own rows (whole names, a check mark on the selected
// one).
Gtk::DropDown* make_user_dropdown(const std::vector<LocalUser>& users, bool allow_other_user) {
  std::vector<Glib::ustring> names;
  names.reserve(users.size() + 1);
  for (const LocalUser& user : users) names.emplace_back(user.display_name);
  // TRANSLATORS: the last entry of the user list, for an account not in it.
  if (allow_other_user) names.emplace_back(_("Other user…"));
  auto* dropdown = Gtk::make_managed<Gtk::DropDown>(names);
  dropdown->set_list_factory(dropdown->get_factory());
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
  dropdown->set_factory(factory);
  dropdown->set_hexpand(true);
  dropdown->add_css_class("compact-select");
  // TRANSLATORS: what a screen reader calls the list of users.
  name_dropdown(*dropdown, _("User"));
  return dropdown;
}

Gtk::Entry* make_password_entry() {
  auto* entry = Gtk::make_managed<Gtk::Entry>();
  // GTK's password buffer keeps the typed text in locked memory and wipes
  // it when it changes or goes away.
  entry->set_buffer(Glib::wrap(gtk_password_entry_buffer_new()));
  entry->set_visibility(false);
  entry->set_placeholder_text(_(kPasswordPrompt));
  entry->set_activates_default(true);
  // The undo history would keep copies of what a visible prompt's answer
  // held, out of reach of the wiping buffer.
  entry->set_enable_undo(false);
  return entry;
}

}  // namespace

LoginForm::LoginForm(std::vector<LocalUser> users, bool allow_other_user, PictureDecoder decoder)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 16), users_(std::move(users)) {
  add_css_class("login-panel");
  property_width_request() = 340;
  set_halign(Gtk::Align::CENTER);
  set_valign(Gtk::Align::CENTER);
  append_who_logs_in(allow_other_user, std::move(decoder));
  append_answer();
  user_dropdown_->property_selected().signal_changed().connect(
      sigc::mem_fun(*this, &LoginForm::show_selected_login));
  // Enter after a typed name moves on to the password.
  if (other_user_ != nullptr) {
    other_user_->entry().signal_activate().connect(
        sigc::hide_return(sigc::mem_fun(*password_entry_, &Gtk::Widget::grab_focus)));
  }
}

void LoginForm::append_who_logs_in(bool allow_other_user, PictureDecoder decoder) {
  avatar_ = Gtk::make_managed<Avatar>(std::move(decoder));
  // The user's name follows in words; the picture adds nothing to hear.
  set_accessible_hidden(*avatar_, true);
  append(*avatar_);
  display_name_ = make_label("", "display-name");
  ellipsize_at_allocated_width(*display_name_);
  append(*display_name_);
  user_dropdown_ = make_user_dropdown(users_, allow_other_user);
  append(*user_dropdown_);
  // Between the user list and the password: built only when typed names are
  // allowed, so without them the panel is what it always was.
  if (allow_other_user) {
    other_user_ = Gtk::make_managed<OtherUserRow>();
    append(*other_user_);
  }
}

void LoginForm::append_answer() {
  prompt_label_ = make_label(_(kPasswordPrompt), "prompt-label");
  prompt_label_->set_halign(Gtk::Align::START);
  append(*prompt_label_);
  password_entry_ = make_password_entry();
  // Named by the line above it: "Password", greetd's prompt.
  set_labelled_by(*password_entry_, *prompt_label_);
  append(*password_entry_);
  // TRANSLATORS: a warning under the password entry while Caps Lock is on.
  caps_lock_warning_ = make_label(_("Caps Lock is on"), "caps-lock-warning");
  caps_lock_warning_->set_halign(Gtk::Align::START);
  caps_lock_warning_->set_visible(false);
  append(*caps_lock_warning_);
  watch_caps_lock();
  // TRANSLATORS: the button that starts the login.
  login_button_ = Gtk::make_managed<Gtk::Button>(_("Log In"));
  login_button_->add_css_class("suggested-action");
  login_button_->set_receives_default(true);
  append(*login_button_);
  // PAM's message and the outcome under it can take two lines or more:
  // they wrap at the panel's width rather than widening it, inside a word
  // only where one is wider than the panel.
  status_ = make_label("", "status");
  status_->set_wrap(true);
  status_->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
  status_->set_justify(Gtk::Justification::CENTER);
  // Without this a wrapping label asks for its whole text on one line, and
  // a panel squeezed in height (large text on a short screen) takes it.
  status_->set_max_width_chars(1);
  append(*status_);
  show_status("");
}

// GTK 4.8 cannot announce a change by itself, so the message is also the
// entry's description: a screen reader reads it with the entry, which has
// the keyboard whenever something can be typed. An empty status line
// leaves the tree, where it would be a nameless label.
void LoginForm::show_status(const Glib::ustring& text) {
  status_->set_text(text);
  set_accessible_hidden(*status_, text.empty());
  set_accessible_description(*password_entry_, text);
}

// The warning shows while the entry masks its text and Caps Lock is on.
void LoginForm::watch_caps_lock() {
  Glib::RefPtr<Gdk::Display> display = get_display();
  Glib::RefPtr<Gdk::Seat> seat = display ? display->get_default_seat() : nullptr;
  Glib::RefPtr<Gdk::Device> keyboard = seat ? seat->get_keyboard() : nullptr;
  if (!keyboard) return;
  keyboard_ = keyboard.get();
  // The keyboard outlives the form: its handler goes with the form.
  keyboard_->property_caps_lock_state().signal_changed().connect(
      sigc::mem_fun(*this, &LoginForm::update_caps_lock_warning));
  password_entry_->property_visibility().signal_changed().connect(
      sigc::mem_fun(*this, &LoginForm::update_caps_lock_warning));
  update_caps_lock_warning();
}

void LoginForm::update_caps_lock_warning() {
  caps_lock_warning_->set_visible(!password_entry_->get_visibility() &&
                                  keyboard_->get_caps_lock_state());
}

void LoginForm::show_selected_login() {
  const guint row = user_dropdown_->get_selected();
  const bool other = other_user_ != nullptr && row == users_.size();
  if (other_user_ != nullptr) other_user_->set_visible(other);
  if (other) {
    // TRANSLATORS: the display name while an account name is typed in.
    display_name_->set_text(_("Other user"));
    avatar_->show({});
  } else if (row < users_.size()) {
    display_name_->set_text(users_[row].display_name);
    avatar_->show(users_[row].avatar);
  } else {
    display_name_->set_text("Orlune");
    avatar_->show({});
  }
}

void LoginForm::select_login(guint user_row, const std::optional<std::string>& typed_name) {
  user_dropdown_->set_selected(user_row);
  if (typed_name && other_user_ != nullptr) other_user_->entry().set_text(*typed_name);
}

std::expected<std::string, std::string> LoginForm::selected_login_name() const {
  const std::string typed = other_user_ != nullptr ? other_user_->entry().get_text() : "";
  return login::login_name_for(user_dropdown_->get_selected(), users_, other_user_ != nullptr,
                               typed);
}

void LoginForm::apply(const login::FormLook& look,
                      const std::optional<greetd::event::Prompt>& prompt) {
  password_entry_->set_sensitive(look.entry_sensitive);
  login_button_->set_sensitive(look.button_sensitive);
  user_dropdown_->set_sensitive(look.choices_sensitive);
  if (other_user_ != nullptr) other_user_->entry().set_sensitive(look.choices_sensitive);
  const Glib::ustring label = prompt ? Glib::ustring(prompt->message) : _(kPasswordPrompt);
  password_entry_->set_visibility(prompt && !prompt->secret);
  password_entry_->set_placeholder_text(label);
  prompt_label_->set_text(label);
  // Set again, so that the entry's new name reaches assistive technology.
  set_labelled_by(*password_entry_, *prompt_label_);
  set_accessible_busy(*this, look.busy);
}

void LoginForm::focus_first_field() {
  if (other_user_ != nullptr && other_user_->get_visible() &&
      other_user_->entry().get_text().empty()) {
    other_user_->entry().grab_focus();
  } else {
    password_entry_->grab_focus();
  }
}

Secret LoginForm::take_entry_text() {
  GtkEntryBuffer* buffer = gtk_entry_get_buffer(password_entry_->gobj());
  Secret text(
      std::string_view(gtk_entry_buffer_get_text(buffer), gtk_entry_buffer_get_bytes(buffer)));
  password_entry_->set_text("");
  return text;
}

}  // namespace orlune::ui
