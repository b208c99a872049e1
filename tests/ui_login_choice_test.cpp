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

#include "support/greeter_run.hpp"
#include "support/gtk_harness.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "ui/interaction.hpp"
#include "ui/login_choice.hpp"
#include "ui/pictures.hpp"

namespace orlune {
namespace {

using testing::children_of;
using testing::LoginWindowUnderTest;
using testing::make_session;
using testing::make_user;
using testing::plain_config;
namespace event = greetd::event;

// Alice is index 0 and Bob index 1, so "Other user…", when allowed, is index 2 in the tests that
// use this list.
std::vector<LocalUser> two_users() {
  return {make_user("alice", "Alice Liddell"), make_user("bob", "Bob")};
}
// The default session is deliberately not the first: a test that expects index 1 or "orlune" would
// notice if the default mark were ignored.
std::vector<WaylandSession> two_sessions() {
  return {make_session("sway", "Sway"), make_session("orlune", "Orlune", true)};
}

// The defaults leave remembering off and the session environment empty, so a test names just the
// settings it is about.
GreeterConfig config_with(bool allow_other, bool remember = false,
                          std::vector<std::string> environment = {}) {
  GreeterConfig config = plain_config();
  config.users.allow_other = allow_other;
  config.users.remember = remember;
  config.session.environment = std::move(environment);
  return config;
}

// Reads the texts the list offers, in order. It expects a model of Gtk::StringObject items, and a
// drop-down without a model gives an empty vector.
std::vector<std::string> model_strings(Gtk::DropDown& dropdown) {
  std::vector<std::string> strings;
  auto model = dropdown.get_model();
  for (guint i = 0; model && i < model->get_n_items(); ++i) {
    auto item = std::dynamic_pointer_cast<Gtk::StringObject>(model->get_object(i));
    strings.push_back(item->get_string());
  }
  return strings;
}

// The panel has no handle among the widgets, so it is reached from the avatar picture: the parent
// is the picture's frame and the grandparent the panel. Nesting the picture differently means
// changing this too.
Gtk::Widget& login_panel(LoginWindowUnderTest& ui) {
  return *ui.widgets().avatar_picture->get_parent()->get_parent();
}

// Keeps the StartLogin commands in the order they were sent and drops other kinds taken along with
// them, so a test that also cares about those has to call take_commands itself.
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
  EXPECT_FALSE(ui.widgets().other_user.has_value());
  EXPECT_EQ(model_strings(*ui.widgets().user_dropdown),
            (std::vector<std::string>{"Alice Liddell", "Bob"}));
  auto rows = children_of(login_panel(ui));
  // One row fewer than with "Other user…" allowed, where the username row takes index 3 and pushes
  // the prompt to 4.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[3], ui.widgets().prompt_label.get());
  // Past the list's end is no selection at all, not a typed name.
  ui.widgets().user_dropdown->set_selected(2);
  // With a password filled in, the absent user is what the refusal below is about.
  ui.widgets().password_entry->set_text("hunter2");
  ui::submit_login(ui.widgets(), ui.state());
  EXPECT_EQ(ui.widgets().status_label->get_text(), "No login user is available.");
  EXPECT_TRUE(ui.take_commands().empty());
}

// With a single listed user "Other user…" is index 1. The row exists from the start and is only
// shown or hidden as the selection changes, so the panel's child count stays at nine.
TEST(OtherUser, LastEntryShowsTheUsernameRowWithTheBuiltInAvatar) {
  LoginWindowUnderTest ui(config_with(true), {make_user("alice", "Alice Liddell", "/x.png")},
                          two_sessions());
  const ui::LoginWidgets& w = ui.widgets();
  ASSERT_TRUE(w.other_user.has_value());
  EXPECT_EQ(model_strings(*w.user_dropdown),
            (std::vector<std::string>{"Alice Liddell", "Other user…"}));

  auto rows = children_of(login_panel(ui));
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[2], w.user_dropdown.get());
  EXPECT_EQ(rows[3], w.other_user->row.get());
  EXPECT_EQ(rows[4], w.prompt_label.get());
  auto row = children_of(*rows[3]);
  ASSERT_EQ(row.size(), 2u);
  auto* label = dynamic_cast<Gtk::Label*>(row[0]);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->get_text(), "Username");
  EXPECT_TRUE(label->has_css_class("prompt-label"));
  EXPECT_EQ(row[1], w.other_user->entry.get());
  EXPECT_TRUE(w.other_user->entry->get_visibility());
  EXPECT_FALSE(rows[3]->get_visible());

  w.user_dropdown->set_selected(1);
  EXPECT_TRUE(rows[3]->get_visible());
  EXPECT_EQ(w.display_name_label->get_text(), "Other user");
  // Checked first because two null pointers would compare equal in the next line and prove
  // nothing.
  ASSERT_TRUE(w.default_avatar);
  EXPECT_EQ(ui::texture_of(w.avatar_picture->get_paintable()), w.default_avatar);

  // Going back to a listed user has to undo the change: the row hides and the name label follows
  // the list again.
  w.user_dropdown->set_selected(0);
  EXPECT_FALSE(rows[3]->get_visible());
  EXPECT_EQ(w.display_name_label->get_text(), "Alice Liddell");
}

