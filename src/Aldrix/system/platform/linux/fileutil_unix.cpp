// File facts that hold on every POSIX host: reads, digests, file kinds and the mode text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>

#include "system/digestalgo.h"
#include "system/filemode.h"
#include "system/fileutil.h"
#include "system/fileutil_platform.h"

namespace sys {

namespace {

using Aldrix::ERR_BUFFER_TOO_SMALL;
using Aldrix::ERR_GENERAL;
using Aldrix::ERR_GONE;
using Aldrix::ERR_INVALID_ARG;
using Aldrix::ERR_NOT_PERMITTED;
using Aldrix::ERR_TOO_LARGE;
using Aldrix::systemError;
using Aldrix::crypto::digestBinaryLength;
using Aldrix::crypto::digestTextSize;
using Aldrix::crypto::isDigestType;

constexpr size_t kBlockSize = 65536;
// Callers of programKind must hand over a head buffer of this full size, zero-filled past the
// file's end, since the slice lookup reads anywhere within it.
constexpr size_t kKindHeadSize = 4096;
constexpr size_t kSliceHeaderSize = 32;
// Bounds the value of a job; the hex text buffers are sized at twice this, 128 characters.
constexpr size_t kMaxDigestSize = 64;

// One digest being computed in a pass over a file.
struct DigestJob {
    int32_t type = 0;
    // Empty until digestDescriptor creates it from `type`, which therefore has to be set first.
    std::unique_ptr<RunningDigest> hash;
    unsigned char value[kMaxDigestSize] = {0};
    unsigned int length = 0;
};

// Reads `fd` to its end in 64 KiB blocks and feeds every job from the same blocks. A failed
// read ends the pass with the system error number: a digest of part of a file must never
// pass for the digest of the file.
ErrorCode digestDescriptor(int fd, DigestJob* jobs, size_t count) {
    // Every hash state is set up before the first read, so a type without an algorithm fails with
    // no data consumed.
    for (size_t i = 0; i < count; ++i) {
        const nettle_hash* hash = digestHashOf(jobs[i].type);
        if (hash == nullptr) {
            return ERR_GENERAL;
        }
        jobs[i].hash = std::make_unique<RunningDigest>(hash);
    }
    unsigned char block[kBlockSize];
    for (;;) {
        ssize_t n = ::read(fd, block, kBlockSize);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return systemError(ERR_GENERAL);
        }
        for (size_t i = 0; i < count; ++i) {
            jobs[i].hash->update(block, static_cast<size_t>(n));
        }
    }
    for (size_t i = 0; i < count; ++i) {
        jobs[i].length = jobs[i].hash->size();
        jobs[i].hash->finish(jobs[i].value);
    }
    return 0;
}

// Existence, size limit and open, shared by the digest functions.
ErrorCode openForDigest(const char* path, uint64_t sizeLimit, Aldrix::FileHandle& handle) {
    struct stat st;
    if (::stat(path, &st) != 0) {
        return ERR_GONE;
    }
    // A limit of 0 means no limit, and a file of exactly the limit still passes.
    if (sizeLimit != 0 && static_cast<uint64_t>(st.st_size) > sizeLimit) {
        return ERR_TOO_LARGE;
    }
    // Cleared first so that an error number left by an earlier call is not taken for the result of
    // this open.
    errno = 0;
    handle = openFileForRead(path);
    if (!handle.valid()) {
        return systemError(ERR_NOT_PERMITTED);
    }
    // A FIFO, socket or device has no content to digest, and reading one could wait or
    // run for ever (/dev/zero); a directory is left to the read, which gives EISDIR.
    struct stat opened;
    if (::fstat(handle.get(), &opened) == 0 && !S_ISREG(opened.st_mode) &&
        !S_ISDIR(opened.st_mode)) {
        handle.reset();
        return EINVAL;
    }
    return 0;
}

// Writes two digits per byte, high half first, and no closing NUL: 0x3F becomes "3f". `out` needs
// room for 2 * n characters, and callers pass on the returned length.
size_t toHex(const unsigned char* data, size_t n, bool upperCase, char* out) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0x0F];
    }
    return 2 * n;
}

