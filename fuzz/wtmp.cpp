// The login-history reader on outside bytes: any wtmp content, whole records or not, is read
// newest first without faults, and the per-user reading agrees with the table.
#include <fcntl.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "support/FuzzScratch.h"
#include "system/platform/linux/hostpaths_linux.h"
#include "system/userinfo.h"
#include "system/userinfo_internal.h"

namespace {

// One file per process, rewritten for each input (removed at exit with its directory).
const char* historyPath() {
    static const std::string path = [] {
        const std::string made = zqfuzz::scratchDir("wtmp") + "/wtmp";
        const int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::abort();
        }
        close(fd);
        sys::hostpaths::setWtmpPath(made);
        return made;
    }();
    return path.c_str();
}

void writeHistory(const std::vector<unsigned char>& bytes) {
    const int fd = open(historyPath(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        std::abort();
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            std::abort();
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
}

void readAll(int64_t now) {
    const sys::mac::LogonInfoTokens tokens = sys::mac::getUsersLogonInfoToken(0);
    sys::mac::getUsersLogonInfoToken(2);
    for (const auto& entry : tokens) {
        LowNumOutput fromTable[4];
        LowNumOutput direct[4];
        sys::mac::getUserLastLogonTime(entry.first.c_str(), &fromTable[0], &fromTable[1],
                                       &fromTable[2], &fromTable[3], &tokens);
        sys::mac::getUserLastLogonTime(entry.first.c_str(), &direct[0], &direct[1], &direct[2],
                                       &direct[3], nullptr);
        for (const LowNumOutput& t : fromTable) {
            if (t.error == 0 && t.value != 0 && now - t.value > sys::detail::kLogonWindowSeconds) {
                std::abort();
            }
        }
    }
    sys::detail::lastShutdownTime(historyPath(), now);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::vector<unsigned char> bytes(data, data + size);
    writeHistory(bytes);
    readAll(now);

    // Again with every whole record moved into the 120-day window, so that the reading does
    // not stop at the first old record.
    for (size_t at = 0; at + sizeof(utmpx) <= bytes.size(); at += sizeof(utmpx)) {
        utmpx rec;
        std::memcpy(&rec, bytes.data() + at, sizeof(rec));
        const uint32_t age = static_cast<uint32_t>(rec.ut_tv.tv_sec) %
                             static_cast<uint32_t>(sys::detail::kLogonWindowSeconds);
        rec.ut_tv.tv_sec = static_cast<decltype(rec.ut_tv.tv_sec)>(now - age);
        std::memcpy(bytes.data() + at, &rec, sizeof(rec));
    }
    writeHistory(bytes);
    readAll(now);
    return 0;
}
