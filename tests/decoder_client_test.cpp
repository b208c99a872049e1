// The picture decoder as the greeter runs it: the real program decodes to
// the asked size; a test build that misbehaves after its walls are up
// (tests/decoder/misbehaving_decoder.cpp) shows that every misdeed ends in
// a reason, and that the walls are there.
#include "decoder/client.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"

namespace orlune {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::TempDir;

constexpr int kSide = 116;

// The greeter's request for an avatar, by default in the formats it allows
// by default.
decoder::DecodeRequest avatar_request(std::vector<std::string> candidates, bool searched = false,
                                      std::vector<std::string> formats = {"png", "jpeg"}) {
  return {.limits = {.max_file_bytes = 8 << 20, .max_pixels = 64'000'000},
          .fit = {.width = kSide, .height = kSide, .enlarge = true},
          .formats = std::move(formats),
          .searched = searched,
          .candidates = std::move(candidates)};
}

// A picture whose centre square is red and the rest green, so the cover
// crop shows red alone.
void write_picture(const std::string& path, const char* type, int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x00ff00ff);
  const int side = std::min(width, height);
  GdkPixbuf* middle =
      gdk_pixbuf_new_subpixbuf(pixbuf, (width - side) / 2, (height - side) / 2, side, side);
  gdk_pixbuf_fill(middle, 0xff0000ff);
  g_object_unref(middle);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), type, nullptr, nullptr)) << path;
  g_object_unref(pixbuf);
}

TEST(PictureDecoder, DecodesPngJpegAndSvgToTheAskedSize) {
  TempDir dir;
  write_picture((dir.path() / "wide.png").string(), "png", 300, 100);
  write_picture((dir.path() / "large.jpg").string(), "jpeg", 4000, 3000);
  dir.write("face.svg",
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\">"
            "<rect width=\"200\" height=\"100\" fill=\"#00ff00\"/>"
            "<rect x=\"50\" width=\"100\" height=\"100\" fill=\"#ff0000\"/></svg>");
  write_picture((dir.path() / "small.png").string(), "png", 16, 16);
  for (const char* name : {"wide.png", "large.jpg", "face.svg", "small.png"}) {
    auto reply = decoder::run_picture_decoder(
        ORLUNE_PICTURE_DECODER,
        avatar_request({(dir.path() / name).string()}, false, {"png", "jpeg", "svg"}));
    ASSERT_TRUE(reply) << name << ": " << reply.error().reason;
    const auto* picture = std::get_if<decoder::reply::Picture>(&*reply);
    ASSERT_NE(picture, nullptr) << name;
    EXPECT_EQ(picture->width, kSide) << name;
    EXPECT_EQ(picture->height, kSide) << name;
    // Red in the middle and more red than green to the corners (JPEG
    // blurs the edge a little): the cover crop kept the centre.
    auto channel = [&](std::size_t pixel, int index) {
      return static_cast<unsigned char>(picture->pixels[pixel * 4 + index]);
    };
    const std::size_t middle = kSide * (kSide / 2) + kSide / 2;
    EXPECT_GE(channel(middle, 0), 0xf0) << name;
    EXPECT_LE(channel(middle, 1), 0x10) << name;
    for (std::size_t corner : {std::size_t{0}, std::size_t{kSide * kSide - 1}}) {
      EXPECT_GT(channel(corner, 0), channel(corner, 1)) << name;
      EXPECT_EQ(channel(corner, 3), 0xff) << name;
    }
  }
}

// Whether gdk-pixbuf here has a loader for `format` that can also save.
bool can_save(const char* format) {
  GSList* formats = gdk_pixbuf_get_formats();
  bool found = false;
  for (GSList* item = formats; item != nullptr; item = item->next) {
    auto* each = static_cast<GdkPixbufFormat*>(item->data);
    gchar* name = gdk_pixbuf_format_get_name(each);
    found = found || (g_strcmp0(name, format) == 0 && gdk_pixbuf_format_is_writable(each));
    g_free(name);
  }
  g_slist_free(formats);
  return found;
}

struct AllowedFormatCase {
  const char* type;
  std::vector<std::string> formats;
  // The refusal's reason; a picture when empty.
  std::string refused;
};

class AllowedFormats : public ::testing::TestWithParam<AllowedFormatCase> {};