// Assembling single bytes works at any alignment and on any host byte order. The casts come before
// the shifts because a byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t load32(const unsigned char* p, bool bigEndian) {
    if (bigEndian) {
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) |
               uint32_t(p[3]);
    }
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[0]);
}

uint64_t load64(const unsigned char* p, bool bigEndian) {
    // Each half is decoded in the file's byte order, then the halves are placed: big-endian 00 00
    // 00 01 00 00 00 02 gives 0x0000000100000002.
    uint64_t first = load32(p, bigEndian);
    uint64_t second = load32(p + 4, bigEndian);
    return bigEndian ? (first << 32) | second : (second << 32) | first;
}

// Magic words as read little-endian from the first four bytes.
constexpr uint32_t kFatBytesBig = 0xBEBAFECA;     // CA FE BA BE
constexpr uint32_t kFatBytesLittle = 0xCAFEBABE;  // BE BA FE CA
constexpr uint32_t kFat64BytesBig = 0xBFBAFECA;   // CA FE BA BF
// Bytes BF BA FE CA.
constexpr uint32_t kFat64BytesLittle = 0xCAFEBABF;
constexpr uint32_t kMachO64 = 0xFEEDFACF;         // CF FA ED FE
constexpr uint32_t kMachO64Swapped = 0xCFFAEDFE;  // FE ED FA CF
constexpr uint32_t kCpuX86_64 = 0x01000007;
constexpr uint32_t kCpuArm64 = 0x0100000C;
constexpr char kCompiledAppleScript[] = "FasdUAS 1.101.10";

// Kind of a 64-bit Mach-O header, 0 when `header` does not start with one.
int64_t machO64Kind(const unsigned char* header) {
    // `header` must hold at least 16 bytes. The magic is read little-endian, so its plain form
    // means the other fields are little-endian too, and its swapped form means they are
    // big-endian.
    uint32_t magic = load32(header, false);
    uint32_t fileType;
    if (magic == kMachO64) {
        fileType = load32(header + 12, false);
    } else if (magic == kMachO64Swapped) {
        fileType = load32(header + 12, true);
    } else {
        return 0;
    }
    // The results share their meaning with platformProgramKind: 1001 for a program, 1002 for a
    // library, 1000 for a recognized file of another type.
    switch (fileType) {
        case 2:
            return 1001;
        case 6:
            return 1002;
        case 11:
            return 1003;
        default:
            return 1000;
    }
}

// A universal file: the first x86_64 or arm64 slice decides.
int64_t fatKind(int fd, const unsigned char* head, bool bigEndian, bool wide) {
    uint32_t count = load32(head + 4, bigEndian);
    // Java class files start with CA FE BA BE as well, but hold their version here, such as 52,
    // and so fall out as 0. The bound also keeps the table inside the head: at most 8 + 4 * 32 =
    // 136 bytes.
    if (count < 1 || count > 4) {
        return 0;
    }
    // Wide entries hold 64-bit offsets and sizes. The offset starts at byte 8 of the entry in both
    // layouts; only its width differs.
    const size_t entrySize = wide ? 32 : 20;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* entry = head + 8 + i * entrySize;
        uint32_t cpu = load32(entry, bigEndian);
        if (cpu != kCpuX86_64 && cpu != kCpuArm64) {
            continue;
        }
        uint64_t offset = wide ? load64(entry + 8, bigEndian) : load32(entry + 8, bigEndian);
        unsigned char slice[kSliceHeaderSize] = {0};
        // Below 4064 the whole 32-byte slice header lies in the head already read: offset 4063
        // ends at byte 4094. From 4064 on it is fetched from the file.
        if (offset < kKindHeadSize - kSliceHeaderSize) {
            std::memcpy(slice, head + offset, kSliceHeaderSize);
        } else {
            // Such an offset would turn negative as off_t.
            if (offset > static_cast<uint64_t>(LLONG_MAX)) {
                return 0;
            }
            ssize_t n;
            do {
                n = ::pread(fd, slice, kSliceHeaderSize, static_cast<off_t>(offset));
            } while (n < 0 && errno == EINTR);
            // A slice that starts at or past the end of the file gives no kind. After a short read
            // the rest of `slice` stays zero.
            if (n <= 0) {
                return 0;
            }
        }
        // The first slice with a known processor settles the answer, even when it is 0; later
        // slices are not tried.
        return machO64Kind(slice);
    }
    return 0;
}

