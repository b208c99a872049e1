// What decoding a user's picture in the confined decoder costs against
// decoding it in the greeter's process, from the request to the texture:
// a 512x512 PNG and a 4000x3000 JPEG, fitted to the avatar at scale 2.
// Wall-clock time; run with --benchmark_repetitions=N to get medians.
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "config.hpp"
#include "decoder/client.hpp"
#include "ui/avatar.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kSide = 116;

// A picture with detail everywhere, as a photo has: smooth gradients and a
// fine pattern, so that neither format finds it unusually easy.
void write_picture(const fs::path& path, const char* type, int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, width, height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  unsigned state = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1103515245u + 12345u;
      guchar* p = pixels + y * stride + x * 3;
      p[0] = static_cast<guchar>(x * 255 / width + (state >> 28));
      p[1] = static_cast<guchar>(y * 255 / height + ((state >> 24) & 7));
      p[2] = static_cast<guchar>((x ^ y) & 0xff);
    }
  }
  if (!gdk_pixbuf_save(pixbuf, path.c_str(), type, nullptr, nullptr)) {
    throw std::runtime_error("could not write " + path.string());
  }
  g_object_unref(pixbuf);
}

class Pictures {
 public:
  Pictures() {
    std::string pattern = (fs::temp_directory_path() / "orlune-bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    directory_ = pattern;
    write_picture(png(), "png", 512, 512);
    write_picture(jpeg(), "jpeg", 4000, 3000);
  }
  ~Pictures() {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
  fs::path png() const { return directory_ / "face.png"; }
  fs::path jpeg() const { return directory_ / "face.jpg"; }

 private:
  fs::path directory_;
};

const Pictures& pictures() {
  static const Pictures made;
  return made;
}

fs::path picture_for(const benchmark::State& state) {
  return state.range(0) == 0 ? pictures().png() : pictures().jpeg();
}

// User and system time of the ended children of this process.
double children_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto ms = [](timeval t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

constexpr orlune::ui::PictureFit kFit{kSide, kSide, true};

void BM_InProcess(benchmark::State& state) {
  const std::string path = picture_for(state).string();
  const bool after_a_pause = state.range(1) != 0;
  for (auto _ : state) {
    if (after_a_pause) {
      state.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      state.ResumeTiming();
    }
    auto decoded = orlune::decoder::decode_picture(path, orlune::ui::kAvatarLimits, kFit);
    if (!decoded) state.SkipWithError(decoded.error().c_str());
    GdkTexture* texture = gdk_texture_new_for_pixbuf(decoded->get());
    benchmark::DoNotOptimize(texture);
    g_object_unref(texture);
  }
}

void BM_InDecoder(benchmark::State& state) {
  const std::string path = picture_for(state).string();
  const bool spare = state.range(1) != 0;
  const std::string program = orlune::decoder::picture_decoder_program();
  const orlune::decoder::DecodeRequest request{.limits = orlune::ui::kAvatarLimits,
                                               .fit = kFit,
                                               .formats = orlune::UsersConfig{}.picture_formats,
                                               .searched = false,
                                               .candidates = {path}};
  orlune::decoder::SpareDecoder spare_decoder(program);
  const double children_before = children_cpu_ms();
  for (auto _ : state) {
    if (spare) {
      // A person picks the next user after a while, by which time the
      // spare has loaded its loaders and waits.
      state.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      state.ResumeTiming();
    }
    auto reply = spare ? spare_decoder.decode(request)
                       : orlune::decoder::run_picture_decoder(program, request);
    if (!reply) {
      state.SkipWithError(reply.error().reason.c_str());
      break;
    }
    const auto& picture = std::get<orlune::decoder::reply::Picture>(*reply);
    GBytes* bytes = g_bytes_new(picture.pixels.data(), picture.pixels.size());
    GdkTexture* texture = gdk_memory_texture_new(picture.width, picture.height, GDK_MEMORY_R8G8B8A8,
                                                 bytes, picture.width * 4);
    g_bytes_unref(bytes);
    benchmark::DoNotOptimize(texture);
    g_object_unref(texture);
    if (spare) {
      // The greeter starts the next spare once the texture is on its way.
      state.PauseTiming();
      spare_decoder.start_spare();
      state.ResumeTiming();
    }
  }
  // The decoders' own processor time, which the wall-clock time above does
  // not show: loading, decoding and ending, per picture.
  state.counters["decoder_cpu_ms"] =
      (children_cpu_ms() - children_before) / static_cast<double>(state.iterations());
}

// Each picture (first argument 0: the 512x512 PNG, 1: the 4000x3000
// JPEG) both ways the second argument names, in milliseconds of wall time.
void each_picture_both_ways(benchmark::internal::Benchmark* benchmark) {
  for (int second : {0, 1}) {
    for (int picture : {0, 1}) benchmark->Args({picture, second});
  }
  benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Second argument 0: decodes back to back; 1: each after a pause, as a
// person picks users (the fair comparison with the spare decoder).
BENCHMARK(BM_InProcess)->Apply(each_picture_both_ways);
// Second argument 0: a new decoder started at each request (the first
// picture); 1: the spare decoder started after the previous picture, as the
// greeter does (every later picture).
BENCHMARK(BM_InDecoder)->Apply(each_picture_both_ways);

}  // namespace

BENCHMARK_MAIN();
