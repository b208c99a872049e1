/*
 * Turns decode requests and replies into bytes and back, so that the greeter and the decoder agree
 * on one layout. A request is a list of words: request_arguments fixes their order,
 * parse_request_arguments reads them back by index, and encode_request and parse_request add and
 * remove the NUL framing around them. A reply is a header of the magic and four little-endian
 * numbers, then pixels or a reason. parse_reply holds a reply against the request it answers, so
 * its caller has to keep that request. No state is kept between calls.
 */
#include "decoder/protocol.hpp"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace orlune::decoder {

namespace {

constexpr std::string_view kMagic = "ORLP";
constexpr std::uint32_t kPictureKind = 1;
constexpr std::uint32_t kRefusedKind = 2;
constexpr std::uint32_t kNothingFoundKind = 3;
// Magic and candidate (the preface), kind, then width and height or the
// reason's length.
constexpr std::size_t kPrefaceBytes = 4 + 4;
// 20 bytes in all: the body starts at offset 20, and parse_reply reads the four numbers at 4, 8,
// 12 and 16. A change of layout has to change those offsets too.
constexpr std::size_t kHeaderBytes = kPrefaceBytes + 3 * 4;

constexpr std::string_view kSearched = "searched";
constexpr std::string_view kNamed = "named";

void append_u32(std::string& out, std::uint32_t value) {
  char bytes[4];
  // Lowest byte first whatever the machine's own order: 640 (0x280) goes out as 80 02 00 00.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  out.append(bytes, 4);
}

// The caller makes sure that `at + 4` lies within `bytes`, since the indexing is unchecked.
std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    // Through unsigned char first: where char is signed, a byte such as 0x80 would otherwise widen
    // to 0xffffff80 and set the bits of the higher bytes.
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

}  // namespace

std::string reply_preface(std::size_t candidate) {
  std::string out(kMagic);
  append_u32(out, static_cast<std::uint32_t>(candidate));
  return out;
}

namespace {

std::string header(std::uint32_t kind, std::size_t candidate, std::uint32_t first,
                   std::uint32_t second) {
  // Built on reply_preface so that a whole reply starts with the very bytes main has already sent;
  // main cuts that many off the front before it sends the rest.
  std::string out = reply_preface(candidate);
  append_u32(out, kind);
  append_u32(out, first);
  append_u32(out, second);
  return out;
}

std::string invalid_argument(std::string_view text) {
  return "invalid argument: " + std::string(text);
}

// A decimal number of the type, nothing else.
template <typename Number>
std::expected<Number, std::string> parse_number(std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so "12x" parses as 12 with `end`
  // short of the text; a number too large for the type comes back as an error. A minus sign is
  // accepted, which leaves the range to the caller.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(invalid_argument(text));
  }
  return value;
}

// Valid UTF-8 with no control character: it ends up in a log line.
bool is_printable_text(std::string_view text) {
  // Has to come first: the loop below steps and reads with GLib calls that assume valid UTF-8.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (g_unichar_iscntrl(c)) return false;
  }
  return true;
}

std::unexpected<std::string> malformed() { return std::unexpected(std::string("malformed reply")); }

bool is_format_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return g_ascii_isalnum(c) || c == '-' || c == '_';
  });
}

// The formats as one word, names joined by commas; an empty word for none.
std::string format_word(const std::vector<std::string>& formats) {
  std::string word;
  for (const std::string& name : formats) {
    if (!word.empty()) word.push_back(',');
    word += name;
  }
  return word;
}

std::expected<std::vector<std::string>, std::string> parse_format_word(std::string_view word) {
  std::vector<std::string> formats;
  // No formats at all is a valid list; the loop would see one empty name here and refuse it.
  if (word.empty()) return formats;
  // `<=` rather than `<`, so that a trailing comma is caught: in "png," the second round starts at
  // 4, the word's size, and finds an empty name. For "png,jpeg" the last round sets start to 9,
  // past the size of 8, and the loop ends.
  for (std::size_t start = 0; start <= word.size();) {
    const std::size_t comma = std::min(word.find(',', start), word.size());
    const std::string_view name = word.substr(start, comma - start);
    if (!is_format_name(name)) return std::unexpected(invalid_argument(word));
    formats.emplace_back(name);
    start = comma + 1;
  }
  return formats;
}

}  // namespace

