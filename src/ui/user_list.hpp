#pragma once

#include <gtkmm.h>

#include <string>
#include <vector>

#include "login/form_view.hpp"
#include "users.hpp"

namespace orlune::ui {

// The user list: a drop-down of every display name, then "Other user…" when
// typed names are allowed. Typing in the open list keeps the rows whose
// display name or login name holds what is typed, and Enter takes the first
// of them; the list's rows stay as many objects as there are users, made
// once, so a site with thousands of accounts opens it as quickly as any.
class UserList : public Gtk::DropDown {
 public:
  UserList(const std::vector<LocalUser>& users, bool allow_other_user);

  // The rows changed (the directory's accounts, once looked up).
  void change(const login::UserListChange& change);

 private:
  void make_searchable();
  void number_rows_from(guint position);
  bool keeps(GObject* item);
  void search_for(const Glib::ustring& typed);
  void take_first_match();
  bool search_has_focus() const;

  Glib::RefPtr<Gio::ListModel> rows_;
  // Each row's login name ("" for "Other user…"), in the rows' order.
  std::vector<std::string> usernames_;
  // What a search looks for in each row, folded once at the first search.
  std::vector<std::string> search_texts_;
  std::string query_;
  Glib::RefPtr<Gtk::Filter> filter_;
  Gtk::SearchEntry* search_ = nullptr;
  Gtk::ListView* list_ = nullptr;
};

}  // namespace orlune::ui
