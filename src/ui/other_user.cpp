#include "ui/other_user.hpp"

#include "ui/accessible_names.hpp"

#include <glibmm/i18n-lib.h>

namespace orlune::ui {

// Spaced like the password's label and entry below it.
OtherUserRow::OtherUserRow()
    : Gtk::Box(Gtk::Orientation::VERTICAL, 16), entry_(Gtk::make_managed<Gtk::Entry>()) {
  // TRANSLATORS: the label above the entry for typing an account name.
  auto* label = Gtk::make_managed<Gtk::Label>(_("Username"));
  label->add_css_class("prompt-label");
  label->set_halign(Gtk::Align::START);
  append(*label);
  entry_->set_name("username");
  entry_->set_placeholder_text(_("Username"));
  set_labelled_by(*entry_, *label);
  append(*entry_);
  set_visible(false);
  entry_->signal_changed().connect([this] { typed_.emit(entry_->get_text()); });
  entry_->signal_activate().connect([this] { entered_.emit(); });
}

void OtherUserRow::apply(const std::string& name, bool sensitive) {
  if (entry_->get_text().raw() != name) entry_->set_text(name);
  entry_->set_sensitive(sensitive);
}

void OtherUserRow::focus() { entry_->grab_focus(); }

}  // namespace orlune::ui
