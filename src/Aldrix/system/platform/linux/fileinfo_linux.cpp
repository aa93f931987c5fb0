// Stat facts through statx, which also gives the birth time and the file attributes that
// stand in for the BSD file flags.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "system/filemode.h"
#include "system/fileutil.h"

namespace sys {
namespace unix {

namespace {

// BSD file flag bits that callers test.
constexpr int64_t kFlagNoDump = 0x1;
constexpr int64_t kFlagImmutable = 0x2;
constexpr int64_t kFlagAppend = 0x4;
constexpr int64_t kFlagCompressed = 0x20;

int64_t bsdFlags(uint64_t attributes, uint64_t supported) {
    // A clear attribute bit means "not set" only where the file system supports it, so only bits
    // named in the supported mask count.
    const uint64_t set = attributes & supported;
    int64_t flags = 0;
    if (set & STATX_ATTR_NODUMP) {
        flags |= kFlagNoDump;
    }
    if (set & STATX_ATTR_IMMUTABLE) {
        flags |= kFlagImmutable;
    }
    if (set & STATX_ATTR_APPEND) {
        flags |= kFlagAppend;
    }
    if (set & STATX_ATTR_COMPRESSED) {
        flags |= kFlagCompressed;
    }
    return flags;
}

int64_t millis(const struct statx_timestamp& t) {
    // Nanoseconds count forward even before 1970, so the sum holds for negative seconds: -1 s and
    // 500000000 ns give -1000 + 500 = -500.
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

ErrorCode getFileBasicInfo(const char* path, LowNumOutput* uid, LowNumOutput* gid,
                           LowNumOutput* size, LowNumOutput* mode, LowStrOutput* modeText,
                           LowNumOutput* flags, LowNumOutput* birthTime, LowNumOutput* accessTime,
                           LowNumOutput* modifyTime, LowNumOutput* changeTime) {
    // All number outputs sit in one list so that a failure marks each of them with the same code,
    // and the mode text as well.
    LowNumOutput* const numbers[] = {uid,       gid,        size,       mode,      flags,
                                     birthTime, accessTime, modifyTime, changeTime};
    auto failAll = [&](ErrorCode rc) {
        for (LowNumOutput* n : numbers) {
            setNumError(n, rc);
        }
        setStrError(modeText, rc);
        return rc;
    };
    if (path == nullptr) {
        return failAll(Aldrix::ERR_INVALID_ARG);
    }
    struct statx st;
    errno = 0;
    // A symbolic link is described itself, not its target. Birth time is asked for on top of the
    // basic facts because not every file system keeps one.
    if (::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
        return failAll(Aldrix::systemError(Aldrix::ERR_GENERAL));
    }
    setNumOutput(uid, st.stx_uid);
    setNumOutput(gid, st.stx_gid);
    setNumOutput(size, static_cast<int64_t>(st.stx_size));
    setNumOutput(mode, st.stx_mode);
    setNumOutput(flags, bsdFlags(st.stx_attributes, st.stx_attributes_mask));
    // The returned mask tells whether a birth time was really filled in; without it the output is
    // 0, not an error.
    setNumOutput(birthTime, (st.stx_mask & STATX_BTIME) ? millis(st.stx_btime) : 0);
    setNumOutput(accessTime, millis(st.stx_atime));
    setNumOutput(modifyTime, millis(st.stx_mtime));
    setNumOutput(changeTime, millis(st.stx_ctime));
    if (modeText != nullptr) {
        // Ten mode characters and the closing NUL make 11. A missing or short buffer marks only
        // this output and reports the size needed; the numbers are already set and the call still
        // returns 0.
        if (modeText->buffer == nullptr || modeText->size < 11) {
            modeText->size = 11;
            modeText->error = Aldrix::ERR_BUFFER_TOO_SMALL;
        } else {
            char text[11];
            // fileModeText takes an array of exactly 11 characters, so the text is built locally
            // and then copied with its NUL.
            fileModeText(st.stx_mode, text);
            std::memcpy(modeText->buffer, text, sizeof(text));
        }
    }
    return 0;
}

}  // namespace unix
}  // namespace sys
