#pragma once

#include <gtkmm.h>

#include <string>

namespace orlune::ui {

// "Username" and its entry, for an account that is not in the user list.
// Hidden until "Other user…" is selected.
class OtherUserRow : public Gtk::Box {
 public:
  OtherUserRow();

  // The typed name changed.
  sigc::signal<void(std::string)>& signal_typed() { return typed_; }
  // Enter in the entry.
  sigc::signal<void()>& signal_entered() { return entered_; }

  // Shows `name` (unless the entry holds it already, so the cursor stays)
  // and whether it can be changed.
  void apply(const std::string& name, bool sensitive);
  // The keyboard to the entry.
  void focus();

 private:
  Gtk::Entry* entry_;
  sigc::signal<void(std::string)> typed_;
  sigc::signal<void()> entered_;
};

}  // namespace orlune::ui