std::vector<std::string> request_arguments(const DecodeRequest& request) {
  // parse_request_arguments takes these seven by position, so the order here and the indices there
  // change together. The candidates come last because their number varies and is written nowhere.
  std::vector<std::string> arguments = {
      std::to_string(request.fit.width),
      std::to_string(request.fit.height),
      request.fit.enlarge ? "1" : "0",
      std::to_string(request.limits.max_file_bytes),
      std::to_string(request.limits.max_pixels),
      format_word(request.formats),
      std::string(request.searched ? kSearched : kNamed),
  };
  arguments.insert(arguments.end(), request.candidates.begin(), request.candidates.end());
  return arguments;
}

std::expected<DecodeRequest, std::string> parse_request_arguments(
    std::span<const char* const> arguments) {
  constexpr std::size_t kFixed = 7;
  // `<=` because at least one path must follow the fixed words; it also keeps the indexing below
  // in bounds.
  if (arguments.size() <= kFixed)
    return std::unexpected(
        "expected WIDTH HEIGHT ENLARGE "
        "MAX_FILE_BYTES MAX_PIXELS FORMATS MODE PATH...");
  DecodeRequest request;
  auto width = parse_number<int>(arguments[0]);
  auto height = parse_number<int>(arguments[1]);
  auto max_file_bytes = parse_number<std::int64_t>(arguments[3]);
  auto max_pixels = parse_number<std::int64_t>(arguments[4]);
  if (!width) return std::unexpected(width.error());
  if (!height) return std::unexpected(height.error());
  if (!max_file_bytes) return std::unexpected(max_file_bytes.error());
  if (!max_pixels) return std::unexpected(max_pixels.error());
  // A side of zero passes, since largest_reply and parse_reply take it as no box; a limit has to
  // be at least 1.
  if (*width < 0 || *height < 0 || *max_file_bytes <= 0 || *max_pixels <= 0) {
    return std::unexpected("invalid argument: sizes must not be negative");
  }
  const std::string_view enlarge = arguments[2];
  if (enlarge != "0" && enlarge != "1") return std::unexpected(invalid_argument(enlarge));
  auto formats = parse_format_word(arguments[5]);
  if (!formats) return std::unexpected(formats.error());
  const std::string_view mode = arguments[6];
  if (mode != kSearched && mode != kNamed) return std::unexpected(invalid_argument(mode));
  request.formats = std::move(*formats);
  request.fit = PictureFit{*width, *height, enlarge == "1"};
  request.limits = PictureLimits{*max_file_bytes, *max_pixels};
  request.searched = mode == kSearched;
  // Copies the paths into strings, so the request outlives the words that `arguments` points at.
  request.candidates.assign(arguments.begin() + kFixed, arguments.end());
  if (!request.searched && request.candidates.size() != 1) {
    return std::unexpected("invalid argument: a named picture has one path");
  }
  return request;
}

std::string encode_request(const DecodeRequest& request) {
  std::string bytes;
  for (const std::string& word : request_arguments(request)) {
    bytes += word;
    // The NUL is the only separator, so a word that held one itself would come back as two.
    bytes.push_back('\0');
  }
  return bytes;
}

std::expected<DecodeRequest, std::string> parse_request(std::string_view bytes) {
  // The final NUL is what lets the loop below end: without one, find would give npos, `end + 1`
  // would wrap to 0 and nothing would be removed. Empty input passes here and is refused for its
  // lack of words.
  if (bytes.size() > kMaxRequestBytes || (!bytes.empty() && !bytes.ends_with('\0'))) {
    return std::unexpected("a request is words each ended by a NUL byte");
  }
  std::vector<std::string> words;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\0');
    words.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  // Collected only once `words` is complete: a vector that grows moves its strings, and a short
  // string keeps its characters inside itself, so earlier pointers would dangle.
  std::vector<const char*> pointers;
  for (const std::string& word : words) pointers.push_back(word.c_str());
  return parse_request_arguments(pointers);
}

std::string encode_reply(const Reply& reply) {
  if (const auto* picture = std::get_if<reply::Picture>(&reply)) {
    std::string out = header(kPictureKind, picture->candidate, picture->width, picture->height);
    out += picture->pixels;
    return out;
  }
  if (const auto* refused = std::get_if<reply::Refused>(&reply)) {
    std::string_view reason = refused->reason;
    if (reason.size() > kMaxReasonBytes) reason = reason.substr(0, kMaxReasonBytes);
    std::string out =
        header(kRefusedKind, refused->candidate, static_cast<std::uint32_t>(reason.size()), 0);
    out += reason;
    return out;
  }
  return header(kNothingFoundKind, 0, 0, 0);
}