int64_t programKind(int fd, const unsigned char* head, size_t length) {
    // Files shorter than four bytes are fine here because the head is zero-filled. Only the
    // platform check needs the real `length`, to tell file bytes from padding.
    switch (load32(head, false)) {
        case kFatBytesBig:
            return fatKind(fd, head, true, false);
        case kFatBytesLittle:
            return fatKind(fd, head, false, false);
        case kFat64BytesBig:
            return fatKind(fd, head, true, true);
        case kFat64BytesLittle:
            return fatKind(fd, head, false, true);
        case kMachO64:
        case kMachO64Swapped:
            return machO64Kind(head);
        default:
            break;
    }
    // The size less one leaves out the NUL, so the 16 visible characters are compared.
    if (std::memcmp(head, kCompiledAppleScript, sizeof(kCompiledAppleScript) - 1) == 0) {
        return 240;
    }
    return detail::platformProgramKind(fd, head, length);
}

// Stands in until a probe is set, so that getFileType can call the stored pointer without a null
// check.
int noArchive(const char*) {
    return 0;
}

// Atomic because the probe may be replaced while other threads are in getFileType.
std::atomic<ArchiveProbe> s_archiveProbe{&noArchive};

}  // namespace

Aldrix::FileHandle openFileForRead(const char* path) {
    if (path == nullptr) {
        // No system call has run at this point, so the error number is set by hand for callers
        // that report errno after an invalid handle.
        errno = EINVAL;
        return Aldrix::FileHandle();
    }
    int fd;
    do {
        // Non-blocking, so that a FIFO under the name is never waited on.
        fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return Aldrix::FileHandle(fd);
}

uint64_t readFileData(const Aldrix::FileHandle& handle, LowBinaryOutput* out, int64_t offset,
                      Aldrix::SeekControl origin) {
    // A return of 0 can mean end of file, no buffer or a failure; for the last, look at
    // `out->error`. The count read is only returned, `out->size` stays as it was.
    if (!handle.valid() || out == nullptr) {
        return 0;
    }
    errno = 0;
    // Offset 0 from the current position moves nothing, so the seek is left out; a descriptor that
    // cannot seek, such as a pipe, can then still be read.
    if (offset != 0 || origin != Aldrix::SeekControl_Current) {
        int whence = origin == Aldrix::SeekControl_Current ? SEEK_CUR
                     : origin == Aldrix::SeekControl_Begin ? SEEK_SET
                                                           : SEEK_END;
        if (::lseek(handle.get(), static_cast<off_t>(offset), whence) < 0) {
            out->error = systemError(ERR_GENERAL);
            return 0;
        }
    }
    // Without a buffer the call only moves the file position.
    if (out->buffer == nullptr) {
        return 0;
    }
    uint64_t done = 0;
    while (done < out->size) {
        // A single read may return less than asked, so reading goes on until the buffer is full or
        // the file ends.
        ssize_t n = ::read(handle.get(), out->buffer + done, out->size - done);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            out->error = systemError(ERR_GENERAL);
            // Bytes read before the error are not reported, though the file position has moved
            // past them.
            return 0;
        }
        done += static_cast<uint64_t>(n);
    }
    return done;
}

ErrorCode getFileBinaryHash(const char* path, _DIGEST_TYPE type, LowBinaryOutput* out,
                            uint64_t sizeLimit) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (path == nullptr || !isDigestType(type)) {
        out->error = ERR_INVALID_ARG;
        return ERR_INVALID_ARG;
    }
    const uint32_t need = digestBinaryLength(type);
    // Doubles as a size query: pass no buffer and the needed byte count comes back in `size`,
    // before the file is touched.
    if (out->buffer == nullptr || out->size < need) {
        out->size = need;
        out->error = ERR_BUFFER_TOO_SMALL;
        return ERR_BUFFER_TOO_SMALL;
    }
    Aldrix::FileHandle handle;
    ErrorCode rc = openForDigest(path, sizeLimit, handle);
    DigestJob job;
    job.type = type;
    if (rc == 0) {
        rc = digestDescriptor(handle.get(), &job, 1);
    }
    if (rc != 0) {
        out->error = rc;
        return rc;
    }
    // The buffer is written only once the digest is complete, so a failed pass leaves it
    // unchanged. `size` then changes from capacity to digest length.
    std::memcpy(out->buffer, job.value, job.length);
    out->size = job.length;
    return 0;
}

