// Opening, checking and decoding pictures that someone else controls, and
// the avatar that shows them: hostile files never block the window, never
// take its memory, and end in the built-in avatar with a warning.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "screen/wallpaper.hpp"
#include "support/file.hpp"
#include "support/gtk_harness.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "ui/avatar.hpp"
#include "ui/pictures.hpp"
#include "ui/style.hpp"

namespace orlune {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void append_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

void append_chunk(std::string& out, std::string_view type, std::string_view data) {
  append_be32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type);
  body += data;
  out += body;
  append_be32(out, crc32_of(body));
}

// A small PNG file that declares a picture of width x height: a valid
// header and the start of its data, as a hostile user could write.
std::string png_declaring(std::uint32_t width, std::uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  append_be32(header, width);
  append_be32(header, height);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  append_chunk(png, "IHDR", header);
  // A zlib stream of zero bytes, cut short: plenty for the header to be read.
  append_chunk(png, "IDAT", std::string("\x78\x9c\xed\xc1\x01\x0d\x00\x00\x00\xc2\xa0", 11));
  append_chunk(png, "IEND", "");
  return png;
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The process's peak resident memory, in MiB.
long peak_memory_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

// A login window whose pictures are decoded by `decodes`.
ui::LoginSetup setup_with(std::vector<LocalUser> users, testing::CountingDecoder& decodes) {
  ui::LoginSetup setup = testing::login_setup(testing::plain_config(), std::move(users),
                                              {testing::make_session("sway", "Sway")});
  setup.picture_decoder = decodes.decoder();
  return setup;
}

// The avatar of the login form, whose built-in picture stands in for a refused one.
ui::Avatar& avatar_of(testing::LoginWindowUnderTest& ui) {
  auto* avatar = testing::find_widget<ui::Avatar>(ui.window());
  if (avatar == nullptr) throw std::runtime_error("the window has no avatar");
  return *avatar;
}

// A solid PNG whose centre square is one colour and the rest another, so a
// cover crop around the centre shows only the first.
void write_centred_png(const std::string& path, int width, int height, guint32 centre,
                       guint32 edges) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, true, 8, width, height);
  gdk_pixbuf_fill(pixbuf, edges);
  const int side = std::min(width, height);
  GdkPixbuf* middle =
      gdk_pixbuf_new_subpixbuf(pixbuf, (width - side) / 2, (height - side) / 2, side, side);
  gdk_pixbuf_fill(middle, centre);
  g_object_unref(middle);
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
}

guint32 pixel_at(GdkPixbuf* pixbuf, int x, int y) {
  const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                    x * gdk_pixbuf_get_n_channels(pixbuf);
  return (guint32(p[0]) << 24) | (guint32(p[1]) << 16) | (guint32(p[2]) << 8) | 0xff;
}

