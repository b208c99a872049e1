#include "ui/login_form.hpp"

#include <gtk/gtk.h>

#include <string_view>

#include "ui/accessible_names.hpp"
#include "ui/avatar.hpp"
#include "ui/keyboard_indicator.hpp"
#include "ui/other_user.hpp"
#include "ui/user_list.hpp"

#include <glibmm/i18n-lib.h>

namespace orlune::ui {

namespace {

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

Gtk::Entry* make_answer_entry() {
  auto* entry = Gtk::make_managed<Gtk::Entry>();
  entry->set_name("answer");
  // GTK's password buffer keeps the typed text in locked memory and wipes
  // it when it changes or goes away.
  entry->set_buffer(Glib::wrap(gtk_password_entry_buffer_new()));
  entry->set_visibility(false);
  entry->set_input_purpose(Gtk::InputPurpose::PASSWORD);
  // Whatever greetd asks, the answer is nobody else's: not for an input
  // method's history, a spelling check or emoji suggestions.
  entry->set_input_hints(Gtk::InputHints::PRIVATE | Gtk::InputHints::NO_SPELLCHECK |
                         Gtk::InputHints::NO_EMOJI);
  entry->set_activates_default(true);
  // The undo history would keep copies of what a visible prompt's answer
  // held, out of reach of the wiping buffer.
  entry->set_enable_undo(false);
  return entry;
}

// Only a change sets the value: GTK would otherwise tell assistive
// technology of a change that is none.
void set_text_if_changed(Gtk::Label& label, const std::string& text) {
  if (label.get_text().raw() != text) label.set_text(text);
}

}  // namespace

LoginForm::LoginForm(const std::vector<LocalUser>& users, const LoginFormLayout& layout,
                     PictureDecoder decoder, const AnswerOptions& answer)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 16), reveal_allowed_(answer.reveal_password) {
  add_css_class("login-panel");
  property_width_request() = 340;
  set_halign(Gtk::Align::CENTER);
  set_valign(Gtk::Align::CENTER);
  if (!layout.banner.empty()) append_banner(layout.banner);
  append_who_logs_in(users, layout, std::move(decoder));
  append_answer(answer);
  if (layout.settings_notice) append_settings_notice();
  user_list_->property_selected().signal_changed().connect([this] {
    if (!applying_) user_chosen_.emit(user_list_->get_selected());
  });
  answer_->signal_changed().connect([this] {
    if (!applying_) answer_changed_.emit();
  });
  answer_->signal_activate().connect([this] { submit_.emit(); });
  answer_->signal_icon_release().connect([this](Gtk::Entry::IconPosition position) {
    if (position == Gtk::Entry::IconPosition::SECONDARY) toggle_reveal();
  });
  offer_reveal_in_menu();
  login_button_->signal_clicked().connect([this] { submit_.emit(); });
  // With activates-default on the entry, Enter runs the entry's handler and
  // then asks the window to press "Log In", which GTK does only while it is
  // sensitive: after a submit it is not.
  signal_realize().connect([this] {
    if (auto* window = dynamic_cast<Gtk::Window*>(get_root())) {
      window->set_default_widget(*login_button_);
    }
  });
}

// The administrator's notice ("Authorised use only"), wrapped at the
// panel's width. On a screen too short for the whole form it is the last to
// give way, after the clock and the spacing: it then scrolls, and a screen
// reader still reads it whole.
void LoginForm::append_banner(const std::string& text) {
  auto* banner = make_label(text, "banner");
  banner->set_name("banner");
  banner->set_wrap(true);
  banner->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
  banner->set_justify(Gtk::Justification::CENTER);
  banner->set_max_width_chars(1);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_name("banner-area");
  scroller->add_css_class("banner-area");
  scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::EXTERNAL);
  scroller->set_propagate_natural_height(true);
  scroller->set_child(*banner);
  // TRANSLATORS: what a screen reader calls the administrator's notice
  // above the login form, before reading it.
  set_accessible_name(*scroller, _("Notice"));
  // The label says it all: the viewport GTK puts around it and the scroll
  // bars have nothing to add.
  if (Gtk::Widget* viewport = scroller->get_child(); viewport != banner) {
    set_accessible_name(*viewport, _("Notice"));
  }
  set_accessible_hidden(*scroller->get_vscrollbar(), true);
  set_accessible_hidden(*scroller->get_hscrollbar(), true);
  append(*scroller);
}

