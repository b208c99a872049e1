#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/protocol.hpp"
#include "support/fd.hpp"

// The greeter's side of the picture decoder: which program it is, and one
// run of it, from the start to a reply that has been checked. Blocks for
// up to the deadline, so it runs away from the main thread.
namespace orlune::decoder {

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

// A decoder started ahead of need, with nothing but its request socket and
// its reply pipe (no shell, an empty environment, a session of its own):
// its loaders loaded, it waits for a request. Dropping it kills it. A
// decoder that cannot die (stuck in a file system) is left behind rather
// than waited for.
class StartedDecoder {
 public:
  static std::expected<StartedDecoder, std::string> start(const std::string& program);
  StartedDecoder(StartedDecoder&& other) noexcept;
  StartedDecoder& operator=(StartedDecoder&&) = delete;
  ~StartedDecoder();

  // Sends the request, and kills the decoder once `deadline` has passed
  // since then, not counting the time it spent waiting for a processor on
  // a busy machine (30 s at most in all). The reasons: "timed out", "decoder killed by SIGSEGV",
  // "decoder exited with status 3", "malformed reply".
  std::expected<decoder::Reply, DecoderFailure> decode(const decoder::DecodeRequest& request,
                                                       std::chrono::milliseconds deadline) &&;

 private:
  StartedDecoder(pid_t pid, UniqueFd pidfd, UniqueFd request_end, UniqueFd reply_end);
  // The wait status once it has ended, without waiting.
  std::optional<int> ended();
  void kill_and_reap();

  pid_t pid_;
  UniqueFd pidfd_;
  UniqueFd request_end_;
  UniqueFd reply_end_;
};

// Starts `program` and decodes the request with it; a decoder that cannot
// be started gives "decoder could not be started: ...".
std::expected<decoder::Reply, DecoderFailure> run_picture_decoder(
    const std::string& program, const decoder::DecodeRequest& request,
    std::chrono::milliseconds deadline = kDecoderDeadline);

// Decoders of one program, each serving one picture, with a spare started
// ahead of need: a picture is decoded by the spare started after the
// previous one (or a new decoder, the first time), so that it costs its
// decoding and not the decoder's start. Requests may come from any thread.
class SpareDecoder {
 public:
  // With SpareStart::Held, no spare starts until release_spares(): a
  // decoder's start must not take the processor from the window's first
  // frame.
  enum class SpareStart { Now, Held };
  explicit SpareDecoder(std::string program, SpareStart start = SpareStart::Now)
      : program_(std::move(program)), held_(start == SpareStart::Held) {}

  // Decodes with the spare, or with a decoder started now when there is
  // none.
  std::expected<decoder::Reply, DecoderFailure> decode(const decoder::DecodeRequest& request);

  // Starts the spare for the next request, unless there is one, and reaps
  // the decoders that have replied. Called once a reply is on its way:
  // started during a decode, its loading would take processor time from
  // the decoding that the reply waits on.
  void start_spare();

  // Lets spares start from now on, and starts the one asked for while they
  // were held.
  void release_spares();

 private:
  const std::string program_;
  std::mutex lock_;
  bool held_;
  bool wanted_while_held_ = false;
  std::optional<StartedDecoder> spare_;
  std::vector<StartedDecoder> ending_;
};

}  // namespace orlune::decoder
