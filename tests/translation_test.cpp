// The window's language: the locale taken from the environment, the build's
// catalogues, a German locale built for the tests (through LOCPATH) and the
// C locale, in which every text reads exactly as written in the code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/greeter_run.hpp"
#include "support/gtk_harness.hpp"
#include "support/process.hpp"
#include "support/translation.hpp"
#include "ui/power_menu.hpp"

namespace orlune {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::LoginWindowUnderTest;
using testing::make_session;
using testing::make_user;
using ::testing::MatchesRegex;
using testing::plain_config;
namespace event = greetd::event;

const std::string kBuildCatalogues = std::string(ORLUNE_BINARY_DIR "/locale");

// The environment a greeter gets, with `locale` in LANG only: the lookup
// must come from the environment, as for the program itself.
void use_locale(const char* locale) {
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_TIME", "LC_CTYPE"}) {
    ::unsetenv(variable);
  }
  ::setenv("LOCPATH", ORLUNE_TEST_LOCALE_DIR, 1);
  ::setenv("LANG", locale, 1);
  use_environment_locale(kBuildCatalogues);
}

struct WindowTexts {
  std::string title;
  std::string prompt;
  std::string placeholder;
  std::string button;
  std::string power_tooltip;
  std::vector<std::string> power_items;
  std::string date;
};

WindowTexts texts_of(LoginWindowUnderTest& ui) {
  WindowTexts texts{
      .title = ui.window().get_title(),
      .prompt = ui.get<Gtk::Label>("prompt").get_text(),
      .placeholder = ui.get<Gtk::Entry>("answer").get_placeholder_text(),
      .button = ui.get<Gtk::Button>("log-in").get_label(),
      .power_tooltip = {},
      .power_items = {},
      .date = ui.get<Gtk::Label>("clock-date").get_text(),
  };
  auto& power = ui.get<ui::PowerMenu>("power-menu");
  texts.power_tooltip = power.get_tooltip_text();
  for (Gtk::Widget* item : testing::children_of(*power.get_popover()->get_child())) {
    texts.power_items.push_back(dynamic_cast<Gtk::Button&>(*item).get_label());
  }
  return texts;
}

class WindowLanguage : public ::testing::Test {
 protected:
  void SetUp() override { testing::test_application(); }
  void TearDown() override { use_locale("C"); }
};

TEST_F(WindowLanguage, GermanLocaleShowsTheGermanCatalogue) {
  use_locale("de_DE.UTF-8");
  ASSERT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "de_DE.UTF-8")
      << "the test locale was not built into " ORLUNE_TEST_LOCALE_DIR;

  LoginWindowUnderTest ui(plain_config(), {make_user("alice", "Alice")},
                          {make_session("sway", "Sway")});
  WindowTexts texts = texts_of(ui);
  EXPECT_EQ(texts.button, "Anmelden");
  EXPECT_EQ(texts.prompt, "Passwort");
  EXPECT_EQ(texts.placeholder, "Passwort");
  EXPECT_EQ(texts.power_tooltip, "Ein/Aus");
  EXPECT_THAT(texts.power_items, ElementsAre("Herunterfahren", "Neu starten", "Bereitschaft"));
  // The product's name is not translated.
  EXPECT_EQ(texts.title, "Orlune Greeter");
  // German day and month names, in German order: "Di, 5. Dezember".
  EXPECT_THAT(texts.date, MatchesRegex("(Mo|Di|Mi|Do|Fr|Sa|So), [1-9][0-9]?\\. "
                                       "(Januar|Februar|März|April|Mai|Juni|Juli|August|"
                                       "September|Oktober|November|Dezember)"));
}

TEST_F(WindowLanguage, CLocaleShowsTheTextsAsWritten) {
  use_locale("C");
  LoginWindowUnderTest ui(plain_config(), {make_user("alice", "Alice")},
                          {make_session("sway", "Sway")});
  WindowTexts texts = texts_of(ui);
  EXPECT_EQ(texts.button, "Log In");
  EXPECT_EQ(texts.prompt, "Password");
  EXPECT_EQ(texts.placeholder, "Password");
  EXPECT_EQ(texts.power_tooltip, "Power");
  EXPECT_THAT(texts.power_items, ElementsAre("Shutdown", "Restart", "Suspend"));
  EXPECT_EQ(texts.title, "Orlune Greeter");
  EXPECT_THAT(texts.date, MatchesRegex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] "
                                       "(January|February|March|April|May|June|July|August|"
                                       "September|October|November|December)"));
}

// A German status line per situation: the window's own texts are
// translated; what greetd, PAM or the worker wrote is shown as it came.
struct StatusCase {
  const char* name;
  std::vector<greetd::WorkerEvent> events;
  bool submit = false;
  std::string status;
};

void PrintTo(const StatusCase& status_case, std::ostream* out) { *out << status_case.name; }