void LoginForm::append_who_logs_in(const std::vector<LocalUser>& users,
                                   const LoginFormLayout& layout, PictureDecoder decoder) {
  avatar_ = Gtk::make_managed<Avatar>(std::move(decoder));
  // The user's name follows in words; the picture adds nothing to hear.
  set_accessible_hidden(*avatar_, true);
  append(*avatar_);
  display_name_ = make_label("", "display-name");
  display_name_->set_name("display-name");
  ellipsize_at_allocated_width(*display_name_);
  append(*display_name_);
  user_list_ = Gtk::make_managed<UserList>(users, layout.allow_other_user);
  append(*user_list_);
  // Without a list, who logs in is only ever a typed name: neither a
  // chosen name nor a list of one entry shows.
  display_name_->set_visible(layout.list_shown);
  user_list_->set_visible(layout.list_shown);
  // Between the user list and the password: built only when typed names are
  // allowed, so without them the panel is what it always was.
  if (!layout.allow_other_user) return;
  other_user_ = Gtk::make_managed<OtherUserRow>();
  other_user_->signal_typed().connect([this](std::string name) {
    if (!applying_) name_typed_.emit(std::move(name));
  });
  // Enter after a typed name moves on to the password.
  other_user_->signal_entered().connect([this] { answer_->grab_focus(); });
  append(*other_user_);
}

void LoginForm::append_answer(const AnswerOptions& options) {
  prompt_ = make_label("", "prompt-label");
  prompt_->set_name("prompt");
  prompt_->set_halign(Gtk::Align::START);
  append(*prompt_);
  answer_ = make_answer_entry();
  answer_->set_hexpand(true);
  // Named by the line above it: "Password", greetd's prompt.
  set_labelled_by(*answer_, *prompt_);
  // The layout beside the entry: the keys typed into it are that layout's.
  auto* answer_row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  answer_row->append(*answer_);
  keyboard_layout_ = Gtk::make_managed<KeyboardIndicator>(options.show_layout);
  answer_row->append(*keyboard_layout_);
  append(*answer_row);
  // TRANSLATORS: a warning under the password entry while Caps Lock is on.
  caps_lock_warning_ = make_label(_("Caps Lock is on"), "caps-lock-warning");
  caps_lock_warning_->set_name("caps-lock-warning");
  caps_lock_warning_->set_halign(Gtk::Align::START);
  caps_lock_warning_->set_visible(false);
  append(*caps_lock_warning_);
  watch_caps_lock();
  // TRANSLATORS: the button that starts the login.
  login_button_ = Gtk::make_managed<Gtk::Button>(_("Log In"));
  login_button_->set_name("log-in");
  login_button_->add_css_class("suggested-action");
  login_button_->set_receives_default(true);
  append(*login_button_);
  // PAM's message and the outcome under it can take two lines or more:
  // they wrap at the panel's width rather than widening it, inside a word
  // only where one is wider than the panel.
  status_ = make_label("", "status");
  status_->set_name("status");
  status_->set_wrap(true);
  status_->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
  status_->set_justify(Gtk::Justification::CENTER);
  // Without this a wrapping label asks for its whole text on one line, and
  // a panel squeezed in height (large text on a short screen) takes it.
  status_->set_max_width_chars(1);
  append(*status_);
  show_status("");
}

// Under everything else, so that it never stands between a person and the
// form: the greeter runs on built-in values where the file is at fault, and
// the log says which (see the ERROR lines of orlune_greeter::config).
void LoginForm::append_settings_notice() {
  // TRANSLATORS: a note at the bottom of the login panel for the
  // administrator: /etc/orlune/greeter.toml has an error, and the greeter
  // uses its built-in settings in place of what it could not read.
  auto* notice = make_label(
      _("Settings error: defaults are in use. Details are in the system log."), "settings-notice");
  notice->set_name("settings-notice");
  notice->set_wrap(true);
  notice->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
  notice->set_max_width_chars(1);
  notice->set_xalign(0);
  append(*notice);
}

void LoginForm::apply(const login::FormUpdate& update) {
  applying_ = true;
  // The focus leaves the entry before it turns insensitive, so GTK sees the
  // entry lose it.
  if (update.focus == login::FocusMove::Release) {
    if (auto* root = get_root()) root->unset_focus();
  }
  if (update.clear_entry) answer_->set_text("");
  if (update.conceal_answer) revealed_ = false;
  if (update.user_list) user_list_->change(*update.user_list);
  show_who(update.view);
  show_answer(update.view);
  show_status(update.view.status);
  set_accessible_busy(*this, update.view.look.busy);
  applying_ = false;
  move_focus(update.focus);
}

Secret LoginForm::typed_answer() const {
  GtkEntryBuffer* buffer = gtk_entry_get_buffer(const_cast<GtkEntry*>(answer_->gobj()));
  return Secret(
      std::string_view(gtk_entry_buffer_get_text(buffer), gtk_entry_buffer_get_bytes(buffer)));
}

