// A GUID as the framework's records carry it: data1, data2 and data3 in the host's byte order
// (little-endian on every platform the agent runs on), then eight single bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace Aldrix {

struct AldrixGuid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper-case hexadecimal.
    std::string toString() const {
        char text[40];
        std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                      static_cast<unsigned>(data1), static_cast<unsigned>(data2),
                      static_cast<unsigned>(data3), data4[0], data4[1], data4[2], data4[3],
                      data4[4], data4[5], data4[6], data4[7]);
        return text;
    }

    bool operator<(const AldrixGuid& other) const {
        if (data1 != other.data1) {
            return data1 < other.data1;
        }
        if (data2 != other.data2) {
            return data2 < other.data2;
        }
        if (data3 != other.data3) {
            return data3 < other.data3;
        }
        return std::memcmp(data4, other.data4, sizeof(data4)) < 0;
    }
    bool operator==(const AldrixGuid& other) const {
        return data1 == other.data1 && data2 == other.data2 && data3 == other.data3 &&
               std::memcmp(data4, other.data4, sizeof(data4)) == 0;
    }
};
static_assert(sizeof(AldrixGuid) == 16, "a GUID is 16 bytes");

}  // namespace Aldrix
