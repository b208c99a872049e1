// "Other user…" and the remembered login on the real login window, driven
// through its real handlers, with the test playing the worker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "login/choice.hpp"
#include "support/greeter_run.hpp"
#include "support/gtk_harness.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "ui/pictures.hpp"

namespace orlune {
namespace {

using testing::children_of;
using testing::LoginWindowUnderTest;
using testing::make_session;
using testing::make_user;
using testing::plain_config;
namespace event = greetd::event;

std::vector<LocalUser> two_users() {
  return {make_user("alice", "Alice Liddell"), make_user("bob", "Bob")};
}
std::vector<WaylandSession> two_sessions() {
  return {make_session("sway", "Sway"), make_session("orlune", "Orlune", true)};
}

GreeterConfig config_with(bool allow_other, bool remember = false,
                          std::vector<std::string> environment = {}) {
  GreeterConfig config = plain_config();
  config.users.allow_other = allow_other;
  config.users.remember = remember;
  config.session.environment = std::move(environment);
  return config;
}

std::vector<std::string> model_strings(Gtk::DropDown& dropdown) {
  std::vector<std::string> strings;
  auto model = dropdown.get_model();
  for (guint i = 0; model && i < model->get_n_items(); ++i) {
    auto item = std::dynamic_pointer_cast<Gtk::StringObject>(model->get_object(i));
    strings.push_back(item->get_string());
  }
  return strings;
}

ui::LoginSetup setup_with(GreeterConfig config, std::vector<LocalUser> users,
                          RememberedLogins remembered, std::string state_path) {
  return ui::LoginSetup{
      .config = std::move(config),
      .users = std::move(users),
      .sessions = two_sessions(),
      .command_sender = make_channel<greetd::WorkerCommand>().first,
      .event_receiver = make_channel<greetd::WorkerEvent>().second,
      .remembered = std::move(remembered),
      .state_path = std::move(state_path),
  };
}

std::vector<greetd::command::StartLogin> started_logins(LoginWindowUnderTest& ui) {
  std::vector<greetd::command::StartLogin> logins;
  for (auto& command : ui.take_commands()) {
    if (auto* start = std::get_if<greetd::command::StartLogin>(&command)) {
      logins.push_back(std::move(*start));
    }
  }
  return logins;
}

TEST(OtherUser, WithoutTheKeyTheWindowIsAsItWas) {
  LoginWindowUnderTest ui(config_with(false), two_users(), two_sessions());
  ui::LoginForm& form = ui.form();
  EXPECT_EQ(form.other_user(), nullptr);
  EXPECT_EQ(model_strings(form.user_dropdown()),
            (std::vector<std::string>{"Alice Liddell", "Bob"}));
  auto rows = children_of(form);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[3], &form.prompt_label());
  // Past the list's end is no selection at all, not a typed name.
  form.user_dropdown().set_selected(2);
  form.password_entry().set_text("hunter2");
  ui.window().submit_login();
  EXPECT_EQ(form.status().get_text(), "No login user is available.");
  EXPECT_TRUE(ui.take_commands().empty());
}

TEST(OtherUser, LastEntryShowsTheUsernameRowWithTheBuiltInAvatar) {
  LoginWindowUnderTest ui(config_with(true), {make_user("alice", "Alice Liddell", "/x.png")},
                          two_sessions());
  ui::LoginForm& form = ui.form();
  ASSERT_NE(form.other_user(), nullptr);
  EXPECT_EQ(model_strings(form.user_dropdown()),
            (std::vector<std::string>{"Alice Liddell", "Other user…"}));

  auto rows = children_of(form);
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[2], &form.user_dropdown());
  EXPECT_EQ(rows[3], form.other_user());
  EXPECT_EQ(rows[4], &form.prompt_label());
  auto row = children_of(*rows[3]);
  ASSERT_EQ(row.size(), 2u);
  auto* label = dynamic_cast<Gtk::Label*>(row[0]);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->get_text(), "Username");
  EXPECT_TRUE(label->has_css_class("prompt-label"));
  EXPECT_EQ(row[1], &form.other_user()->entry());
  EXPECT_TRUE(form.other_user()->entry().get_visibility());
  EXPECT_FALSE(rows[3]->get_visible());

  form.user_dropdown().set_selected(1);
  EXPECT_TRUE(rows[3]->get_visible());
  EXPECT_EQ(form.display_name().get_text(), "Other user");
  ASSERT_TRUE(form.avatar().built_in());
  EXPECT_TRUE(testing::shows_texture(form.avatar().picture(), form.avatar().built_in()));

  form.user_dropdown().set_selected(0);
  EXPECT_FALSE(rows[3]->get_visible());
  EXPECT_EQ(form.display_name().get_text(), "Alice Liddell");
}

