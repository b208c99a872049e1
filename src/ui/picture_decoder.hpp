#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "decoder/protocol.hpp"

// The greeter's side of the picture decoder: which program it is, and one
// run of it, from the start to a reply that has been checked. Blocks for
// up to the deadline, so it runs away from the main thread.
namespace orlune::ui {

// The decoder program this greeter runs, fixed when it was built: the one
// in its build tree when the running program lies inside that tree (the
// greeter or a test run from there), else the installed one.
std::string picture_decoder_program();
std::string picture_decoder_program_for(std::string_view running_program,
                                        std::string_view build_directory,
                                        std::string_view built_decoder,
                                        std::string_view installed_decoder);

inline constexpr std::chrono::milliseconds kDecoderDeadline{3000};

// A run that gave no usable reply: why, and the candidate it was looking
// at when the decoder had said which.
struct DecoderFailure {
  std::string reason;
  std::optional<std::size_t> candidate;
};

// Starts `program` for the request with nothing but /dev/null and a pipe
// for its reply (no shell, an empty environment, a session of its own),
// kills it once `deadline` has passed since its start, and checks the
// reply. The reasons: "timed out", "decoder killed by SIGSEGV", "decoder
// exited with status 3", "malformed reply", "decoder could not be started:
// ...". A decoder that cannot die (stuck in a file system) is left behind
// rather than waited for.
std::expected<decoder::Reply, DecoderFailure> run_picture_decoder(
    const std::string& program, const decoder::DecodeRequest& request,
    std::chrono::milliseconds deadline = kDecoderDeadline);

}  // namespace orlune::ui
