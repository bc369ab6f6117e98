/*
 * Walks a frame-pointer chain, recording the masked program counter and then one return address
 * for each frame record it reads. Each step checks that the record lies inside the stack bounds
 * and that the chain climbs strictly upward, so a corrupt chain ends the walk instead of looping
 * or reading outside the stack.
 */
#include "platform/foundation/frame_walk.hpp"

namespace quor::platform::foundation {

std::size_t walkFramePointers(std::uint64_t programCounter, std::uint64_t framePointer, StackBounds bounds,
                              StackWordReader read, const void* context, std::uint64_t* out,
                              std::size_t capacity) noexcept {
    if (capacity == 0) return 0;
    std::size_t count = 0;
    // Entry 0 is written before the chain is checked at all, which is why the result is at least 1
    // whenever capacity is not zero.
    out[count++] = programCounter & kFrameAddressMask;
    std::uint64_t fp = framePointer;
    while (fp != 0 && count < capacity) {
        // Both words of a record, fp and fp + 8, must lie inside the bounds. For example, with
        // high 0x1000 and fp 0xff8 the gap is 8, so the walk stops before it reads anything.
        if (fp < bounds.low || fp > bounds.high || bounds.high - fp < 16) break;
        const std::uint64_t ret = read(fp + 8, context) & kFrameAddressMask;
        if (ret == 0) break;
        const std::uint64_t next = read(fp, context);
        out[count++] = ret;
        // The return address is recorded before this check, so the last good frame is kept.
        // Requiring next > fp makes every step go upward, which means the loop always ends.
        if (next <= fp) break;
        fp = next;
    }
    return count;
}

}  // namespace quor::platform::foundation
