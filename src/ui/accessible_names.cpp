#include "ui/accessible_names.hpp"

#include <gtk/gtk.h>

namespace orlune::ui {

namespace {

GtkAccessible* accessible(Gtk::Widget& widget) { return GTK_ACCESSIBLE(widget.gobj()); }

// The text of the drop-down's selected entry; empty when nothing is.
Glib::ustring selected_text(Gtk::DropDown& dropdown) {
  auto item = std::dynamic_pointer_cast<Gtk::StringObject>(dropdown.get_selected_item());
  return item ? item->get_string() : Glib::ustring();
}

void describe_choice(Gtk::DropDown& dropdown) {
  const Glib::ustring choice = selected_text(dropdown);
  set_accessible_description(dropdown, choice);
  if (Gtk::Widget* button = dropdown.get_first_child()) set_accessible_description(*button, choice);
}

// GTK's inner parts of an open list that a screen reader would otherwise
// call by their type names: the list itself takes the drop-down's name, and
// the check mark on the chosen row (its row already reads as selected) and
// the scroll bars leave the tree.
void tidy_popup_list(Gtk::Widget& widget, const Glib::ustring& name) {
  for (Gtk::Widget* child = widget.get_first_child(); child != nullptr;
       child = child->get_next_sibling()) {
    if (dynamic_cast<Gtk::Image*>(child) != nullptr ||
        dynamic_cast<Gtk::Scrollbar*>(child) != nullptr) {
      set_accessible_hidden(*child, true);
      continue;
    }
    if (dynamic_cast<Gtk::ListView*>(child) != nullptr) set_accessible_name(*child, name);
    tidy_popup_list(*child, name);
  }
}

}  // namespace

void set_accessible_name(Gtk::Widget& widget, const Glib::ustring& name) {
  gtk_accessible_update_property(accessible(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, name.c_str(),
                                 -1);
}

void set_accessible_description(Gtk::Widget& widget, const Glib::ustring& description) {
  gtk_accessible_update_property(accessible(widget), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 description.c_str(), -1);
}

void set_labelled_by(Gtk::Widget& widget, Gtk::Widget& label) {
  gtk_accessible_update_relation(accessible(widget), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                 label.gobj(), nullptr, -1);
}

void set_accessible_hidden(Gtk::Widget& widget, bool hidden) {
  gtk_accessible_update_state(accessible(widget), GTK_ACCESSIBLE_STATE_HIDDEN, hidden, -1);
}

void set_accessible_busy(Gtk::Widget& widget, bool busy) {
  gtk_accessible_update_state(accessible(widget), GTK_ACCESSIBLE_STATE_BUSY, busy, -1);
}

void set_accessible_shortcut(Gtk::Widget& widget, const Glib::ustring& keys) {
  gtk_accessible_update_property(accessible(widget), GTK_ACCESSIBLE_PROPERTY_KEY_SHORTCUTS,
                                 keys.c_str(), -1);
}

void name_popover(Gtk::Popover& popover, const Glib::ustring& name) {
  set_accessible_name(popover, name);
  // GTK 4.8 puts the popover's child into a box of its own.
  if (Gtk::Widget* contents = popover.get_first_child()) set_accessible_name(*contents, name);
}

void name_dropdown(Gtk::DropDown& dropdown, const Glib::ustring& name) {
  set_accessible_name(dropdown, name);
  for (Gtk::Widget* child = dropdown.get_first_child(); child != nullptr;
       child = child->get_next_sibling()) {
    auto* popover = dynamic_cast<Gtk::Popover*>(child);
    if (popover == nullptr) continue;
    name_popover(*popover, name);
    // The list makes its rows when it is first laid out, after it shows.
    popover->signal_show().connect([popover, name] {
      Glib::signal_idle().connect_once(
          sigc::track_obj([popover, name] { tidy_popup_list(*popover, name); }, *popover));
    });
  }
  // GTK 4.8 builds a drop-down as its toggle button holding a box with the
  // shown entry and the arrow.
  if (Gtk::Widget* button = dropdown.get_first_child()) {
    set_accessible_name(*button, name);
    if (Gtk::Widget* inside = button->get_first_child()) set_accessible_hidden(*inside, true);
  }
  describe_choice(dropdown);
  // The button takes the keyboard, so it is what reads as insensitive while
  // the drop-down is.
  if (Gtk::Widget* button = dropdown.get_first_child()) {
    dropdown.property_sensitive().signal_changed().connect(
        [&dropdown, button] { button->set_sensitive(dropdown.get_sensitive()); });
  }
  // The handler goes with the drop-down.
  dropdown.property_selected().signal_changed().connect([&dropdown] { describe_choice(dropdown); });
}

}  // namespace orlune::ui
