#pragma once
// The frame-pointer walk of a stopped thread's stack: from the interrupted
// program counter and frame pointer to the return addresses of its callers,
// innermost first. A pure function over a memory reader, so that synthetic
// stacks can test it and a signal handler can run it (no allocation, no lock).
//
// Frame record layout (x86-64 and arm64 alike): the caller's frame pointer at
// fp, the return address at fp + 8. A chain that leaves the stack bounds, does
// not climb strictly upward or ends in a zero return address stops the walk,
// so a corrupt chain ends it instead of faulting.

#include <cstddef>
#include <cstdint>

namespace quor::platform::foundation {

// Addresses keep their low 47 bits: pointer-authentication and tag bits above
// them are no part of the address.
inline constexpr std::uint64_t kFrameAddressMask = (std::uint64_t{1} << 47) - 1;

// The bounds the walk may read in, [low, high).
struct StackBounds {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};

// Reads the 64-bit word at an address the walk has checked to lie in bounds.
using StackWordReader = std::uint64_t (*)(std::uint64_t address, const void* context);

// Writes the masked program counter as entry 0 and then the return addresses
// of the chain, at most `capacity` entries in all; returns how many were
// written (at least 1 when capacity is at least 1).
std::size_t walkFramePointers(std::uint64_t programCounter, std::uint64_t framePointer, StackBounds bounds,
                              StackWordReader read, const void* context, std::uint64_t* out,
                              std::size_t capacity) noexcept;

}  // namespace quor::platform::foundation
