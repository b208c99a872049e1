// Who logs in, as the window shows it: the user list searched by typing,
// the directory's accounts that logged in here and what their lookup
// changes, a screen without a list, and the administrator's notice. Real
// widgets on a real display; the account lookup is the test's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "state.hpp"
#include "support/gtk_harness.hpp"
#include "support/process.hpp"
#include "ui/login_form.hpp"
#include "ui/other_user.hpp"

namespace orlune {
namespace {

using ::testing::ElementsAre;
using testing::LoginWindowUnderTest;
using testing::make_session;
using testing::make_user;
using testing::plain_config;
using testing::two_sessions;

std::vector<std::string> strings_of(const Glib::RefPtr<Gio::ListModel>& model) {
  std::vector<std::string> strings;
  for (guint i = 0; model && i < model->get_n_items(); ++i) {
    auto item = std::dynamic_pointer_cast<Gtk::StringObject>(model->get_object(i));
    strings.push_back(item ? item->get_string().raw() : "?");
  }
  return strings;
}

std::vector<std::string> rows_of(Gtk::DropDown& dropdown) {
  return strings_of(dropdown.get_model());
}

// The user list opened as its button opens it, with its search field and
// the rows it shows.
class OpenList {
 public:
  explicit OpenList(Gtk::DropDown& dropdown) : dropdown_(dropdown) {
    popover_ = testing::find_widget<Gtk::Popover>(dropdown);
    if (popover_ == nullptr) throw std::runtime_error("the drop-down has no list");
    testing::find_widget<Gtk::ToggleButton>(dropdown)->set_active(true);
    if (!testing::run_until([&] { return popover_->get_mapped(); })) {
      throw std::runtime_error("the list did not open");
    }
    search_ = testing::find_widget<Gtk::SearchEntry>(*popover_);
    list_ = testing::find_widget<Gtk::ListView>(*popover_);
  }

  bool open() const { return popover_->get_mapped(); }
  Gtk::SearchEntry& search() { return *search_; }
  std::vector<std::string> shown() const {
    return strings_of(std::dynamic_pointer_cast<Gio::ListModel>(list_->get_model()));
  }
  void type(const std::string& text) {
    search_->set_text(text);
    testing::run_pending_events();
  }
  void press_enter() {
    g_signal_emit_by_name(search_->gobj(), "activate");
    testing::run_pending_events();
  }