ErrorCode getFileHash(const char* path, _DIGEST_TYPE type, LowStrOutput* out, bool upperCase,
                      uint64_t sizeLimit) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (path == nullptr || !isDigestType(type)) {
        out->error = ERR_INVALID_ARG;
        return ERR_INVALID_ARG;
    }
    const uint32_t need = digestTextSize(type);
    // The text size is checked before any hashing, so a short buffer does not cost a pass over the
    // file.
    if (out->buffer == nullptr || out->size < need) {
        out->size = need;
        out->error = ERR_BUFFER_TOO_SMALL;
        return ERR_BUFFER_TOO_SMALL;
    }
    unsigned char scratch[64];
    // Scratch space for the longest digest, so the call below cannot run out of room; afterwards
    // `binary.size` is the real length.
    LowBinaryOutput binary{scratch, sizeof(scratch), 0};
    ErrorCode rc = getFileBinaryHash(path, type, &binary, sizeLimit);
    if (rc != 0) {
        out->error = rc;
        return rc;
    }
    char text[2 * sizeof(scratch)];
    size_t n = toHex(scratch, binary.size, upperCase, text);
    // Kept before setStrOutput gets the holder. The comparison below is strict to leave room for
    // the NUL: 64 hex characters need a capacity of 65.
    const uint64_t capacity = out->size;
    setStrOutput(out, text, n);
    return n < capacity ? ErrorCode(0) : ErrorCode(ERR_BUFFER_TOO_SMALL);
}

ErrorCode getFileMultiHash(const char* path, LowStrOutput* sha256, LowStrOutput* md5,
                           LowStrOutput* sha1, LowStrOutput* sm3, bool upperCase,
                           uint64_t sizeLimit) {
    LowStrOutput* const holders[4] = {sha256, md5, sha1, sm3};
    const int32_t types[4] = {Aldrix::crypto::DIGEST_TYPE_SHA256, Aldrix::crypto::DIGEST_TYPE_MD5,
                              Aldrix::crypto::DIGEST_TYPE_SHA1, Aldrix::crypto::DIGEST_TYPE_SM3};
    // Two scopes of failure: before the holders are checked, every one given gets the code; after
    // that only the wanted ones do, so a holder marked as too small keeps its own error.
    auto failAll = [&](ErrorCode rc, bool wantedOnly, const bool* wanted) {
        for (size_t i = 0; i < 4; ++i) {
            if (holders[i] != nullptr && (!wantedOnly || wanted[i])) {
                holders[i]->error = rc;
            }
        }
        return rc;
    };
    if (path == nullptr) {
        return failAll(ERR_INVALID_ARG, false, nullptr);
    }
    Aldrix::FileHandle handle;
    ErrorCode rc = openForDigest(path, sizeLimit, handle);
    if (rc != 0) {
        return failAll(rc, false, nullptr);
    }

    bool wanted[4] = {false, false, false, false};
    DigestJob jobs[4];
    size_t slot[4] = {0, 0, 0, 0};
    size_t count = 0;
    for (size_t i = 0; i < 4; ++i) {
        LowStrOutput* h = holders[i];
        // A holder that comes in with an error already set is passed over, so callers must clear
        // `error` on each digest they want.
        if (h == nullptr || h->error != 0) {
            continue;
        }
        const uint32_t need = digestTextSize(types[i]);
        if (h->buffer == nullptr || h->size < need) {
            // A short buffer fails this digest only: the others are still computed and the call
            // can return 0, so each holder's `error` has to be checked.
            h->size = need;
            h->error = ERR_BUFFER_TOO_SMALL;
            continue;
        }
        wanted[i] = true;
        // Jobs are packed without gaps while holders are not. With only md5 and sm3 wanted, they
        // get jobs 0 and 1, so slot[1] is 0 and slot[3] is 1.
        slot[i] = count;
        jobs[count++].type = types[i];
    }
    if (count == 0) {
        return 0;
    }
    // One pass serves all wanted digests, so they describe the same bytes even if the file changes
    // meanwhile.
    rc = digestDescriptor(handle.get(), jobs, count);
    if (rc != 0) {
        return failAll(rc, true, wanted);
    }
    for (size_t i = 0; i < 4; ++i) {
        if (wanted[i]) {
            const DigestJob& job = jobs[slot[i]];
            char text[2 * kMaxDigestSize];
            setStrOutput(holders[i], text, toHex(job.value, job.length, upperCase, text));
        }
    }
    return 0;
}