TEST(DecodePicture, RefusesHostileFilesWithAReason) {
  testing::test_application();
  testing::TempDir dir;
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero");
  std::filesystem::create_directory(dir.path() / "directory");
  write_file(dir.path() / "huge.png", png_declaring(20000, 20000));
  write_file(dir.path() / "empty.png", "");
  testing::write_png((dir.path() / "whole.png").string(), 64, 64, 0xff0000ff);
  std::string whole;
  {
    std::ifstream in(dir.path() / "whole.png", std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  write_file(dir.path() / "truncated.png", whole.substr(0, whole.size() / 2));
  write_file(dir.path() / "wide.svg",
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100000\" height=\"100000\"/>");
  std::string big_svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">";
  big_svg += "<!--" + std::string(9u << 20, 'x') + "--></svg>";
  write_file(dir.path() / "big.svg", big_svg);

  struct Case {
    std::string name;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"fifo", "not a regular file"},
      {"zero", "not a regular file"},
      {"directory", "not a regular file"},
      {"missing", "No such file or directory (os error 2)"},
      {"huge.png", "picture too large: 20000x20000"},
      {"wide.svg", "picture too large: 100000x100000"},
      {"big.svg", "picture file too large: " + std::to_string(big_svg.size()) + " bytes"},
      {"empty.png", "empty file"},
      {"truncated.png", ""},  // the loader's own words
  };
  for (const Case& c : cases) {
    auto decoded = decoder::decode_picture((dir.path() / c.name).string(), ui::kAvatarLimits,
                                           {.width = 116, .height = 116, .enlarge = true});
    ASSERT_FALSE(decoded) << c.name;
    if (c.error.empty()) {
      EXPECT_FALSE(decoded.error().empty()) << c.name;
    } else {
      EXPECT_EQ(decoded.error(), c.error) << c.name;
    }
  }
  // None of them was decoded: nothing near the 1.2 GB of a 20000 x 20000
  // picture was ever taken.
  EXPECT_LT(peak_memory_mib(), 400);
}

TEST(DecodePicture, CoversTheBoxAroundTheCentre) {
  testing::test_application();
  testing::TempDir dir;
  struct Case {
    int width;
    int height;
    ui::PictureFit fit;
    int decoded_width;
    int decoded_height;
  };
  const std::vector<Case> cases = {
      {300, 100, {116, 116, true}, 116, 116},  // wide: the sides are cut
      {100, 400, {116, 116, true}, 116, 116},  // tall: top and bottom are cut
      {16, 16, {116, 116, true}, 116, 116},    // small: enlarged to cover
      {4000, 4000, {58, 58, true}, 58, 58},    // large: reduced while decoding
      {16, 16, {200, 100, false}, 16, 8},      // a wallpaper is never enlarged
      {400, 40, {200, 100, false}, 80, 40},    // only cropped to the shape
      {500, 300, {0, 0, false}, 500, 300},     // no box: as it is
  };
  for (const Case& c : cases) {
    const auto path =
        dir.path() / ("p-" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".png");
    write_centred_png(path.string(), c.width, c.height, 0xff0000ff, 0x00ff00ff);
    auto decoded = decoder::decode_picture(path.string(), screen::kWallpaperLimits, c.fit);
    ASSERT_TRUE(decoded) << decoded.error();
    GdkPixbuf* pixbuf = decoded->get();
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), c.decoded_width) << c.width << "x" << c.height;
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), c.decoded_height) << c.width << "x" << c.height;
    if (c.fit.enlarge) {
      // Only the red centre square is left, to its corners (give or take
      // the blend of one scaled pixel at the edge).
      for (auto [x, y] : {std::pair{0, 0}, {c.decoded_width - 1, c.decoded_height - 1}}) {
        const guint32 rgba = pixel_at(pixbuf, x, y);
        EXPECT_GE(rgba >> 24, 0xc0u) << c.width << "x" << c.height << " at " << x << "," << y;
        EXPECT_LE((rgba >> 16) & 0xff, 0x40u)
            << c.width << "x" << c.height << " at " << x << "," << y;
      }
    }
  }
}

TEST(DecodePicture, FollowsSymbolicLinks) {
  testing::test_application();
  testing::TempDir dir;
  testing::write_png((dir.path() / "face.icon").string(), 32, 32, 0x3590bdff);
  std::filesystem::create_symlink(dir.path() / "face.icon", dir.path() / ".face");
  auto decoded = decoder::decode_picture((dir.path() / ".face").string(), ui::kAvatarLimits,
                                         {.width = 58, .height = 58, .enlarge = true});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(gdk_pixbuf_get_width(decoded->get()), 58);
}

