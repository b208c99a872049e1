#include "ui/user_list.hpp"

#include <gtk/gtk.h>

#include "login/choice.hpp"
#include "support/log.hpp"
#include "ui/accessible_names.hpp"

#include <glibmm/i18n-lib.h>

namespace orlune::ui {

namespace {

constexpr std::string_view kLogTarget = "orlune_greeter::ui::user_list";

// The keys that move among the rows of a list.
bool is_row_key(guint key) {
  switch (key) {
    case GDK_KEY_Up:
    case GDK_KEY_Down:
    case GDK_KEY_Home:
    case GDK_KEY_End:
    case GDK_KEY_Page_Up:
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Up:
    case GDK_KEY_KP_Down:
      return true;
    default:
      return false;
  }
}

// Each row object knows its row, so that a search finds its texts without
// looking for it in the list.
GQuark row_quark() {
  static const GQuark quark = g_quark_from_static_string("orlune-user-row");
  return quark;
}

GtkStringObject* make_row(const std::string& display_name) {
  return gtk_string_object_new(display_name.c_str());
}

// The rows' display names as one list of string objects, made at once.
void splice_rows(GListStore* store, guint position, guint removed,
                 const std::vector<std::string>& display_names) {
  std::vector<gpointer> rows;
  rows.reserve(display_names.size());
  for (const std::string& name : display_names) rows.push_back(make_row(name));
  g_list_store_splice(store, position, removed, rows.data(), static_cast<guint>(rows.size()));
  for (gpointer row : rows) g_object_unref(row);
}

// Long names end in an ellipsis at the panel's width rather than widening
// it (see the form's labels).
Glib::RefPtr<Gtk::SignalListItemFactory> make_factory() {
  auto factory = Gtk::SignalListItemFactory::create();
  factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_xalign(0);
    label->set_ellipsize(Pango::EllipsizeMode::END);
    label->set_max_width_chars(1);
    item->set_child(*label);
  });
  factory->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
    auto* label = dynamic_cast<Gtk::Label*>(item->get_child());
    auto name = std::dynamic_pointer_cast<Gtk::StringObject>(item->get_item());
    if (label != nullptr && name) label->set_text(name->get_string());
  });
  return factory;
}

template <typename T>
T* find_inside(Gtk::Widget& root) {
  for (Gtk::Widget* child = root.get_first_child(); child != nullptr;
       child = child->get_next_sibling()) {
    if (auto* found = dynamic_cast<T*>(child)) return found;
    if (auto* found = find_inside<T>(*child)) return found;
  }
  return nullptr;
}

}  // namespace

UserList::UserList(const std::vector<LocalUser>& users, bool allow_other_user) {
  std::vector<std::string> names;
  names.reserve(users.size() + 1);
  usernames_.reserve(users.size() + 1);
  for (const LocalUser& user : users) {
    names.push_back(user.display_name);
    usernames_.push_back(user.username);
  }
  if (allow_other_user) {
    // TRANSLATORS: the last entry of the user list, for an account not in it.
    names.emplace_back(_("Other user…"));
    usernames_.emplace_back();
  }
  GListStore* store = g_list_store_new(GTK_TYPE_STRING_OBJECT);
  splice_rows(store, 0, 0, names);
  rows_ = Glib::wrap(G_LIST_MODEL(store));
  number_rows_from(0);
  set_model(rows_);
  // The button shows the selected name cut to the panel's width; the list
  // keeps GTK's own rows (whole names, a check mark on the selected one).
  set_list_factory(get_factory());
  set_factory(make_factory());
  set_name("user-list");
  set_hexpand(true);
  add_css_class("compact-select");
  make_searchable();
  // TRANSLATORS: what a screen reader calls the list of users.
  name_dropdown(*this, _("User"));
}

void UserList::change(const login::UserListChange& change) {
  std::vector<std::string> names;
  std::vector<std::string> usernames;
  for (const LocalUser& user : change.added) {
    names.push_back(user.display_name);
    usernames.push_back(user.username);
  }
  const auto first = usernames_.begin() + static_cast<std::ptrdiff_t>(change.position);
  usernames_.erase(first, first + static_cast<std::ptrdiff_t>(change.removed));
  usernames_.insert(usernames_.begin() + static_cast<std::ptrdiff_t>(change.position),
                    usernames.begin(), usernames.end());
  search_texts_.clear();
  splice_rows(G_LIST_STORE(rows_->gobj()), static_cast<guint>(change.position),
              static_cast<guint>(change.removed), names);
  number_rows_from(static_cast<guint>(change.position));
}

void UserList::number_rows_from(guint position) {
  const guint count = rows_->get_n_items();
  for (guint row = position; row < count; ++row) {
    GObject* item = G_OBJECT(g_list_model_get_item(rows_->gobj(), row));
    g_object_set_qdata(item, row_quark(), GUINT_TO_POINTER(row + 1));
    g_object_unref(item);
  }
}