TEST(OtherUser, EnterInTheUsernameMovesOnToThePassword) {
  LoginWindowUnderTest ui(config_with(true), {}, two_sessions());
  // The main loop runs below, so the worker's event watch is taken out of it first.
  ui.built().event_watch.disconnect();
  ui.window().present();
  // The focus checks need a window that is really on the screen, and mapping happens in the main
  // loop.
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  Gtk::Entry& username = *ui.widgets().other_user->entry;
  username.grab_focus();
  // A key press reaches the text widget inside the entry, which passes the activation on. Emitting
  // the signal there takes the same path as a real Enter.
  GtkEditable* text = gtk_editable_get_delegate(GTK_EDITABLE(username.gobj()));
  g_signal_emit_by_name(text, "activate");
  Gtk::Widget* focus = ui.window().get_focus();
  ASSERT_NE(focus, nullptr);
  // The focus sits in the password entry's inner text widget, so the test asks for an ancestor
  // instead of comparing with the entry itself.
  EXPECT_TRUE(focus->is_ancestor(*ui.widgets().password_entry));
  EXPECT_TRUE(ui.take_commands().empty());
}

// One text typed as the username, with either the login name it must lead to or the message that
// refuses it.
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
  // The two environment entries are there to show that the configured environment travels with the
  // command unchanged.
  LoginWindowUnderTest ui(config_with(true, false, {"A=1", "B=2"}), two_users(), two_sessions());
  const ui::LoginWidgets& w = ui.widgets();
  w.user_dropdown->set_selected(2);
  w.other_user->entry->set_text(c.typed);
  w.password_entry->set_text("hunter2");
  ui::submit_login(w, ui.state());

  // raw() compares bytes; comparing Glib::ustring values goes by the locale's collation.
  EXPECT_EQ(w.status_label->get_text().raw(), c.status);
  auto logins = started_logins(ui);
  if (c.username) {
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].username, *c.username);
    // Nobody picked a session, so this is the preselected default.
    EXPECT_EQ(logins[0].session.id, "orlune");
    EXPECT_EQ(logins[0].environment, (std::vector<std::string>{"A=1", "B=2"}));
    // The login is noted in the state when it is sent, even with remembering off. It holds the
    // trimmed name, which is what a later started session would write down.
    EXPECT_EQ(ui.state().started_login, (RememberedLogin{*c.username, "orlune"}));
    EXPECT_EQ(w.password_entry->get_text(), "");
  } else {
    EXPECT_TRUE(logins.empty());
    EXPECT_FALSE(ui.state().started_login.has_value());
    // Nothing else changed: the password waits for the name.
    EXPECT_EQ(w.password_entry->get_text(), "hunter2");
    EXPECT_TRUE(w.password_entry->get_sensitive());
  }
}

// Trimming covers Unicode spaces and not just ASCII ones: the no-break space U+00A0, the em space
// U+2003 and the ideographic space U+3000 all go. Only the ends are cut, so " a b " becomes "a b",
// and a text of nothing but spaces counts as empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypedName,
    ::testing::Values(
        TypedNameCase{"plain", "carol", "carol", "Starting authentication..."},
        TypedNameCase{"white_space_around", " \t carol.ldap@corp\u00a0\u2003 ", "carol.ldap@corp",
                      "Starting authentication..."},
        TypedNameCase{"inner_space_is_kept", " a b ", "a b", "Starting authentication..."},
        TypedNameCase{"empty", "", std::nullopt, "Enter a username."},
        TypedNameCase{"only_white_space", " \t\u3000", std::nullopt, "Enter a username."}),
    [](const auto& info) { return std::string(info.param.name); });

// The extra entry is then the only one, at index 0, and selected from the start, so its row has to
// be visible without any change of selection.
TEST(OtherUser, WithNoListUsersTheFormStillWorks) {
  LoginWindowUnderTest ui(config_with(true), {}, two_sessions());
  const ui::LoginWidgets& w = ui.widgets();
  EXPECT_EQ(model_strings(*w.user_dropdown), std::vector<std::string>{"Other user…"});
  EXPECT_EQ(w.user_dropdown->get_selected(), 0u);
  EXPECT_TRUE(w.other_user->row->get_visible());
  EXPECT_EQ(w.display_name_label->get_text(), "Other user");
  EXPECT_EQ(w.status_label->get_text(), "");
  EXPECT_TRUE(w.password_entry->get_sensitive());
  EXPECT_TRUE(w.login_button->get_sensitive());
}

