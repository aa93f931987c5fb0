#include "generic_buffers.h"

#include <algorithm>
#include <cstddef>

namespace generic {

static_assert(offsetof(ScharBuffer, text) % 8 == 0, "carved holders are 8-byte aligned");

void ScharBuffer::getTempStrBuffListAdvance(LowStrOutput* holders, size_t n) {
    if (holders == nullptr || n == 0) {
        return;
    }
    auto noRoom = [](LowStrOutput& h) {
        h.buffer = nullptr;
        h.size = 0;
        h.error = Aldrix::ERR_BUFFER_TOO_SMALL;
    };
    // Nothing handed out may reach below the first holder's end or past the area.
    const uint64_t start = std::min<uint64_t>(used, kTextSize);
    uint64_t floor = kTextSize;
    LowStrOutput& first = holders[0];
    if (start < kTextSize) {
        const uint64_t wanted = first.size != 0 ? first.size : kDefaultHolderSize;
        first.size = std::min<uint64_t>(wanted, kTextSize - start);
        first.buffer = text + start;
        first.buffer[0] = '\0';
        floor = start + first.size;
    } else {
        noRoom(first);
    }
    uint64_t end = kTextSize;
    for (size_t i = 1; i < n; ++i) {
        LowStrOutput& h = holders[i];
        const uint64_t size = h.size != 0 ? h.size : kDefaultHolderSize;
        if (size > end || ((end - size) & ~uint64_t{7}) < floor) {
            for (; i < n; ++i) {
                noRoom(holders[i]);
            }
            break;
        }
        end = (end - size) & ~uint64_t{7};
        h.buffer = text + end;
        h.buffer[0] = '\0';
        h.size = size;
    }
}

}  // namespace generic
