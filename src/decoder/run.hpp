#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "decoder/protocol.hpp"
#include "support/fd.hpp"

// The steps of the picture decoder, in the order its main runs them:
// load_picture_loaders, read_request, find_picture and load_format_sniffing
// before the walls go up (they open files), decode_found_picture and
// finish_reply after. A reply's first bytes, when they go out early, go
// with write_all (support/file.hpp).
namespace orlune::decoder {

struct FoundPicture {
  std::size_t candidate = 0;
  UniqueFd file;
};

// Reads the request from `input` to its end (at most kMaxRequestBytes).
std::expected<DecodeRequest, std::string> read_request(int input);

// The request's picture, opened and checked, or the reply to give without
// decoding anything (refused, or nothing found).
std::variant<FoundPicture, Reply> find_picture(const DecodeRequest& request);

// Loads every gdk-pixbuf loader module, so that decoding opens no file; a loader that cannot be
// loaded now is switched off. Silences GLib's log: the decoder has no
// standard error, and the greeter logs the outcome.
void load_picture_loaders();

// Loads the MIME database that gdk-pixbuf tells formats apart with: the
// last step before the walls go up.
void load_format_sniffing();

// Decodes the picture on `input` for the request, in one of the request's
// formats alone: the reply's bytes.
std::string decode_found_picture(std::size_t candidate, int input, const DecodeRequest& request);

// Writes the reply's last bytes and closes `output`, so that the greeter
// has the whole reply at once, not when the decoder's memory has been
// torn down at its exit; false when the reader has gone.
bool finish_reply(int output, std::string_view bytes);

}  // namespace orlune::decoder
