// Accounts from a directory in the real greeter: libnss-extrausers, a real
// NSS module, reads the directory's accounts from /var/lib/extrausers in
// the run's own mount namespace, whose /etc/nsswitch.conf asks /etc/passwd
// first and then it, as with sssd or LDAP. And the sites that hide their
// list, or have thousands of accounts in it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/accessibility_tree.hpp"
#include "support/blocking_file_system.hpp"
#include "support/greeter_run.hpp"
#include "support/process.hpp"

namespace orlune {
namespace {

using testing::AccessibilityTree;
using testing::GreeterRun;
using testing::GreeterRunOptions;
using ::testing::HasSubstr;
using ::testing::Not;

#define SKIP_UNLESS_ROOT()                                                   \
  if (!testing::running_as_root()) {                                         \
    GTEST_SKIP() << "needs root: the fixtures are mounted with sandbox-run"; \
  }

// Only root is local: the list holds nobody but the directory's accounts
// that logged in here.
const std::string kRootOnly = "root:x:0:0:root:/root:/bin/bash\n";
const std::string kCarol = "carol:x:5001:5001:Carol Directory,,,:/net/home/carol:/bin/bash\n";
const std::string kRemember = "[users]\nallow_other = true\nremember = true\n";

// A directory's accounts, and the greeter's state kept between runs.
class Directory {
 public:
  // `accounts`: the directory's passwd lines; its files are missing when
  // empty.
  explicit Directory(const std::string& accounts = kCarol) {
    std::filesystem::create_directories(accounts_);
    std::filesystem::create_directories(state_);
    if (!accounts.empty()) std::ofstream(accounts_ / "passwd") << accounts;
  }

  std::filesystem::path accounts() const { return accounts_; }
  std::filesystem::path state() const { return state_; }
  std::string state_text() const { return testing::read_file(state_ / "state.toml"); }
  void remember(const std::vector<std::string>& names) const {
    std::string text = "logins = [\n";
    for (const std::string& name : names)
      text += "  { user = \"" + name + "\", session = \"orlune\" },\n";
    std::ofstream(state_ / "state.toml") << text << "]\n";
  }

  // The run's options: the name service and the state, `accounts` at
  // /var/lib/extrausers.
  GreeterRunOptions options(std::filesystem::path accounts = {}) const {
    const auto nsswitch = dir_.write("nsswitch.conf", "passwd: files extrausers\ngroup: files\n");
    GreeterRunOptions options;
    options.passwd = kRootOnly;
    options.extra_config = kRemember;
    options.state_directory = state_;
    options.sandbox_arguments = {
        "--put",  "/etc/nsswitch.conf",  nsswitch.string(),
        "--bind", "/var/lib/extrausers", (accounts.empty() ? accounts_ : accounts).string()};
    return options;
  }