// The decoder tells a picture's format before it decodes and refuses one
// the request does not name; an administrator may name more than PNG and
// JPEG.
TEST_P(AllowedFormats, OnlyThoseTheRequestNamesAreDecoded) {
  const AllowedFormatCase& c = GetParam();
  if (!can_save(c.type)) GTEST_SKIP() << "no gdk-pixbuf loader for " << c.type << " here";
  TempDir dir;
  const std::string face = (dir.path() / ".face").string();
  write_picture(face, c.type, 64, 64);
  auto reply = decoder::run_picture_decoder(ORLUNE_PICTURE_DECODER,
                                            avatar_request({face}, false, c.formats));
  ASSERT_TRUE(reply) << reply.error().reason;
  if (c.refused.empty()) {
    EXPECT_TRUE(std::holds_alternative<decoder::reply::Picture>(*reply));
  } else {
    ASSERT_TRUE(std::holds_alternative<decoder::reply::Refused>(*reply));
    EXPECT_EQ(std::get<decoder::reply::Refused>(*reply).reason, c.refused);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AllowedFormats,
    ::testing::Values(AllowedFormatCase{"png", {"png", "jpeg"}, ""},
                      AllowedFormatCase{"jpeg", {"png", "jpeg"}, ""},
                      AllowedFormatCase{
                          "tiff", {"png", "jpeg"}, "picture format not allowed: tiff"},
                      AllowedFormatCase{"ico", {"png", "jpeg"}, "picture format not allowed: ico"},
                      AllowedFormatCase{"bmp", {"png", "jpeg", "bmp"}, ""},
                      AllowedFormatCase{"webp", {"png", "jpeg", "webp"}, ""},
                      AllowedFormatCase{"png", {}, "picture format not allowed: png"}),
    [](const auto& instance) {
      return std::string(instance.param.type) + "_of_" + std::to_string(instance.index);
    });

// A spare decoder may wait long for its request; what it loaded ahead
// (GIO's MIME database looks at its files again after 5 s) must not make it
// reach beyond its walls once the request comes.
TEST(PictureDecoder, ASpareThatWaitedLongStillDecodes) {
  TempDir dir;
  write_picture((dir.path() / "face.png").string(), "png", 64, 64);
  auto started = decoder::StartedDecoder::start(ORLUNE_PICTURE_DECODER);
  ASSERT_TRUE(started) << started.error();
  std::this_thread::sleep_for(6s);
  auto reply = std::move(*started).decode(avatar_request({(dir.path() / "face.png").string()}),
                                          decoder::kDecoderDeadline);
  ASSERT_TRUE(reply) << reply.error().reason;
  EXPECT_TRUE(std::holds_alternative<decoder::reply::Picture>(*reply));
}

TEST(PictureDecoder, SearchesTheCandidatesInOrder) {
  TempDir dir;
  write_picture((dir.path() / "icon.png").string(), "png", 8, 8);
  std::filesystem::create_directory(dir.path() / "directory");
  dir.write("empty", "");
  const std::string missing = (dir.path() / "missing").string();
  const std::string directory = (dir.path() / "directory").string();
  const std::string icon = (dir.path() / "icon.png").string();
  const std::string empty = (dir.path() / "empty").string();

  // Passed over in silence: missing, not a regular file.
  auto reply = decoder::run_picture_decoder(ORLUNE_PICTURE_DECODER,
                                            avatar_request({missing, directory, icon}, true));
  ASSERT_TRUE(reply) << reply.error().reason;
  ASSERT_TRUE(std::holds_alternative<decoder::reply::Picture>(*reply));
  EXPECT_EQ(std::get<decoder::reply::Picture>(*reply).candidate, 2u);

  reply = decoder::run_picture_decoder(ORLUNE_PICTURE_DECODER,
                                       avatar_request({missing, directory}, true));
  ASSERT_TRUE(reply) << reply.error().reason;
  EXPECT_TRUE(std::holds_alternative<decoder::reply::NothingFound>(*reply));

  // A regular file is the picture, and why it cannot be shown is told.
  reply = decoder::run_picture_decoder(ORLUNE_PICTURE_DECODER,
                                       avatar_request({missing, empty, icon}, true));
  ASSERT_TRUE(reply) << reply.error().reason;
  ASSERT_TRUE(std::holds_alternative<decoder::reply::Refused>(*reply));
  EXPECT_EQ(std::get<decoder::reply::Refused>(*reply).candidate, 1u);
  EXPECT_EQ(std::get<decoder::reply::Refused>(*reply).reason, "empty file");

  // A picture named outright is reported whatever keeps it away.
  reply = decoder::run_picture_decoder(ORLUNE_PICTURE_DECODER, avatar_request({missing}));
  ASSERT_TRUE(reply) << reply.error().reason;
  ASSERT_TRUE(std::holds_alternative<decoder::reply::Refused>(*reply));
  EXPECT_EQ(std::get<decoder::reply::Refused>(*reply).reason,
            "No such file or directory (os error 2)");
}

TEST(PictureDecoder, EveryMisdeedEndsInAReason) {
  TempDir dir;
  struct Case {
    std::string action;
    std::string reason;
    std::chrono::milliseconds deadline = decoder::kDecoderDeadline;
  };
  const std::vector<Case> cases = {
      {"crash", "decoder killed by SIGSEGV"},
      {"abort", "decoder killed by SIGABRT"},
      {"hang", "timed out", 300ms},
      {"malformed", "malformed reply"},
      {"oversized", "malformed reply"},
      {"endless", "malformed reply"},
      // What the filter forbids ends the process at the call.
      {"open", "decoder killed by SIGSYS"},
      {"close-input", "decoder killed by SIGSYS"},
      {"socket", "decoder killed by SIGSYS"},
      {"execve", "decoder killed by SIGSYS"},
      {"kill", "decoder killed by SIGSYS"},
      // Two seconds of CPU time, whatever the wall clock says.
      {"spin", "decoder killed by SIGXCPU", 60s},
  };
  for (const Case& c : cases) {
    const std::string face = dir.write(c.action + ".face", "orlune-test:" + c.action).string();
    const auto started = std::chrono::steady_clock::now();
    auto reply = decoder::run_picture_decoder(ORLUNE_MISBEHAVING_DECODER, avatar_request({face}),
                                              c.deadline);
    ASSERT_FALSE(reply) << c.action;
    EXPECT_EQ(reply.error().reason, c.reason) << c.action;
    // The preface came before the misdeed: the file is known.
    EXPECT_EQ(reply.error().candidate, 0u) << c.action;
    if (c.action == "hang") {
      // Killed at the deadline, not waited for.
      EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }
  }
}

// A reply is whole once the decoder closes its output: the greeter takes it
// then, without waiting for the decoder to end.
TEST(PictureDecoder, TakesAWholeReplyWithoutWaitingForTheEnd) {
  TempDir dir;
  const std::string face = dir.write("face", "orlune-test:reply-and-hang").string();
  auto reply = decoder::run_picture_decoder(ORLUNE_MISBEHAVING_DECODER, avatar_request({face}));
  ASSERT_TRUE(reply) << reply.error().reason;
  const auto* picture = std::get_if<decoder::reply::Picture>(&*reply);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width, kSide);
  EXPECT_EQ(picture->height, kSide);
}

