// The picture decoder: decodes one picture that a user controls, behind
// walls, for the greeter. Its command line is the request (see
// decoder/protocol.hpp); its standard output carries the reply; it starts
// with /dev/null as its standard input. Exit status 0 whenever a reply was
// written, whatever it says.
#include <unistd.h>

#include <span>
#include <variant>

#include "decoder/confinement.hpp"
#include "decoder/protocol.hpp"
#include "decoder/run.hpp"

namespace {

constexpr int kBadRequest = 2;
constexpr int kNotConfined = 3;
constexpr int kReplyLost = 4;

}  // namespace

int main(int argc, char** argv) {
  using namespace orlune::decoder;
  auto request = parse_request_arguments(std::span<const char* const>(argv + 1, argc - 1));
  if (!request) return kBadRequest;
  auto found = find_picture(*request);
  if (auto* picture = std::get_if<FoundPicture>(&found)) {
    // The picture becomes the input: the only descriptor left to read.
    if (::dup2(picture->file.get(), STDIN_FILENO) < 0) return kNotConfined;
    picture->file.reset();
    load_picture_loaders();
  }
  if (!confine_decoder()) return kNotConfined;
  // From here on, any byte of the picture may be hostile.
  std::string reply;
  if (auto* picture = std::get_if<FoundPicture>(&found)) {
    // Which file it is goes out first, whatever the decoding does.
    const std::string preface = reply_preface(picture->candidate);
    if (!write_reply(STDOUT_FILENO, preface)) ::_exit(kReplyLost);
    reply = decode_found_picture(picture->candidate, STDIN_FILENO, *request).substr(preface.size());
  } else {
    reply = encode_reply(std::get<Reply>(found));
  }
  // Straight out: nothing that exit() would run at the end is needed, and
  // anything it did beyond the filter would end the process with SIGSYS.
  ::_exit(write_reply(STDOUT_FILENO, reply) ? 0 : kReplyLost);
}