class GermanStatus : public WindowLanguage, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(GermanStatus, ReadsAsExpected) {
  use_locale("de_DE.UTF-8");
  LoginWindowUnderTest ui(plain_config(), {make_user("alice", "Alice")},
                          {make_session("sway", "Sway")});
  if (GetParam().submit) g_signal_emit_by_name(ui.widget("log-in").gobj(), "clicked");
  for (const auto& worker_event : GetParam().events) ui.send_event(worker_event);
  // The events woke the main loop, which drains them before it falls idle.
  testing::run_pending_events();
  EXPECT_EQ(std::string(ui.get<Gtk::Label>("status").get_text()), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Translation, GermanStatus,
    ::testing::Values(StatusCase{"LoginStarted", {}, true, "Authentifizierung wird gestartet …"},
                      StatusCase{"FailureWithoutText",
                                 {event::AuthenticationFailed{""}},
                                 false,
                                 "Anmeldung fehlgeschlagen. Wenn das wieder passiert, wenden Sie "
                                 "sich an Ihren Administrator."},
                      StatusCase{"Succeeded",
                                 {event::AuthenticationSucceeded{}},
                                 false,
                                 "Sitzung wird gestartet …"},
                      StatusCase{"FailureFromGreetd",
                                 {event::AuthenticationFailed{"pam_acct_mgmt: PERM_DENIED"}},
                                 false,
                                 "Dieses Konto darf sich hier nicht anmelden."},
                      StatusCase{"InfoFromPam",
                                 {event::Info{"Your password will expire in 3 days"}},
                                 false,
                                 "Your password will expire in 3 days"},
                      StatusCase{"WorkerError",
                                 {event::Error{"GREETD_SOCK is not set"}},
                                 false,
                                 "Der Anmeldedienst ist nicht verfügbar."}),
    [](const auto& instance) { return std::string(instance.param.name); });

// Without a session the status line says so; with nobody listed the typed
// name stands in, and there is nothing to explain.
TEST_F(WindowLanguage, GermanEmptyListsExplainThemselves) {
  use_locale("de_DE.UTF-8");
  LoginWindowUnderTest no_users(plain_config(), {}, {make_session("sway", "Sway")});
  EXPECT_EQ(no_users.get<Gtk::Label>("status").get_text(), "");
  EXPECT_EQ(no_users.get<Gtk::Label>("display-name").get_text(), "Anderer Benutzer");
  LoginWindowUnderTest no_sessions(plain_config(), {make_user("alice", "Alice")}, {});
  EXPECT_EQ(no_sessions.get<Gtk::Label>("status").get_text(),
            "Es wurden keine Wayland-Sitzungen gefunden.");
}

TEST_F(WindowLanguage, GermanSettingsNoticeIsTranslated) {
  use_locale("de_DE.UTF-8");
  ui::LoginSetup setup = testing::login_setup(plain_config(), {make_user("alice", "Alice")},
                                              {make_session("sway", "Sway")});
  setup.configuration_faulty = true;
  LoginWindowUnderTest ui(std::move(setup));
  EXPECT_EQ(ui.get<Gtk::Label>("settings-notice").get_text(),
            "Fehler in den Einstellungen: Es gelten die Standardwerte. Details stehen im "
            "Systemprotokoll.");
}

// The real binary, as greetd starts it with a German LANG: it finds the
// German catalogue where it is installed (the build's catalogue is put
// there in the run's sandbox), and its log stays in English.
TEST(GreeterLanguage, GermanLangLoadsTheInstalledGermanCatalogue) {
  if (!testing::running_as_root()) GTEST_SKIP() << "the sandbox needs root";
  const std::string installed = std::string(ORLUNE_INSTALLED_LOCALE_DIR "/de");
  testing::GreeterRun run({
      .environment = {"LANG=de_DE.UTF-8", "LOCPATH=" ORLUNE_TEST_LOCALE_DIR, "LC_ALL",
                      "LC_MESSAGES", "LANGUAGE"},
      .sandbox_arguments = {"--put", installed, kBuildCatalogues + "/de"},
  });
  const std::string maps =
      testing::read_file("/proc/" + std::to_string(run.greeter_pid()) + "/maps");
  EXPECT_THAT(maps, ::testing::HasSubstr(installed + "/LC_MESSAGES/orlune-greeter.mo"));
  EXPECT_THAT(run.output(), ::testing::HasSubstr("configuration loaded"));
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream input(file);
  for (std::string line; std::getline(input, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

// Every text marked in the sources has a translation in every catalogue,
// and every source file that marks texts is listed for extraction.
TEST(Catalogues, TranslateEveryMarkedText) {
  const fs::path po = fs::path(ORLUNE_SOURCE_DIR) / "po";
  const std::vector<std::string> listed = lines_of(po / "POTFILES");
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(ORLUNE_SOURCE_DIR) / "src")) {
    if (entry.path().extension() != ".cpp") continue;
    auto marks = testing::run_process({"grep", "-lE", "\\b_\\(|\\bN_\\(", entry.path().string()});
    if (marks.exit_status != 0) continue;
    const std::string relative = fs::relative(entry.path(), ORLUNE_SOURCE_DIR).string();
    EXPECT_THAT(listed, ::testing::Contains(relative)) << "po/POTFILES misses " << relative;
  }

  testing::TempDir work;
  const std::string extracted = (work.path() / "extracted.pot").string();
  auto xgettext = testing::run_process(
      {"xgettext", "--files-from=" + (po / "POTFILES").string(),
       std::string("--directory=") + ORLUNE_SOURCE_DIR, "--output=" + extracted,
       "--from-code=UTF-8", "--language=C++", "--keyword=_", "--keyword=N_", "--keyword=C_:1c,2"});
  ASSERT_EQ(xgettext.exit_status, 0) << xgettext.standard_error;

  const std::vector<std::string> languages = lines_of(po / "LINGUAS");
  EXPECT_GE(languages.size(), 9u);
  for (const std::string& language : languages) {
    // msgcmp fails on a marked text that the catalogue lacks or leaves
    // untranslated or fuzzy.
    auto compared = testing::run_process({"msgcmp", (po / (language + ".po")).string(), extracted});
    EXPECT_EQ(compared.exit_status, 0) << language << ": " << compared.standard_error;
    EXPECT_TRUE(fs::exists(kBuildCatalogues + "/" + language + "/LC_MESSAGES/orlune-greeter.mo"))
        << language;
  }
}

}  // namespace
}  // namespace orlune