ErrorCode getFileType(const char* path, LowNumOutput* kind) {
    if (path == nullptr || kind == nullptr) {
        setNumError(kind, ERR_INVALID_ARG);
        return ERR_INVALID_ARG;
    }
    int64_t result = 0;
    {
        errno = 0;
        int fd;
        do {
            // Unlike openFileForRead this follows a symbolic link, so the kind is that of the
            // target.
            fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            kind->error = systemError(ERR_NOT_PERMITTED);
            return kind->error;
        }
        // Owns the descriptor from here on, so the early returns below close it.
        Aldrix::FileHandle handle(fd);
        // A FIFO, socket or device is neither program nor archive; reading one could wait.
        struct stat opened;
        if (::fstat(fd, &opened) == 0 && !S_ISREG(opened.st_mode) && !S_ISDIR(opened.st_mode)) {
            kind->value = 0;
            return 0;
        }
        // Zero-filled because programKind looks at fixed positions, whatever the length of the
        // file.
        unsigned char head[kKindHeadSize] = {0};
        size_t length = 0;
        while (length < sizeof(head)) {
            ssize_t n = ::read(fd, head + length, sizeof(head) - length);
            if (n == 0) {
                break;
            }
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // A directory ends up here, since its open succeeds and the read then fails.
                kind->error = systemError(ERR_GENERAL);
                return kind->error;
            }
            length += static_cast<size_t>(n);
        }
        result = programKind(fd, head, length);
    }
    // The descriptor is closed by now. The probe works from the path and is asked only when no
    // program kind was found; its answer is stored as it is.
    if (result == 0) {
        result = s_archiveProbe.load()(path);
    }
    kind->value = result;
    return 0;
}

ArchiveProbe setArchiveProbe(ArchiveProbe probe) {
    // Null puts the default back. The previous probe is returned and is never null, so a caller
    // can restore it later.
    return s_archiveProbe.exchange(probe != nullptr ? probe : &noArchive);
}

namespace unix {

void fileModeText(uint32_t mode, char (&text)[11]) {
    static const char kTypes[] = "pc?d?b?-?l?s";
    // The top four mode bits give the file type: a regular file, 0100000, has nibble 8, and
    // kTypes[7] is '-'.
    const uint32_t nibble = (mode >> 12) & 0xF;
    // The table covers nibbles 1 to 12 only; anything else is an unknown kind.
    text[0] = (nibble >= 1 && nibble <= 12) ? kTypes[nibble - 1] : '?';
    auto place = [&](int at, uint32_t read, uint32_t write, uint32_t exec, uint32_t special,
                     char specialChar) {
        text[at] = (mode & read) ? 'r' : '-';
        text[at + 1] = (mode & write) ? 'w' : '-';
        // The special bit takes the place of the execute mark: 0104755 gives "-rwsr-xr-x", while
        // 0100755 gives "-rwxr-xr-x".
        text[at + 2] = (mode & special) ? specialChar : (mode & exec) ? 'x' : '-';
    };
    place(1, S_IRUSR, S_IWUSR, S_IXUSR, S_ISUID, 's');
    place(4, S_IRGRP, S_IWGRP, S_IXGRP, S_ISGID, 's');
    place(7, S_IROTH, S_IWOTH, S_IXOTH, S_ISVTX, 't');
    text[10] = '\0';
}

}  // namespace unix

}  // namespace sys
