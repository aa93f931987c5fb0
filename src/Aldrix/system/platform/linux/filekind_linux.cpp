// Program kinds of ELF files: the loader and the signature facts treat ELF programs and
// libraries as the program files of this platform.
#include <elf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "system/fileutil_platform.h"

namespace sys {
namespace detail {

namespace {

uint16_t load16(const unsigned char* p, bool bigEndian) {
    return bigEndian ? uint16_t((p[0] << 8) | p[1]) : uint16_t((p[1] << 8) | p[0]);
}

uint32_t kindLoad32(const unsigned char* p, bool bigEndian) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v |= uint32_t(p[bigEndian ? i : 3 - i]) << (8 * (3 - i));
    }
    return v;
}

uint64_t kindLoad64(const unsigned char* p, bool bigEndian) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v |= uint64_t(p[bigEndian ? i : 7 - i]) << (8 * (7 - i));
    }
    return v;
}

// The program header table rarely lies beyond the first page; bound what is read for it.
constexpr size_t kMaxProgramHeaderBytes = 65536;

bool hasInterpreter(int fd, const unsigned char* head, size_t length, bool bigEndian) {
    const uint64_t tableOffset = kindLoad64(head + 32, bigEndian);
    const uint16_t entrySize = load16(head + 54, bigEndian);
    const uint16_t count = load16(head + 56, bigEndian);
    if (entrySize < 4 || count == 0) {
        return false;
    }
    uint64_t tableBytes = uint64_t(entrySize) * count;
    if (tableBytes > kMaxProgramHeaderBytes) {
        tableBytes = kMaxProgramHeaderBytes;
    }
    const unsigned char* table = nullptr;
    std::vector<unsigned char> copy;
    if (tableOffset <= length && tableBytes <= length - tableOffset) {
        table = head + tableOffset;
    } else {
        if (tableOffset > uint64_t(INT64_MAX)) {
            return false;
        }
        copy.resize(tableBytes);
        ssize_t n;
        do {
            n = ::pread(fd, copy.data(), copy.size(), static_cast<off_t>(tableOffset));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            return false;
        }
        tableBytes = static_cast<uint64_t>(n);
        table = copy.data();
    }
    for (uint64_t at = 0; at + 4 <= tableBytes; at += entrySize) {
        if (kindLoad32(table + at, bigEndian) == PT_INTERP) {
            return true;
        }
    }
    return false;
}

}  // namespace

int64_t platformProgramKind(int fd, const unsigned char* head, size_t length) {
    if (length < sizeof(Elf64_Ehdr) || std::memcmp(head, ELFMAG, SELFMAG) != 0) {
        return 0;
    }
    // 32-bit ELF is left to the archive probe, as 32-bit Mach-O is.
    if (head[EI_CLASS] != ELFCLASS64) {
        return 0;
    }
    if (head[EI_DATA] != ELFDATA2LSB && head[EI_DATA] != ELFDATA2MSB) {
        return 0;
    }
    const bool bigEndian = head[EI_DATA] == ELFDATA2MSB;
    switch (load16(head + 16, bigEndian)) {
        case ET_EXEC:
            return 1001;
        case ET_DYN:
            // Position-independent executables are ET_DYN too; only they name an interpreter.
            return hasInterpreter(fd, head, length, bigEndian) ? 1001 : 1002;
        default:
            return 1000;
    }
}

}  // namespace detail
}  // namespace sys
