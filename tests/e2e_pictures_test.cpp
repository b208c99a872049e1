// Users' pictures in the real greeter: a picture decoder that crashes,
// hangs or talks nonsense, and a home directory that never answers, cost
// the picture and nothing else. The decoder that misbehaves is the test
// build (tests/decoder/misbehaving_decoder.cpp), mounted over the real one
// inside the run's sandbox.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/blocking_file_system.hpp"
#include "support/greeter_run.hpp"

namespace orlune {
namespace {

using namespace std::chrono_literals;
using testing::GreeterRun;
using testing::GreeterRunOptions;
using ::testing::HasSubstr;

#define SKIP_UNLESS_ROOT()                                                   \
  if (!testing::running_as_root()) {                                         \
    GTEST_SKIP() << "needs root: the fixtures are mounted with sandbox-run"; \
  }

const std::vector<std::string> kMisbehavingDecoder = {"--over", ORLUNE_PICTURE_DECODER,
                                                      ORLUNE_MISBEHAVING_DECODER};

TEST(EndToEndPictures, AMisbehavingDecoderCostsThePictureAndNothingElse) {
  SKIP_UNLESS_ROOT();
  testing::TempDir dir;
  // The window with no picture of alice's: the built-in avatar.
  testing::Screenshot built_in;
  {
    GreeterRun run({.sandbox_arguments = kMisbehavingDecoder});
    built_in = run.x_server().settled_screenshot();
  }
  struct Case {
    std::string action;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"crash", "decoder killed by SIGSEGV"},
      {"hang", "timed out"},
      {"malformed", "malformed reply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    const auto face = dir.write(c.action + ".face", "orlune-test:" + c.action);
    GreeterRun run({.sandbox_arguments = kMisbehavingDecoder,
                    .copied_files = {{"/home/alice/.face", face.string()}}});
    const std::string warning = "WARN user avatar could not be loaded error=\"" + c.reason +
                                R"(" path="/home/alice/.face")";
    ASSERT_TRUE(run.wait_for_output(warning)) << run.output();
    EXPECT_EQ(testing::count_differing_pixels(built_in, run.x_server().settled_screenshot()), 0);
    // The next login goes through as ever.
    run.submit("demo");
    ASSERT_EQ(run.wait_for_exit(), 0) << run.output() << run.standard_error();
    EXPECT_THAT(run.output(), HasSubstr("session: "));
    EXPECT_EQ(run.count_in_output(" WARN "), 1) << run.output();
  }
}

// A TIFF ~/.face: the decoder tells its format before any loader sees it,
// and by default refuses it: the built-in avatar and one warning that names
// the file and the format. An administrator who lists TIFF gets the
// picture.
TEST(EndToEndPictures, APictureInAFormatNotAllowedShowsTheBuiltInAvatar) {
  SKIP_UNLESS_ROOT();
  testing::TempDir dir;
  const std::string face = (dir.path() / "face.tiff").string();
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, 64, 64);
  gdk_pixbuf_fill(pixbuf, 0xff0000ff);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, face.c_str(), "tiff", nullptr, nullptr));
  g_object_unref(pixbuf);
  testing::Screenshot built_in;
  {
    GreeterRun run;
    built_in = run.x_server().settled_screenshot();
  }
  {
    GreeterRun run({.copied_files = {{"/home/alice/.face", face}}});
    ASSERT_TRUE(run.wait_for_output(R"(WARN user avatar could not be loaded )"
                                    R"(error="picture format not allowed: tiff" )"
                                    R"(path="/home/alice/.face")"))
        << run.output();
    EXPECT_EQ(testing::count_differing_pixels(built_in, run.x_server().settled_screenshot()), 0);
    run.submit("demo");
    ASSERT_EQ(run.wait_for_exit(), 0) << run.output() << run.standard_error();
    EXPECT_EQ(run.count_in_output(" WARN "), 1) << run.output();
  }
  GreeterRun run({.copied_files = {{"/home/alice/.face", face}},
                  .extra_config = "[users]\npicture_formats = [\"png\", \"jpeg\", \"tiff\"]\n"});
  // The red picture replaces the built-in avatar.
  ASSERT_TRUE(run.x_server().wait_for_change(built_in, std::nullopt)) << run.output();
  EXPECT_GT(testing::count_differing_pixels(built_in, run.x_server().settled_screenshot()), 1000);
  EXPECT_EQ(run.count_in_output(" WARN "), 0) << run.output();
}

TEST(EndToEndPictures, AHomeThatNeverAnswersHoldsUpNothing) {
  SKIP_UNLESS_ROOT();
  testing::TempDir dir;
  const auto home = dir.path() / "gone";
  testing::BlockingFileSystem file_system(home);
  ASSERT_TRUE(file_system.mounted()) << "blocking-fs did not mount (python3-fusepy, /dev/fuse)";
  // Alice comes first and is chosen at the start, so her picture is looked
  // for at once: in a home where stat never returns.
  const std::string passwd = "alice:x:1000:1000:Alice Liddell:" + home.string() +
                             ":/bin/bash\n"
                             "bob:x:1001:1001:Bob:/home/bob:/bin/bash\n";
  GreeterRun run({.passwd = passwd});  // returns once the window is drawn
  ASSERT_TRUE(
      run.wait_for_output(R"(WARN user avatar could not be loaded error="timed out" path=")" +
                          (home / ".face").string() + "\""))
      << run.output();
  run.submit("demo");
  ASSERT_EQ(run.wait_for_exit(), 0) << run.output() << run.standard_error();
  EXPECT_THAT(run.greetd_requests().front(), HasSubstr("\"username\":\"alice\""));
}

}  // namespace
}  // namespace orlune
