/*
 * Measures text contrast by counting colours, without finding any glyph. measure_text_contrast
 * clips the area to the shot, tallies its pixels by colour, takes the commonest as the background
 * and ranks the others by contrast_ratio against it. The ratio rests on relative_luminance, which
 * first undoes each channel's sRGB curve. Nothing is kept between calls.
 */
#include "support/contrast.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

namespace orlune::testing {

namespace {

double linear_channel(int value) {
  const double channel = value / 255.0;
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

Colour pixel_at(const Screenshot& shot, int x, int y) {
  // Rows are packed with three bytes to a pixel: in a shot 100 wide, pixel (2, 1) starts at byte
  // 306. The caller keeps x and y inside the shot.
  const std::size_t at = (static_cast<std::size_t>(y) * shot.width + x) * 3;
  return Colour{static_cast<unsigned char>(shot.rgb[at]),
                static_cast<unsigned char>(shot.rgb[at + 1]),
                static_cast<unsigned char>(shot.rgb[at + 2])};
}

}  // namespace

std::string to_hex(Colour colour) {
  return fmt::format("#{:02x}{:02x}{:02x}", colour.red, colour.green, colour.blue);
}

double relative_luminance(Colour colour) {
  return 0.2126 * linear_channel(colour.red) + 0.7152 * linear_channel(colour.green) +
         0.0722 * linear_channel(colour.blue);
}

double contrast_ratio(Colour first, Colour second) {
  const double a = relative_luminance(first);
  const double b = relative_luminance(second);
  // Lighter over darker, so the order of the arguments does not matter; white on black gives 1.05
  // / 0.05 = 21.
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

std::optional<TextContrast> measure_text_contrast(const Screenshot& shot, Rect area,
                                                  int minimum_ink) {
  const int left = std::max(0, area.x);
  const int top = std::max(0, area.y);
  const int right = std::min(shot.width, area.x + area.width);
  const int bottom = std::min(shot.height, area.y + area.height);
  if (left >= right || top >= bottom) return std::nullopt;

  std::map<std::tuple<int, int, int>, int> counts;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      const Colour colour = pixel_at(shot, x, y);
      ++counts[{colour.red, colour.green, colour.blue}];
    }
  }
  // The clipped area has at least one pixel, so there is a maximum. On a tie the first key in map
  // order wins.
  const auto most = std::ranges::max_element(
      counts, [](const auto& a, const auto& b) { return a.second < b.second; });
  const Colour background{std::get<0>(most->first), std::get<1>(most->first),
                          std::get<2>(most->first)};

  std::vector<std::pair<double, Colour>> ink;
  for (const auto& [key, count] : counts) {
    const Colour colour{std::get<0>(key), std::get<1>(key), std::get<2>(key)};
    if (colour == background) continue;
    const double ratio = contrast_ratio(colour, background);
    // One entry per pixel, not per colour, so that the percentile weighs a colour by its area.
    for (int i = 0; i < count; ++i) ink.emplace_back(ratio, colour);
  }
  if (static_cast<int>(ink.size()) < minimum_ink) return std::nullopt;
  std::ranges::sort(ink, [](const auto& a, const auto& b) { return a.first < b.first; });
  // Of 200 ink pixels this takes index 190, passing over the nine strongest; of 12 it takes index
  // 11, the strongest.
  const auto& [ratio, text] = ink[ink.size() * 95 / 100];
  return TextContrast{.text = text, .background = background, .ratio = ratio};
}

}  // namespace orlune::testing
