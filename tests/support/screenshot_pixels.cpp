// Reading and comparing the pixels of screenshots: a full screen is
// millions of them and tests compare shots again and again while they wait
// for a screen to settle, so this file is compiled optimised, unlike the
// rest of the test code (tests/CMakeLists.txt), and equal rows are skipped
// with one memcmp.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "support/greeter_run.hpp"

namespace orlune::testing {

namespace {

// The bytes of row `y` from column `left` on.
const char* row_at(const Screenshot& shot, int y, int left) {
  return shot.rgb.data() + (static_cast<std::size_t>(y) * shot.width + left) * 3;
}

bool same_pixel(const char* a, const char* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// The smallest rectangle around the points added to it.
class Enclosure {
 public:
  void add(int x, int y) {
    left_ = std::min(left_, x);
    right_ = std::max(right_, x);
    top_ = std::min(top_, y);
    bottom_ = std::max(bottom_, y);
  }
  std::optional<Rect> rect() const {
    if (right_ < 0) return std::nullopt;
    return Rect{left_, top_, right_ - left_ + 1, bottom_ - top_ + 1};
  }

 private:
  int left_ = std::numeric_limits<int>::max();
  int top_ = std::numeric_limits<int>::max();
  int right_ = -1;
  int bottom_ = -1;
};

}  // namespace

Rgb pixel(const Screenshot& shot, int x, int y) {
  const char* at = row_at(shot, y, x);
  return {static_cast<unsigned char>(at[0]), static_cast<unsigned char>(at[1]),
          static_cast<unsigned char>(at[2])};
}

int distance(Rgb a, Rgb b) {
  return std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue);
}

int count_differing_pixels(const Screenshot& first, const Screenshot& second,
                           std::optional<Rect> area) {
  if (first.width != second.width || first.height != second.height ||
      first.rgb.size() != second.rgb.size()) {
    return first.width * first.height;
  }
  const Rect whole = area.value_or(Rect{0, 0, first.width, first.height});
  const int left = std::max(0, whole.x);
  const int top = std::max(0, whole.y);
  const int right = std::min(first.width, whole.x + whole.width);
  const int bottom = std::min(first.height, whole.y + whole.height);
  if (left >= right) return 0;
  const std::size_t row_bytes = static_cast<std::size_t>(right - left) * 3;
  int count = 0;
  for (int y = top; y < bottom; ++y) {
    const char* a = row_at(first, y, left);
    const char* b = row_at(second, y, left);
    if (std::memcmp(a, b, row_bytes) == 0) continue;
    for (std::size_t at = 0; at < row_bytes; at += 3) {
      if (!same_pixel(a + at, b + at)) ++count;
    }
  }
  return count;
}

std::optional<Rect> bounds_where(Rect area, const std::function<bool(int x, int y)>& match) {
  Enclosure found;
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      if (match(x, y)) found.add(x, y);
    }
  }
  return found.rect();
}

std::optional<Rect> difference_bounds(const Screenshot& first, const Screenshot& second) {
  if (first.rgb.size() != second.rgb.size()) return std::nullopt;
  Enclosure differing;
  const std::size_t row_bytes = static_cast<std::size_t>(first.width) * 3;
  for (int y = 0; y < first.height; ++y) {
    const char* a = row_at(first, y, 0);
    const char* b = row_at(second, y, 0);
    if (std::memcmp(a, b, row_bytes) == 0) continue;
    for (int x = 0; x < first.width; ++x) {
      if (!same_pixel(a + 3 * x, b + 3 * x)) differing.add(x, y);
    }
  }
  return differing.rect();
}

}  // namespace orlune::testing
