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

#include "screen/wallpaper.hpp"
#include "support/greeter_run.hpp"
#include "support/gtk_harness.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "ui/avatar.hpp"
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

// Where a widget is drawn, in the window's logical pixels.
struct Box {
  double x, y, width, height;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  double centre_x() const { return x + width / 2; }
  double centre_y() const { return y + height / 2; }
};

Box bounds(Gtk::Widget& widget, Gtk::Widget& window) {
  graphene_rect_t rect;
  if (!gtk_widget_compute_bounds(widget.gobj(), window.gobj(), &rect)) {
    throw std::runtime_error("widget has no bounds");
  }
  return {rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
}

// The window as a person sees it once it is drawn: where each part sits,
// what it says, and in which order the panel reads from top to bottom.
TEST(LoginWindow, LaysOutTheScreenAsAPersonSeesIt) {
  testing::test_application();
  ui::install_stylesheet();
  LoginWindowUnderTest ui(plain_config(), two_users(), two_sessions());
  ui::LoginWindow& window = ui.window();
  EXPECT_EQ(window.get_title(), "Orlune Greeter");
  int default_width = 0, default_height = 0;
  window.get_default_size(default_width, default_height);
  EXPECT_EQ(default_width, 1280);
  EXPECT_EQ(default_height, 720);
  EXPECT_EQ(window.get_application().get(), &testing::test_application());
  window.present();
  ASSERT_TRUE(testing::run_until([&] { return window.get_mapped() && window.get_width() > 0; }));
  testing::run_pending_events();
  const double width = window.get_width();
  const double height = window.get_height();

  // Wallpaper, tint and the screen's parts, bottom to top, each over the
  // whole window.
  auto layers = children_of(*window.get_child());
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_NE(dynamic_cast<screen::Wallpaper*>(layers[0]), nullptr);
  EXPECT_TRUE(layers[1]->has_css_class("background-tint"));
  for (Gtk::Widget* layer : layers) {
    const Box box = bounds(*layer, window);
    EXPECT_EQ(box.width, width);
    EXPECT_EQ(box.height, height);
  }

  // The clock, centred, 52 px from the top.
  const Box clock = bounds(ui.clock(), window);
  EXPECT_NEAR(clock.centre_x(), width / 2, 1);
  EXPECT_EQ(clock.y, 52);

  // The bottom bar: the sessions at the left, the power button at the
  // right, both 36 px in from the edges.
  const Box sessions = bounds(ui.bottom_bar().session_dropdown(), window);
  const Box power = bounds(ui.bottom_bar().power_menu(), window);
  EXPECT_EQ(sessions.x, 36);
  EXPECT_EQ(power.right(), width - 36);
  EXPECT_EQ(sessions.bottom(), height - 36);
  EXPECT_EQ(power.bottom(), height - 36);
  EXPECT_EQ(model_strings(ui.bottom_bar().session_dropdown()),
            (std::vector<std::string>{"Sway", "Orlune"}));

  // The panel: 340 px wide, in the middle between the clock and the bar.
  ui::LoginForm& form = ui.form();
  const Box panel = bounds(form, window);
  EXPECT_EQ(panel.width, 340);
  EXPECT_NEAR(panel.centre_x(), width / 2, 1);
  EXPECT_NEAR(panel.centre_y(), (clock.bottom() + sessions.y) / 2, 1);

  // Its rows, top to bottom, 16 px apart; the picture centred in its
  // 64 x 64 frame, the frame centred in the panel; the lists, the entry and
  // the button as wide as the panel's inside; the prompt at its left.
  std::vector<Gtk::Widget*> rows = {
      &form.avatar(),         &form.display_name(), &form.user_dropdown(), &form.prompt_label(),
      &form.password_entry(), &form.login_button(), &form.status()};
  for (std::size_t row = 1; row < rows.size(); ++row) {
    EXPECT_EQ(bounds(*rows[row], window).y, bounds(*rows[row - 1], window).bottom() + 16)
        << "row " << row;
  }
  const Box frame = bounds(form.avatar(), window);
  const Box picture = bounds(form.avatar().picture(), window);
  EXPECT_EQ(frame.width, 64 + 2);  // and its 1 px border
  EXPECT_EQ(frame.height, 64 + 2);
  EXPECT_NEAR(frame.centre_x(), panel.centre_x(), 0.5);
  EXPECT_EQ(picture.width, 58);
  EXPECT_EQ(picture.height, 58);
  EXPECT_NEAR(picture.centre_x(), frame.centre_x(), 0.5);
  EXPECT_NEAR(picture.centre_y(), frame.centre_y(), 0.5);
  const Box entry = bounds(form.password_entry(), window);
  for (Gtk::Widget* row : {static_cast<Gtk::Widget*>(&form.user_dropdown()),
                           static_cast<Gtk::Widget*>(&form.login_button())}) {
    EXPECT_EQ(bounds(*row, window).x, entry.x);
    EXPECT_EQ(bounds(*row, window).width, entry.width);
  }
  EXPECT_EQ(bounds(form.prompt_label(), window).x, entry.x);

  // What the panel says.
  EXPECT_EQ(model_strings(form.user_dropdown()),
            (std::vector<std::string>{"Alice Liddell", "Bob"}));
  EXPECT_EQ(form.display_name().get_text(), "Alice Liddell");
  EXPECT_EQ(form.prompt_label().get_text(), "Password");
  EXPECT_EQ(form.login_button().get_label(), "Log In");
  EXPECT_EQ(window.get_default_widget(), &form.login_button());
  Gtk::Entry& password = form.password_entry();
  EXPECT_FALSE(password.get_visibility());
  EXPECT_EQ(password.get_placeholder_text(), "Password");
  EXPECT_TRUE(password.get_activates_default());
  // The typed text lives in GTK's locked, wiping password buffer.
  EXPECT_TRUE(GTK_IS_PASSWORD_ENTRY_BUFFER(gtk_entry_get_buffer(password.gobj())));
  // The Caps Lock line waits hidden, and never takes the focus.
  EXPECT_EQ(form.caps_lock_warning().get_text(), "Caps Lock is on");
  EXPECT_FALSE(form.caps_lock_warning().get_visible());
  EXPECT_FALSE(form.caps_lock_warning().get_focusable());

  // A long status wraps inside the panel instead of widening it.
  form.show_status(
      "Your account is locked after three failed logins; ask the administrator to unlock it, "
      "or wait ten minutes and try again.");
  ASSERT_TRUE(testing::run_until([&] { return bounds(form.status(), window).height > 40; }));
  EXPECT_EQ(bounds(form, window).width, 340);
  // So does PAM's message above the outcome, with a word wider than the
  // panel in it.
  form.show_status(
      "Your fingerprint is unknown to /var/lib/fprint/0123456789abcdef0123456789abcdef/synaptics\n"
      "Login failed. Check what you typed and try again.");
  ASSERT_TRUE(testing::run_until([&] { return bounds(form.status(), window).height > 60; }));
  EXPECT_EQ(bounds(form, window).width, 340);

  // The power menu: "Power", and its three items one above the other, each
  // as wide as the menu.
  ui::PowerMenu& menu = ui.bottom_bar().power_menu();
  EXPECT_EQ(menu.get_tooltip_text(), "Power");
  EXPECT_EQ(menu.get_icon_name(), "system-shutdown-symbolic");
  menu.popup();
  Gtk::Popover* popover = menu.get_popover();
  ASSERT_NE(popover, nullptr);
  ASSERT_TRUE(testing::run_until([&] { return popover->get_mapped(); }));
  testing::run_pending_events();
  std::vector<std::string> labels;
  std::optional<Box> previous;
  for (Gtk::Widget* item : children_of(*popover->get_child())) {
    labels.push_back(as<Gtk::Button>(item).get_label());
    const Box box = bounds(*item, *popover);
    if (previous) {
      EXPECT_GT(box.y, previous->y);
      EXPECT_EQ(box.x, previous->x);
      EXPECT_EQ(box.width, previous->width);
    }
    previous = box;
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Shutdown", "Restart", "Suspend"}));
  menu.popdown();
}

// Closing the window frees it and everything it started: the clock, the
// event watch, a decode under way and the power menu's reply find nothing
// to touch afterwards (AddressSanitizer watches this in its run).
TEST(LoginWindow, ClosingTheWindowFreesIt) {
  testing::test_application();
  testing::TempDir dir;
  const auto face = dir.path() / "face.png";
  testing::write_png(face.string(), 64, 64, 0x00ff00ff);
  // A decoder whose answer comes only when the test says so.
  std::function<void(ui::DecodedTexture)> late_answer;
  LoginWindowUnderTest ui(ui::LoginSetup{
      .config = plain_config(),
      .users = {make_user("alice", "Alice", face.string())},
      .sessions = two_sessions(),
      .command_sender = make_channel<greetd::WorkerCommand>().first,
      .event_receiver = make_channel<greetd::WorkerEvent>().second,
      .decode_picture =
          [&late_answer](AvatarCandidates, ui::PictureLimits, ui::PictureFit,
                         std::function<void(ui::DecodedTexture)> done) {
            late_answer = std::move(done);
          },
  });
  ui.window().present();
  ASSERT_TRUE(testing::run_until([&] { return ui.window().get_mapped(); }));
  ASSERT_TRUE(late_answer);
  ASSERT_TRUE(ui.window().clock().ticking());

  ui.window().close();
  EXPECT_TRUE(testing::run_until([&] { return ui.window_gone(); }));
  // What was under way arrives now, and finds the window gone.
  ui.send_event(greetd::event::Info{"too late"});
  late_answer(std::unexpected(ui::PictureFailure{face.string(), "too late"}));
  // The clock would have ticked twice.
  testing::run_until([] { return false; }, std::chrono::milliseconds(2200));
  EXPECT_TRUE(ui.window_gone());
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
  ui::LoginForm& form = ui.form();
  const bool usable = !c.users.empty() && !c.sessions.empty();
  EXPECT_EQ(ui.window().form_state(), usable ? login::FormState::Idle : login::FormState::Disabled);
  EXPECT_EQ(form.status().get_text(), c.status);
  EXPECT_EQ(form.password_entry().get_sensitive(), usable);
  EXPECT_EQ(form.login_button().get_sensitive(), usable);
  EXPECT_TRUE(form.user_dropdown().get_sensitive());
  EXPECT_TRUE(ui.bottom_bar().session_dropdown().get_sensitive());
  EXPECT_TRUE(ui.bottom_bar().power_menu().get_sensitive());
  EXPECT_EQ(form.display_name().get_text(), c.display_name);
  EXPECT_EQ(form.prompt_label().get_text(), "Password");
  EXPECT_EQ(form.password_entry().get_text(), "");
  EXPECT_FALSE(form.password_entry().get_visibility());
  // The built-in avatar stands in for users without a picture.
  ASSERT_TRUE(form.avatar().built_in());
  EXPECT_TRUE(testing::shows_texture(form.avatar().picture(), form.avatar().built_in()));
  EXPECT_FALSE(ui.window().password_pending());
  if (!c.users.empty()) {
    EXPECT_EQ(form.user_dropdown().get_selected(), 0u);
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
    [](const auto& instance) { return std::string(instance.param.name); });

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
    EXPECT_EQ(ui.bottom_bar().session_dropdown().get_selected(), c.selected);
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
  ui::Clock& clock = ui.clock();
  EXPECT_EQ(clock.time_label().get_visible(), c.time_visible);
  EXPECT_EQ(clock.date_label().get_visible(), c.date_visible);
  EXPECT_EQ(clock.ticking(), c.show_clock);
  // The block keeps its place and margin even when empty.
  EXPECT_TRUE(clock.get_visible());
  if (c.show_clock) {
    EXPECT_THAT(std::string(clock.time_label().get_text()),
                ::testing::MatchesRegex("[0-9][0-9]:[0-9][0-9]"));
    // Written every second, visible or not.
    clock.time_label().set_text("stale");
    clock.date_label().set_text("stale");
    EXPECT_TRUE(testing::run_until([&] {
      return clock.time_label().get_text() != "stale" && clock.date_label().get_text() != "stale";
    }));
  } else {
    EXPECT_EQ(clock.time_label().get_text(), "");
    EXPECT_EQ(clock.date_label().get_text(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Appearance, ClockDisplay,
                         ::testing::Values(ClockCase{true, true, true, true},
                                           ClockCase{true, false, true, false},
                                           ClockCase{false, true, false, false},
                                           ClockCase{false, false, false, false}));

TEST(Clock, WritesTimeAndDateInTheirShapes) {
  LoginWindowUnderTest ui(plain_config(), two_users(), two_sessions());
  ui::Clock& clock = ui.clock();
  const auto before = Glib::DateTime::create_now_local();
  clock.update();
  const auto after = Glib::DateTime::create_now_local();
  const std::string time = clock.time_label().get_text();
  const std::string date = clock.date_label().get_text();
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
    auto& wallpaper = as<screen::Wallpaper>(overlay.get_child());
    EXPECT_EQ(wallpaper.has_picture(), c.shown) << c.path;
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
    auto& wallpaper = as<screen::Wallpaper>(overlay.get_child());
    // Decoded when it is laid out, before its first frame.
    ui.window().present();
    ASSERT_TRUE(testing::run_until([&] { return wallpaper.textures().size() == 1; }))
        << c.width << "x" << c.height;
    const auto& texture = wallpaper.textures().front();
    ASSERT_TRUE(texture) << c.width << "x" << c.height;
    EXPECT_EQ(texture->get_width(), c.shown_width) << c.width << "x" << c.height;
    EXPECT_EQ(texture->get_height(), c.shown_height) << c.width << "x" << c.height;
    // It covers the screen: the window is the screen's size.
    EXPECT_EQ(wallpaper.areas().front().area, (screen::Rect{0, 0, w, h}));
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

  testing::CountingDecoder decodes;
  LoginWindowUnderTest ui(ui::LoginSetup{
      .config = plain_config(),
      .users = {make_user("alice", "Alice", wide.string()),
                make_user("bob", "Bob", broken.string()), make_user("carol", "Carol"),
                make_user("dave", "Dave", missing)},
      .sessions = two_sessions(),
      .command_sender = make_channel<greetd::WorkerCommand>().first,
      .event_receiver = make_channel<greetd::WorkerEvent>().second,
      .decode_picture = decodes.decoder(),
  });
  ui::LoginForm& form = ui.form();
  Gtk::Picture& picture = form.avatar().picture();

  // Alice's own picture arrives from its worker: a 58 x 58 square that
  // covers the frame.
  ASSERT_TRUE(testing::run_until([&] { return decodes.idle(); }));
  auto paintable = picture.get_paintable();
  ASSERT_TRUE(paintable);
  EXPECT_EQ(testing::centre_colour(picture), (testing::Rgba{0x35, 0x90, 0xbd, 0xff}));
  EXPECT_EQ(paintable->get_intrinsic_width(), 58);
  EXPECT_EQ(paintable->get_intrinsic_height(), 58);
  EXPECT_FALSE(picture.has_css_class("avatar-fallback"));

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
    form.user_dropdown().set_selected(c.index);
    EXPECT_TRUE(testing::run_until([&] { return decodes.idle(); }));
    const auto lines = captured_log_lines();
    EXPECT_EQ(form.display_name().get_text().raw(), c.display_name);
    EXPECT_TRUE(testing::shows_texture(picture, form.avatar().built_in())) << c.display_name;
    EXPECT_FALSE(picture.has_css_class("avatar-fallback"));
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

  // No built-in avatar either, as without gdk-pixbuf's SVG loader.
  testing::CountingDecoder decodes;
  auto* avatar = Gtk::make_managed<ui::Avatar>(decodes.decoder(), Glib::RefPtr<Gdk::Texture>());
  Gtk::Window window;
  window.set_child(*avatar);
  Gtk::Picture& picture = avatar->picture();
  avatar->show(std::nullopt);
  EXPECT_EQ(picture.get_paintable(), nullptr);
  EXPECT_TRUE(picture.has_css_class("avatar-fallback"));

  capture_log();
  avatar->show(broken.string());
  EXPECT_TRUE(testing::run_until([&] { return decodes.idle(); }));
  EXPECT_EQ(captured_log_lines().size(), 1u);
  EXPECT_EQ(picture.get_paintable(), nullptr);
  EXPECT_TRUE(picture.has_css_class("avatar-fallback"));

  avatar->show(image.string());
  // While it loads there is still nothing to show.
  EXPECT_TRUE(picture.has_css_class("avatar-fallback"));
  EXPECT_TRUE(testing::run_until([&] { return decodes.idle(); }));
  ASSERT_TRUE(picture.get_paintable());
  EXPECT_EQ(picture.get_paintable()->get_intrinsic_width(), 58);
  EXPECT_EQ(testing::centre_colour(picture), (testing::Rgba{0x00, 0xff, 0x00, 0xff}));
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
  Gtk::Button& button = ui.form().login_button();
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
                         "GTK_A11Y=none",
                         testing::without_leak_detection()};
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
                         [](const auto& instance) { return std::string(instance.param.name); });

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
  ui::LoginForm& form = ui.form();
  const WindowPixels pixels = settled_pixels(ui.window());
  const std::string saved = std::string(ORLUNE_BINARY_DIR) + "/ui-login-window@" + scale_text;
  pixels.save(saved + "x.png");

  // The panel keeps its width: the long name ends in an ellipsis, in the
  // display name and in the drop-down's button.
  Gtk::Widget& panel = form;
  EXPECT_EQ(device_rect(panel).width, 340 * scale);
  EXPECT_EQ(form.display_name().get_text().raw(), kLongName);
  EXPECT_TRUE(form.display_name().get_layout()->is_ellipsized());
  // The button's own label, not the one it shows when nothing is selected.
  Gtk::Label* selected_name = nullptr;
  for (Gtk::Label* label :
       labels_below(*testing::find_widget<Gtk::ToggleButton>(form.user_dropdown()))) {
    if (label->get_text().raw() == kLongName) selected_name = label;
  }
  ASSERT_NE(selected_name, nullptr);
  EXPECT_TRUE(selected_name->get_layout()->is_ellipsized());

  // Measured on the screen: along a row in the gap between the name and the
  // drop-down, the panel's colour runs from border to border.
  const PixelRect dropdown = device_rect(form.user_dropdown());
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
  const PixelRect session = device_rect(ui.bottom_bar().session_dropdown());
  EXPECT_GT(dark_share(pixels, session, 3 * scale), 0.8) << saved;
  auto* power = &ui.bottom_bar().power_menu();
  EXPECT_GT(dark_share(pixels, device_rect(*power), 3 * scale), 0.7) << saved;

  // The user list: dark, with every name whole.
  Gtk::Popover& users = open_popover(form.user_dropdown());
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
  ui::LoginForm& form = ui.form();
  auto* warning = dynamic_cast<Gtk::Label*>(form.password_entry().get_next_sibling());
  ASSERT_NE(warning, nullptr);
  ASSERT_EQ(warning->get_text(), "Caps Lock is on");
  auto keyboard = ui.window().get_display()->get_default_seat()->get_keyboard();
  ASSERT_TRUE(keyboard);
  ASSERT_FALSE(keyboard->get_caps_lock_state());
  EXPECT_FALSE(warning->get_visible());

  form.password_entry().grab_focus();
  testing::run_pending_events();
  // The entry's text widget inside it holds the focus.
  const auto entry_has_focus = [&] {
    Gtk::Widget* focus = ui.window().get_focus();
    return focus != nullptr && focus->is_ancestor(form.password_entry());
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
  EXPECT_EQ(form.password_entry().get_text(), "");

  // Text in clear needs no warning.
  form.password_entry().set_visibility(true);
  EXPECT_FALSE(warning->get_visible());
  form.password_entry().set_visibility(false);
  EXPECT_TRUE(warning->get_visible());

  press_caps_lock();
  EXPECT_TRUE(testing::run_until([&] { return !warning->get_visible(); }));
  EXPECT_FALSE(keyboard->get_caps_lock_state());
  EXPECT_TRUE(entry_has_focus());
}

}  // namespace
}  // namespace orlune
