// The greetd reply decoder on raw frame bytes: a length prefix and a
// payload, as they arrive on the socket. The frame goes through a real
// socket pair so the framing code runs too.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "greetd/codec.hpp"
#include "support/fd.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)orlune::greetd::decode_response(
      std::string_view(reinterpret_cast<const char*>(data), size));

  // Keep the frame small enough to fit the socket buffer in one write.
  if (size > 4096) return 0;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  orlune::UniqueFd reader(ends[0]);
  {
    orlune::UniqueFd writer(ends[1]);
    if (write(writer.get(), data, size) != static_cast<ssize_t>(size)) return 0;
  }
  (void)orlune::greetd::read_response(reader.get());
  return 0;
}