TEST(OtherUser, EnterInTheUsernameMovesOnToThePassword) {
  LoginWindowUnderTest ui(config_with(true), {}, two_sessions());
  ui.window().present();
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  Gtk::Entry& username = ui.form().other_user()->entry();
  username.grab_focus();
  GtkEditable* text = gtk_editable_get_delegate(GTK_EDITABLE(username.gobj()));
  g_signal_emit_by_name(text, "activate");
  Gtk::Widget* focus = ui.window().get_focus();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(focus->is_ancestor(ui.form().password_entry()));
  EXPECT_TRUE(ui.take_commands().empty());
}

struct TypedNameCase {
  const char* name;
  std::string typed;
  // Absent: nothing is sent and this is the status.
  std::optional<std::string> username;
  std::string status;
};

class TypedName : public ::testing::TestWithParam<TypedNameCase> {};

TEST_P(TypedName, IsTrimmedAndSentAsTheLoginName) {
  const TypedNameCase& c = GetParam();
  LoginWindowUnderTest ui(config_with(true, false, {"A=1", "B=2"}), two_users(), two_sessions());
  ui::LoginForm& form = ui.form();
  form.user_dropdown().set_selected(2);
  form.other_user()->entry().set_text(c.typed);
  form.password_entry().set_text("hunter2");
  ui.window().submit_login();

  EXPECT_EQ(form.status().get_text().raw(), c.status);
  auto logins = started_logins(ui);
  if (c.username) {
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].username, *c.username);
    EXPECT_EQ(logins[0].session.id, "orlune");
    EXPECT_EQ(logins[0].environment, (std::vector<std::string>{"A=1", "B=2"}));
    EXPECT_EQ(form.password_entry().get_text(), "");
  } else {
    EXPECT_TRUE(logins.empty());
    EXPECT_EQ(ui.window().form_state(), login::FormState::Idle);
    // Nothing else changed: the password waits for the name.
    EXPECT_EQ(form.password_entry().get_text(), "hunter2");
    EXPECT_TRUE(form.password_entry().get_sensitive());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TypedName,
    ::testing::Values(
        TypedNameCase{"plain", "carol", "carol", "Starting authentication..."},
        TypedNameCase{"white_space_around", " \t carol.ldap@corp\u00a0\u2003 ", "carol.ldap@corp",
                      "Starting authentication..."},
        TypedNameCase{"inner_space_is_kept", " a b ", "a b", "Starting authentication..."},
        TypedNameCase{"empty", "", std::nullopt, "Enter a username."},
        TypedNameCase{"only_white_space", " \t\u3000", std::nullopt, "Enter a username."}),
    [](const auto& instance) { return std::string(instance.param.name); });

TEST(OtherUser, WithNoListUsersTheFormStillWorks) {
  LoginWindowUnderTest ui(config_with(true), {}, two_sessions());
  ui::LoginForm& form = ui.form();
  EXPECT_EQ(model_strings(form.user_dropdown()), std::vector<std::string>{"Other user…"});
  EXPECT_EQ(form.user_dropdown().get_selected(), 0u);
  EXPECT_TRUE(form.other_user()->get_visible());
  EXPECT_EQ(form.display_name().get_text(), "Other user");
  EXPECT_EQ(form.status().get_text(), "");
  EXPECT_EQ(ui.window().form_state(), login::FormState::Idle);
  EXPECT_TRUE(form.password_entry().get_sensitive());
  EXPECT_TRUE(form.login_button().get_sensitive());
}

struct PreselectCase {
  const char* name;
  bool allow_other;
  RememberedLogin remembered;
  guint user_index;
  guint session_index;
  std::string typed_name = "";
};

class Preselect : public ::testing::TestWithParam<PreselectCase> {};

TEST_P(Preselect, TakesTheRememberedLoginWhenItsUserAndSessionAreThere) {
  const PreselectCase& c = GetParam();
  LoginWindowUnderTest ui(setup_with(config_with(c.allow_other, true), two_users(),
                                     RememberedLogins{{c.remembered}}, std::string(kStatePath)));
  ui::LoginForm& form = ui.form();
  EXPECT_EQ(form.user_dropdown().get_selected(), c.user_index);
  EXPECT_EQ(ui.bottom_bar().session_dropdown().get_selected(), c.session_index);
  if (form.other_user() != nullptr) {
    EXPECT_EQ(form.other_user()->entry().get_text().raw(), c.typed_name);
    EXPECT_EQ(form.other_user()->get_visible(), c.user_index == 2);
  }
  if (c.user_index == 1) {
    EXPECT_EQ(form.display_name().get_text(), "Bob");
  }
}

