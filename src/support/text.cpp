/*
 * Trims UTF-8 text, splits it into words or lines, checks it and repairs it. Trimming and word
 * splitting decode without bounds checks, so their input must be well formed, as is_valid_utf8()
 * confirms and with_replacement_characters() ensures. Those two share one strict sequence check,
 * so text that the first accepts comes out of the second unchanged. Trimming and splitting return
 * views into the caller's bytes, which must outlive the results; the repair builds a new string.
 */
#include "support/text.hpp"

namespace orlune::text {
namespace {

// Decodes the code point starting at `position` and reports its length in
// bytes. The input is valid UTF-8, so no error handling is needed.
char32_t decode_at(std::string_view text, std::size_t position, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[position + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  if (lead < 0xE0) {
    length = 2;
    // The lead byte gives the high bits and each following byte six more: C3 A9 becomes (3 << 6) |
    // 0x29 = 0xE9.
    return ((lead & 0x1F) << 6) | (byte(1) & 0x3F);
  }
  if (lead < 0xF0) {
    length = 3;
    return ((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
  }
  length = 4;
  return ((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
         (byte(3) & 0x3F);
}

// Start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
  // `end` must be above 0, or this wraps around. Stepping back passes over continuation bytes,
  // those of the form 10xxxxxx.
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  // Stopping at `begin` matters for text that is all white space: the first loop has consumed it,
  // and the result is empty.
  while (end > begin) {
    std::size_t start = previous_start(text, end);
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, start, length))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t position = 0;
  // npos means that no word is open at `position`.
  std::size_t word_start = std::string_view::npos;
  while (position < text.size()) {
    std::size_t length = 0;
    const bool space = is_white_space(decode_at(text, position, length));
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, position - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = position;
    }
    position += length;
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, newline - start);
    // One CR goes at most: "a\r\r\n" gives "a\r".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = newline + 1;
  }
  return lines;
}

namespace {

// The length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes
// there do not start one. Strict: no overlong forms, no surrogates, nothing
// above U+10FFFF. A NUL byte is a sequence of its own.
std::size_t sequence_length_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Bounds for the second byte, narrowed below for four leads: after E0 it starts at A0, which
  // rules out overlong forms, and after ED it ends at 9F, which rules out surrogates.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = sequence_length_at(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string with_replacement_characters(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = sequence_length_at(bytes, i);
    if (length == 0) {
      text += "\uFFFD";
      // Moving on by a single byte lets a valid character right after a broken sequence survive:
      // E2 82 41 gives two replacement characters and then "A".
      ++i;
    } else {
      text.append(bytes.substr(i, length));
      i += length;
    }
  }
  return text;
}

}  // namespace orlune::text
