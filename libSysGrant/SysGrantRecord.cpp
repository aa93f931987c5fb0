/*
 * Builds and checks the byte form of a permission request. makeRecord lays the fields out at fixed
 * offsets and parseRecord reads the same offsets back, so a change to one needs the same change in
 * the other. Bytes are assembled one by one, which makes the result independent of the host's byte
 * order and alignment.
 */
#include "SysGrantRecord.h"

#include <cstring>

namespace SysGrant {
namespace {

uint16_t readU16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}
void writeU16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

uint32_t readU32(const uint8_t* at) {
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

void writeU32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

std::vector<uint8_t> makeRecord(int32_t type, const Aldrix::AldrixGuid& guid, int32_t action,
                                const char* name) {
    const size_t nameLength = name != nullptr ? std::strlen(name) : 0;
    // The zero fill supplies the final NUL. For "abc" the record is 40 + 3 + 1 = 44 bytes; a null
    // name gives 41, like an empty one.
    std::vector<uint8_t> record(kRecordHeaderSize + nameLength + 1, 0);
    uint8_t* p = record.data();
    writeU32(p + 0, kRecordHeaderSize);
    writeU32(p + 4, static_cast<uint32_t>(record.size()));
    writeU32(p + 8, 0);
    writeU32(p + 12, static_cast<uint32_t>(type));
    writeU32(p + 16, guid.data1);
    writeU16(p + 20, guid.data2);
    writeU16(p + 22, guid.data3);
    std::memcpy(p + 24, guid.data4, sizeof(guid.data4));
    writeU32(p + kRecordActionOffset, static_cast<uint32_t>(action));
    writeU32(p + 36, kRecordHeaderSize);
    if (nameLength != 0) {
        std::memcpy(p + kRecordHeaderSize, name, nameLength);
    }
    return record;
}

bool parseRecord(const void* data, size_t length, RecordView* out) {
    *out = RecordView();
    const auto* p = static_cast<const uint8_t*>(data);
    if (p == nullptr) {
        return false;
    }
    // Both sizes are read ahead of the length check so that a refused record can still report
    // them.
    if (length >= 8) {
        out->headerSize = readU32(p);
        out->totalSize = readU32(p + 4);
    }
    if (length < kRecordHeaderSize || out->totalSize != length ||
        out->headerSize != kRecordHeaderSize) {
        return false;
    }
    out->type = static_cast<int32_t>(readU32(p + 12));
    out->guid.data1 = readU32(p + 16);
    out->guid.data2 = readU16(p + 20);
    out->guid.data3 = readU16(p + 22);
    std::memcpy(out->guid.data4, p + 24, sizeof(out->guid.data4));
    out->action = static_cast<int32_t>(readU32(p + kRecordActionOffset));
    out->nameOffset = readU32(p + 36);
    // The name must start right after the header and end with a NUL inside the record.
    if (out->nameOffset != kRecordHeaderSize || out->nameOffset >= length) {
        return false;
    }
    const auto* name = reinterpret_cast<const char*>(p + out->nameOffset);
    // The search is bounded by the bytes left after the header. The name ends at the first NUL,
    // and bytes behind it are ignored.
    const void* nul = std::memchr(name, '\0', length - out->nameOffset);
    if (nul == nullptr) {
        return false;
    }
    out->name.assign(name, static_cast<const char*>(nul) - name);
    return true;
}

}  // namespace SysGrant