// Empty for a process that ended meanwhile.
std::string read_proc(pid_t pid, const char* name) {
  return testing::read_file("/proc/" + std::to_string(pid) + "/" + name);
}

struct Child {
  pid_t pid = 0;
  char state = '?';  // 'Z' for one that has ended and was not reaped
};

// This process's children, ended or not.
std::vector<Child> children() {
  std::vector<Child> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const std::string stat = read_proc(pid, "stat");
    const auto after_name = stat.rfind(')');
    if (after_name == std::string::npos) continue;
    Child child{.pid = pid};
    int parent = 0;
    if (std::sscanf(stat.c_str() + after_name + 2, "%c %d", &child.state, &parent) != 2) continue;
    if (parent == ::getpid()) found.push_back(child);
  }
  return found;
}

// This process's child that runs `program`, once there is one.
std::optional<pid_t> child_running(const std::string& program) {
  for (const Child& child : children()) {
    std::error_code error;
    const auto exe = "/proc/" + std::to_string(child.pid) + "/exe";
    if (std::filesystem::read_symlink(exe, error).string() == program) return child.pid;
  }
  return std::nullopt;
}

// Decoders that have replied are reaped when the next spare starts: however
// many pictures, one decoder waits and none is left as a zombie.
TEST(SpareDecoder, LeavesOneSpareAndNoZombie) {
  TempDir dir;
  write_picture((dir.path() / "face.png").string(), "png", 64, 64);
  decoder::SpareDecoder decoders(ORLUNE_PICTURE_DECODER);
  for (int picture = 0; picture < 3; ++picture) {
    auto reply = decoders.decode(avatar_request({(dir.path() / "face.png").string()}));
    ASSERT_TRUE(reply) << reply.error().reason;
    EXPECT_TRUE(std::holds_alternative<decoder::reply::Picture>(*reply));
    decoders.start_spare();
    const auto now = children();
    ASSERT_EQ(now.size(), 1u) << "after picture " << picture;
    EXPECT_NE(now.front().state, 'Z');
    EXPECT_EQ(child_running(ORLUNE_PICTURE_DECODER), now.front().pid);
  }
}