// Builds a window whose second user has a hostile picture, selects that user
// and checks that the window kept working, that the warning came, and that
// the built-in avatar shows.
TEST(HostilePictures, NeverStopTheWindow) {
  testing::test_application();
  log::install(log::Filter::default_filter(), false);
  testing::TempDir dir;
  const auto face = dir.path() / "bob.face";
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero-link");
  write_file(dir.path() / "huge.png", png_declaring(20000, 20000));
  write_file(dir.path() / "huge.svg",
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200000\" height=\"200000\">"
             "<rect width=\"200000\" height=\"200000\" fill=\"red\"/></svg>");
  testing::write_png((dir.path() / "whole.png").string(), 64, 64, 0xff0000ff);
  std::string whole;
  {
    std::ifstream in(dir.path() / "whole.png", std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  write_file(dir.path() / "truncated.png", whole.substr(0, whole.size() / 2));
  write_file(dir.path() / "empty.png", "");

  struct Case {
    std::string name;
    std::string path;
    std::string error;
    // Run once the window is up, before the user is selected: what a user
    // can do to their files while the greeter runs.
    std::function<void()> after_start = [] {};
  };
  const std::vector<Case> cases = {
      {"FIFO swapped in after start-up", face.string(), "not a regular file",
       [&] {
         std::filesystem::remove(face);
         ASSERT_EQ(::mkfifo(face.c_str(), 0600), 0);
       }},
      {"symbolic link to /dev/zero", (dir.path() / "zero-link").string(), "not a regular file"},
      {"PNG declaring 20000x20000", (dir.path() / "huge.png").string(),
       "picture too large: 20000x20000"},
      {"SVG declaring 200000x200000", (dir.path() / "huge.svg").string(),
       "picture too large: 200000x200000"},
      {"truncated PNG", (dir.path() / "truncated.png").string(), ""},
      {"empty file", (dir.path() / "empty.png").string(), "empty file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(face);
    testing::write_png(face.string(), 32, 32, 0x00ff00ff);
    // SVG allowed, so that its size limit is what refuses the huge one.
    testing::CountingDecoder decodes({"png", "jpeg", "svg"});
    testing::LoginWindowUnderTest ui(setup_with(
        {testing::make_user("alice", "Alice"), testing::make_user("bob", "Bob", c.path)}, decodes));
    auto& answer = ui.get<Gtk::Entry>("answer");
    auto& status = ui.get<Gtk::Label>("status");
    c.after_start();

    ::testing::internal::CaptureStdout();
    ui.get<Gtk::DropDown>("user-list").set_selected(1);
    // Whatever the picture does, the window answers at once: an event from
    // the worker arrives and the typed text is in the entry.
    ui.send_event(greetd::event::Info{"still here"});
    answer.set_text("typed");
    EXPECT_TRUE(testing::run_until([&] { return status.get_text() == "still here"; }));
    EXPECT_EQ(answer.get_text(), "typed");
    EXPECT_TRUE(testing::run_until([&] { return decodes.idle(); }));
    const auto lines = testing::normalised_log_lines(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0],
                StartsWith("TS  WARN user avatar could not be loaded error=\"" + c.error));
    EXPECT_THAT(lines[0], ::testing::EndsWith(" path=\"" + c.path + "\""));
    auto& picture = ui.get<Gtk::Picture>("avatar");
    EXPECT_TRUE(testing::shows_texture(picture, avatar_of(ui).built_in()));
    EXPECT_FALSE(picture.has_css_class("avatar-fallback"));
    EXPECT_LT(peak_memory_mib(), 400);
  }
}

// The wallpaper is root's, but a broken one must not take the screen down
// either: no wallpaper, a warning, and the window still comes up.
TEST(WallpaperLimits, ARefusedWallpaperMeansNoWallpaperAndAWarning) {
  testing::test_application();
  testing::TempDir dir;
  write_file(dir.path() / "huge.png", png_declaring(20000, 20000));
  write_file(dir.path() / "empty.png", "");
  write_file(dir.path() / "broken.png", "not a picture");
  struct Case {
    std::string name;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"huge.png", "picture too large: 20000x20000"},
      {"empty.png", "empty file"},
      {"broken.png", ""},
  };
  for (const Case& c : cases) {
    GreeterConfig config = testing::plain_config();
    config.appearance.wallpaper = (dir.path() / c.name).string();
    log::install(log::Filter::default_filter(), false);
    ::testing::internal::CaptureStdout();
    testing::LoginWindowUnderTest ui(config, {testing::make_user("alice", "Alice")},
                                     {testing::make_session("sway", "Sway")});
    auto* overlay = dynamic_cast<Gtk::Overlay*>(ui.window().get_child());
    ASSERT_NE(overlay, nullptr);
    auto* wallpaper = dynamic_cast<screen::Wallpaper*>(overlay->get_child());
    ASSERT_NE(wallpaper, nullptr);
    // The picture is decoded for the monitor's size once the window is laid out.
    ui.window().present();
    EXPECT_TRUE(testing::run_until([&] { return !wallpaper->has_picture(); })) << c.name;
    const auto lines = testing::normalised_log_lines(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_THAT(lines[0], StartsWith("TS  WARN wallpaper could not be loaded error=\"" + c.error));
    EXPECT_THAT(lines[0], ::testing::EndsWith(" path=\"" + config.appearance.wallpaper + "\""));
    EXPECT_TRUE(ui.widget("log-in").get_sensitive());
  }
}

// The window's wallpaper with a cache directory: a miss decodes and writes a
// copy once the frame is painted, a garbage file in its place is replaced,
// and a hit shows the same bytes as the decoded picture.
class WallpaperWithCache {
 public:
  WallpaperWithCache(const std::string& wallpaper, const std::filesystem::path& cache)
      : ui_(setup(wallpaper, cache)) {
    auto* overlay = dynamic_cast<Gtk::Overlay*>(ui_.window().get_child());
    wallpaper_ = dynamic_cast<screen::Wallpaper*>(overlay->get_child());
    ui_.window().present();
  }

  // The bytes of the texture shown, once there is one.
  std::string shown() {
    EXPECT_TRUE(testing::run_until([&] { return !wallpaper_->textures().empty(); }));
    if (wallpaper_->textures().empty()) return {};
    const auto& texture = wallpaper_->textures().front();
    const gsize stride = static_cast<gsize>(texture->get_width()) * 4;
    std::string bytes(stride * texture->get_height(), '\0');
    texture->download(reinterpret_cast<guint8*>(bytes.data()), stride);
    return bytes;
  }

 private:
  static ui::LoginSetup setup(const std::string& wallpaper, const std::filesystem::path& cache) {
    GreeterConfig config = testing::plain_config();
    config.appearance.wallpaper = wallpaper;
    ui::LoginSetup login = testing::login_setup(config, {testing::make_user("alice", "Alice")},
                                                {testing::make_session("sway", "Sway")});
    login.wallpaper_cache_directory = cache.string();
    return login;
  }

  testing::LoginWindowUnderTest ui_;
  screen::Wallpaper* wallpaper_ = nullptr;
};

std::optional<std::filesystem::path> cached_copy(const std::filesystem::path& directory) {
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().extension() == ".pixels") return entry.path();
  }
  return std::nullopt;
}