// The defaults: the first user and the default session "orlune" (index 1).
INSTANTIATE_TEST_SUITE_P(
    Cases, Preselect,
    ::testing::Values(
        PreselectCase{"list_user_and_session", false, {"bob", "sway"}, 1, 0},
        PreselectCase{"typed_name", true, {"carol", "sway"}, 2, 0, "carol"},
        PreselectCase{"typed_name_now_in_the_list", true, {"bob", "sway"}, 1, 0},
        PreselectCase{"typed_name_without_other_user", false, {"carol", "sway"}, 0, 1},
        PreselectCase{"session_gone", false, {"bob", "weston"}, 0, 1},
        PreselectCase{"session_gone_with_a_typed_name", true, {"carol", "weston"}, 0, 1}),
    [](const auto& instance) { return std::string(instance.param.name); });

// Plays one login to its start: a listed user, or a name typed under
// "Other user…", into the first session.
void start_a_session(LoginWindowUnderTest& ui, guint user_row, const std::string& typed_name) {
  ui::LoginForm& form = ui.form();
  form.user_dropdown().set_selected(user_row);
  if (!typed_name.empty()) form.other_user()->entry().set_text(typed_name);
  ui.bottom_bar().session_dropdown().set_selected(0);
  form.password_entry().set_text("hunter2");
  ui.window().submit_login();
  ui.send_event(event::AuthenticationSucceeded{});
  ui.send_event(event::SessionStarted{});
  ui.window().drain_worker_events();
}

TEST(RememberLogin, SessionStartedWritesTheLoginUsedAndNothingElse) {
  testing::TempDir directory;
  // Never the machine's own file.
  const std::string path = (directory.path() / "state.toml").string();
  LoginWindowUnderTest ui(setup_with(config_with(true, true), two_users(), {}, path));
  ui.window().unset_application();

  // A first login that fails is not remembered; the next one that starts is.
  ui.form().password_entry().set_text("wrong");
  ui.window().submit_login();
  ui.send_event(event::AuthenticationFailed{""});
  ui.window().drain_worker_events();
  EXPECT_FALSE(std::filesystem::exists(path));

  start_a_session(ui, 2, "  dave ");
  EXPECT_EQ(testing::read_file(path), format_state({{{"dave", "sway"}}}));
}

// People who share a machine each use their own desktop.
TEST(RememberLogin, ChoosingAUserSelectsTheSessionTheyLastStarted) {
  testing::TempDir directory;
  const std::string path = (directory.path() / "state.toml").string();
  LoginWindowUnderTest ui(
      setup_with(config_with(true, true), two_users(), RememberedLogins{{{"bob", "sway"}}}, path));
  ui.window().unset_application();
  Gtk::DropDown& users = ui.form().user_dropdown();
  Gtk::DropDown& sessions = ui.bottom_bar().session_dropdown();
  // bob logged in last: he is preselected with his session.
  EXPECT_EQ(users.get_selected(), 1u);
  EXPECT_EQ(sessions.get_selected(), 0u);
  // alice has none remembered: the default session, "orlune".
  users.set_selected(0);
  EXPECT_EQ(sessions.get_selected(), 1u);
  users.set_selected(1);
  EXPECT_EQ(sessions.get_selected(), 0u);
  // "Other user…" with no name yet: the default.
  users.set_selected(2);
  EXPECT_EQ(sessions.get_selected(), 1u);

  // alice starts sway: remembered first, and bob's session stays.
  start_a_session(ui, 0, "");
  EXPECT_EQ(testing::read_file(path), format_state({{{"alice", "sway"}, {"bob", "sway"}}}));
}

TEST(RememberLogin, WithoutTheKeyChoosingAUserLeavesTheSessionAlone) {
  LoginWindowUnderTest ui(
      setup_with(config_with(true, false), two_users(), {}, std::string(kStatePath)));
  Gtk::DropDown& sessions = ui.bottom_bar().session_dropdown();
  sessions.set_selected(0);
  ui.form().user_dropdown().set_selected(1);
  EXPECT_EQ(sessions.get_selected(), 0u);
  ui.form().user_dropdown().set_selected(2);
  EXPECT_EQ(sessions.get_selected(), 0u);
}

TEST(RememberLogin, WithoutTheKeyNothingIsWritten) {
  testing::TempDir directory;
  const std::string path = (directory.path() / "state.toml").string();
  LoginWindowUnderTest ui(setup_with(config_with(true, false), two_users(), {}, path));
  ui.window().unset_application();
  start_a_session(ui, 1, "");
  EXPECT_EQ(ui.form().status().get_text(), "Session started.");
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace orlune
