// The login window on screens of many shapes, small, portrait and scaled,
// with every state of the form shown: every control stays wholly inside the
// window, the window keeps the screen's size, and the clock gives way first.
// At scales 1 and 2, in every state and every menu, the greeter's own theme,
// cut from GTK's default, and its built-in icons draw the very pixels that
// GTK's default theme and the machine's icon theme draw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/greeter_run.hpp"
#include "support/gtk_harness.hpp"
#include "support/process.hpp"
#include "ui/avatar.hpp"
#include "ui/icons.hpp"
#include "ui/login_form.hpp"
#include "ui/other_user.hpp"
#include "ui/style.hpp"

namespace orlune {
namespace {

using testing::make_session;
using testing::make_user;

constexpr const char* kChildVariable = "ORLUNE_SCREEN_FIT_CHILD";

struct ScreenCase {
  const char* name;
  // The screen in logical pixels, and its scale.
  int width;
  int height;
  int scale;
  // With the accessibility menu's large text on from the start.
  bool large_text = false;
  // With an administrator's notice above the form.
  bool banner = false;
  // With every state and menu also drawn in GTK's default theme and
  // compared with the greeter's: once at scale 1, once at scale 2.
  bool compare_themes = false;
};

// A notice as long as sites write them: several lines at the panel's width.
constexpr const char* kBanner =
    "Authorised use only. This computer system is for authorised users only; all activity on "
    "it is monitored and recorded, and anyone using it consents to such monitoring. "
    "Unauthorised use may be prosecuted.";

void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.name; }

// One child process per screen, on a private X server of the screen's size
// in device pixels, with GDK_SCALE set.
class ScreenFit : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenFit, EveryControlInsideTheWindowInEveryState) {
  const ScreenCase& c = GetParam();
  testing::XServer x_server(false, {c.width * c.scale, c.height * c.scale});
  testing::ProcessOptions options;
  options.environment = {
      std::string(kChildVariable) + "=" + c.name,
      "ORLUNE_SCREEN=" + std::to_string(c.width) + "x" + std::to_string(c.height),
      "DISPLAY=" + x_server.display(), "GDK_BACKEND=x11", "GDK_SCALE=" + std::to_string(c.scale),
      std::string("ORLUNE_SCREEN_LARGE_TEXT=") + (c.large_text ? "1" : "0"),
      std::string("ORLUNE_SCREEN_BANNER=") + (c.banner ? "1" : "0"),
      std::string("ORLUNE_SCREEN_COMPARE_THEMES=") + (c.compare_themes ? "1" : "0"),
      "WAYLAND_DISPLAY", "NO_AT_BRIDGE=1", "GTK_A11Y=none",
      // The child switches themes through GTK's settings, which GTK_THEME
      // would override.
      "GTK_THEME"};
  options.timeout = std::chrono::seconds(240);
  const testing::ProcessResult result = testing::run_process(
      {"/proc/self/exe", "--gtest_filter=ScreenFitChild.EveryControlInsideTheWindowInEveryState"},
      options);
  EXPECT_EQ(result.exit_status, 0) << result.standard_output << result.standard_error;
  EXPECT_THAT(result.standard_output, ::testing::HasSubstr("[  PASSED  ] 1 test"));
  // GTK found nothing given less room than it asked for.
  EXPECT_THAT(result.standard_error, ::testing::Not(::testing::HasSubstr("underallocate")));
  EXPECT_THAT(result.standard_error, ::testing::Not(::testing::HasSubstr("Gtk-CRITICAL")));
}

INSTANTIATE_TEST_SUITE_P(
    Screens, ScreenFit,
    ::testing::Values(ScreenCase{"small_1024x600", 1024, 600, 1},
                      ScreenCase{"hd_1280x720", 1280, 720, 1, false, false, true},
                      ScreenCase{"portrait_1080x1920", 1080, 1920, 1},
                      // 1200 x 1920 device pixels at scale 2.
                      ScreenCase{"portrait_1200x1920_scale_2", 600, 960, 2, false, false, true},
                      ScreenCase{"full_hd_1920x1080", 1920, 1080, 1},
                      // Large text must fit the smallest screens too.
                      ScreenCase{"small_1024x600_large_text", 1024, 600, 1, true},
                      ScreenCase{"portrait_1200x1920_scale_2_large_text", 600, 960, 2, true},
                      // An administrator's notice on the smallest screens.
                      ScreenCase{"small_1024x600_banner", 1024, 600, 1, false, true},
                      ScreenCase{"small_1024x600_large_text_banner", 1024, 600, 1, true, true},
                      ScreenCase{"portrait_1200x1920_scale_2_banner", 600, 960, 2, false, true}),
    [](const auto& instance) { return std::string(instance.param.name); });

