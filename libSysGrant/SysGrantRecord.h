// The request record on the wire between the permission client and server: one RPC message
// of type 0, little-endian, a 40-byte header then the name and its NUL.
//
//   0 u32 header size (40)   4 u32 total size (41 + name length)   8 u32 sent flag (0)
//  12 i32 type              16 u32/u16/u16/8 bytes GUID           32 i32 action
//  36 u32 name offset (40)  40 name, NUL
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "AldrixGuid.h"
#include "ISysGrant.h"

namespace SysGrant {

inline constexpr uint32_t kRecordHeaderSize = 40;
inline constexpr size_t kRecordSentFlagOffset = 8;
inline constexpr size_t kRecordActionOffset = 32;

// The wire record of `request` (sent flag 0).
std::vector<uint8_t> makeRecord(int32_t type, const Aldrix::AldrixGuid& guid, int32_t action,
                                const char* name);

uint32_t readU32(const uint8_t* at);
void writeU32(uint8_t* at, uint32_t value);

// A received record, read without trusting it.
struct RecordView {
    // Read whenever the message holds them (else 0), for the error line.
    uint32_t headerSize = 0;
    uint32_t totalSize = 0;
    int32_t type = 0;
    Aldrix::AldrixGuid guid;
    int32_t action = 0;
    uint32_t nameOffset = 0;
    std::string name;
};

// Reads the record of `length` bytes at `data` into `out`. True only when it is whole: at
// least 40 bytes, the total size equal to the length, the header size 40, the name at offset
// 40 inside the record and its NUL inside too. Nothing outside the `length` bytes is read.
bool parseRecord(const void* data, size_t length, RecordView* out);

}  // namespace SysGrant
