// Fixed-size byte records and the scratch area that text out-holders are carved from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lowoutput.h"

namespace generic {

// N raw bytes, read and written as consecutive values of one type.
template <size_t N>
struct Bytes {
    unsigned char data[N] = {};

    template <class T>
    T get(size_t index) const {
        static_assert(sizeof(T) <= N, "value larger than the record");
        T value;
        std::memcpy(&value, data + index * sizeof(T), sizeof(T));
        return value;
    }
    template <class T>
    void set(size_t index, T value) {
        static_assert(sizeof(T) <= N, "value larger than the record");
        std::memcpy(data + index * sizeof(T), &value, sizeof(T));
    }
};

// A 16 KiB text area and the count of its bytes already used. One caller at a time.
struct alignas(8) ScharBuffer {
    static constexpr size_t kTextSize = 16384;
    static constexpr uint64_t kDefaultHolderSize = 256;

    uint64_t used = 0;
    char text[kTextSize];

    // Points `n` holders into the free part of the area: the first at the used position, the
    // others carved from the end downwards, each 8-byte aligned; a size of 0 means 256. The
    // used count stays: the caller moves a result it keeps to the used position and counts it.
    // Holders for which no room is left get a null buffer, size 0 and error 0xE0010005.
    void getTempStrBuffListAdvance(LowStrOutput* holders, size_t n);
};

}  // namespace generic
