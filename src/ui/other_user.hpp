#pragma once

#include <gtkmm.h>

namespace orlune::ui {

// "Username" and its entry, for an account that is not in the user list.
// Hidden until "Other user…" is selected.
class OtherUserRow : public Gtk::Box {
 public:
  OtherUserRow();

  Gtk::Entry& entry() { return *entry_; }
  const Gtk::Entry& entry() const { return *entry_; }

 private:
  Gtk::Entry* entry_;
};

}  // namespace orlune::ui