 private:
  Gtk::DropDown& dropdown_;
  Gtk::Popover* popover_ = nullptr;
  Gtk::SearchEntry* search_ = nullptr;
  Gtk::ListView* list_ = nullptr;
};

std::vector<LocalUser> four_users() {
  return {make_user("alice", "Alice Liddell"), make_user("bob", "Bob"),
          make_user("dbobson", "Dave Bobson"), make_user("rjones", "Rebecca")};
}

TEST(UserListSearch, KeepsTheRowsWhoseDisplayOrLoginNameHoldsWhatIsTyped) {
  LoginWindowUnderTest ui(plain_config(), four_users(), two_sessions());
  ui.window().present();
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  OpenList list(ui.get<Gtk::DropDown>("user-list"));
  ASSERT_NE(&list.search(), nullptr);
  EXPECT_EQ(list.shown().size(), 4u);

  struct Case {
    std::string typed;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      // Anywhere in a display name, whatever the case.
      {"bob", {"Bob", "Dave Bobson"}},
      {"LIDD", {"Alice Liddell"}},
      // A login name that the display name does not hold.
      {"jones", {"Rebecca"}},
      // Never across the two names ("Rebecca" then "rjones").
      {"carj", {}},
      {"", {"Alice Liddell", "Bob", "Dave Bobson", "Rebecca"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    list.type(c.typed);
    EXPECT_EQ(list.shown(), c.shown);
  }
}

TEST(UserListSearch, EnterTakesTheFirstRowLeftAndTheListOpensWhole) {
  LoginWindowUnderTest ui(plain_config(), four_users(), two_sessions());
  ui.window().present();
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  auto& users = ui.get<Gtk::DropDown>("user-list");
  {
    OpenList list(users);
    list.type("bob");
    list.press_enter();
    EXPECT_FALSE(list.open());
  }
  EXPECT_EQ(users.get_selected(), 1u);
  EXPECT_EQ(ui.get<Gtk::Label>("display-name").get_text(), "Bob");
  {
    OpenList list(users);
    EXPECT_EQ(list.search().get_text(), "");
    EXPECT_EQ(list.shown().size(), 4u);
    // Nothing found: Enter takes nothing, the list stays open.
    list.type("zzz");
    list.press_enter();
    EXPECT_TRUE(list.open());
    list.type("JONES");
    list.press_enter();
  }
  EXPECT_EQ(users.get_selected(), 3u);
  EXPECT_EQ(ui.get<Gtk::Label>("display-name").get_text(), "Rebecca");
}

// The account lookup of a test: it records what it is asked, and answers
// when the test says.
struct RecordedLookup {
  std::vector<std::vector<std::string>> asked;
  std::function<void(std::vector<DirectoryAnswer>)> answer;

  ui::AccountLookup lookup() {
    return [this](std::vector<std::string> usernames,
                  std::function<void(std::vector<DirectoryAnswer>)> done) {
      asked.push_back(std::move(usernames));
      answer = std::move(done);
    };
  }
};

struct DirectoryWindow {
  testing::TempDir directory;
  std::string state_path = (directory.path() / "state.toml").string();
  RecordedLookup lookup;

  ui::LoginSetup setup(std::vector<LocalUser> directory_users, RememberedLogins remembered,
                       bool allow_other = false) {
    GreeterConfig config = plain_config();
    config.users.remember = true;
    config.users.allow_other = allow_other;
    ui::LoginSetup login = testing::login_setup(config, {make_user("alice", "Alice Liddell")},
                                                {make_session("orlune", "Orlune", true)});
    login.state_path = state_path;
    login.remembered = std::move(remembered);
    login.directory_users = std::move(directory_users);
    login.account_lookup = lookup.lookup();
    return login;
  }
};

RememberedLogins logins_of(std::vector<std::string> names) {
  RememberedLogins logins;
  for (std::string& name : names) logins.recent.push_back({std::move(name), "orlune"});
  return logins;
}

LocalUser before_lookup(const std::string& name) { return make_user(name, name); }

TEST(DirectoryUsers, ShowTheirLoginNamesUntilTheLookupAnswersThenTheirDirectoryNames) {
  DirectoryWindow window;
  LoginWindowUnderTest ui(window.setup({before_lookup("carol"), before_lookup("dave"),
                                        before_lookup("erin"), before_lookup("frank")},
                                       logins_of({"carol", "dave", "erin", "frank", "alice"})));
  auto& users = ui.get<Gtk::DropDown>("user-list");
  // Listed after the local ones, the most recent first; the last login is
  // chosen.
  EXPECT_THAT(rows_of(users), ElementsAre("Alice Liddell", "carol", "dave", "erin", "frank"));
  EXPECT_EQ(users.get_selected(), 1u);
  EXPECT_EQ(ui.get<Gtk::Label>("display-name").get_text(), "carol");
  ASSERT_EQ(window.lookup.asked.size(), 1u);
  EXPECT_THAT(window.lookup.asked[0], ElementsAre("carol", "dave", "erin", "frank"));

  window.lookup.answer({
      {"carol", directory_answer::Listed{make_user("carol", "Carol Directory")}},
      {"dave", directory_answer::Unknown{}},
      {"erin", directory_answer::Failed{"timed out"}},
      {"frank", directory_answer::NotListed{}},
  });
  // Found: its directory name. Gone: out of the list and of the state
  // file. Not answered: as it was. Not one the list shows: out of the list,
  // still remembered.
  EXPECT_THAT(rows_of(users), ElementsAre("Alice Liddell", "Carol Directory", "erin"));
  EXPECT_EQ(users.get_selected(), 1u);
  EXPECT_EQ(ui.get<Gtk::Label>("display-name").get_text(), "Carol Directory");
  const RememberedLogins saved = load_state_from(window.state_path);
  std::vector<std::string> names;
  for (const RememberedLogin& login : saved.recent) names.push_back(login.username);
  EXPECT_THAT(names, ElementsAre("carol", "erin", "frank", "alice"));

  // A login goes out under the name that logged in here.
  ui.get<Gtk::Entry>("answer").set_text("hunter2");
  g_signal_emit_by_name(ui.widget("log-in").gobj(), "clicked");
  const auto commands = ui.take_commands();
  ASSERT_FALSE(commands.empty());
  const auto* start = std::get_if<greetd::command::StartLogin>(&commands.front());
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->username, "carol");
}

TEST(DirectoryUsers, TheChosenOneGoneGivesWayToTheFirstRow) {
  DirectoryWindow window;
  LoginWindowUnderTest ui(window.setup({before_lookup("dave")}, logins_of({"dave"})));
  auto& users = ui.get<Gtk::DropDown>("user-list");
  EXPECT_EQ(users.get_selected(), 1u);
  window.lookup.answer({{"dave", directory_answer::Unknown{}}});
  EXPECT_THAT(rows_of(users), ElementsAre("Alice Liddell"));
  EXPECT_EQ(users.get_selected(), 0u);
  EXPECT_EQ(ui.get<Gtk::Label>("display-name").get_text(), "Alice Liddell");
  EXPECT_TRUE(load_state_from(window.state_path).recent.empty());
}

// Only names that logged in here are ever looked up, once, at the start: a
// name typed under "Other user…" is not, so the screen never tells whether
// an account exists.
TEST(DirectoryUsers, ATypedNameIsNeverLookedUp) {
  DirectoryWindow window;
  LoginWindowUnderTest ui(window.setup({}, {}, /*allow_other=*/true));
  auto& users = ui.get<Gtk::DropDown>("user-list");
  users.set_selected(1);
  ui.get<Gtk::Entry>("username").set_text("mallory");
  ui.get<Gtk::Entry>("answer").set_text("hunter2");
  g_signal_emit_by_name(ui.widget("log-in").gobj(), "clicked");
  ui.send_event(greetd::event::AuthenticationFailed{"pam_authenticate: AUTH_ERR"});
  testing::run_until([&] { return ui.widget("log-in").get_sensitive(); });
  EXPECT_TRUE(window.lookup.asked.empty());
}

// [users] show_list = false: no list, no chosen name; "Username" and the
// password, the typed name starting as the last login's when remembered.
TEST(ListHidden, UsernameAndPasswordAloneWithAndWithoutTheLastLogin) {
  struct Case {
    const char* name;
    RememberedLogins remembered;
    std::string username;
    const char* focused;
  };
  const std::vector<Case> cases = {
      {"without_remember", {}, "", "username"},
      {"with_remember", logins_of({"carol"}), "carol", "answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectoryWindow window;
    ui::LoginSetup setup = window.setup({before_lookup("carol")}, c.remembered);
    setup.config.users.show_list = false;
    setup.config.users.remember = !c.remembered.recent.empty();
    LoginWindowUnderTest ui(std::move(setup));
    ui.window().present();
    ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
    EXPECT_FALSE(ui.widget("user-list").get_visible());
    EXPECT_FALSE(ui.widget("display-name").get_visible());
    EXPECT_TRUE(testing::find_widget<ui::OtherUserRow>(ui.window())->get_visible());
    EXPECT_EQ(ui.get<Gtk::Entry>("username").get_text().raw(), c.username);
    ASSERT_TRUE(testing::run_until([&] { return ui.window().get_focus() != nullptr; }));
    EXPECT_TRUE(ui.window().get_focus()->is_ancestor(ui.widget(c.focused)));
    // Nothing listed, nothing looked up.
    EXPECT_TRUE(window.lookup.asked.empty());

    ui.get<Gtk::Entry>("username").set_text("carol");
    ui.get<Gtk::Entry>("answer").set_text("hunter2");
    g_signal_emit_by_name(ui.widget("log-in").gobj(), "clicked");
    const auto commands = ui.take_commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(std::get<greetd::command::StartLogin>(commands.front()).username, "carol");
  }
}

// [appearance] banner: the first row of the panel, wrapped at its width.
TEST(Banner, StandsAboveTheFormWrappedAtThePanelsWidth) {
  GreeterConfig config = plain_config();
  config.appearance.banner =
      "Authorised use only. Activity on this system is monitored and recorded; by logging in "
      "you consent to this.";
  LoginWindowUnderTest ui(config, four_users(), two_sessions());
  ui.window().present();
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  auto* form = testing::find_widget<ui::LoginForm>(ui.window());
  ASSERT_NE(form, nullptr);
  auto& banner = ui.get<Gtk::Label>("banner");
  EXPECT_EQ(banner.get_text().raw(), config.appearance.banner);
  EXPECT_TRUE(banner.is_ancestor(*form->get_first_child()) || &banner == form->get_first_child());
  ASSERT_TRUE(testing::run_until([&] { return banner.get_width() > 0; }));
  EXPECT_GT(banner.get_layout()->get_line_count(), 1);
  EXPECT_LE(banner.get_width(), form->get_width());
}

TEST(Banner, NoneByDefault) {
  LoginWindowUnderTest ui(plain_config(), four_users(), two_sessions());
  EXPECT_EQ(testing::find_named(ui.window(), "banner"), nullptr);
}

}  // namespace
}  // namespace orlune
