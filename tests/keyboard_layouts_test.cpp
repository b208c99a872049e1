/*
 * Checks how an XKB rules list becomes a catalogue from layout descriptions to short codes, and
 * how a keymap's layouts then turn into a label and a decision to show the indicator. Most cases
 * parse the small list held in this file, while two load a list from disk. The label and indicator
 * checks are tables of parameters run through one test body each, so a new case is a new row, and
 * no state passes between cases.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "keyboard/layouts.hpp"
#include "support/process.hpp"

namespace orlune::keyboard {
namespace {

// A rules list cut down from xkeyboard-config's evdev.lst, with the shapes
// that matter: sections the catalogue passes over, layouts, variants, and
// lines it cannot read.
constexpr std::string_view kLayoutList =
    "! model\n"
    "  pc105           Generic 105-key PC\n"
    "\n"
    "! layout\n"
    "  us              English (US)\n"
    "  de              German\n"
    "  ch              German (Switzerland)\n"
    "  brokenline\n"
    "\r\n"
    "! variant\n"
    "  nodeadkeys      de: German (no dead keys)\n"
    "  intl            us: English (US, intl., with dead keys)\n"
    "  de              ch: German (Switzerland)\n"
    "  nocolon         no colon here\n"
    "\n"
    "! option\n"
    "  grp:alt_shift_toggle Alt+Shift\n";

// The name becomes part of the test's name, so it must be unique within the table and use only
// letters, digits and underscores. The layouts hold the group names and the index of the active
// one, counted from zero.
struct LabelCase {
  const char* name;
  KeymapLayouts layouts;
  LayoutLabel expected;
};

class LabelOf : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelOf, NamesTheActiveLayout) {
  const LayoutCatalogue catalogue = parse_layout_list(kLayoutList);
  EXPECT_EQ(label_of(GetParam().layouts, catalogue), GetParam().expected);
}

// With index 1 in {"English (US)", "German"}, German is active, its code is de and the label shows
// DE. A variant takes the code before its colon, so the Swiss entry gives CH although the variant
// itself is called de. A name the catalogue lacks falls back to its first two characters in
// capitals, counted as characters since Ü is two bytes in UTF-8. An unnamed group shows its
// position counted from one, so index 1 gives "2". An index past the end gives an empty label.
INSTANTIATE_TEST_SUITE_P(
    Table, LabelOf,
    ::testing::Values(
        LabelCase{"one_german_layout", {{"German"}, 0}, {"DE", "German"}},
        LabelCase{"second_group_active", {{"English (US)", "German"}, 1}, {"DE", "German"}},
        LabelCase{"first_group_active", {{"English (US)", "German"}, 0}, {"US", "English (US)"}},
        LabelCase{"a_variant_has_its_layouts_code",
                  {{"German (no dead keys)"}, 0},
                  {"DE", "German (no dead keys)"}},
        LabelCase{"a_layout_before_a_variant_of_the_same_name",
                  {{"German (Switzerland)"}, 0},
                  {"CH", "German (Switzerland)"}},
        LabelCase{"a_keymap_of_ones_own", {{"Ürdu custom"}, 0}, {"ÜR", "Ürdu custom"}},
        LabelCase{"a_group_without_a_name", {{"English (US)", ""}, 1}, {"2", ""}},
        LabelCase{"no_layouts", {{}, 0}, {}},
        LabelCase{"active_group_past_the_layouts", {{"German"}, 3}, {}}),
    [](const auto& instance) { return std::string(instance.param.name); });

// An empty code means the description is unknown. The line without a colon sits in the variant
// section, but it names no layout to take a code from, so it is left out too.
TEST(LayoutList, SectionsOtherThanLayoutsAndVariantsAreNotRead) {
  const LayoutCatalogue catalogue = parse_layout_list(kLayoutList);
  EXPECT_EQ(catalogue.code_for("Generic 105-key PC"), "");
  EXPECT_EQ(catalogue.code_for("Alt+Shift"), "");
  EXPECT_EQ(catalogue.code_for("no colon here"), "");
  EXPECT_EQ(catalogue.code_for("English (US, intl., with dead keys)"), "us");
  EXPECT_TRUE(parse_layout_list("").empty());
}

// The machine's own list, as the greeter reads it: XKB's data is part of
// every X server and compositor the greeter runs under.
TEST(LayoutList, TheInstalledListNamesTheCommonLayouts) {
  // This result depends on the data installed on the machine, and the descriptions must match it
  // exactly.
  const LayoutCatalogue catalogue = load_layout_catalogue();
  EXPECT_EQ(catalogue.code_for("German"), "de");
  EXPECT_EQ(catalogue.code_for("English (US)"), "us");
  EXPECT_EQ(catalogue.code_for("French (AZERTY)"), "fr");
}

// An unreadable path is not an error for the caller: it gets an empty catalogue, just as it does
// from empty text.
TEST(LayoutList, AMissingListGivesAnEmptyCatalogue) {
  testing::TempDir directory;
  EXPECT_TRUE(load_layout_catalogue((directory.path() / "missing.lst").string()).empty());
}

struct ShownCase {
  const char* name;
  LayoutIndicator setting;
  std::vector<std::string> names;
  bool shown;
};

class IndicatorShown : public ::testing::TestWithParam<ShownCase> {};

// The active group is fixed at 0, even for the rows with no names, so the outcome rests on the
// setting and the list of names alone.
TEST_P(IndicatorShown, FollowsTheSettingAndTheKeymap) {
  const ShownCase& c = GetParam();
  EXPECT_EQ(indicator_shown(c.setting, {c.names, 0}), c.shown);
}

// Auto hides the indicator for a lone "English (US)" but shows it for a US variant, or for the
// same layout listed twice, since two groups can be switched. With no layouts there is nothing to
// name, so even Always hides it.
INSTANTIATE_TEST_SUITE_P(
    Table, IndicatorShown,
    ::testing::Values(
        ShownCase{"auto_us_alone", LayoutIndicator::Auto, {"English (US)"}, false},
        ShownCase{"auto_german_alone", LayoutIndicator::Auto, {"German"}, true},
        ShownCase{"auto_us_variant",
                  LayoutIndicator::Auto,
                  {"English (US, intl., with dead keys)"},
                  true},
        ShownCase{"auto_two_layouts", LayoutIndicator::Auto, {"English (US)", "German"}, true},
        ShownCase{"auto_us_twice", LayoutIndicator::Auto, {"English (US)", "English (US)"}, true},
        ShownCase{"always_us_alone", LayoutIndicator::Always, {"English (US)"}, true},
        ShownCase{"never_two_layouts", LayoutIndicator::Never, {"English (US)", "German"}, false},
        ShownCase{"always_without_a_keymap", LayoutIndicator::Always, {}, false},
        ShownCase{"auto_without_a_keymap", LayoutIndicator::Auto, {}, false}),
    [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace
}  // namespace orlune::keyboard
