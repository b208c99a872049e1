#pragma once

#include <cstdint>
#include <expected>
#include <string>

// The walls around the picture decoder. A picture that takes over the
// decoder through a flaw in a loader finds a process that can compute,
// read its one input and write its one output, and nothing else: no file to
// open, no socket, no program to start, no other process to touch.
namespace orlune::decoder {

struct ConfinementLimits {
  std::uint64_t address_space_bytes = 512ull << 20;
  std::uint64_t cpu_seconds = 2;
};

// Puts the walls up, for good: resource limits (address space, CPU time,
// no file to write, no core dump), a session of its own, an empty
// environment, no descriptor but 0 (the input) and 1 (the output), no new
// privileges, and a seccomp filter that kills the process on any system
// call that decoding does not need. Everything that opens a file must have
// happened before (see load_picture_loaders). Fails, with the step, only
// when the system refuses one; the caller must then end the process.
std::expected<void, std::string> confine_decoder(ConfinementLimits limits = {});

}  // namespace orlune::decoder
