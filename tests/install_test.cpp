// What a packager gets: the install tree and the Debian package built from
// the same build directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "config.hpp"
#include "support/greeter_run.hpp"
#include "support/process.hpp"

namespace orlune {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::string_literals;

// Directories are skipped, so an empty directory leaves no trace in the result. The paths are
// sorted because a directory iterator gives no fixed order, and the caller compares the whole
// vector with a constant list.
std::vector<std::string> relative_files(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Keep this list in plain byte order, since the install test compares it element by element with
// sorted output. For example, "orlune-greeter-session.1" comes before "orlune-greeter.1" because
// '-' (0x2d) sorts below '.' (0x2e). A newly installed file has to be added here, and the package
// test then looks for it too.
const std::vector<std::string> kInstalledFiles = {
    "bin/orlune-greeter",
    "bin/orlune-greeter-session",
    "lib/tmpfiles.d/orlune-greeter.conf",
    "libexec/orlune-greeter/orlune-account-lookup",
    "libexec/orlune-greeter/orlune-picture-decoder",
    "share/backgrounds/orlune/default.png",
    "share/doc/orlune-greeter/README.md",
    "share/doc/orlune-greeter/examples/greetd-config.toml",
    "share/doc/orlune-greeter/examples/greeter.toml",
    "share/locale/de/LC_MESSAGES/orlune-greeter.mo",
    "share/locale/es/LC_MESSAGES/orlune-greeter.mo",
    "share/locale/fr/LC_MESSAGES/orlune-greeter.mo",
    "share/locale/it/LC_MESSAGES/orlune-greeter.mo",
    "share/locale/ja/LC_MESSAGES/orlune-greeter.mo",
    "share/locale/pl/LC_MESSAGES/orlune-greeter.mo",
    "share/locale/pt_BR/LC_MESSAGES/orlune-greeter.mo",
    "share/locale/ru/LC_MESSAGES/orlune-greeter.mo",
    "share/locale/zh_CN/LC_MESSAGES/orlune-greeter.mo",
    "share/man/man1/orlune-greeter-session.1",
    "share/man/man1/orlune-greeter.1",
};

TEST(Install, PutsTheBinaryManPageExamplesAndWallpaperInPlace) {
  // The tree stands for the root directory, installed under /usr as the
  // package is.
  testing::TempDir root;
  const fs::path prefix = root.path() / "usr";
  // This copies from an existing build directory, so the targets must already be built. The
  // --prefix option overrides the configured prefix and keeps the install inside the temporary
  // tree.
  auto result =
      testing::run_process({"cmake", "--install", ORLUNE_BINARY_DIR, "--prefix", prefix.string()});
  ASSERT_EQ(result.exit_status, 0) << result.standard_error;
  EXPECT_EQ(relative_files(prefix), kInstalledFiles);
  for (const char* program : {"bin/orlune-greeter", "bin/orlune-greeter-session",
                              "libexec/orlune-greeter/orlune-account-lookup",
                              "libexec/orlune-greeter/orlune-picture-decoder"}) {
    // The mask isolates one permission bit, so the other mode bits are free to differ.
    EXPECT_EQ(fs::status(prefix / program).permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec)
        << program;
  }
  // A fresh install shows our wallpaper: the file is where the default
  // configuration names it, a PNG (1600 x 900) small enough to read at once.
  const fs::path wallpaper = root.path().string() + AppearanceConfig{}.wallpaper;
  // The path was joined as strings because the configured wallpaper is absolute: fs::path's
  // operator/ would drop the temporary root and point at the machine's own /usr. The check is
  // fatal because fs::file_size below throws for a missing file.
  ASSERT_TRUE(fs::is_regular_file(wallpaper)) << wallpaper;
  const std::string png = testing::read_file(wallpaper);
  // The s suffix matters: the literal holds zero bytes, and as a plain C string it would end at
  // the first one, before the IHDR chunk. The last eight bytes are the big-endian size: 0x0640 is
  // 6 * 256 + 64 = 1600, and 0x0384 is 3 * 256 + 132 = 900.
  EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x06\x40\0\0\x03\x84"s));
  EXPECT_LT(fs::file_size(wallpaper), 256u * 1024);
  // The remembered login's directory, owned by Debian's greeter account.
  auto tmpfiles = testing::run_process(
      {"grep", "-v", "^#", (prefix / "lib/tmpfiles.d/orlune-greeter.conf").string()});
  // With the comment lines filtered out, the whole output must equal this one line, so a second
  // entry or even a blank line in the file fails the test.
  EXPECT_EQ(tmpfiles.standard_output, "d /var/lib/orlune-greeter 0750 _greetd _greetd -\n");

  // The installed launcher starts the installed greeter (here with a
  // stand-in cage, which prints its arguments).
  fs::create_directory(root.path() / "stand-ins");
  // The link has to be called cage, as the name is what a PATH search matches. PATH below names
  // just this directory, while the launcher itself is started by its full path.
  fs::create_symlink(std::string(ORLUNE_BINARY_DIR "/tests/compositor_stand_in"),
                     root.path() / "stand-ins/cage");
  testing::ProcessOptions options;
  options.environment = {"PATH=" + (root.path() / "stand-ins").string()};
  auto launched = testing::run_process({(prefix / "bin/orlune-greeter-session").string()}, options);
  EXPECT_EQ(launched.exit_status, 0) << launched.standard_error;
  // The separator must be followed directly by the greeter, one argument per line. The expected
  // path lies in the temporary tree, so a launcher that always started /usr/bin/orlune-greeter
  // would fail here.
  EXPECT_THAT(launched.standard_output,
              HasSubstr("arg --\narg " + (prefix / "bin/orlune-greeter").string() + "\n"));
}

TEST(Install, ExampleConfigurationParsesToTheDefaults) {
  // The uncommented lines are kept as text because the parsed values alone cannot tell a key
  // written at its default from a key left out. grep exits with 1 when it selects nothing, so
  // status 0 also proves that some line is not a comment.
  auto result = testing::run_process(
      {"sh", "-c", std::string("grep -v '^#' ") + ORLUNE_SOURCE_DIR + "/examples/greeter.toml"});
  ASSERT_EQ(result.exit_status, 0);
  EXPECT_THAT(result.standard_output,
              HasSubstr("wallpaper = \"/usr/share/backgrounds/orlune/default.png\""));
  EXPECT_THAT(result.standard_output, HasSubstr("default = \"orlune\""));
  // Every key shown in the example is a real one, at its default.
  const LoadedConfig loaded =
      parse_config(testing::read_file(fs::path(ORLUNE_SOURCE_DIR) / "examples/greeter.toml"));
  // The streamed message is evaluated only when the assertion fails, so front() is never called on
  // an empty list. The same holds for the unknown keys below.
  ASSERT_TRUE(loaded.faults.empty()) << loaded.faults.front().cause.message();
  EXPECT_TRUE(loaded.unknown_keys.empty()) << loaded.unknown_keys.front().key;
  const GreeterConfig& config = loaded.config;
  EXPECT_TRUE(config.session.environment.empty());
  EXPECT_FALSE(config.users.allow_other);
  EXPECT_FALSE(config.users.remember);
  EXPECT_TRUE(config.users.listed.hidden.empty());
  EXPECT_EQ(config.users.listed.min_uid, 1000u);
  EXPECT_FALSE(config.users.listed.max_uid.has_value());
  EXPECT_THAT(result.standard_output, HasSubstr("monitor = \"\""));
  EXPECT_EQ(config.appearance.monitor, "");
  EXPECT_FALSE(config.accessibility.large_text);
  EXPECT_FALSE(config.accessibility.high_contrast);
  EXPECT_TRUE(config.accessibility.screen_reader.empty());
  EXPECT_EQ(config.users.picture_formats, (std::vector<std::string>{"png", "jpeg"}));
}

TEST(Package, HoldsTheInstallTreeAndDeclaresItsDependencies) {
  testing::TempDir output;
  testing::ProcessOptions options;
  options.timeout = std::chrono::minutes(5);
  // The -B option puts the result in a fresh temporary directory, so a package left by an earlier
  // run cannot be picked up by the loop below.
  auto result = testing::run_process(
      {"cpack", "-G", "DEB", "--config", std::string(ORLUNE_BINARY_DIR "/CPackConfig.cmake"), "-B",
       output.path().string()},
      options);
  ASSERT_EQ(result.exit_status, 0) << result.standard_output << result.standard_error;
  fs::path package;
  // cpack may leave its working files beside the package, hence the filter on the extension. If no
  // package was made, the path stays empty and the assertion after the loop stops the test.
  for (const auto& entry : fs::directory_iterator(output.path())) {
    if (entry.path().extension() == ".deb") package = entry.path();
  }
  ASSERT_FALSE(package.empty());

  // The sixth column of the listing is the path, such as ./usr/bin/orlune-greeter under a /usr
  // prefix. Directories end in a slash and are dropped.
  auto files = testing::run_process(
      {"sh", "-c", "dpkg-deb -c '" + package.string() + "' | awk '{print $6}' | grep -v '/$'"});
  // The package installs under the prefix the binary was built for, so
  // that the binary finds its catalogues where the package puts them.
  const std::string prefix = std::string(".") + ORLUNE_INSTALL_PREFIX + "/";
  // The newline anchors the end of each path. Without it, bin/orlune-greeter would be found inside
  // bin/orlune-greeter-session even if the greeter were absent. Unlike the install test, this loop
  // accepts extra files.
  for (const auto& file : kInstalledFiles) {
    EXPECT_THAT(files.standard_output, HasSubstr(prefix + file + "\n"));
  }
  EXPECT_THAT(files.standard_output, ::testing::Not(HasSubstr("test")));

  testing::TempDir unpacked;
  ASSERT_EQ(testing::run_process({"dpkg-deb", "-x", package.string(), unpacked.path().string()})
                .exit_status,
            0);
  const std::string locale_dir = ORLUNE_INSTALLED_LOCALE_DIR;
  // The path is searched for as a fixed string in the binary itself, which shows what was compiled
  // in without running the program. grep exits with 0 only if it finds it.
  auto named = testing::run_process(
      {"grep", "-q", "-F", locale_dir,
       unpacked.path().string() + ORLUNE_INSTALL_PREFIX + "/bin/orlune-greeter"});
  EXPECT_EQ(named.exit_status, 0) << "the binary does not look in " << locale_dir;
  EXPECT_TRUE(fs::is_regular_file(unpacked.path().string() + locale_dir +
                                  "/de/LC_MESSAGES/orlune-greeter.mo"));
  // The installed greeter runs the installed picture decoder, which the
  // package holds.
  const std::string decoder =
      std::string(ORLUNE_INSTALL_PREFIX "/libexec/orlune-greeter/orlune-picture-decoder");
  named = testing::run_process(
      {"grep", "-q", "-F", decoder,
       unpacked.path().string() + ORLUNE_INSTALL_PREFIX + "/bin/orlune-greeter"});
  EXPECT_EQ(named.exit_status, 0) << "the binary does not run " << decoder;
  EXPECT_TRUE(fs::is_regular_file(unpacked.path().string() + decoder));

  auto depends = testing::run_process({"dpkg-deb", "-f", package.string(), "Depends"});
  // Substrings are enough here because a Depends entry can carry a version bound and stand among
  // others. Recommends is compared whole, so its order and its lack of bounds count.
  EXPECT_THAT(depends.standard_output, HasSubstr("librsvg2-common"));
  EXPECT_THAT(depends.standard_output, HasSubstr("libgtkmm-4.0-0"));
  EXPECT_THAT(depends.standard_output, HasSubstr("libc6"));
  // The decoder's filter.
  EXPECT_THAT(depends.standard_output, HasSubstr("libseccomp2"));
  auto recommends = testing::run_process({"dpkg-deb", "-f", package.string(), "Recommends"});
  EXPECT_EQ(recommends.standard_output, "greetd, cage\n");
  // Installing creates the state directory at once, not at the next boot.
  auto postinst = testing::run_process({"dpkg-deb", "-I", package.string(), "postinst"});
  // Given a file name, dpkg-deb -I prints that control file. The script is only read, not run.
  EXPECT_THAT(postinst.standard_output, HasSubstr("systemd-tmpfiles --create orlune-greeter.conf"));
  auto name = testing::run_process({"dpkg-deb", "-f", package.string(), "Package"});
  EXPECT_EQ(name.standard_output, "orlune-greeter\n");
}

}  // namespace
}  // namespace orlune