void LoginForm::show_who(const login::FormView& view) {
  const auto row = static_cast<guint>(view.selection.user_row);
  if (user_list_->get_selected() != row) user_list_->set_selected(row);
  user_list_->set_sensitive(view.look.choices_sensitive);
  if (other_user_ != nullptr) {
    other_user_->set_visible(view.username_shown);
    other_user_->apply(view.selection.typed_name, view.look.choices_sensitive);
  }
  set_text_if_changed(*display_name_, view.display_name);
  if (shown_picture_ != view.picture) {
    shown_picture_ = view.picture;
    avatar_->show(view.picture);
  }
}

void LoginForm::show_answer(const login::FormView& view) {
  answer_->set_sensitive(view.look.entry_sensitive);
  login_button_->set_sensitive(view.look.button_sensitive);
  if (masked_ != view.masked) {
    masked_ = view.masked;
    // A masked entry is a password: no input method or on-screen keyboard
    // may learn or suggest what goes into it. A visible prompt (a code, a
    // name) is ordinary text.
    answer_->set_input_purpose(masked_ ? Gtk::InputPurpose::PASSWORD
                                       : Gtk::InputPurpose::FREE_FORM);
  }
  show_masking();
  if (answer_->get_placeholder_text().raw() != view.prompt) {
    answer_->set_placeholder_text(view.prompt);
  }
  if (prompt_->get_text().raw() != view.prompt) {
    prompt_->set_text(view.prompt);
    // Set again, so that the entry's new name reaches assistive technology.
    set_labelled_by(*answer_, *prompt_);
  }
}

// What the entry masks shows while the person has revealed it. The peek
// icon is GTK's own, as Gtk::PasswordEntry has it; a visible prompt needs
// none.
void LoginForm::show_masking() {
  answer_->set_visibility(!masked_ || revealed_);
  const bool peek = reveal_allowed_ && masked_;
  reveal_action_->set_enabled(peek);
  reveal_action_->set_state(Glib::Variant<bool>::create(revealed_));
  if (!peek) {
    if (answer_->get_icon_name(Gtk::Entry::IconPosition::SECONDARY) != "") {
      answer_->unset_icon(Gtk::Entry::IconPosition::SECONDARY);
    }
    return;
  }
  const char* icon = revealed_ ? "view-conceal-symbolic" : "view-reveal-symbolic";
  // TRANSLATORS: the tooltips of the icon in the password entry that shows
  // or hides what was typed.
  const Glib::ustring tooltip = revealed_ ? _("Hide password") : _("Show password");
  answer_->set_icon_from_icon_name(icon, Gtk::Entry::IconPosition::SECONDARY);
  answer_->set_icon_tooltip_text(tooltip, Gtk::Entry::IconPosition::SECONDARY);
  // The icon is a picture to assistive technology, which cannot press it:
  // the entry's menu offers the same switch by name.
  for (Gtk::Widget* child = answer_->get_first_child(); child != nullptr;
       child = child->get_next_sibling()) {
    if (dynamic_cast<Gtk::Image*>(child) != nullptr) set_accessible_hidden(*child, true);
  }
}

void LoginForm::toggle_reveal() {
  if (!reveal_allowed_ || !masked_) return;
  revealed_ = !revealed_;
  show_masking();
}

// "Show password" in the entry's context menu (the right button, the Menu
// key, Shift+F10), as Gtk::PasswordEntry has it: the icon's switch for
// the keyboard and for screen readers.
void LoginForm::offer_reveal_in_menu() {
  reveal_action_ = Gio::SimpleAction::create_bool("reveal", false);
  reveal_action_->signal_activate().connect([this](const Glib::VariantBase&) { toggle_reveal(); });
  auto actions = Gio::SimpleActionGroup::create();
  actions->add_action(reveal_action_);
  answer_->insert_action_group("answer", actions);
  if (!reveal_allowed_) return;
  auto menu = Gio::Menu::create();
  // TRANSLATORS: an item of the password entry's context menu; checked
  // while the typed password shows.
  menu->append(_("_Show Password"), "answer.reveal");
  answer_->set_extra_menu(menu);
}

// GTK 4.8 cannot announce a change by itself, so the message is also the
// entry's description: a screen reader reads it with the entry, which has
// the keyboard whenever something can be typed. An empty status line
// leaves the tree, where it would be a nameless label.
void LoginForm::show_status(const std::string& text) {
  status_->set_text(text);
  set_accessible_hidden(*status_, text.empty());
  set_accessible_description(*answer_, text);
}

void LoginForm::move_focus(login::FocusMove focus) {
  if (focus == login::FocusMove::Username && other_user_ != nullptr) {
    other_user_->focus();
  } else if (focus == login::FocusMove::Answer) {
    answer_->grab_focus();
  }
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
  answer_->property_visibility().signal_changed().connect(
      sigc::mem_fun(*this, &LoginForm::update_caps_lock_warning));
  update_caps_lock_warning();
}

void LoginForm::update_caps_lock_warning() {
  caps_lock_warning_->set_visible(!answer_->get_visibility() && keyboard_->get_caps_lock_state());
}

}  // namespace orlune::ui
