#pragma once

#include <optional>
#include <string>

#include "support/greeter_run.hpp"

// Contrast as people with low vision meet it: measured on the pixels the
// window drew, not read from the stylesheet, so that translucent layers,
// opacity and the theme's own rules all count.
namespace orlune::testing {

struct Colour {
  int red = 0;
  int green = 0;
  int blue = 0;

  bool operator==(const Colour&) const = default;
};

// "#rrggbb".
std::string to_hex(Colour colour);

// WCAG 2's relative luminance of an sRGB colour, 0 (black) to 1 (white).
double relative_luminance(Colour colour);

// WCAG 2's contrast ratio, from 1 (none) to 21 (black on white).
double contrast_ratio(Colour first, Colour second);

struct TextContrast {
  Colour text;
  Colour background;
  double ratio = 1;
};

// The contrast of the text drawn inside `area` of `shot`. The background is
// the colour most pixels of the area have; the text's colour is taken from
// the glyphs' full-ink pixels: among the pixels that differ from the
// background, the one at the 95th percentile of contrast with it, so that
// anti-aliased edges lower nothing and a stray pixel raises nothing. Absent
// when the area holds no text (fewer than `minimum_ink` differing pixels).
std::optional<TextContrast> measure_text_contrast(const Screenshot& shot, Rect area,
                                                  int minimum_ink = 12);

}  // namespace orlune::testing