TEST(WallpaperCache, MissWritesACopyGarbageIsReplacedAndAHitLooksTheSame) {
  testing::test_application();
  testing::TempDir dir;
  const std::string wallpaper = (dir.path() / "wall.png").string();
  testing::write_png(wallpaper, 1900, 1300, 0x3060a0ff);
  const std::filesystem::path cache = dir.path() / "state";
  std::filesystem::create_directory(cache);

  std::string decoded;
  std::uintmax_t copy_size = 0;
  {
    WallpaperWithCache first(wallpaper, cache);
    decoded = first.shown();
    ASSERT_TRUE(testing::run_until([&] { return cached_copy(cache).has_value(); }));
  }
  const std::filesystem::path copy = *cached_copy(cache);
  copy_size = std::filesystem::file_size(copy);
  write_file(copy, std::string(copy_size, 'x'));
  {
    WallpaperWithCache garbage(wallpaper, cache);
    EXPECT_TRUE(garbage.shown() == decoded);
  }
  // The window waited for its copy to be written before it went.
  EXPECT_EQ(std::filesystem::file_size(copy), copy_size);
  EXPECT_NE(read_file(copy.string()).value_or(""), std::string(copy_size, 'x'));
  WallpaperWithCache hit(wallpaper, cache);
  EXPECT_TRUE(hit.shown() == decoded);
}

// What waits for the first frame (the spare picture decoder's start) runs
// once the window has painted, not before it is shown, and only once.
TEST(FirstFrame, WhatWaitsForItRunsOnceAfterThePaint) {
  testing::test_application();
  testing::CountingDecoder decodes;
  ui::LoginSetup setup = setup_with({testing::make_user("alice", "Alice")}, decodes);
  int runs = 0;
  setup.after_first_frame = [&runs] { ++runs; };
  testing::LoginWindowUnderTest ui(std::move(setup));
  testing::run_pending_events();
  EXPECT_EQ(runs, 0);
  ui.window().present();
  EXPECT_TRUE(testing::run_until([&] { return runs > 0; }));
  ui.window().queue_draw();
  ui.send_event(greetd::event::Info{"another frame"});
  EXPECT_TRUE(testing::run_until(
      [&] { return ui.get<Gtk::Label>("status").get_text() == "another frame"; }));
  testing::run_pending_events();
  EXPECT_EQ(runs, 1);
}

