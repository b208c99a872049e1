#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "decoder/decode.hpp"

// What the greeter and the picture decoder say to each other. The request
// is all the decoder reads on its standard input; the reply is the one
// thing it writes, on its standard output. The greeter trusts no byte of a reply: a decoder may
// have been taken over by the picture it read.
namespace orlune::decoder {

struct DecodeRequest {
  PictureLimits limits;
  PictureFit fit;
  // gdk-pixbuf's names of the formats the picture may be in ("png",
  // "jpeg"); a picture in any other is refused before it is decoded. Each
  // name is letters, digits, '-' and '_'.
  std::vector<std::string> formats;
  // Searched: the first candidate that is a readable regular file is the
  // picture, and the others are passed over in silence. Otherwise there is
  // one candidate, and whatever keeps it from being shown is the answer.
  bool searched = false;
  std::vector<std::string> candidates;
};

// The request as a list of words, and back. Parsing fails on anything that
// `request_arguments` would not have written.
std::vector<std::string> request_arguments(const DecodeRequest& request);
std::expected<DecodeRequest, std::string> parse_request_arguments(
    std::span<const char* const> arguments);

// The request as the decoder reads it on its standard input: the words,
// each ended by a NUL byte, then the end of the input.
std::string encode_request(const DecodeRequest& request);
std::expected<DecodeRequest, std::string> parse_request(std::string_view bytes);

// A request is never larger: a reader stops there.
inline constexpr std::size_t kMaxRequestBytes = 64 * 1024;

namespace reply {
// The candidate's picture, `width` x `height` pixels of 8-bit RGBA (not
// premultiplied), row after row with no padding.
struct Picture {
  std::size_t candidate = 0;
  int width = 0;
  int height = 0;
  std::string pixels;
};
// The candidate could not be shown, and why.
struct Refused {
  std::size_t candidate = 0;
  std::string reason;
};
// No candidate was a readable regular file.
struct NothingFound {};
}  // namespace reply
using Reply = std::variant<reply::Picture, reply::Refused, reply::NothingFound>;

// The reply's first bytes, which name the candidate. The decoder sends them
// before it decodes, so that whatever becomes of it, the greeter knows
// which file it was reading.
std::string reply_preface(std::size_t candidate);

// The reply's bytes, starting with the preface. A reason is cut to
// kMaxReasonBytes.
std::string encode_reply(const Reply& reply);
// The bytes for `pixbuf` (any gdk-pixbuf layout) as a reply::Picture,
// without copying it into one first.
std::string encode_picture_reply(std::size_t candidate, GdkPixbuf* pixbuf);

inline constexpr std::size_t kMaxReasonBytes = 512;

// The largest reply to `request`, in bytes: a reader stops there.
std::size_t largest_reply(const DecodeRequest& request);

// The candidate that a reply's preface names, if it names one of the
// request's.
std::optional<std::size_t> reply_candidate(std::string_view bytes, const DecodeRequest& request);

// Checks everything the greeter relies on: the layout, a candidate that was
// asked about, a picture no larger than the box asked for (and no larger
// than the limits without a box) with exactly its pixels, and a reason of
// printable UTF-8 text. Fails with "malformed reply".
std::expected<Reply, std::string> parse_reply(std::string_view bytes, const DecodeRequest& request);

}  // namespace orlune::decoder
