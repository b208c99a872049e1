// Who logs in: a listed user or a name typed under "Other user…", the
// remembered login preselected, each user's last session; through the login
// conversation, with the test as its window and its worker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "login/choice.hpp"
#include "support/conversation_screen.hpp"
#include "support/greeter_run.hpp"
#include "support/process.hpp"

namespace orlune {
namespace {

using testing::ConversationOptions;
using testing::make_user;
using testing::name_of;
using testing::two_users;
using Screen = testing::ConversationScreen;
namespace event = greetd::event;

ConversationOptions with_other_user(bool allow_other, std::vector<LocalUser> users = two_users()) {
  return {.users = std::move(users), .allow_other_user = allow_other};
}

TEST(OtherUser, WithoutItPastTheListIsNoSelection) {
  Screen screen(with_other_user(false));
  EXPECT_FALSE(screen.view().username_shown);
  // Past the list's end is no selection at all, not a typed name.
  screen.select_user(2);
  screen.type("hunter2");
  screen.click();
  EXPECT_EQ(screen.view().status, "No login user is available.");
  EXPECT_TRUE(screen.commands().empty());
}

TEST(OtherUser, TheLastRowShowsTheUsernameRowWithTheBuiltInAvatar) {
  Screen screen(with_other_user(true, {make_user("alice", "Alice Liddell", "/x.png")}));
  EXPECT_FALSE(screen.view().username_shown);
  EXPECT_EQ(screen.view().picture, AvatarCandidates(std::string("/x.png")));

  screen.select_user(1);
  EXPECT_TRUE(screen.view().username_shown);
  EXPECT_EQ(screen.view().display_name, "Other user");
  EXPECT_TRUE(screen.view().picture.empty());

  screen.select_user(0);
  EXPECT_FALSE(screen.view().username_shown);
  EXPECT_EQ(screen.view().display_name, "Alice Liddell");
}

TEST(OtherUser, IsOfferedWhenAllowedOrWhenNobodyIsListed) {
  EXPECT_TRUE(login::offers_typed_name(true, two_users()));
  EXPECT_FALSE(login::offers_typed_name(false, two_users()));
  EXPECT_TRUE(login::offers_typed_name(true, {}));
  // An account database that lists nobody must not lock everybody out.
  EXPECT_TRUE(login::offers_typed_name(false, {}));
}

// With nobody listed the typed name is the form, whatever [users]
// allow_other says.
TEST(OtherUser, WithNoListUsersTheFormStillWorks) {
  for (const bool allow_other : {true, false}) {
    SCOPED_TRACE(allow_other);
    Screen screen(with_other_user(allow_other, {}));
    EXPECT_TRUE(screen.conversation().typed_name_offered());
    EXPECT_EQ(screen.view().selection.user_row, 0u);
    EXPECT_TRUE(screen.view().username_shown);
    EXPECT_EQ(screen.view().display_name, "Other user");
    EXPECT_EQ(screen.view().status, "");
    EXPECT_STREQ(name_of(screen.conversation().state()), "Idle");
    // The keyboard goes to the name first, then to the password.
    EXPECT_EQ(screen.focus(), "username");
    screen.type_name("carol");
    screen.type("hunter2");
    screen.click();
    EXPECT_EQ(screen.commands(), std::vector<std::string>{"StartLogin carol orlune"});
  }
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
  auto [sender, receiver] = make_channel<greetd::WorkerCommand>();
  auto events = make_channel<greetd::WorkerEvent>();
  login::LoginConversation conversation({.users = two_users(),
                                         .sessions = testing::two_sessions(),
                                         .allow_other_user = true,
                                         .session_environment = {"A=1", "B=2"},
                                         .commands = std::move(sender),
                                         .events = std::move(events.second)});
  conversation.select_user(2);
  conversation.type_name(c.typed);
  login::FormUpdate update = conversation.submit(Secret("hunter2"));

  EXPECT_EQ(update.view.status, c.status);
  auto command = receiver.try_receive();
  if (c.username) {
    ASSERT_TRUE(command);
    const auto& login = std::get<greetd::command::StartLogin>(*command);
    EXPECT_EQ(login.username, *c.username);
    EXPECT_EQ(login.session.id, "orlune");
    EXPECT_EQ(login.environment, (std::vector<std::string>{"A=1", "B=2"}));
    EXPECT_TRUE(update.clear_entry);
  } else {
    EXPECT_FALSE(command);
    EXPECT_STREQ(name_of(conversation.state()), "Idle");
    // Nothing else changed: the password waits in the entry for the name.
    EXPECT_FALSE(update.clear_entry);
    EXPECT_TRUE(update.view.look.entry_sensitive);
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

struct PreselectCase {
  const char* name;
  bool allow_other;
  RememberedLogin remembered;
  std::size_t user_row;
  std::size_t session_row;
  std::string typed_name = "";
};

class Preselect : public ::testing::TestWithParam<PreselectCase> {};

TEST_P(Preselect, TakesTheRememberedLoginWhenItsUserAndSessionAreThere) {
  const PreselectCase& c = GetParam();
  Screen screen({.allow_other_user = c.allow_other,
                 .remembered = RememberedLogins{{c.remembered}},
                 .state_path = "/nonexistent/orlune-state.toml"});
  const login::FormView& view = screen.view();
  EXPECT_EQ(view.selection.user_row, c.user_row);
  EXPECT_EQ(view.selection.session_row, c.session_row);
  EXPECT_EQ(view.selection.typed_name, c.typed_name);
  EXPECT_EQ(view.username_shown, c.allow_other && c.user_row == 2);
  if (c.user_row == 1) {
    EXPECT_EQ(view.display_name, "Bob");
  }
}

// The defaults: the first user and the default session "orlune" (row 1).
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
void start_a_session(Screen& screen, std::size_t user_row, const std::string& typed_name) {
  screen.select_user(user_row);
  if (!typed_name.empty()) screen.type_name(typed_name);
  screen.select_session(0);
  screen.type("hunter2");
  screen.click();
  screen.send(event::AuthenticationSucceeded{});
  screen.send(event::SessionStarted{});
  screen.drain();
}

TEST(RememberLogin, SessionStartedWritesTheLoginUsedAndNothingElse) {
  testing::TempDir directory;
  // Never the machine's own file.
  const std::string path = (directory.path() / "state.toml").string();
  Screen screen({.allow_other_user = true, .state_path = path});

  // A first login that fails is not remembered; the next one that starts is.
  screen.type("wrong");
  screen.click();
  screen.send(event::AuthenticationFailed{""});
  screen.drain();
  EXPECT_FALSE(std::filesystem::exists(path));

  start_a_session(screen, 2, "  dave ");
  EXPECT_TRUE(screen.quit());
  EXPECT_EQ(testing::read_file(path), format_state({{{"dave", "sway"}}}));
}

// People who share a machine each use their own desktop.
TEST(RememberLogin, ChoosingAUserSelectsTheSessionTheyLastStarted) {
  testing::TempDir directory;
  const std::string path = (directory.path() / "state.toml").string();
  Screen screen({.allow_other_user = true, .remembered = {{{"bob", "sway"}}}, .state_path = path});
  // bob logged in last: he is preselected with his session.
  EXPECT_EQ(screen.view().selection.user_row, 1u);
  EXPECT_EQ(screen.view().selection.session_row, 0u);
  // alice has none remembered: the default session, "orlune".
  screen.select_user(0);
  EXPECT_EQ(screen.view().selection.session_row, 1u);
  screen.select_user(1);
  EXPECT_EQ(screen.view().selection.session_row, 0u);
  // "Other user…" with no name yet: the default.
  screen.select_user(2);
  EXPECT_EQ(screen.view().selection.session_row, 1u);

  // alice starts sway: remembered first, and bob's session stays.
  start_a_session(screen, 0, "");
  EXPECT_EQ(testing::read_file(path), format_state({{{"alice", "sway"}, {"bob", "sway"}}}));
}

TEST(RememberLogin, WithoutTheKeyChoosingAUserLeavesTheSessionAlone) {
  Screen screen({.allow_other_user = true});
  screen.select_session(0);
  screen.select_user(1);
  EXPECT_EQ(screen.view().selection.session_row, 0u);
  screen.select_user(2);
  EXPECT_EQ(screen.view().selection.session_row, 0u);
}

// The directory's accounts that logged in here: the remembered names that
// are not local, the most recent first, no more than the limit.
TEST(RecentDirectoryNames, AreTheRememberedNamesThatAreNotLocal) {
  const RememberedLogins remembered{
      {{"carol", "sway"}, {"alice", "sway"}, {"dave", "sway"}, {"root", "sway"}, {"erin", "sway"}}};
  const std::vector<std::string> local = {"alice", "bob", "root"};
  struct Case {
    std::size_t limit;
    std::vector<std::string> names;
  };
  for (const Case& c :
       std::vector<Case>{{50, {"carol", "dave", "erin"}}, {2, {"carol", "dave"}}, {0, {}}}) {
    EXPECT_EQ(login::recent_directory_names(remembered, local, c.limit), c.names) << c.limit;
  }
  EXPECT_TRUE(login::recent_directory_names({}, local, 50).empty());
}

TEST(UserSearch, FindsEitherNameWhateverTheCaseAndNeverAcrossThem) {
  const std::string text = login::search_text("Zoë Ångström", "zangstro");
  struct Case {
    const char* typed;
    bool found;
  };
  const Case cases[] = {
      {"", true},     {"zoë", true},     {"ÅNGSTRÖM", true}, {"angstro", true}, {"ström", true},
      {"zoe", false}, {"strömz", false}, {"ZANGSTRO", true}, {"x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(login::matches_search(text, login::search_query(c.typed)), c.found) << c.typed;
  }
  // Composed and decomposed forms are one.
  EXPECT_TRUE(login::matches_search(text, login::search_query("Zoe\u0308")));
}

}  // namespace
}  // namespace orlune
