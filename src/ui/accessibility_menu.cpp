#include "ui/accessibility_menu.hpp"

#include <utility>

#include "ui/accessible_names.hpp"

#include <glibmm/i18n-lib.h>

namespace orlune::ui {

AccessibilityMenu::AccessibilityMenu(const AccessibilityConfig& accessibility,
                                     std::shared_ptr<ScreenReader> screen_reader)
    : looks_(accessibility.high_contrast, accessibility.large_text),
      screen_reader_(std::move(screen_reader)),
      items_(Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8)) {
  set_name("accessibility-menu");
  set_icon_name("preferences-desktop-accessibility-symbolic");
  // TRANSLATORS: the button that opens the accessibility menu (large text,
  // high contrast, screen reader); its tooltip and its name for a screen
  // reader.
  const Glib::ustring name = _("Accessibility");
  set_tooltip_text(name);
  set_accessible_name(*this, name);
  set_accessible_shortcut(*this, "Super+Alt+S");
  add_css_class("accessibility-button");

  items_->set_margin(12);
  // TRANSLATORS: a switch of the accessibility menu: all text larger.
  large_text_ = append_switch(_("Large text"), looks_.large_text());
  large_text_->set_name("large-text");
  // TRANSLATORS: a switch of the accessibility menu: the high-contrast look.
  high_contrast_ = append_switch(_("High contrast"), looks_.high_contrast());
  high_contrast_->set_name("high-contrast");
  if (screen_reader_) {
    // TRANSLATORS: a switch of the accessibility menu: starts or stops the
    // screen reader (such as Orca) configured for the login screen.
    screen_reader_switch_ = append_switch(_("Screen reader"), screen_reader_->running());
    screen_reader_switch_->set_name("screen-reader");
    screen_reader_switch_->property_active().signal_changed().connect(
        sigc::mem_fun(*this, &AccessibilityMenu::on_screen_reader));
  }
  large_text_->property_active().signal_changed().connect(
      sigc::mem_fun(*this, &AccessibilityMenu::on_large_text));
  high_contrast_->property_active().signal_changed().connect(
      sigc::mem_fun(*this, &AccessibilityMenu::on_high_contrast));

  auto* popover = Gtk::make_managed<Gtk::Popover>();
  popover->set_child(*items_);
  name_popover(*popover, name);
  popover->signal_show().connect(sigc::mem_fun(*this, &AccessibilityMenu::on_show));
  set_popover(*popover);
}

// One item: its text and a switch named by it.
Gtk::Switch* AccessibilityMenu::append_switch(const Glib::ustring& text, bool active) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
  row->add_css_class("accessibility-item");
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_hexpand(true);
  label->set_xalign(0);
  auto* item = Gtk::make_managed<Gtk::Switch>();
  item->set_active(active);
  item->set_valign(Gtk::Align::CENTER);
  set_labelled_by(*item, *label);
  // GTK 4.8 flips a switch with Enter only; Space is what a keyboard user
  // tries first on anything that toggles.
  auto keys = Gtk::ShortcutController::create();
  keys->add_shortcut(
      Gtk::Shortcut::create(Gtk::KeyvalTrigger::create(GDK_KEY_space), Gtk::ActivateAction::get()));
  item->add_controller(keys);
  row->append(*label);
  row->append(*item);
  items_->append(*row);
  return item;
}

void AccessibilityMenu::open() {
  popup();
  large_text_->grab_focus();
}

void AccessibilityMenu::on_large_text() {
  if (!updating_) looks_.set_large_text(large_text_->get_active());
}

void AccessibilityMenu::on_high_contrast() {
  if (!updating_) looks_.set_high_contrast(high_contrast_->get_active());
}

void AccessibilityMenu::on_screen_reader() {
  if (updating_) return;
  if (!screen_reader_switch_->get_active()) {
    screen_reader_->stop();
    return;
  }
  if (!screen_reader_->start()) {
    set_quietly(*screen_reader_switch_, false);
    // TRANSLATORS: the status line when the configured screen reader does
    // not start (the log says why).
    notice_.emit(_("The screen reader could not be started."));
  }
}

// A screen reader that ended by itself shows as off the next time.
void AccessibilityMenu::on_show() {
  if (screen_reader_switch_ != nullptr) {
    set_quietly(*screen_reader_switch_, screen_reader_->running());
  }
}

void AccessibilityMenu::set_quietly(Gtk::Switch& item, bool active) {
  updating_ = true;
  item.set_active(active);
  updating_ = false;
}

}  // namespace orlune::ui
