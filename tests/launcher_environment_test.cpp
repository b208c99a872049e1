// The variables the launcher adds to greetd's environment: the system's
// keyboard and language wherever the environment has none of its own.
#include "launcher/environment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orlune::launcher {
namespace {

using ::testing::ElementsAre;
using Variables = std::vector<Assignment>;

// The array ends in a null pointer, as environ does. Of two LANG entries the first counts, which
// is the one getenv returns. An entry is split at its first '=', so A=b=c gives A the value b=c,
// and an entry without '=' is left out. EMPTY stays in with an empty value; treating that as unset
// is up to variables_to_add.
TEST(EnvironmentFrom, TakesEachVariableAsGetenvFindsIt) {
  const char* entries[] = {"LANG=de_DE.UTF-8", "EMPTY=",           "A=b=c",
                           "NO_EQUALS",        "LANG=fr_FR.UTF-8", nullptr};
  EXPECT_EQ(environment_from(entries),
            (EnvironmentVariables{{"A", "b=c"}, {"EMPTY", ""}, {"LANG", "de_DE.UTF-8"}}));
}

TEST(VariablesToAdd, AddWhatTheEnvironmentLacks) {
  const KeyboardSettings german{"pc105", "de", "nodeadkeys", "ctrl:nocaps"};
  const LocaleSettings locale{{{"LANG", "de_DE.UTF-8"}, {"LC_TIME", "en_DK.UTF-8"}}};
  // Keyboard variables come first and then the locale in its own order. The result is a vector, so
  // this order is part of what is compared.
  const Variables all_of_them = {{"XKB_DEFAULT_MODEL", "pc105"},
                                 {"XKB_DEFAULT_LAYOUT", "de"},
                                 {"XKB_DEFAULT_VARIANT", "nodeadkeys"},
                                 {"XKB_DEFAULT_OPTIONS", "ctrl:nocaps"},
                                 {"LANG", "de_DE.UTF-8"},
                                 {"LC_TIME", "en_DK.UTF-8"}};
  // The locale is the same in each case; only the environment and the keyboard vary. A LANG in the
  // environment keeps LC_TIME out as well, while LC_TIME=C alone holds back just LC_TIME and LANG
  // is still added. Layout and variant go together: either one set to a value keeps both of the
  // files' values out, but model and options are decided one by one.
  const struct {
    std::string name;
    EnvironmentVariables environment;
    KeyboardSettings keyboard;
    Variables added;
  } cases[] = {
      {"empty_environment", {{"PATH", "/usr/bin"}}, german, all_of_them},
      {"empty_values_count_as_unset",
       {{"XKB_DEFAULT_LAYOUT", ""}, {"XKB_DEFAULT_MODEL", ""}, {"LANG", ""}},
       german,
       all_of_them},
      {"keyboard_variables_already_set",
       {{"XKB_DEFAULT_MODEL", "pc104"}, {"XKB_DEFAULT_OPTIONS", "caps:escape"}},
       german,
       {{"XKB_DEFAULT_LAYOUT", "de"},
        {"XKB_DEFAULT_VARIANT", "nodeadkeys"},
        {"LANG", "de_DE.UTF-8"},
        {"LC_TIME", "en_DK.UTF-8"}}},
      // A variant of the files' layout would not fit the environment's.
      {"layout_set_keeps_the_files_variant_out",
       {{"XKB_DEFAULT_LAYOUT", "fr"}},
       german,
       {{"XKB_DEFAULT_MODEL", "pc105"},
        {"XKB_DEFAULT_OPTIONS", "ctrl:nocaps"},
        {"LANG", "de_DE.UTF-8"},
        {"LC_TIME", "en_DK.UTF-8"}}},
      {"variant_set_keeps_the_files_layout_out",
       {{"XKB_DEFAULT_VARIANT", "bepo"}},
       german,
       {{"XKB_DEFAULT_MODEL", "pc105"},
        {"XKB_DEFAULT_OPTIONS", "ctrl:nocaps"},
        {"LANG", "de_DE.UTF-8"},
        {"LC_TIME", "en_DK.UTF-8"}}},
      // With a LANG of its own the environment has chosen its language.
      {"lang_set_keeps_the_locale_out",
       {{"LANG", "C.UTF-8"}},
       german,
       {{"XKB_DEFAULT_MODEL", "pc105"},
        {"XKB_DEFAULT_LAYOUT", "de"},
        {"XKB_DEFAULT_VARIANT", "nodeadkeys"},
        {"XKB_DEFAULT_OPTIONS", "ctrl:nocaps"}}},
      {"category_set_without_lang", {{"LC_TIME", "C"}}, {}, {{"LANG", "de_DE.UTF-8"}}},
      {"settings_left_empty_add_nothing",
       {},
       {"", "us", "", ""},
       {{"XKB_DEFAULT_LAYOUT", "us"}, {"LANG", "de_DE.UTF-8"}, {"LC_TIME", "en_DK.UTF-8"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(variables_to_add(c.environment, c.keyboard, locale), c.added) << c.name;
  }
  // With neither settings nor environment there is nothing to add, and no variable is made up with
  // an empty value.
  EXPECT_TRUE(variables_to_add({}, {}, {}).empty());
}

}  // namespace
}  // namespace orlune::launcher
