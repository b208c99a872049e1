#pragma once

#include <gtkmm.h>

// What assistive technology (a screen reader, through AT-SPI) is told about
// a widget, through GTK's accessible API. Without a name of its own GTK
// names a widget after its type ("gtkmm__GtkEntry"), which tells nobody
// anything.
namespace orlune::ui {

// The name a screen reader says for the widget.
void set_accessible_name(Gtk::Widget& widget, const Glib::ustring& name);

// Read after the name: a state, a choice, the last message.
void set_accessible_description(Gtk::Widget& widget, const Glib::ustring& description);

// The widget takes its name from `label`, and follows it when it changes.
void set_labelled_by(Gtk::Widget& widget, Gtk::Widget& label);

// Keeps the widget and everything in it out of the tree, for pictures that
// say nothing the texts do not and for a control's inner parts.
void set_accessible_hidden(Gtk::Widget& widget, bool hidden);

// Waiting for something: the widget's content is about to change.
void set_accessible_busy(Gtk::Widget& widget, bool busy);

// The keys that reach the widget from anywhere in the window, in the
// ARIA form ("F10", "Super+Alt+S").
void set_accessible_shortcut(Gtk::Widget& widget, const Glib::ustring& keys);

// A popover (a menu, a list) and GTK's box inside it, both named `name`.
void name_popover(Gtk::Popover& popover, const Glib::ustring& name);

// A drop-down named `name` whose description is always its selected entry.
// The name and the choice go on its button too, which is what takes the
// keyboard, and the button's inner parts (GTK's stack of the shown entry,
// its arrow) leave the tree: their only text is the choice. Its list is
// named `name` too, its check mark and scroll bars left out.
void name_dropdown(Gtk::DropDown& dropdown, const Glib::ustring& name);

}  // namespace orlune::ui
