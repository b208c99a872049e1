// Costs of startup discovery as the inputs grow: users over generated passwd
// files, sessions over generated session directories. Both should grow
// linearly; the complexity fit printed after each family says whether they do.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "session.hpp"
#include "users.hpp"

namespace {

namespace fs = std::filesystem;

// A directory of generated files, removed at the end of the benchmark.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (fs::temp_directory_path() / "orlune-bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

  const fs::path& path() const { return path_; }

  void write(const fs::path& relative, const std::string& content) const {
    fs::create_directories((path_ / relative).parent_path());
    std::ofstream(path_ / relative, std::ios::binary) << content;
  }

 private:
  fs::path path_;
};

// Every line qualifies; display names come in a scrambled order so the sort
// has work to do. AccountsService is empty, so each user costs one look for
// an account file (pictures are only listed, never looked at).
void BM_DiscoverLocalUsers(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  ScratchDirectory scratch;
  std::string passwd;
  passwd.reserve(count * 80);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t scrambled = (i * 7919) % count;
    passwd += "user" + std::to_string(i) + ":x:" + std::to_string(1000 + i) + ":100:Person " +
              std::to_string(scrambled) + ",Room 1,,:" + (scratch.path() / "home").string() + "/u" +
              std::to_string(i) + ":/bin/bash\n";
  }
  scratch.write("passwd", passwd);
  fs::create_directories(scratch.path() / "accounts");
  const orlune::UserDiscoveryPaths paths{
      .passwd = (scratch.path() / "passwd").string(),
      .accounts_service = (scratch.path() / "accounts").string(),
  };

  for (auto _ : state) {
    auto users = orlune::discover_local_users(paths);
    if (users.size() != count) state.SkipWithError("discovery failed");
    benchmark::DoNotOptimize(users);
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DiscoverLocalUsers)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Session files split over the two directories, a tenth of the ids in both;
// bare program names resolved through the program directories; every fifth
// session a default.
void BM_DiscoverWaylandSessions(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::size_t half = count / 2;
  const std::size_t overlap = count / 10;
  ScratchDirectory scratch;
  scratch.write("usr-bin/compositor", "#!/bin/sh\n");
  for (std::size_t i = 0; i < count; ++i) {
    const bool first_directory = i < half;
    const std::size_t id = first_directory ? i : i - overlap;
    const std::size_t scrambled = (i * 7919) % count;
    scratch.write(std::string(first_directory ? "usr-sessions" : "local-sessions") + "/session" +
                      std::to_string(id) + ".desktop",
                  "[Desktop Entry]\nName=Session " + std::to_string(scrambled) +
                      "\nComment=Generated\nExec=compositor --config 'a b' %U\nType=Application\n" +
                      (i % 5 == 0 ? "DesktopNames=Hyprland;wlroots\n" : ""));
  }
  const orlune::SessionDiscoveryPaths paths{
      .session_directories = {(scratch.path() / "usr-sessions").string(),
                              (scratch.path() / "local-sessions").string()},
      .program_directories = {(scratch.path() / "local-bin").string(),
                              (scratch.path() / "usr-bin").string(),
                              (scratch.path() / "bin").string()},
  };

  for (auto _ : state) {
    auto sessions = orlune::discover_wayland_sessions("orlune", paths);
    if (!sessions || sessions->size() != count - overlap) {
      state.SkipWithError("discovery failed");
    }
    benchmark::DoNotOptimize(sessions);
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DiscoverWaylandSessions)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1'000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