struct PreselectCase {
  const char* name;
  bool allow_other;
  // Username first, then session id.
  RememberedLogin remembered;
  guint user_index;
  guint session_index;
  // What the username entry must hold; empty when the remembered user is selected from the list or
  // not taken at all.
  std::string typed_name = "";
};

class Preselect : public ::testing::TestWithParam<PreselectCase> {};

// The remembered pair is taken whole or not at all: bob with sway gives indexes 1 and 0, while bob
// with the vanished weston gives 0 and 1, dropping Bob although he is listed. A listed user is
// preferred to a typed name.
TEST_P(Preselect, TakesTheRememberedLoginWhenItsUserAndSessionAreThere) {
  const PreselectCase& c = GetParam();
  // The far ends of both channels stay in scope until the test ends, so neither channel closes
  // while the window is in use.
  auto [command_sender, command_receiver] = make_channel<greetd::WorkerCommand>();
  auto [event_sender, event_receiver] = make_channel<greetd::WorkerEvent>();
  ui::LoginWindow built = ui::construct_login_window(
      testing::test_application(), config_with(c.allow_other, true), two_users(), two_sessions(),
      std::move(command_sender), std::move(event_receiver), RememberedLogins{{c.remembered}});
  const ui::LoginWidgets& w = built.widgets;
  EXPECT_EQ(w.user_dropdown->get_selected(), c.user_index);
  EXPECT_EQ(w.session_dropdown->get_selected(), c.session_index);
  if (w.other_user) {
    EXPECT_EQ(w.other_user->entry->get_text().raw(), c.typed_name);
    // Index 2 is "Other user…" after the two listed users; for a listed user the row stays hidden
    // and its entry empty.
    EXPECT_EQ(w.other_user->row->get_visible(), c.user_index == 2);
  }
  if (c.user_index == 1) {
    EXPECT_EQ(w.display_name_label->get_text(), "Bob");
  }
  // The timer and the watch are main loop sources that serve this window, so they are disconnected
  // before it is destroyed and cannot fire afterwards.
  built.clock_timer.disconnect();
  built.event_watch.disconnect();
  built.window->destroy();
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
    [](const auto& info) { return std::string(info.param.name); });

TEST(RememberLogin, SessionStartedWritesTheLoginUsedAndNothingElse) {
  testing::TempDir directory;
  const std::string path = (directory.path() / "state.toml").string();
  LoginWindowUnderTest ui(config_with(true, true), two_users(), two_sessions());
  EXPECT_EQ(ui.state().state_path, std::optional<std::string>(kStatePath));
  // Never the machine's own file.
  ui.state().state_path = path;
  // From here on events are handled only where the test calls poll_worker_events, which lets it
  // look at the file between two logins.
  ui.built().event_watch.disconnect();
  // A started session then has no application to quit, and the one the tests share keeps running.
  ui.window().unset_application();
  const ui::LoginWidgets& w = ui.widgets();

  // A first login that fails is not remembered; the next one that starts is.
  w.password_entry->set_text("wrong");
  // This attempt is for Alice and "orlune", the preselected pair, and differs in both parts from
  // the login that succeeds later.
  ui::submit_login(w, ui.state());
  ui.send_event(event::AuthenticationFailed{""});
  ui::poll_worker_events(w, ui.state());
  EXPECT_FALSE(std::filesystem::exists(path));

  w.user_dropdown->set_selected(2);
  w.other_user->entry->set_text("  dave ");
  w.session_dropdown->set_selected(0);
  w.password_entry->set_text("hunter2");
  ui::submit_login(w, ui.state());
  ui.send_event(event::AuthenticationSucceeded{});
  ui.send_event(event::SessionStarted{});
  // One call handles both waiting events, in the order they were sent.
  ui::poll_worker_events(w, ui.state());
  // The whole file is compared, so a trace of the failed login would show. The name is stored
  // trimmed, as "dave".
  EXPECT_EQ(testing::read_file(path), format_state({{{"dave", "sway"}}}));
}

// An absent path is how the state says that remembering is off.
TEST(RememberLogin, WithoutTheKeyNothingIsWritten) {
  LoginWindowUnderTest ui(config_with(true, false), two_users(), two_sessions());
  EXPECT_FALSE(ui.state().state_path.has_value());
}

}  // namespace
}  // namespace orlune