struct Bounds {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Bounds&) const = default;
};

std::optional<Bounds> bounds_in(Gtk::Widget& widget, Gtk::Widget& window) {
  graphene_rect_t rect;
  if (!gtk_widget_compute_bounds(widget.gobj(), window.gobj(), &rect)) return std::nullopt;
  return Bounds{rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
}

bool overlap(const Bounds& a, const Bounds& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

std::string describe(const Bounds& b) {
  return std::to_string(static_cast<int>(b.width)) + "x" +
         std::to_string(static_cast<int>(b.height)) + "+" + std::to_string(static_cast<int>(b.x)) +
         "+" + std::to_string(static_cast<int>(b.y));
}

// Drawn: shown, and not left out by its parent's layout.
bool drawn(Gtk::Widget& widget) {
  for (Gtk::Widget* at = &widget; at != nullptr; at = at->get_parent()) {
    if (!at->get_visible() || !at->get_child_visible()) return false;
  }
  return widget.get_mapped();
}

// The X screen once two shots in a row agree, with GTK's main loop running
// between them.
testing::Screenshot settled_screen(int width, int height) {
  const auto shot = [&] {
    const testing::ProcessResult taken =
        testing::run_process({"import", "-window", "root", "-depth", "8", "rgb:-"});
    return testing::Screenshot{width, height, taken.standard_output};
  };
  testing::Screenshot last = shot();
  for (int attempt = 0; attempt < 100; ++attempt) {
    testing::run_until([] { return false; }, std::chrono::milliseconds(150));
    testing::Screenshot next = shot();
    if (next.rgb == last.rgb) return next;
    last = std::move(next);
  }
  return last;
}

void use_theme(std::string_view name) {
  g_object_set(gtk_settings_get_default(), "gtk-theme-name", std::string(name).c_str(), nullptr);
}

// The look GTK gives an application of its own: its default theme, and the
// icon theme the machine has.
class GtkLook {
 public:
  GtkLook()
      : icons_(Gtk::IconTheme::get_for_display(Gdk::Display::get_default())),
        search_path_(icons_->get_search_path()),
        resource_path_(icons_->get_resource_path()) {}

  void use() {
    use_theme("Default");
    icons_->set_search_path(search_path_);
    icons_->set_resource_path(resource_path_);
  }

 private:
  Glib::RefPtr<Gtk::IconTheme> icons_;
  std::vector<std::string> search_path_;
  std::vector<std::string> resource_path_;
};

// The greeter's look: its own theme and its built-in icons.
void use_greeters_look() {
  use_theme(ui::kThemeName);
  ui::use_built_in_icons(Gdk::Display::get_default());
}

// Pixels that differ between the window in the greeter's look and in GTK's.
// A clock that turns a minute between the two shots is given a second try.
int differences_from_gtk_look(GtkLook& gtk_look, int width, int height, const std::string& name) {
  int differing = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const testing::Screenshot own = settled_screen(width, height);
    gtk_look.use();
    const testing::Screenshot gtk_default = settled_screen(width, height);
    use_greeters_look();
    differing = testing::count_differing_pixels(own, gtk_default);
    if (differing == 0) return 0;
    testing::save_png(own, std::string(ORLUNE_BINARY_DIR "/ui-theme-") + name + "-own.png");
    testing::save_png(gtk_default, std::string(ORLUNE_BINARY_DIR "/ui-theme-") + name + "-gtk.png");
  }
  return differing;
}

struct Control {
  const char* name;
  Gtk::Widget* widget;
};

// Where every drawn control is, once a few frames in a row agree.
std::vector<std::pair<std::string, Bounds>> settled_layout(Gtk::Window& window,
                                                           const std::vector<Control>& controls) {
  std::vector<std::pair<std::string, Bounds>> last;
  int same = 0;
  for (int attempt = 0; attempt < 100 && same < 3; ++attempt) {
    testing::run_until([] { return false; }, std::chrono::milliseconds(100));
    std::vector<std::pair<std::string, Bounds>> now;
    for (const Control& control : controls) {
      if (control.widget == nullptr || !drawn(*control.widget)) continue;
      if (auto bounds = bounds_in(*control.widget, window)) now.emplace_back(control.name, *bounds);
    }
    same = now == last ? same + 1 : 0;
    last = std::move(now);
  }
  return last;
}

TEST(ScreenFitChild, EveryControlInsideTheWindowInEveryState) {
  const char* screen_name = std::getenv(kChildVariable);
  if (screen_name == nullptr) GTEST_SKIP() << "child process only";
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(std::getenv("ORLUNE_SCREEN"), "%dx%d", &width, &height), 2);
  const int scale = std::atoi(std::getenv("GDK_SCALE"));
  testing::test_application();
  // The greeter's look, as the greeter starts with it; a steady cursor, so
  // that two shots of the same look are equal.
  GtkLook gtk_look;
  use_greeters_look();
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr);
  ui::install_stylesheet();
  testing::TempDir dir;
  const auto wallpaper = dir.path() / "wallpaper.png";
  testing::write_png(wallpaper.string(), 64, 64, 0x406080ff);
  GreeterConfig config = testing::plain_config();
  config.appearance.wallpaper = wallpaper.string();
  config.users.allow_other = true;
  const bool large_text = std::string(std::getenv("ORLUNE_SCREEN_LARGE_TEXT")) == "1";
  config.accessibility.large_text = large_text;
  const bool banner = std::string(std::getenv("ORLUNE_SCREEN_BANNER")) == "1";
  if (banner) config.appearance.banner = kBanner;
  const bool compare_themes = std::string(std::getenv("ORLUNE_SCREEN_COMPARE_THEMES")) == "1";
  testing::LoginWindowUnderTest ui(config, {make_user("alice", "Alice Liddell")},
                                   {make_session("orlune", "Orlune", true)});
  Gtk::Window& window = ui.window();
  // As the compositor would make it full screen.
  window.set_default_size(width, height);
  window.present();
  ASSERT_TRUE(testing::run_until([&] { return window.get_mapped(); }));

  auto* form = testing::find_widget<ui::LoginForm>(window);
  ASSERT_NE(form, nullptr);
  auto& caps_lock = ui.widget("caps-lock-warning");
  auto& users = ui.get<Gtk::DropDown>("user-list");
  auto& status = ui.get<Gtk::Label>("status");
  const std::vector<Control> controls = {
      {"clock time", &ui.widget("clock-time")},
      {"clock date", &ui.widget("clock-date")},
      {"panel", form},
      // The notice, in the area that scrolls it when the screen is short.
      {"banner", testing::find_named(window, "banner-area")},
      // The frame around the picture.
      {"avatar", testing::find_widget<ui::Avatar>(*form)},
      {"display name", &ui.widget("display-name")},
      {"user list", &users},
      // "Username" and its entry.
      {"username", testing::find_widget<ui::OtherUserRow>(*form)},
      {"prompt", &ui.widget("prompt")},
      {"password", &ui.widget("answer")},
      {"caps lock", &caps_lock},
      {"log in", &ui.widget("log-in")},
      {"status", &status},
      {"session list", &ui.widget("session-list")},
      {"accessibility", &ui.widget("accessibility-menu")},
      {"power", &ui.widget("power-menu")},
  };

  const std::vector<std::pair<const char*, std::function<void()>>> states = {
      {"plain", [] {}},
      {"other_user", [&] { users.set_selected(users.get_model()->get_n_items() - 1); }},
      // A typed name that PAM refuses for a reason the greeter has no short
      // words for: the longest sentence a failed login leaves.
      {"two_line_status",
       [&] {
         ui.get<Gtk::Entry>("username").set_text("carol");
         g_signal_emit_by_name(ui.widget("log-in").gobj(), "clicked");
         ui.send_event(greetd::event::AuthenticationFailed{"pam_authenticate: PAM_SYSTEM_ERR"});
         ASSERT_TRUE(testing::run_until(
             [&] { return !status.get_text().empty() && ui.widget("log-in").get_sensitive(); }));
         ASSERT_EQ(status.get_text(),
                   "Login failed. If this keeps happening, ask your administrator.");
       }},
      {"caps_lock",
       [&] {
         ASSERT_EQ(testing::run_process({"xdotool", "key", "Caps_Lock"}).exit_status, 0);
         ASSERT_TRUE(testing::run_until([&] { return caps_lock.get_visible(); }))
             << "the keyboard never reported Caps Lock";
       }},
      {"user_again_with_caps_lock", [&] { users.set_selected(0); }},
  };
  for (const auto& [state, apply] : states) {
    SCOPED_TRACE(std::string(screen_name) + ", " + state);
    apply();
    const auto layout = settled_layout(window, controls);
    testing::run_process(
        {"import", "-window", "root",
         std::string(ORLUNE_BINARY_DIR "/ui-screen-") + screen_name + "-" + state + ".png"});

    if (compare_themes) {
      EXPECT_EQ(differences_from_gtk_look(gtk_look, width * scale, height * scale,
                                          std::string(screen_name) + "-" + state),
                0);
    }

    // The window keeps the screen's size.
    EXPECT_EQ(window.get_width(), width);
    EXPECT_EQ(window.get_height(), height);
    std::map<std::string, Bounds> at;
    for (const auto& [name, bounds] : layout) {
      at[name] = bounds;
      EXPECT_GE(bounds.x, -0.5) << name << " " << describe(bounds);
      EXPECT_GE(bounds.y, -0.5) << name << " " << describe(bounds);
      EXPECT_LE(bounds.x + bounds.width, width + 0.5) << name << " " << describe(bounds);
      EXPECT_LE(bounds.y + bounds.height, height + 0.5) << name << " " << describe(bounds);
    }
    // Every control of the form is drawn, none over another's place.
    for (const char* name : {"panel", "avatar", "display name", "user list", "prompt", "password",
                             "log in", "status", "session list", "accessibility", "power"}) {
      EXPECT_TRUE(at.contains(name)) << name << " is not drawn";
    }
    // The notice is inside the panel and shows at least a line of it; with
    // large text on the shortest screen, a failed login's message may take
    // its room until the next attempt, while it still reads whole to a
    // screen reader.
    EXPECT_EQ(at.contains("banner"), banner);
    if (banner && at.contains("banner") && at.contains("panel")) {
      const Bounds& notice = at["banner"];
      if (!large_text || status.get_text().empty()) {
        EXPECT_GE(notice.height, 16) << describe(notice);
      }
      EXPECT_GE(notice.y, at["panel"].y - 0.5) << describe(notice);
      EXPECT_LE(notice.x + notice.width, at["panel"].x + at["panel"].width + 0.5);
    }
    ASSERT_TRUE(at.contains("panel"));
    const Bounds& panel = at["panel"];
    for (const char* name :
         {"session list", "accessibility", "power", "clock time", "clock date"}) {
      if (at.contains(name)) {
        EXPECT_FALSE(overlap(panel, at[name]))
            << name << " " << describe(at[name]) << " and the panel " << describe(panel);
      }
    }
    // The panel keeps its width.
    EXPECT_NEAR(panel.width, 340, 0.5);
    const bool other_user = std::string(state) == "other_user" ||
                            std::string(state) == "two_line_status" ||
                            std::string(state) == "caps_lock";
    EXPECT_EQ(at.contains("username"), other_user);
    EXPECT_EQ(at.contains("caps lock"), std::string(state).find("caps_lock") != std::string::npos);
    // Large text may take a third line, as long as it all fits.
    if (!large_text && at.contains("status") && !status.get_text().empty()) {
      EXPECT_LE(status.get_layout()->get_line_count(), 2);
    }
    // A screen with room to spare shows the whole clock.
    if (height >= 1080) {
      EXPECT_TRUE(at.contains("clock time"));
      EXPECT_TRUE(at.contains("clock date"));
    }
  }

  if (!compare_themes) return;
  // What opens above the window looks the same too: the menus, the session
  // list and the password entry's context menu.
  Gtk::Widget* answer_text = ui.widget("answer").get_first_child();
  while (answer_text != nullptr && !GTK_IS_TEXT(answer_text->gobj())) {
    answer_text = answer_text->get_next_sibling();
  }
  ASSERT_NE(answer_text, nullptr);
  const std::vector<std::pair<const char*, std::function<void(bool)>>> popups = {
      {"accessibility_menu",
       [&](bool open) {
         auto* menu = GTK_MENU_BUTTON(ui.widget("accessibility-menu").gobj());
         open ? gtk_menu_button_popup(menu) : gtk_menu_button_popdown(menu);
       }},
      {"power_menu",
       [&](bool open) {
         auto* menu = GTK_MENU_BUTTON(ui.widget("power-menu").gobj());
         open ? gtk_menu_button_popup(menu) : gtk_menu_button_popdown(menu);
       }},
      {"session_list",
       [&](bool open) {
         if (open) {
           g_signal_emit_by_name(ui.widget("session-list").gobj(), "activate");
         } else {
           ASSERT_EQ(testing::run_process({"xdotool", "key", "Escape"}).exit_status, 0);
         }
       }},
      {"context_menu",
       [&](bool open) {
         if (open) {
           gtk_widget_activate_action(answer_text->gobj(), "menu.popup", nullptr);
         } else {
           ASSERT_EQ(testing::run_process({"xdotool", "key", "Escape"}).exit_status, 0);
         }
       }},
  };
  for (const auto& [popup, open] : popups) {
    SCOPED_TRACE(std::string(screen_name) + ", " + popup);
    open(true);
    EXPECT_EQ(differences_from_gtk_look(gtk_look, width * scale, height * scale,
                                        std::string(screen_name) + "-" + popup),
              0);
    open(false);
    settled_screen(width * scale, height * scale);
  }
}

}  // namespace
}  // namespace orlune
