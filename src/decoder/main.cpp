// The picture decoder: decodes one picture that a user controls, behind
// walls, for the greeter. Its standard input carries the request and its
// standard output the reply (see decoder/protocol.hpp); it takes no
// arguments. Exit status 0 whenever a reply was written, whatever it says.
#include <unistd.h>

#include <variant>

#include "decoder/confinement.hpp"
#include "decoder/protocol.hpp"
#include "decoder/run.hpp"
#include "support/file.hpp"

namespace {

constexpr int kBadRequest = 2;
constexpr int kNotConfined = 3;
constexpr int kReplyLost = 4;

}  // namespace

int main() {
  using namespace orlune::decoder;
  // Loaded before the request comes: the greeter starts a decoder ahead
  // of need, so that a picture costs its decoding alone.
  load_picture_loaders();
  auto request = read_request(STDIN_FILENO);
  if (!request) return kBadRequest;
  auto found = find_picture(*request);
  if (auto* picture = std::get_if<FoundPicture>(&found)) {
    // The picture becomes the input: the only descriptor left to read.
    if (::dup2(picture->file.get(), STDIN_FILENO) < 0) return kNotConfined;
    picture->file.reset();
  } else {
    ::close(STDIN_FILENO);
  }
  load_format_sniffing();
  if (!confine_decoder()) return kNotConfined;
  // From here on, any byte of the picture may be hostile.
  std::string reply;
  if (auto* picture = std::get_if<FoundPicture>(&found)) {
    // Which file it is goes out first, whatever the decoding does.
    const std::string preface = reply_preface(picture->candidate);
    if (!orlune::write_all(STDOUT_FILENO, preface)) ::_exit(kReplyLost);
    reply = decode_found_picture(picture->candidate, STDIN_FILENO, *request).substr(preface.size());
  } else {
    reply = encode_reply(std::get<Reply>(found));
  }
  // Straight out: nothing that exit() would run at the end is needed, and
  // anything it did beyond the filter would end the process with SIGSYS.
  ::_exit(finish_reply(STDOUT_FILENO, reply) ? 0 : kReplyLost);
}
