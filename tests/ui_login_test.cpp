// The login window as built: widget tree, initial states, clock, wallpaper,
// avatars and one rendered frame, all on real widgets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/greeter_run.hpp"
#include "support/gtk_harness.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "ui/display.hpp"
#include "ui/pictures.hpp"
#include "ui/style.hpp"

namespace orlune {
namespace {

using testing::children_of;
using testing::LoginWindowUnderTest;
using testing::make_session;
using testing::make_user;
using testing::plain_config;

std::vector<LocalUser> two_users() {
  return {make_user("alice", "Alice Liddell"), make_user("bob", "Bob")};
}
std::vector<WaylandSession> two_sessions() {
  return {make_session("sway", "Sway"), make_session("orlune", "Orlune", true)};
}

template <typename T>
T& as(Gtk::Widget* widget) {
  auto* typed = dynamic_cast<T*>(widget);
  if (typed == nullptr) throw std::runtime_error("unexpected widget type");
  return *typed;
}

void expect_box(Gtk::Widget* widget, Gtk::Orientation orientation, int spacing,
                const char* css_class) {
  auto& box = as<Gtk::Box>(widget);
  EXPECT_EQ(box.get_orientation(), orientation);
  EXPECT_EQ(box.get_spacing(), spacing);
  if (css_class != nullptr) {
    EXPECT_TRUE(box.has_css_class(css_class)) << css_class;
  }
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

void capture_log() {
  log::install(log::Filter::default_filter(), false);
  ::testing::internal::CaptureStdout();
}
std::vector<std::string> captured_log_lines() {
  return testing::normalised_log_lines(::testing::internal::GetCapturedStdout());
}

TEST(LoginWindow, BuildsTheWidgetTree) {
  LoginWindowUnderTest ui(plain_config(), two_users(), two_sessions());
  Gtk::ApplicationWindow& window = ui.window();
  EXPECT_EQ(window.get_title(), "Orlune Greeter");
  int width = 0, height = 0;
  window.get_default_size(width, height);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
  EXPECT_EQ(window.get_application().get(), &testing::test_application());

  auto& overlay = as<Gtk::Overlay>(window.get_child());
  auto layers = children_of(overlay);
  ASSERT_EQ(layers.size(), 3u);
  auto& wallpaper = as<Gtk::Picture>(layers[0]);
  EXPECT_EQ(overlay.get_child(), &wallpaper);
  EXPECT_FALSE(wallpaper.get_can_shrink());
  EXPECT_EQ(wallpaper.get_content_fit(), Gtk::ContentFit::COVER);
  expect_box(layers[1], Gtk::Orientation::VERTICAL, 0, "background-tint");
  expect_box(layers[2], Gtk::Orientation::VERTICAL, 0, "screen");

  auto screen = children_of(*layers[2]);
  ASSERT_EQ(screen.size(), 3u);
  expect_box(screen[0], Gtk::Orientation::VERTICAL, 2, "clock");
  EXPECT_EQ(screen[0]->get_halign(), Gtk::Align::CENTER);
  EXPECT_EQ(screen[0]->get_margin_top(), 52);
  auto clock = children_of(*screen[0]);
  ASSERT_EQ(clock.size(), 2u);
  EXPECT_EQ(clock[0], ui.widgets().clock_time_label.get());
  EXPECT_TRUE(clock[0]->has_css_class("clock-time"));
  EXPECT_EQ(clock[1], ui.widgets().clock_date_label.get());
  EXPECT_TRUE(clock[1]->has_css_class("clock-date"));

  auto& centre = as<Gtk::CenterBox>(screen[1]);
  EXPECT_TRUE(centre.get_vexpand());
  Gtk::Widget* panel = centre.get_center_widget();
  expect_box(panel, Gtk::Orientation::VERTICAL, 16, "login-panel");
  int request_width = 0, request_height = 0;
  panel->get_size_request(request_width, request_height);
  EXPECT_EQ(request_width, 340);
  EXPECT_EQ(request_height, -1);
  EXPECT_EQ(panel->get_halign(), Gtk::Align::CENTER);
  EXPECT_EQ(panel->get_valign(), Gtk::Align::CENTER);

  auto rows = children_of(*panel);
  ASSERT_EQ(rows.size(), 8u);
  expect_box(rows[0], Gtk::Orientation::HORIZONTAL, 0, "avatar-frame");
  rows[0]->get_size_request(request_width, request_height);
  EXPECT_EQ(request_width, 64);
  EXPECT_EQ(request_height, 64);
  EXPECT_FALSE(rows[0]->get_hexpand());
  EXPECT_FALSE(rows[0]->get_vexpand());
  EXPECT_EQ(rows[0]->get_halign(), Gtk::Align::CENTER);
  EXPECT_EQ(rows[0]->get_valign(), Gtk::Align::CENTER);
  EXPECT_EQ(rows[0]->get_overflow(), Gtk::Overflow::HIDDEN);
  auto frame = children_of(*rows[0]);
  ASSERT_EQ(frame.size(), 1u);
  auto& avatar = as<Gtk::Picture>(frame[0]);
  EXPECT_EQ(&avatar, ui.widgets().avatar_picture.get());
  avatar.get_size_request(request_width, request_height);
  EXPECT_EQ(request_width, 58);
  EXPECT_EQ(request_height, 58);
  EXPECT_EQ(avatar.get_content_fit(), Gtk::ContentFit::COVER);
  EXPECT_TRUE(avatar.get_can_shrink());
  EXPECT_FALSE(avatar.get_hexpand());
  EXPECT_FALSE(avatar.get_vexpand());
  EXPECT_EQ(avatar.get_halign(), Gtk::Align::CENTER);
  EXPECT_EQ(avatar.get_valign(), Gtk::Align::CENTER);
  EXPECT_EQ(avatar.get_overflow(), Gtk::Overflow::HIDDEN);
  EXPECT_TRUE(avatar.has_css_class("avatar-picture"));

  EXPECT_EQ(rows[1], ui.widgets().display_name_label.get());
  EXPECT_TRUE(rows[1]->has_css_class("display-name"));
  EXPECT_EQ(as<Gtk::Label>(rows[1]).get_ellipsize(), Pango::EllipsizeMode::END);

  auto& users = as<Gtk::DropDown>(rows[2]);
  EXPECT_EQ(&users, ui.widgets().user_dropdown.get());
  EXPECT_TRUE(users.get_hexpand());
  EXPECT_TRUE(users.has_css_class("compact-select"));
  EXPECT_EQ(model_strings(users), (std::vector<std::string>{"Alice Liddell", "Bob"}));

  auto& prompt = as<Gtk::Label>(rows[3]);
  EXPECT_EQ(prompt.get_text(), "Password");
  EXPECT_TRUE(prompt.has_css_class("prompt-label"));
  EXPECT_EQ(prompt.get_halign(), Gtk::Align::START);

  auto& entry = as<Gtk::Entry>(rows[4]);
  EXPECT_EQ(&entry, ui.widgets().password_entry.get());
  EXPECT_FALSE(entry.get_visibility());
  EXPECT_EQ(entry.get_placeholder_text(), "Password");
  EXPECT_TRUE(entry.get_activates_default());
  EXPECT_TRUE(GTK_IS_PASSWORD_ENTRY_BUFFER(gtk_entry_get_buffer(entry.gobj())));

  // Hidden until Caps Lock is on while the entry masks its text.
  auto& caps_lock = as<Gtk::Label>(rows[5]);
  EXPECT_EQ(caps_lock.get_text(), "Caps Lock is on");
  EXPECT_TRUE(caps_lock.has_css_class("caps-lock-warning"));
  EXPECT_EQ(caps_lock.get_halign(), Gtk::Align::START);
  EXPECT_FALSE(caps_lock.get_visible());
  EXPECT_FALSE(caps_lock.get_focusable());

  auto& login = as<Gtk::Button>(rows[6]);
  EXPECT_EQ(login.get_label(), "Log In");
  EXPECT_TRUE(login.has_css_class("suggested-action"));
  EXPECT_TRUE(login.get_receives_default());
  EXPECT_EQ(window.get_default_widget(), &login);

  auto& status = as<Gtk::Label>(rows[7]);
  EXPECT_TRUE(status.get_wrap());
  EXPECT_TRUE(status.has_css_class("status"));

  expect_box(screen[2], Gtk::Orientation::HORIZONTAL, 12, "bottom-bar");
  EXPECT_EQ(screen[2]->get_margin_bottom(), 36);
  EXPECT_EQ(screen[2]->get_margin_start(), 36);
  EXPECT_EQ(screen[2]->get_margin_end(), 36);
  EXPECT_EQ(screen[2]->get_margin_top(), 0);
  auto bar = children_of(*screen[2]);
  ASSERT_EQ(bar.size(), 3u);
  auto& sessions = as<Gtk::DropDown>(bar[0]);
  EXPECT_TRUE(sessions.has_css_class("session-select"));
  EXPECT_EQ(model_strings(sessions), (std::vector<std::string>{"Sway", "Orlune"}));
  expect_box(bar[1], Gtk::Orientation::HORIZONTAL, 0, nullptr);
  EXPECT_TRUE(bar[1]->get_hexpand());
  EXPECT_TRUE(children_of(*bar[1]).empty());

  auto& power = as<Gtk::MenuButton>(bar[2]);
  EXPECT_EQ(power.get_icon_name(), "system-shutdown-symbolic");
  EXPECT_EQ(power.get_tooltip_text(), "Power");
  EXPECT_TRUE(power.has_css_class("power-button"));
  Gtk::Popover* popover = power.get_popover();
  ASSERT_NE(popover, nullptr);
  Gtk::Widget* menu = popover->get_child();
  expect_box(menu, Gtk::Orientation::VERTICAL, 4, nullptr);
  EXPECT_EQ(menu->get_margin_top(), 8);
  EXPECT_EQ(menu->get_margin_bottom(), 8);
  EXPECT_EQ(menu->get_margin_start(), 8);
  EXPECT_EQ(menu->get_margin_end(), 8);
  std::vector<std::string> labels;
  for (Gtk::Widget* item : children_of(*menu)) {
    labels.push_back(as<Gtk::Button>(item).get_label());
    EXPECT_EQ(item->get_halign(), Gtk::Align::FILL);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Shutdown", "Restart", "Suspend"}));
}

struct InitialCase {
  const char* name;
  std::vector<LocalUser> users;
  std::vector<WaylandSession> sessions;
  const char* status;
  const char* display_name;
};

class InitialState : public ::testing::TestWithParam<InitialCase> {};

TEST_P(InitialState, MatchesTheLists) {
  const InitialCase& c = GetParam();
  LoginWindowUnderTest ui(plain_config(), c.users, c.sessions);
  const ui::LoginWidgets& w = ui.widgets();
  const bool usable = !c.users.empty() && !c.sessions.empty();
  EXPECT_EQ(w.status_label->get_text(), c.status);
  EXPECT_EQ(w.password_entry->get_sensitive(), usable);
  EXPECT_EQ(w.login_button->get_sensitive(), usable);
  EXPECT_TRUE(w.user_dropdown->get_sensitive());
  EXPECT_TRUE(w.session_dropdown->get_sensitive());
  EXPECT_TRUE(testing::find_widget<Gtk::MenuButton>(ui.window())->get_sensitive());
  EXPECT_EQ(w.display_name_label->get_text(), c.display_name);
  EXPECT_EQ(w.prompt_label->get_text(), "Password");
  EXPECT_EQ(w.password_entry->get_text(), "");
  EXPECT_FALSE(w.password_entry->get_visibility());
  // The built-in avatar stands in for users without a picture.
  ASSERT_TRUE(w.default_avatar);
  EXPECT_EQ(ui::texture_of(w.avatar_picture->get_paintable()), w.default_avatar);
  EXPECT_FALSE(ui.state().awaiting_answer);
  EXPECT_FALSE(ui.state().pending_password.has_value());
  if (!c.users.empty()) {
    EXPECT_EQ(w.user_dropdown->get_selected(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, InitialState,
    ::testing::Values(
        InitialCase{"both", two_users(), two_sessions(), "", "Alice Liddell"},
        InitialCase{"no_users", {}, two_sessions(), "No local login users were found.", "Orlune"},
        InitialCase{
            "no_sessions", two_users(), {}, "No Wayland sessions were found.", "Alice Liddell"},
        InitialCase{"neither", {}, {}, "No local login users were found.", "Orlune"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoginWindow, SelectsTheFirstDefaultSession) {
  struct Case {
    std::vector<WaylandSession> sessions;
    guint selected;
  };
  const std::vector<Case> cases = {
      {{make_session("a", "A"), make_session("b", "B")}, 0},
      {{make_session("a", "A"), make_session("b", "B", true)}, 1},
      {{make_session("a", "A"), make_session("b", "B", true), make_session("c", "C", true)}, 1},
      {{make_session("a", "A", true), make_session("b", "B", true)}, 0},
  };
  for (const Case& c : cases) {
    LoginWindowUnderTest ui(plain_config(), two_users(), c.sessions);
    EXPECT_EQ(ui.widgets().session_dropdown->get_selected(), c.selected);
  }
}

struct ClockCase {
  bool show_clock;
  bool show_date;
  bool time_visible;
  bool date_visible;
};

class ClockDisplay : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockDisplay, ShowsTheConfiguredLabelsAndTicksOnlyWhenShown) {
  const ClockCase& c = GetParam();
  GreeterConfig config = plain_config();
  config.appearance.show_clock = c.show_clock;
  config.appearance.show_date = c.show_date;
  LoginWindowUnderTest ui(config, two_users(), two_sessions());
  const ui::LoginWidgets& w = ui.widgets();
  EXPECT_EQ(w.clock_time_label->get_visible(), c.time_visible);
  EXPECT_EQ(w.clock_date_label->get_visible(), c.date_visible);
  EXPECT_EQ(ui.built().clock_timer.connected(), c.show_clock);
  // The block keeps its place and margin even when empty.
  EXPECT_TRUE(w.clock_time_label->get_parent()->get_visible());
  if (c.show_clock) {
    EXPECT_THAT(std::string(w.clock_time_label->get_text()),
                ::testing::MatchesRegex("[0-9][0-9]:[0-9][0-9]"));
    // Written every second, visible or not.
    w.clock_time_label->set_text("stale");
    w.clock_date_label->set_text("stale");
    EXPECT_TRUE(testing::run_until([&] {
      return w.clock_time_label->get_text() != "stale" && w.clock_date_label->get_text() != "stale";
    }));
  } else {
    EXPECT_EQ(w.clock_time_label->get_text(), "");
    EXPECT_EQ(w.clock_date_label->get_text(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Appearance, ClockDisplay,
                         ::testing::Values(ClockCase{true, true, true, true},
                                           ClockCase{true, false, true, false},
                                           ClockCase{false, true, false, false},
                                           ClockCase{false, false, false, false}));

TEST(Clock, WritesTimeAndDateInTheirShapes) {
  LoginWindowUnderTest ui(plain_config(), two_users(), two_sessions());
  const ui::LoginWidgets& w = ui.widgets();
  const auto before = Glib::DateTime::create_now_local();
  ui::update_clock(w);
  const auto after = Glib::DateTime::create_now_local();
  const std::string time = w.clock_time_label->get_text();
  const std::string date = w.clock_date_label->get_text();
  EXPECT_TRUE(time == before.format("%H:%M").raw() || time == after.format("%H:%M").raw());
  EXPECT_TRUE(date == before.format("%a, %d %B").raw() || date == after.format("%a, %d %B").raw());
  EXPECT_THAT(time, ::testing::MatchesRegex("[0-2][0-9]:[0-5][0-9]"));
  EXPECT_THAT(date, ::testing::MatchesRegex("[^ ,]+, [0-3][0-9] .+"));
}

TEST(Wallpaper, LoadsOnlyRegularFilesAfterLinksAndSaysNothing) {
  testing::test_application();
  testing::TempDir dir;
  const auto image = dir.path() / "wall.png";
  testing::write_png(image.string(), 8, 8, 0xff0000ff);
  std::filesystem::create_directory(dir.path() / "directory");
  std::filesystem::create_symlink(image, dir.path() / "good-link");
  std::filesystem::create_symlink(dir.path() / "missing.png", dir.path() / "dangling-link");
  std::string with_nul = image.string();
  with_nul.push_back('\0');
  with_nul += "ignored";

  struct Case {
    std::string path;
    bool shown;
  };
  const std::vector<Case> cases = {
      {image.string(), true},
      {(dir.path() / "good-link").string(), true},
      {(dir.path() / "directory").string(), false},
      {(dir.path() / "dangling-link").string(), false},
      {(dir.path() / "missing.png").string(), false},
      {"", false},
      {with_nul, false},
  };
  for (const Case& c : cases) {
    GreeterConfig config = plain_config();
    config.appearance.wallpaper = c.path;
    capture_log();
    LoginWindowUnderTest ui(config, two_users(), two_sessions());
    auto& overlay = as<Gtk::Overlay>(ui.window().get_child());
    auto& wallpaper = as<Gtk::Picture>(overlay.get_child());
    EXPECT_EQ(wallpaper.get_paintable() != nullptr, c.shown) << c.path;
    EXPECT_THAT(captured_log_lines(), ::testing::IsEmpty()) << c.path;
  }
}

// A picture larger than the screen is decoded at the screen's size and
// cropped around its centre, which is what a full-screen cover fit shows;
// a smaller one is shown from the file as it is.
TEST(Wallpaper, LargerThanTheScreenIsDecodedAtTheScreenSize) {
  testing::test_application();
  auto monitors = Gdk::Display::get_default()->get_monitors();
  ASSERT_GT(monitors->get_n_items(), 0u);
  Gdk::Rectangle screen;
  std::dynamic_pointer_cast<Gdk::Monitor>(monitors->get_object(0))->get_geometry(screen);

  testing::TempDir dir;
  struct Case {
    int width;
    int height;
    int shown_width;
    int shown_height;
  };
  const int w = screen.get_width();
  const int h = screen.get_height();
  const std::vector<Case> cases = {
      {w * 3, h * 3, w, h},          // same shape, three times the size
      {w * 4, h * 2, w, h},          // wider: cropped at the sides
      {w * 2, h * 4, w, h},          // taller: cropped at top and bottom
      {w / 2, h / 2, w / 2, h / 2},  // smaller: as it is
  };
  for (const Case& c : cases) {
    const auto image = dir.path() / ("wall-" + std::to_string(c.width) + ".png");
    testing::write_png(image.string(), c.width, c.height, 0x3590bdff);
    GreeterConfig config = plain_config();
    config.appearance.wallpaper = image.string();
    LoginWindowUnderTest ui(config, two_users(), two_sessions());
    auto& overlay = as<Gtk::Overlay>(ui.window().get_child());
    auto paintable = as<Gtk::Picture>(overlay.get_child()).get_paintable();
    ASSERT_TRUE(paintable) << c.width << "x" << c.height;
    EXPECT_EQ(paintable->get_intrinsic_width(), c.shown_width) << c.width << "x" << c.height;
    EXPECT_EQ(paintable->get_intrinsic_height(), c.shown_height) << c.width << "x" << c.height;
  }
}

TEST(Avatar, DefaultAvatarDecodesForTheDevicePixels) {
  testing::test_application();
  for (int scale : {1, 2}) {
    auto texture = ui::decode_default_avatar(scale);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->get_width(), 58 * scale);
    EXPECT_EQ(texture->get_height(), 58 * scale);
  }
}

TEST(Avatar, FollowsTheSelectedUser) {
  testing::test_application();
  testing::TempDir dir;
  const auto wide = dir.path() / "wide.png";
  testing::write_png(wide.string(), 200, 100, 0x3590bdff);
  const auto broken = dir.write("broken.png", "not an image");
  const std::string missing = (dir.path() / "gone.png").string();

  LoginWindowUnderTest ui(
      plain_config(),
      {make_user("alice", "Alice", wide.string()), make_user("bob", "Bob", broken.string()),
       make_user("carol", "Carol"), make_user("dave", "Dave", missing)},
      two_sessions());
  const ui::LoginWidgets& w = ui.widgets();

  // Alice's own picture arrives from its worker: a 58 x 58 square that
  // covers the frame.
  ASSERT_TRUE(testing::run_until([&] { return !ui::avatar_loading(*w.avatar_picture); }));
  auto paintable = w.avatar_picture->get_paintable();
  ASSERT_TRUE(paintable);
  EXPECT_NE(ui::texture_of(paintable), w.default_avatar);
  EXPECT_EQ(paintable->get_intrinsic_width(), 58);
  EXPECT_EQ(paintable->get_intrinsic_height(), 58);
  EXPECT_FALSE(w.avatar_picture->has_css_class("avatar-fallback"));

  struct Case {
    guint index;
    std::string display_name;
    std::optional<std::string> warned_path;
  };
  const std::vector<Case> cases = {
      {1, "Bob", broken.string()},
      {2, "Carol", std::nullopt},
      {3, "Dave", missing},
  };
  for (const Case& c : cases) {
    capture_log();
    w.user_dropdown->set_selected(c.index);
    EXPECT_TRUE(testing::run_until([&] { return !ui::avatar_loading(*w.avatar_picture); }));
    const auto lines = captured_log_lines();
    EXPECT_EQ(w.display_name_label->get_text().raw(), c.display_name);
    EXPECT_EQ(ui::texture_of(w.avatar_picture->get_paintable()), w.default_avatar);
    EXPECT_FALSE(w.avatar_picture->has_css_class("avatar-fallback"));
    if (c.warned_path) {
      ASSERT_EQ(lines.size(), 1u) << c.display_name;
      EXPECT_THAT(lines[0],
                  ::testing::StartsWith("TS  WARN user avatar could not be loaded error="));
      EXPECT_THAT(lines[0], ::testing::EndsWith(" path=" + *c.warned_path));
    } else {
      EXPECT_THAT(lines, ::testing::IsEmpty());
    }
  }
}

TEST(Avatar, WithoutAnyPictureShowsTheFallbackUntilOneLoads) {
  testing::test_application();
  testing::TempDir dir;
  const auto image = dir.path() / "face.png";
  testing::write_png(image.string(), 32, 32, 0x00ff00ff);
  const auto broken = dir.write("face.jpg", "garbage");

  Gtk::Picture picture;
  picture.set_paintable(ui::decode_default_avatar());
  ui::show_avatar(picture, {}, std::nullopt);
  EXPECT_EQ(picture.get_paintable(), nullptr);
  EXPECT_TRUE(picture.has_css_class("avatar-fallback"));

  capture_log();
  ui::show_avatar(picture, {}, broken.string());
  EXPECT_TRUE(testing::run_until([&] { return !ui::avatar_loading(picture); }));
  EXPECT_EQ(captured_log_lines().size(), 1u);
  EXPECT_EQ(picture.get_paintable(), nullptr);
  EXPECT_TRUE(picture.has_css_class("avatar-fallback"));

  ui::show_avatar(picture, {}, image.string());
  // While it loads there is still nothing to show.
  EXPECT_TRUE(picture.has_css_class("avatar-fallback"));
  EXPECT_TRUE(testing::run_until([&] { return !ui::avatar_loading(picture); }));
  ASSERT_TRUE(picture.get_paintable());
  EXPECT_EQ(picture.get_paintable()->get_intrinsic_width(), 58);
  EXPECT_FALSE(picture.has_css_class("avatar-fallback"));
}

struct Rgb {
  int red, green, blue;
};

class RenderedTexture {
 public:
  explicit RenderedTexture(GdkTexture* texture)
      : width_(gdk_texture_get_width(texture)),
        height_(gdk_texture_get_height(texture)),
        pixels_(static_cast<std::size_t>(width_) * height_ * 4) {
    gdk_texture_download(texture, pixels_.data(), static_cast<gsize>(width_) * 4);
  }
  int width() const { return width_; }
  int height() const { return height_; }
  // Downloaded as Cairo's ARGB32: B, G, R, A in memory, opaque here.
  Rgb at(int x, int y) const {
    const std::size_t offset = (static_cast<std::size_t>(y) * width_ + x) * 4;
    return {pixels_[offset + 2], pixels_[offset + 1], pixels_[offset]};
  }

 private:
  int width_;
  int height_;
  std::vector<guchar> pixels_;
};

bool near(Rgb actual, Rgb expected, int tolerance) {
  return std::abs(actual.red - expected.red) <= tolerance &&
         std::abs(actual.green - expected.green) <= tolerance &&
         std::abs(actual.blue - expected.blue) <= tolerance;
}

TEST(LoginWindow, RendersTheThemedScreen) {
  testing::test_application();
  ui::install_stylesheet();
  testing::TempDir dir;
  const auto wallpaper = dir.path() / "red.png";
  testing::write_png(wallpaper.string(), 64, 64, 0xff0000ff);
  GreeterConfig config = plain_config();
  config.appearance.wallpaper = wallpaper.string();
  LoginWindowUnderTest ui(config, two_users(), two_sessions());
  ui.window().present();
  Gtk::Widget* overlay = ui.window().get_child();
  ASSERT_TRUE(testing::run_until([&] {
    return ui.window().get_mapped() && overlay->get_width() > 400 && overlay->get_height() > 400;
  }));
  testing::run_pending_events();

  GdkPaintable* paintable = gtk_widget_paintable_new(overlay->gobj());
  const int width = overlay->get_width();
  const int height = overlay->get_height();
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  ASSERT_NE(node, nullptr);
  const graphene_rect_t viewport =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GdkTexture* texture = gsk_renderer_render_texture(
      gtk_native_get_renderer(GTK_NATIVE(ui.window().gobj())), node, &viewport);
  const std::string png = std::string(ORLUNE_BINARY_DIR) + "/ui-login-window.png";
  gdk_texture_save_to_png(texture, png.c_str());
  RenderedTexture pixels(texture);
  g_object_unref(texture);
  gsk_render_node_unref(node);
  g_object_unref(paintable);

  // The red wallpaper under rgba(17, 19, 22, 0.58): about (117, 11, 13).
  EXPECT_TRUE(near(pixels.at(4, 4), {117, 11, 13}, 4))
      << pixels.at(4, 4).red << "," << pixels.at(4, 4).green << "," << pixels.at(4, 4).blue;
  EXPECT_TRUE(near(pixels.at(width - 4, height / 2), {117, 11, 13}, 4));

  // The "Log In" button in the accent colour #3590bd.
  Gtk::Button& button = *ui.widgets().login_button;
  graphene_rect_t bounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(button.gobj()), overlay->gobj(), &bounds));
  int accent = 0, total = 0;
  for (int y = static_cast<int>(bounds.origin.y) + 3;
       y < static_cast<int>(bounds.origin.y + bounds.size.height) - 3; ++y) {
    for (int x = static_cast<int>(bounds.origin.x) + 3;
         x < static_cast<int>(bounds.origin.x + bounds.size.width) - 3; ++x) {
      ++total;
      if (near(pixels.at(x, y), {0x35, 0x90, 0xbd}, 2)) ++accent;
    }
  }
  ASSERT_GT(total, 0);
  EXPECT_GT(accent * 10, total * 7) << accent << " of " << total;
}

// The window on a private X server, as a person sees it: the parent test
// starts an Xvfb of the screen's size and runs one test of this program in
// a child process on it, with GDK_SCALE set.
constexpr const char* kChildVariable = "ORLUNE_UI_LOGIN_CHILD";

bool in_child() { return std::getenv(kChildVariable) != nullptr; }

void run_child_on_private_screen(const std::string& test, testing::ScreenSize size, int scale) {
  testing::XServer x_server(false, size);
  testing::ProcessOptions options;
  options.environment = {std::string(kChildVariable) + "=1",
                         "DISPLAY=" + x_server.display(),
                         "GDK_BACKEND=x11",
                         "GDK_SCALE=" + std::to_string(scale),
                         "WAYLAND_DISPLAY",
                         "NO_AT_BRIDGE=1",
                         "GTK_A11Y=none"};
  options.timeout = std::chrono::seconds(240);
  const testing::ProcessResult result =
      testing::run_process({"/proc/self/exe", "--gtest_filter=" + test}, options);
  EXPECT_EQ(result.exit_status, 0) << result.standard_output << result.standard_error;
  EXPECT_THAT(result.standard_output, ::testing::HasSubstr("[  PASSED  ] 1 test"));
}

// From <gdk/x11/gdkx.h>, whose X11 macros clash with gtest's and glibmm's
// names.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);

// What an X window shows, in device pixels.
class WindowPixels {
 public:
  explicit WindowPixels(Gtk::Widget& native_widget) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(native_widget.gobj()));
    const unsigned long xid = gdk_x11_surface_get_xid(surface);
    testing::TempDir dir;
    const std::string file = (dir.path() / "window.png").string();
    const auto shot = testing::run_process({"import", "-window", std::to_string(xid), file});
    if (shot.exit_status != 0) throw std::runtime_error("import failed: " + shot.standard_error);
    pixbuf_ = Gdk::Pixbuf::create_from_file(file);
  }
  int width() const { return pixbuf_->get_width(); }
  int height() const { return pixbuf_->get_height(); }
  Rgb at(int x, int y) const {
    const guint8* p = pixbuf_->get_pixels() +
                      static_cast<std::size_t>(y) * pixbuf_->get_rowstride() +
                      static_cast<std::size_t>(x) * pixbuf_->get_n_channels();
    return {p[0], p[1], p[2]};
  }
  bool operator==(const WindowPixels& other) const {
    if (width() != other.width() || height() != other.height()) return false;
    for (int y = 0; y < height(); ++y) {
      for (int x = 0; x < width(); ++x) {
        const Rgb a = at(x, y), b = other.at(x, y);
        if (a.red != b.red || a.green != b.green || a.blue != b.blue) return false;
      }
    }
    return true;
  }
  void save(const std::string& file) const { pixbuf_->save(file, "png"); }

 private:
  Glib::RefPtr<Gdk::Pixbuf> pixbuf_;
};

// A native widget's window once two captures in a row agree.
WindowPixels settled_pixels(Gtk::Widget& native_widget) {
  testing::run_pending_events();
  WindowPixels last(native_widget);
  for (int attempt = 0; attempt < 100; ++attempt) {
    testing::run_until([] { return false; }, std::chrono::milliseconds(100));
    WindowPixels next(native_widget);
    if (next == last) return next;
    last = std::move(next);
  }
  throw std::runtime_error("the window did not settle");
}

struct PixelRect {
  int x, y, width, height;
};

// Where a widget is drawn in its native's window, in device pixels.
PixelRect device_rect(Gtk::Widget& widget) {
  GtkNative* native = gtk_widget_get_native(widget.gobj());
  graphene_rect_t bounds;
  if (!gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(native), &bounds)) {
    throw std::runtime_error("widget has no bounds");
  }
  double dx = 0, dy = 0;
  gtk_native_get_surface_transform(native, &dx, &dy);
  const int scale = widget.get_scale_factor();
  return {static_cast<int>(std::lround((bounds.origin.x + dx) * scale)),
          static_cast<int>(std::lround((bounds.origin.y + dy) * scale)),
          static_cast<int>(std::lround(bounds.size.width * scale)),
          static_cast<int>(std::lround(bounds.size.height * scale))};
}

// The share of pixels inside `area`, `inset` pixels in from its edges, whose
// every channel stays below 90: a dark surface with a little light text.
double dark_share(const WindowPixels& pixels, PixelRect area, int inset) {
  int dark = 0, total = 0;
  for (int y = area.y + inset; y < area.y + area.height - inset; ++y) {
    for (int x = area.x + inset; x < area.x + area.width - inset; ++x) {
      const Rgb c = pixels.at(x, y);
      ++total;
      if (c.red < 90 && c.green < 90 && c.blue < 90) ++dark;
    }
  }
  return total == 0 ? 0.0 : static_cast<double>(dark) / total;
}

Gtk::Popover& open_popover(Gtk::Widget& owner) {
  auto* popover = testing::find_widget<Gtk::Popover>(owner);
  if (popover == nullptr) throw std::runtime_error("no popover");
  if (auto* menu = dynamic_cast<Gtk::MenuButton*>(&owner)) {
    menu->popup();
  } else {
    // The drop-down opens its list when its button is pressed.
    testing::find_widget<Gtk::ToggleButton>(owner)->set_active(true);
  }
  if (!testing::run_until([&] { return popover->get_mapped(); })) {
    throw std::runtime_error("the popover did not open");
  }
  return *popover;
}

std::vector<Gtk::Label*> labels_below(Gtk::Widget& root) {
  std::vector<Gtk::Label*> labels;
  if (auto* label = dynamic_cast<Gtk::Label*>(&root)) labels.push_back(label);
  for (Gtk::Widget* child : children_of(root)) {
    for (Gtk::Label* label : labels_below(*child)) labels.push_back(label);
  }
  return labels;
}

// Sixty characters: a name long enough to have widened the login panel.
const std::string kLongName = "Maximiliane Theodora Wilhelmina von Hohenzollern-Sigmaringen";

struct ScreenCase {
  const char* name;
  testing::ScreenSize size;
  int scale;
};

class RenderedWindow : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(RenderedWindow, DarkControlsAndAPanelThatKeepsItsWidth) {
  run_child_on_private_screen("RenderedWindowChild.DarkControlsAndAPanelThatKeepsItsWidth",
                              GetParam().size, GetParam().scale);
}

INSTANTIATE_TEST_SUITE_P(Screens, RenderedWindow,
                         ::testing::Values(ScreenCase{"scale_1", {1280, 800}, 1},
                                           ScreenCase{"scale_2", {2560, 1600}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RenderedWindowChild, DarkControlsAndAPanelThatKeepsItsWidth) {
  if (!in_child()) GTEST_SKIP() << "child process only";
  ASSERT_EQ(kLongName.size(), 60u);
  testing::test_application();
  ui::install_stylesheet();
  testing::TempDir dir;
  const auto wallpaper = dir.path() / "red.png";
  testing::write_png(wallpaper.string(), 64, 64, 0xff0000ff);
  GreeterConfig config = plain_config();
  config.appearance.wallpaper = wallpaper.string();
  config.appearance.show_clock = false;
  LoginWindowUnderTest ui(config, {make_user("max", kLongName), make_user("bob", "Bob")},
                          two_sessions());
  ui.window().present();
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  const int scale = ui.window().get_scale_factor();
  const std::string scale_text = std::to_string(scale);
  ASSERT_EQ(scale_text, std::getenv("GDK_SCALE"));
  const ui::LoginWidgets& w = ui.widgets();
  const WindowPixels pixels = settled_pixels(ui.window());
  const std::string saved = std::string(ORLUNE_BINARY_DIR) + "/ui-login-window@" + scale_text;
  pixels.save(saved + "x.png");

  // The panel keeps its width: the long name ends in an ellipsis, in the
  // display name and in the drop-down's button.
  Gtk::Widget& panel = *w.password_entry->get_parent();
  EXPECT_EQ(device_rect(panel).width, 340 * scale);
  EXPECT_EQ(w.display_name_label->get_text().raw(), kLongName);
  EXPECT_TRUE(w.display_name_label->get_layout()->is_ellipsized());
  // The button's own label, not the one it shows when nothing is selected.
  Gtk::Label* selected_name = nullptr;
  for (Gtk::Label* label :
       labels_below(*testing::find_widget<Gtk::ToggleButton>(*w.user_dropdown))) {
    if (label->get_text().raw() == kLongName) selected_name = label;
  }
  ASSERT_NE(selected_name, nullptr);
  EXPECT_TRUE(selected_name->get_layout()->is_ellipsized());

  // Measured on the screen: along a row in the gap between the name and the
  // drop-down, the panel's colour runs from border to border.
  const PixelRect dropdown = device_rect(*w.user_dropdown);
  const PixelRect panel_rect = device_rect(panel);
  const int row = dropdown.y - 8 * scale;
  const int centre = panel_rect.x + panel_rect.width / 2;
  const Rgb inside = pixels.at(centre, row);
  int left = centre, right = centre;
  while (left > 0 && near(pixels.at(left - 1, row), inside, 6)) --left;
  while (right + 1 < pixels.width() && near(pixels.at(right + 1, row), inside, 6)) ++right;
  const int measured = right - left + 1 + 2 * scale;  // and the 1 px borders
  EXPECT_NEAR(measured, 340 * scale, 2 * scale) << "panel width in pixels, see " << saved;

  // Inside the user drop-down's button: dark, with light text.
  EXPECT_GT(dark_share(pixels, dropdown, 3 * scale), 0.8) << saved;
  const PixelRect session = device_rect(*w.session_dropdown);
  EXPECT_GT(dark_share(pixels, session, 3 * scale), 0.8) << saved;
  auto* power = testing::find_widget<Gtk::MenuButton>(ui.window());
  EXPECT_GT(dark_share(pixels, device_rect(*power), 3 * scale), 0.7) << saved;

  // The user list: dark, with every name whole.
  Gtk::Popover& users = open_popover(*w.user_dropdown);
  const WindowPixels list = settled_pixels(users);
  list.save(saved + "x-users.png");
  int whole_long_names = 0;
  for (Gtk::Label* label : labels_below(users)) {
    if (label->get_text().raw() == kLongName && !label->get_layout()->is_ellipsized()) {
      ++whole_long_names;
    }
  }
  EXPECT_EQ(whole_long_names, 1);
  EXPECT_GT(dark_share(list, device_rect(*users.get_child()), 0), 0.7) << saved << "x-users.png";
  users.popdown();

  // The power menu: dark too.
  Gtk::Popover& menu = open_popover(*power);
  const WindowPixels menu_pixels = settled_pixels(menu);
  menu_pixels.save(saved + "x-power.png");
  EXPECT_GT(dark_share(menu_pixels, device_rect(*menu.get_child()), 0), 0.7)
      << saved << "x-power.png";
  menu.popdown();
}

// Caps Lock pressed on a private X server, where it cannot reach any other
// test's keyboard.
TEST(CapsLockWarning, FollowsCapsLockWhileTheEntryIsMasked) {
  run_child_on_private_screen("CapsLockWarningChild.FollowsCapsLockWhileTheEntryIsMasked",
                              {1280, 800}, 1);
}

TEST(CapsLockWarningChild, FollowsCapsLockWhileTheEntryIsMasked) {
  if (!in_child()) GTEST_SKIP() << "child process only";
  LoginWindowUnderTest ui(plain_config(), two_users(), two_sessions());
  ui.window().present();
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  const ui::LoginWidgets& w = ui.widgets();
  auto* warning = dynamic_cast<Gtk::Label*>(w.password_entry->get_next_sibling());
  ASSERT_NE(warning, nullptr);
  ASSERT_EQ(warning->get_text(), "Caps Lock is on");
  auto keyboard = ui.window().get_display()->get_default_seat()->get_keyboard();
  ASSERT_TRUE(keyboard);
  ASSERT_FALSE(keyboard->get_caps_lock_state());
  EXPECT_FALSE(warning->get_visible());

  w.password_entry->grab_focus();
  testing::run_pending_events();
  // The entry's text widget inside it holds the focus.
  const auto entry_has_focus = [&] {
    Gtk::Widget* focus = ui.window().get_focus();
    return focus != nullptr && focus->is_ancestor(*w.password_entry);
  };
  ASSERT_TRUE(entry_has_focus());
  const auto press_caps_lock = [] {
    ASSERT_EQ(testing::run_process({"xdotool", "key", "Caps_Lock"}).exit_status, 0);
  };
  press_caps_lock();
  // GDK's X11 backend learns the lock state from XKB.
  ASSERT_TRUE(testing::run_until([&] { return keyboard->get_caps_lock_state(); }))
      << "the keyboard device never reported Caps Lock";
  EXPECT_TRUE(testing::run_until([&] { return warning->get_visible(); }));
  // It takes nothing from the form.
  EXPECT_TRUE(entry_has_focus());
  EXPECT_EQ(w.password_entry->get_text(), "");

  // Text in clear needs no warning.
  w.password_entry->set_visibility(true);
  EXPECT_FALSE(warning->get_visible());
  w.password_entry->set_visibility(false);
  EXPECT_TRUE(warning->get_visible());

  press_caps_lock();
  EXPECT_TRUE(testing::run_until([&] { return !warning->get_visible(); }));
  EXPECT_FALSE(keyboard->get_caps_lock_state());
  EXPECT_TRUE(entry_has_focus());
}

}  // namespace
}  // namespace orlune