 private:
  testing::TempDir dir_;
  std::filesystem::path accounts_ = dir_.path() / "extrausers";
  std::filesystem::path state_ = dir_.path() / "state";
};

std::string chosen_user(const AccessibilityTree& tree) {
  const testing::AccessibleNode* users = tree.find("combo box", "User");
  return users != nullptr ? users->description : "";
}

TEST(EndToEndDirectory, ADirectoryUserLogsInByNameAndIsListedUnderTheirDirectoryNameNextTime) {
  SKIP_UNLESS_ROOT();
  Directory directory;
  {
    // The first login: "Other user…" is the only entry, and has the
    // keyboard.
    GreeterRun run(directory.options());
    run.type("carol");
    run.key("Return");
    run.type("demo");
    run.key("Return");
    ASSERT_EQ(run.wait_for_exit(), 0) << run.output();
    EXPECT_EQ(run.greetd_requests().front(), R"({"type":"create_session","username":"carol"})");
    // A name typed before authentication is never looked up.
    EXPECT_THAT(run.output(), Not(HasSubstr("looking up")));
  }
  GreeterRunOptions options = directory.options();
  options.accessibility_bus = true;
  GreeterRun run(options);
  ASSERT_TRUE(run.wait_for_output("directory accounts looked up count=1 listed=1")) << run.output();
  auto listed = testing::wait_for_accessibility_tree(
      run, [](const AccessibilityTree& tree) { return chosen_user(tree) == "Carol Directory"; });
  ASSERT_TRUE(listed.has_value()) << testing::read_accessibility_tree(run).describe();
  EXPECT_NE(listed->find("label", "Carol Directory"), nullptr);
  run.type("demo");
  run.key("Return");
  ASSERT_EQ(run.wait_for_exit(), 0) << run.output();
  EXPECT_EQ(run.greetd_requests().front(), R"({"type":"create_session","username":"carol"})");
}

// The directory's files on a file system that never answers: the lookup
// hangs in a process of its own, the window comes up all the same, the
// remembered name logs in, and the greeter ends while the lookup still
// hangs.
TEST(EndToEndDirectory, ADirectoryThatNeverAnswersHoldsUpNothing) {
  SKIP_UNLESS_ROOT();
  Directory directory;
  directory.remember({"carol"});
  testing::TempDir mount;
  testing::BlockingFileSystem gone(mount.path() / "gone");
  ASSERT_TRUE(gone.mounted()) << "blocking-fs did not mount (python3-fusepy, /dev/fuse)";
  GreeterRun run(directory.options(mount.path() / "gone"));  // returns once the window is drawn
  ASSERT_TRUE(
      run.wait_for_output(R"(WARN could not look up accounts users="carol" error=timed out)"))
      << run.output();
  run.type("demo");
  run.key("Return");
  ASSERT_EQ(run.wait_for_exit(), 0) << run.output() << run.standard_error();
  EXPECT_EQ(run.greetd_requests().front(), R"({"type":"create_session","username":"carol"})");
  // Nothing is forgotten for a directory that did not answer.
  EXPECT_THAT(directory.state_text(), HasSubstr("carol"));
}

// An account the directory no longer knows leaves the list and the state
// file; one whose directory has lost its files stays.
TEST(EndToEndDirectory, AnAccountRemovedFromTheDirectoryLeavesTheList) {
  SKIP_UNLESS_ROOT();
  Directory directory;
  directory.remember({"dave", "carol"});
  GreeterRunOptions options = directory.options();
  options.accessibility_bus = true;
  GreeterRun run(options);
  ASSERT_TRUE(run.wait_for_output(R"(INFO accounts no longer known, forgotten users="dave")"))
      << run.output();
  auto tree = testing::wait_for_accessibility_tree(
      run, [](const AccessibilityTree& now) { return chosen_user(now) == "Carol Directory"; });
  ASSERT_TRUE(tree.has_value()) << testing::read_accessibility_tree(run).describe();
  EXPECT_EQ(tree->find("label", "dave"), nullptr);
  EXPECT_THAT(directory.state_text(), Not(HasSubstr("dave")));
  EXPECT_THAT(directory.state_text(), HasSubstr("carol"));

  Directory without_files("");
  without_files.remember({"carol"});
  GreeterRun second(without_files.options());
  ASSERT_TRUE(second.wait_for_output("WARN could not look up accounts")) << second.output();
  EXPECT_THAT(second.output(), HasSubstr("No such file or directory (os error 2)"));
  EXPECT_THAT(without_files.state_text(), HasSubstr("carol"));
}

// Ten thousand local accounts: the open list finds one by its login name as
// it is typed, and Enter takes it. The keyboard alone.
TEST(EndToEndDirectory, TenThousandAccountsTypingFindsOneAndEnterTakesIt) {
  SKIP_UNLESS_ROOT();
  std::string passwd = kRootOnly;
  for (int i = 0; i < 10000; ++i) {
    const std::string n = std::to_string(i);
    passwd += "u" + n + ":x:" + std::to_string(10000 + i) + ":100:User Number " + n + ":/home/u" +
              n + ":/bin/bash\n";
  }
  GreeterRun run({.passwd = passwd, .accessibility_bus = true});
  run.key("shift+Tab");
  ASSERT_TRUE(testing::wait_for_accessibility_tree(run, [](const AccessibilityTree& tree) {
    const testing::AccessibleNode* users = tree.find("push button", "User");
    return users != nullptr && users->has_state("focused");
  }));
  run.key("space");
  ASSERT_TRUE(testing::wait_for_accessibility_tree(run, [](const AccessibilityTree& tree) {
    return tree.find("list", "User") != nullptr;
  })) << "the user list did not open";
  run.type("u7777");
  auto found = testing::wait_for_accessibility_tree(run, [](const AccessibilityTree& tree) {
    // The chosen name stays above the list: the rows after it are gone.
    return tree.find("label", "User Number 7777") != nullptr &&
           tree.find("label", "User Number 1") == nullptr;
  });
  ASSERT_TRUE(found.has_value()) << testing::read_accessibility_tree(run).describe();
  run.key("Return");
  ASSERT_TRUE(testing::wait_for_accessibility_tree(run, [](const AccessibilityTree& tree) {
    return chosen_user(tree) == "User Number 7777";
  })) << testing::read_accessibility_tree(run).describe();
  run.key("Tab");
  run.type("demo");
  run.key("Return");
  ASSERT_EQ(run.wait_for_exit(), 0) << run.output();
  EXPECT_EQ(run.greetd_requests().front(), R"({"type":"create_session","username":"u7777"})");
  EXPECT_EQ(run.x_server().pointer_commands(), 0);
}

// [users] show_list = false: "Username" and the password alone; with
// remember the name starts as the last login's.
TEST(EndToEndDirectory, WithoutTheListANameIsTypedOrRemembered) {
  SKIP_UNLESS_ROOT();
  const std::string hidden_list = "[users]\nshow_list = false\nremember = true\n";
  Directory directory;
  {
    GreeterRunOptions options = directory.options();
    options.passwd = "";
    options.extra_config = "[users]\nshow_list = false\n";
    options.accessibility_bus = true;
    GreeterRun run(options);
    const AccessibilityTree tree = testing::read_accessibility_tree(run);
    EXPECT_EQ(tree.find("combo box", "User"), nullptr) << tree.describe();
    const testing::AccessibleNode* username = tree.find("text", "Username");
    ASSERT_NE(username, nullptr) << tree.describe();
    EXPECT_TRUE(username->has_state("focused"));
    run.type("alice");
    run.key("Return");
    run.type("demo");
    run.key("Return");
    ASSERT_EQ(run.wait_for_exit(), 0) << run.output();
    EXPECT_EQ(run.greetd_requests().front(), R"({"type":"create_session","username":"alice"})");
  }
  directory.remember({"carol"});
  GreeterRunOptions options = directory.options();
  options.extra_config = hidden_list;
  GreeterRun run(options);
  run.type("demo");
  run.key("Return");
  ASSERT_EQ(run.wait_for_exit(), 0) << run.output();
  EXPECT_EQ(run.greetd_requests().front(), R"({"type":"create_session","username":"carol"})");
  // Nothing is listed, so nothing is looked up.
  EXPECT_THAT(run.output(), Not(HasSubstr("looking up")));
}

}  // namespace
}  // namespace orlune