// GTK 4.8's own search keeps the rows whose one text starts with what is
// typed, and leaves Enter to whichever row has the keyboard. The open
// list's filter is replaced by one that looks in both names, the search
// field takes whatever is typed anywhere in the list, and Enter takes the
// first row left.
void UserList::make_searchable() {
  set_enable_search(true);
  auto* popover = find_inside<Gtk::Popover>(*this);
  search_ = popover != nullptr ? find_inside<Gtk::SearchEntry>(*popover) : nullptr;
  list_ = popover != nullptr ? find_inside<Gtk::ListView>(*popover) : nullptr;
  auto selection = list_ != nullptr
                       ? std::dynamic_pointer_cast<Gtk::SingleSelection>(list_->get_model())
                       : nullptr;
  auto filtered =
      selection ? std::dynamic_pointer_cast<Gtk::FilterListModel>(selection->get_model()) : nullptr;
  if (search_ == nullptr || !filtered) {
    log::warn(kLogTarget, "the user list cannot be searched: GTK's drop-down has changed");
    set_enable_search(false);
    search_ = nullptr;
    return;
  }
  // gtkmm 4.8 has no wrapper for a filter of one's own. The list view goes
  // with this drop-down, and its filter with it.
  filter_ = Glib::wrap(GTK_FILTER(gtk_custom_filter_new(
      [](gpointer item, gpointer list) {
        return gboolean(static_cast<UserList*>(list)->keeps(G_OBJECT(item)));
      },
      this, nullptr)));
  filtered->set_filter(filter_);
  // Enter, once something is typed, wherever the keyboard is in the open
  // list. Before the search field's own handler, which would hand the key
  // on to the row that has the keyboard as well; with nothing typed, Enter
  // is that row's. An arrow, Home, End or a page key in the search field
  // takes the keyboard down into the rows, as it would in a list without one.
  auto keys = Gtk::EventControllerKey::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [this](guint key, guint, Gdk::ModifierType) {
        const bool enter =
            key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter;
        if (enter && !search_->get_text().empty()) {
          take_first_match();
          return true;
        }
        return is_row_key(key) && search_has_focus() && list_->grab_focus();
      },
      false);
  popover->add_controller(keys);
  search_->set_key_capture_widget(*popover);
  // TRANSLATORS: the field at the top of the open user list, and what a
  // screen reader calls it: typing finds a user by name or login name.
  search_->property_placeholder_text() = _("Find a user");
  set_accessible_name(*search_, _("Find a user"));
  search_->signal_changed().connect([this] { search_for(search_->get_text()); });
  search_->signal_activate().connect([this] {
    if (!search_->get_text().empty()) take_first_match();
  });
  // A list opened again shows every row.
  popover->signal_closed().connect([this] { search_->set_text(""); });
}

bool UserList::search_has_focus() const {
  const Gtk::Root* root = search_->get_root();
  const Gtk::Widget* focus = root != nullptr ? root->get_focus() : nullptr;
  return focus != nullptr && (focus == search_ || focus->is_ancestor(*search_));
}

bool UserList::keeps(GObject* item) {
  if (query_.empty()) return true;
  const guint row = GPOINTER_TO_UINT(g_object_get_qdata(item, row_quark()));
  if (row == 0 || row > usernames_.size()) return true;
  if (search_texts_.empty()) {
    // The first search folds every row once: nothing of it is paid at the
    // start, nor at every key.
    search_texts_.reserve(usernames_.size());
    for (guint i = 0; i < usernames_.size(); ++i) {
      auto name = std::dynamic_pointer_cast<Gtk::StringObject>(rows_->get_object(i));
      search_texts_.push_back(
          login::search_text(name ? name->get_string().raw() : "", usernames_[i]));
    }
  }
  return login::matches_search(search_texts_[row - 1], query_);
}

void UserList::search_for(const Glib::ustring& typed) {
  std::string query = login::search_query(typed.raw());
  if (query == query_) return;
  const bool narrower = query.find(query_) != std::string::npos;
  query_ = std::move(query);
  gtk_filter_changed(filter_->gobj(),
                     narrower ? GTK_FILTER_CHANGE_MORE_STRICT : GTK_FILTER_CHANGE_DIFFERENT);
}

void UserList::take_first_match() {
  // Enter may come before the search field has said it changed.
  search_for(search_->get_text());
  if (g_list_model_get_n_items(G_LIST_MODEL(list_->get_model()->gobj())) == 0) return;
  // As a click on the row: the drop-down takes it and closes.
  list_->activate_action("list.activate-item", Glib::Variant<guint32>::create(0));
}

}  // namespace orlune::ui