TEST(AvatarPicture, IsASquareOfTheAvatarSizeForAnyShape) {
  testing::test_application();
  testing::TempDir dir;
  struct Case {
    int width;
    int height;
  };
  const std::vector<Case> cases = {{300, 100}, {100, 400}, {16, 16}, {4000, 4000}};
  for (const Case& c : cases) {
    const auto path = dir.path() / ("face-" + std::to_string(c.width) + ".png");
    write_centred_png(path.string(), c.width, c.height, 0xff0000ff, 0x00ff00ff);
    testing::CountingDecoder decodes;
    auto* avatar = Gtk::make_managed<ui::Avatar>(decodes.decoder());
    Gtk::Window window;
    window.set_child(*avatar);
    auto* picture = dynamic_cast<Gtk::Picture*>(testing::find_named(*avatar, "avatar"));
    ASSERT_NE(picture, nullptr);
    avatar->show(path.string());
    ASSERT_TRUE(testing::run_until([&] { return decodes.idle(); }));
    auto paintable = picture->get_paintable();
    ASSERT_TRUE(paintable);
    EXPECT_EQ(paintable->get_intrinsic_width(), ui::kAvatarSize) << c.width;
    EXPECT_EQ(paintable->get_intrinsic_height(), ui::kAvatarSize) << c.width;
    // The centre of the picture, whatever its shape.
    EXPECT_EQ(testing::centre_colour(*picture), (testing::Rgba{0xff, 0x00, 0x00, 0xff}));
    auto texture = decodes.last_texture();
    ASSERT_TRUE(texture);
    const int side = ui::kAvatarSize * picture->get_scale_factor();
    EXPECT_EQ(texture->get_width(), side);
    EXPECT_EQ(texture->get_height(), side);
  }
}

// The login panel hands the avatar frame its whole width; the frame must
// still ask for no more than its 64 x 64 (plus border), whatever the
// picture, or the panel grows around it.
TEST(AvatarPicture, KeepsTheFrameAtItsSizeInTheWidePanel) {
  testing::test_application();
  ui::install_stylesheet();
  testing::TempDir dir;
  const auto tall = dir.path() / "tall.png";
  write_centred_png(tall.string(), 100, 400, 0xff0000ff, 0x00ff00ff);
  for (const std::optional<std::string>& avatar :
       {std::optional<std::string>(tall.string()), std::optional<std::string>()}) {
    testing::CountingDecoder decodes;
    testing::LoginWindowUnderTest ui(
        setup_with({testing::make_user("alice", "Alice", avatar)}, decodes));
    auto& picture = ui.get<Gtk::Picture>("avatar");
    ASSERT_TRUE(testing::run_until([&] { return decodes.idle(); }));
    Gtk::Widget& frame = *picture.get_parent();
    for (auto orientation : {Gtk::Orientation::VERTICAL, Gtk::Orientation::HORIZONTAL}) {
      int minimum = 0, natural = 0, minimum_baseline = 0, natural_baseline = 0;
      picture.measure(orientation, 284, minimum, natural, minimum_baseline, natural_baseline);
      EXPECT_EQ(natural, ui::kAvatarSize);
      frame.measure(orientation, 284, minimum, natural, minimum_baseline, natural_baseline);
      EXPECT_EQ(natural, 66);
    }
  }
}

TEST(AvatarPicture, DecodesEachFileOnceAndTheLastSelectionWins) {
  testing::test_application();
  log::install(log::Filter::default_filter(), false);
  testing::TempDir dir;
  // Alice's picture is large and slow to decode; Bob's is small.
  const auto slow = dir.path() / "alice.png";
  testing::write_png(slow.string(), 6000, 6000, 0xff0000ff);
  const auto quick = dir.path() / "bob.png";
  testing::write_png(quick.string(), 16, 16, 0x00ff00ff);
  testing::CountingDecoder decodes;
  testing::LoginWindowUnderTest ui(setup_with(
      {testing::make_user("carol", "Carol"), testing::make_user("alice", "Alice", slow.string()),
       testing::make_user("bob", "Bob", quick.string())},
      decodes));
  auto& users = ui.get<Gtk::DropDown>("user-list");
  auto& picture = ui.get<Gtk::Picture>("avatar");
  const ui::Avatar& avatar = avatar_of(ui);
  const testing::Rgba built_in = testing::centre_colour(picture);
  const testing::Rgba red{0xff, 0x00, 0x00, 0xff};
  const testing::Rgba green{0x00, 0xff, 0x00, 0xff};

  users.set_selected(1);
  // While it loads, the built-in avatar stands in.
  EXPECT_TRUE(testing::shows_texture(picture, avatar.built_in()));
  users.set_selected(2);
  ASSERT_TRUE(testing::run_until([&] { return decodes.idle(); }));
  // Both decodes have ended; Bob's picture stays.
  EXPECT_EQ(decodes.started(), 2);
  EXPECT_EQ(testing::centre_colour(picture), green);
  EXPECT_NE(built_in, green);

  // Back and forth: every picture comes from the cache, at once.
  users.set_selected(1);
  EXPECT_EQ(testing::centre_colour(picture), red);
  users.set_selected(2);
  EXPECT_EQ(testing::centre_colour(picture), green);
  EXPECT_EQ(decodes.started(), 2);
}

}  // namespace
}  // namespace orlune
