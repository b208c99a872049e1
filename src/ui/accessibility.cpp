#include "ui/accessibility.hpp"

#include <gtk/gtk.h>

#include <glibmm/i18n-lib.h>

#include <utility>

namespace orlune::ui {

struct AccessibilityMenu::Switches {
  std::shared_ptr<AccessibleLooks> looks;
  std::shared_ptr<ScreenReader> screen_reader;
  ShowStatus show_status;
  Gtk::Switch* large_text = nullptr;
  Gtk::Switch* high_contrast = nullptr;
  Gtk::Switch* screen_reader_switch = nullptr;
  // Set while the menu itself moves a switch, so that the move is not taken
  // for a person's.
  bool updating = false;

  void set_quietly(Gtk::Switch& item, bool active) {
    updating = true;
    item.set_active(active);
    updating = false;
  }

  void switch_screen_reader(bool on) {
    if (!on) {
      screen_reader->stop();
      return;
    }
    if (!screen_reader->start()) {
      set_quietly(*screen_reader_switch, false);
      // TRANSLATORS: status line when the configured screen reader does not start.
      show_status(_("The screen reader could not be started."));
    }
  }
};

namespace {

// One item of the menu: its text and a switch named by it.
Gtk::Switch* append_switch(Gtk::Box& items, const Glib::ustring& text, bool active) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
  row->add_css_class("accessibility-item");
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_hexpand(true);
  label->set_xalign(0);
  auto* item = Gtk::make_managed<Gtk::Switch>();
  item->set_active(active);
  item->set_valign(Gtk::Align::CENTER);
  gtk_accessible_update_relation(GTK_ACCESSIBLE(item->gobj()), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                 label->gobj(), nullptr, -1);
  row->append(*label);
  row->append(*item);
  items.append(*row);
  return item;
}

}  // namespace

AccessibilityMenu::AccessibilityMenu(std::shared_ptr<AccessibleLooks> looks,
                                     std::shared_ptr<ScreenReader> screen_reader,
                                     ShowStatus show_status)
    : switches_(std::make_shared<Switches>()) {
  switches_->looks = std::move(looks);
  switches_->screen_reader = std::move(screen_reader);
  switches_->show_status = std::move(show_status);

  button_ = Gtk::make_managed<Gtk::MenuButton>();
  button_->set_icon_name("preferences-desktop-accessibility-symbolic");
  // TRANSLATORS: the button that opens the accessibility menu; also its
  // tooltip and the name a screen reader gives it.
  const Glib::ustring name = _("Accessibility");
  button_->set_tooltip_text(name);
  gtk_accessible_update_property(GTK_ACCESSIBLE(button_->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 name.c_str(), -1);
  button_->add_css_class("accessibility-button");

  auto* items = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
  items->set_margin(12);
  Switches& switches = *switches_;
  // TRANSLATORS: a switch of the accessibility menu: all text larger.
  switches.large_text = append_switch(*items, _("Large text"), switches.looks->large_text());
  // TRANSLATORS: a switch of the accessibility menu: the high-contrast look.
  switches.high_contrast =
      append_switch(*items, _("High contrast"), switches.looks->high_contrast());
  if (switches.screen_reader) {
    // TRANSLATORS: a switch of the accessibility menu: starts or stops the
    // configured screen reader (for example Orca).
    switches.screen_reader_switch =
        append_switch(*items, _("Screen reader"), switches.screen_reader->running());
  }

  // The handlers own the record; the switches, owned by GTK, go with them.
  std::shared_ptr<Switches> held = switches_;
  switches.large_text->property_active().signal_changed().connect([held] {
    if (!held->updating) held->looks->set_large_text(held->large_text->get_active());
  });
  switches.high_contrast->property_active().signal_changed().connect([held] {
    if (!held->updating) held->looks->set_high_contrast(held->high_contrast->get_active());
  });
  if (switches.screen_reader_switch != nullptr) {
    switches.screen_reader_switch->property_active().signal_changed().connect([held] {
      if (!held->updating) held->switch_screen_reader(held->screen_reader_switch->get_active());
    });
  }

  auto* popover = Gtk::make_managed<Gtk::Popover>();
  popover->set_child(*items);
  // A screen reader that ended by itself shows as off the next time.
  popover->signal_show().connect([held] {
    if (held->screen_reader_switch != nullptr) {
      held->set_quietly(*held->screen_reader_switch, held->screen_reader->running());
    }
  });
  button_->set_popover(*popover);
}

void AccessibilityMenu::open() const {
  button_->popup();
  switches_->large_text->grab_focus();
}

}  // namespace orlune::ui