std::string encode_picture_reply(std::size_t candidate, GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::string out = header(kPictureKind, candidate, static_cast<std::uint32_t>(width),
                           static_cast<std::uint32_t>(height));
  out.reserve(out.size() + static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    // Rows are found by the stride, not by width times channels, because gdk-pixbuf may pad them:
    // three RGB pixels take 9 bytes, but the next row may start at 12.
    const guchar* row = pixels + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guchar* pixel = row + static_cast<std::size_t>(x) * channels;
      out.push_back(static_cast<char>(pixel[0]));
      out.push_back(static_cast<char>(pixel[1]));
      out.push_back(static_cast<char>(pixel[2]));
      // A pixbuf without alpha has three channels, and its pixels are written as fully opaque.
      out.push_back(static_cast<char>(channels == 4 ? pixel[3] : 0xff));
    }
  }
  return out;
}

std::size_t largest_reply(const DecodeRequest& request) {
  const std::int64_t pixels =
      request.fit.width > 0 && request.fit.height > 0
          ? static_cast<std::int64_t>(request.fit.width) * request.fit.height
          : request.limits.max_pixels;
  // The larger of the two possible bodies. A 96 x 96 box allows 36864 bytes of pixels, 36884 with
  // the header; an 8 x 8 box needs only 256, so the longest reason decides and the result is 532.
  return kHeaderBytes +
         std::max<std::size_t>(static_cast<std::size_t>(pixels) * 4, kMaxReasonBytes);
}

std::optional<std::size_t> reply_candidate(std::string_view bytes, const DecodeRequest& request) {
  // Asks for the preface alone, so it also works on a reply that broke off before its kind or
  // body.
  if (bytes.size() < kPrefaceBytes || bytes.substr(0, kMagic.size()) != kMagic) {
    return std::nullopt;
  }
  const std::uint32_t candidate = read_u32(bytes, kMagic.size());
  if (candidate >= request.candidates.size()) return std::nullopt;
  return candidate;
}

std::expected<Reply, std::string> parse_reply(std::string_view bytes,
                                              const DecodeRequest& request) {
  // The size check comes before any number is read; it keeps the reads up to offset 19 in bounds.
  if (bytes.size() < kHeaderBytes || bytes.substr(0, kMagic.size()) != kMagic) return malformed();
  const std::uint32_t candidate = read_u32(bytes, 4);
  const std::uint32_t kind = read_u32(bytes, 8);
  const std::uint32_t first = read_u32(bytes, 12);
  const std::uint32_t second = read_u32(bytes, 16);
  const std::string_view body = bytes.substr(kHeaderBytes);
  if (kind == kNothingFoundKind) {
    // Only a search can find nothing: find_picture answers a named picture that it cannot open
    // with a refusal.
    if (!request.searched || candidate != 0 || first != 0 || second != 0 || !body.empty()) {
      return malformed();
    }
    return reply::NothingFound{};
  }
  if (candidate >= request.candidates.size()) return malformed();
  if (kind == kRefusedKind) {
    // The body has to be exactly as long as announced, so bytes left over after the reason fail as
    // surely as missing ones.
    if (first == 0 || first > kMaxReasonBytes || second != 0 || body.size() != first ||
        !is_printable_text(body)) {
      return malformed();
    }
    return reply::Refused{candidate, std::string(body)};
  }
  if (kind != kPictureKind) return malformed();
  constexpr std::uint32_t kLargestSide = std::numeric_limits<std::int32_t>::max();
  // Both sides must fit the int fields of reply::Picture. The bound also keeps `width * height`
  // below 2^62, so the product compared with max_pixels cannot overflow.
  if (first == 0 || second == 0 || first > kLargestSide || second > kLargestSide) {
    return malformed();
  }
  const auto width = static_cast<std::int64_t>(first);
  const auto height = static_cast<std::int64_t>(second);
  const PictureFit fit = request.fit;
  // The same choice as in largest_reply: the box counts only when both its sides are positive,
  // else the pixel limit does. The two must agree, or a reader could stop before the end of a
  // reply that is valid here.
  if (fit.width > 0 && fit.height > 0) {
    if (width > fit.width || height > fit.height) return malformed();
  } else if (width * height > request.limits.max_pixels) {
    return malformed();
  }
  if (body.size() != static_cast<std::size_t>(width * height * 4)) return malformed();
  return reply::Picture{candidate, static_cast<int>(width), static_cast<int>(height),
                        std::string(body)};
}

}  // namespace orlune::decoder
