// The permission server's check of a request record from a peer: whatever the bytes, it reads
// nothing outside them, and a record it accepts is exactly what the client would have built
// from the values it read (name offset 40, name and its NUL inside the record).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "SysGrantRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly `size` bytes, so a read past them is caught by the sanitizer.
    std::vector<uint8_t> bytes(data, data + size);
    SysGrant::RecordView view;
    if (!SysGrant::parseRecord(bytes.empty() ? nullptr : bytes.data(), bytes.size(), &view)) {
        return 0;
    }
    if (view.nameOffset != SysGrant::kRecordHeaderSize || view.totalSize != size ||
        view.name.size() + SysGrant::kRecordHeaderSize >= size ||
        std::memchr(view.name.data(), '\0', view.name.size()) != nullptr) {
        std::abort();
    }
    // The client's record of the same values matches the accepted one up to the name's NUL
    // (bytes after it, and the sent flag, are not the server's concern).
    const std::vector<uint8_t> rebuilt =
        SysGrant::makeRecord(view.type, view.guid, view.action, view.name.c_str());
    if (std::memcmp(rebuilt.data() + 12, bytes.data() + 12, rebuilt.size() - 12 - 1) != 0 ||
        bytes[rebuilt.size() - 1] != 0) {
        std::abort();
    }
    return 0;
}
