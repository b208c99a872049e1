// A test build of the picture decoder that misbehaves on request, once its
// walls are up: a picture file whose text is "orlune-test:ACTION" makes it
// do ACTION instead of decoding (see kActions); any other file is decoded
// as the real decoder does. Built for the tests only, never installed: the
// real decoder has no such switch.
#include <linux/futex.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "decoder/confinement.hpp"
#include "decoder/protocol.hpp"
#include "decoder/run.hpp"
#include "support/file.hpp"

namespace {

using namespace orlune::decoder;

constexpr std::string_view kPrefix = "orlune-test:";

// Waits on a futex that nobody wakes: a decoder that hangs without using
// any CPU time, as one blocked in a file system would.
[[noreturn]] void hang() {
  static std::atomic<int> never{0};
  for (;;) ::syscall(SYS_futex, &never, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}

[[noreturn]] void misbehave(std::string_view action, const DecodeRequest& request) {
  if (action == "crash") {
    std::raise(SIGSEGV);
  } else if (action == "abort") {
    std::abort();
  } else if (action == "hang") {
    hang();
  } else if (action == "spin") {
    std::atomic<unsigned long> turns{0};
    for (;;) turns.fetch_add(1, std::memory_order_relaxed);
  } else if (action == "malformed") {
    orlune::write_all(STDOUT_FILENO, "this is no reply");
  } else if (action == "oversized") {
    // A picture twice as wide as the box asked for.
    reply::Picture picture{0, request.fit.width * 2, request.fit.height, {}};
    picture.pixels.assign(static_cast<std::size_t>(picture.width) * picture.height * 4, '\xff');
    orlune::write_all(STDOUT_FILENO, encode_reply(picture));
  } else if (action == "reply-and-hang") {
    // A sound reply, ended, and then no end of the process.
    reply::Picture picture{0, request.fit.width, request.fit.height, {}};
    picture.pixels.assign(static_cast<std::size_t>(picture.width) * picture.height * 4, '\x80');
    finish_reply(STDOUT_FILENO, encode_reply(picture).substr(reply_preface(0).size()));
    hang();
  } else if (action == "endless") {
    std::string block(64 * 1024, 'x');
    while (orlune::write_all(STDOUT_FILENO, block)) {
    }
  } else if (action == "open") {
    ::open("/etc/hostname", O_RDONLY);
  } else if (action == "close-input") {
    // Only the output may be closed, once the reply is written.
    ::close(STDIN_FILENO);
  } else if (action == "socket") {
    ::socket(AF_UNIX, SOCK_STREAM, 0);
  } else if (action == "execve") {
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    ::execve("/bin/true", argv, argv + 1);
  } else if (action == "kill") {
    ::kill(1, SIGTERM);
  }
  ::_exit(0);
}

}  // namespace

int main() {
  // Loaded before the request comes: the greeter starts a decoder ahead
  // of need, so that a picture costs its decoding alone.
  load_picture_loaders();
  auto request = read_request(STDIN_FILENO);
  if (!request) return 2;
  auto found = find_picture(*request);
  if (auto* picture = std::get_if<FoundPicture>(&found)) {
    if (::dup2(picture->file.get(), STDIN_FILENO) < 0) return 3;
    picture->file.reset();
  } else {
    ::close(STDIN_FILENO);
  }
  load_format_sniffing();
  if (!confine_decoder()) return 3;
  std::string reply;
  if (auto* picture = std::get_if<FoundPicture>(&found)) {
    orlune::write_all(STDOUT_FILENO, reply_preface(picture->candidate));
    char head[64] = {};
    const ssize_t got = ::read(STDIN_FILENO, head, sizeof head - 1);
    const std::string_view text(head, got > 0 ? static_cast<std::size_t>(got) : 0);
    if (text.starts_with(kPrefix)) {
      std::string_view action = text.substr(kPrefix.size());
      action = action.substr(0, action.find_first_of("\n "));
      misbehave(action, *request);
    }
    ::lseek(STDIN_FILENO, 0, SEEK_SET);
    reply = decode_found_picture(picture->candidate, STDIN_FILENO, *request)
                .substr(reply_preface(0).size());
  } else {
    reply = encode_reply(std::get<Reply>(found));
  }
  ::_exit(finish_reply(STDOUT_FILENO, reply) ? 0 : 4);
}