// Held spares wait for their release (the window's first frame): a picture
// asked for before it is decoded by a decoder of its own, and the spare it
// asks for starts only once released.
TEST(SpareDecoder, HeldSpareStartsOnlyWhenReleased) {
  TempDir dir;
  write_picture((dir.path() / "face.png").string(), "png", 64, 64);
  decoder::SpareDecoder decoders(ORLUNE_PICTURE_DECODER, decoder::SpareDecoder::SpareStart::Held);
  auto reply = decoders.decode(avatar_request({(dir.path() / "face.png").string()}));
  ASSERT_TRUE(reply) << reply.error().reason;
  EXPECT_TRUE(std::holds_alternative<decoder::reply::Picture>(*reply));
  decoders.start_spare();
  EXPECT_TRUE(children().empty());
  decoders.release_spares();
  const auto now = children();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(child_running(ORLUNE_PICTURE_DECODER), now.front().pid);
  // Released once, spares start as they always did.
  reply = decoders.decode(avatar_request({(dir.path() / "face.png").string()}));
  ASSERT_TRUE(reply) << reply.error().reason;
  decoders.start_spare();
  EXPECT_EQ(children().size(), 1u);
}

TEST(PictureDecoder, RunsBehindItsWalls) {
  TempDir dir;
  const std::string face = dir.write("hang.face", "orlune-test:hang").string();
  auto run = std::async(std::launch::async, [&] {
    return decoder::run_picture_decoder(ORLUNE_MISBEHAVING_DECODER, avatar_request({face}), 60s);
  });
  // Found once it is confined, which is as soon as it hangs.
  std::optional<pid_t> pid;
  std::string status;
  const auto give_up = std::chrono::steady_clock::now() + 50s;
  while (std::chrono::steady_clock::now() < give_up) {
    pid = child_running(ORLUNE_MISBEHAVING_DECODER);
    if (pid) status = read_proc(*pid, "status");
    if (status.find("Seccomp:\t2") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(pid);
  EXPECT_THAT(status, HasSubstr("NoNewPrivs:\t1"));
  EXPECT_THAT(status, HasSubstr("Seccomp:\t2"));
  const std::string limits = read_proc(*pid, "limits");
  EXPECT_THAT(limits, ::testing::ContainsRegex("Max cpu time +2 +3 +seconds"));
  EXPECT_THAT(limits, ::testing::ContainsRegex("Max file size +0 +0 +bytes"));
  EXPECT_THAT(limits, ::testing::ContainsRegex("Max core file size +0 +0 +bytes"));
  EXPECT_THAT(limits, ::testing::ContainsRegex("Max address space +536870912 +536870912 +bytes"));
  // Its input and its output, nothing else; no environment; a session of
  // its own.
  std::vector<std::string> descriptors;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(*pid) + "/fd")) {
    descriptors.push_back(entry.path().filename().string());
  }
  std::sort(descriptors.begin(), descriptors.end());
  EXPECT_THAT(descriptors, ::testing::ElementsAre("0", "1"));
  std::error_code error;
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/fd/0", error), face);
  EXPECT_EQ(read_proc(*pid, "environ"), "");
  EXPECT_EQ(::getsid(*pid), *pid);

  ::kill(*pid, SIGKILL);
  auto reply = run.get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().reason, "decoder killed by SIGKILL");
}

TEST(PictureDecoderProgram, IsTheBuildTreesOnlyForAProgramInsideIt) {
  struct Case {
    std::string running;
    std::string build_directory;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/src/build/orlune-greeter", "/src/build", "built"},
      {"/src/build/tests/ui_pictures_test", "/src/build/", "built"},
      {"/usr/bin/orlune-greeter", "/src/build", "installed"},
      {"/src/build-package/orlune-greeter", "/src/build", "installed"},
      {"/src/buildx", "/src/build", "installed"},
      {"", "/src/build", "installed"},
      {"/src/build/orlune-greeter", "", "installed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        decoder::picture_decoder_program_for(c.running, c.build_directory, "built", "installed"),
        c.expected)
        << c.running;
  }
  EXPECT_EQ(decoder::picture_decoder_program(), ORLUNE_PICTURE_DECODER);
}

}  // namespace
}  // namespace orlune
