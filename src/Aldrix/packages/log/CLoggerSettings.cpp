// The logger's settings file, "logger.dat" beside the executable, and where its log files go.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "packages/aldrix/AldrixKernel.h"
#include "packages/log/CLoggerImpl.h"
#include "packages/os/IOS.h"
#include "system/procutil.h"
#include "system/timeutil.h"

namespace Aldrix {
namespace log {

namespace {

// Both helpers allocate on first use and never delete, so the mutex and the string stay usable
// even for code that runs during static destruction.
std::mutex& settingsDirLock() {
    static auto* s = new std::mutex;
    return *s;
}
std::string& settingsDirOverride() {
    static auto* s = new std::string;
    return *s;
}

std::string localTimeFormatted(const char* format) {
    time_t now = std::time(nullptr);
    tm t{};
    sys::time::localTime(now, &t);
    char buf[64] = {0};
    std::strftime(buf, sizeof(buf), format, &t);
    return buf;
}

}  // namespace

void CLoggerImpl::overrideSettingsDirectory(const std::string& dir) {
    std::lock_guard<std::mutex> guard(settingsDirLock());
    settingsDirOverride() = dir;
}

// A failed directory lookup or a file that cannot be opened returns before any setParam call,
// leaving the current settings as they are. Once the file opens, even an empty one, all nine
// settings are set.
void CLoggerImpl::_readSettings() {
    std::string dir;
    {
        // The override is copied out so that the lock is not held during the file reads and
        // setParam calls below.
        std::lock_guard<std::mutex> guard(settingsDirLock());
        dir = settingsDirOverride();
    }
    if (dir.empty()) {
        char buf[1024] = {0};
        size_t len = sizeof(buf);
        os::IOS* osImpl = builtinSingleton<os::IOS>(os::ALDRIXInterface_package_IOS);
        if (osImpl == nullptr || osImpl->getCurProcessDirectoryA(buf, &len) != ALDRIX_OK) {
            return;
        }
        dir = buf;
    }
    if (dir.empty()) {
        return;
    }
    if (dir.back() != '/') {
        dir += '/';
    }
    dir += "logger.dat";

    int fd = -1;
    do {
        fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return;
    }
    // The file is a handful of short lines; more than this is never looked at.
    constexpr size_t kReadCap = 1 << 20;
    std::string content;
    char chunk[4096];
    // The size is checked before each read, so the content can pass the cap by less than one
    // chunk. A read error ends the loop like end of file, and what was read so far is still
    // parsed.
    while (content.size() < kReadCap) {
        ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        content.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);

    struct Setting {
        const char* key;
        unsigned value;
        bool prefixed;
    };
    // These values are the defaults for keys the file does not give; `prefixed` records that a
    // prefixed key has already set the entry.
    Setting settings[] = {
        {"log_level", 10, false},
        {"max_log_file_size", 5, false},
        {"max_log_file_count", 20, false},
        {"is_sync_write", 0, false},
        {"log_to_debugview", 0, false},
        {"open_module_prefix", 0, false},
        {"log_to_console_window", 0, false},
        {"max_time_to_flush", 60, false},
        {"max_logcount_to_flush", 10, false},
    };
    static const std::string kPrefix = "Aldrix_";

    // Lines are read as a 255-byte buffer would take them: at most 254 characters; reading
    // stops at the end, at the first empty line and after a longer line.
    constexpr size_t kMaxLine = 254;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t start = pos;
        size_t len = 0;
        bool tooLong = false;
        while (pos < content.size()) {
            if (content[pos] == '\n') {
                ++pos;
                break;
            }
            // The newline test comes first, so a line of exactly 254 characters is still complete;
            // only a 255th marks it too long.
            if (len == kMaxLine) {
                tooLong = true;
                break;
            }
            ++pos;
            ++len;
        }
        std::string line = content.substr(start, len);
        // Cuts the line at an embedded NUL; a line starting with one becomes empty and ends the
        // parsing.
        line.resize(std::strlen(line.c_str()));
        if (line.empty()) {
            break;
        }
        size_t eq = line.find('=');
        if (eq != std::string::npos) {
            // Nothing is trimmed, so a space before '=' becomes part of the key and the name
            // matches no setting.
            std::string key = line.substr(0, eq);
            // Text without leading digits gives 0, and "-1" wraps to 4294967295.
            unsigned value = static_cast<unsigned>(
                static_cast<int>(std::strtol(line.c_str() + eq + 1, nullptr, 10)));
            bool prefixed = key.compare(0, kPrefix.size(), kPrefix) == 0;
            std::string name = prefixed ? key.substr(kPrefix.size()) : key;
            for (Setting& s : settings) {
                if (name != s.key) {
                    continue;
                }
                // A prefixed key wins wherever it stands: "Aldrix_log_level=2" followed by
                // "log_level=5" leaves 2. Between two keys of the same kind the later line wins.
                if (prefixed) {
                    s.value = value;
                    s.prefixed = true;
                } else if (!s.prefixed) {
                    s.value = value;
                }
            }
        }
        // Tested only here so that the first 254 characters of an overlong line still count.
        if (tooLong) {
            break;
        }
    }
    for (const Setting& s : settings) {
        setParam(s.key, s.value);
    }
}

std::string CLoggerImpl::_getLoggerRootDir(bool processLog) const {
    AldrixKernel* root = AldrixKernel::instance();
    if (root == nullptr) {
        return std::string();
    }
    std::string dir = root->getOriginalLoggerDir(processLog);
    // An unconfigured directory stays empty: a product name alone must not turn it into a
    // path relative to the working directory (or "/" without one).
    if (dir.empty() || processLog) {
        return dir;
    }
    // With root "/logs" and product "App" the result is "/logs/App/"; without a product the root
    // is returned unchanged.
    std::string product = root->getProductName();
    if (!product.empty()) {
        if (dir.back() != '/') {
            dir += '/';
        }
        dir += product;
        dir += '/';
    }
    return dir;
}

// Takes m_stateLock, which is not recursive, so the caller must not hold it.
std::string CLoggerImpl::_getLogFilename(const std::string& dir, bool processLog) const {
    // A process log is stamped with day, hour and minute, such as "051407" for the 5th at 14:07,
    // so opens in different minutes get different names; other logs share one name per day and
    // process.
    std::string date = localTimeFormatted(processLog ? "%d%H%M" : "%Y-%m-%d");
    char name[1024] = {0};
    size_t len = sizeof(name);
    os::IOS* osImpl = builtinSingleton<os::IOS>(os::ALDRIXInterface_package_IOS);
    // Without a process name the file name simply starts with the underscore.
    if (osImpl == nullptr || osImpl->getCurProcessNameA(name, &len) != ALDRIX_OK) {
        name[0] = '\0';
    }
    std::string module;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        module = m_module;
    }
    std::vector<char> path(4096, '\0');
    // snprintf cuts a path longer than 4095 characters. A directory that already ends in '/' gives
    // a double slash, which POSIX resolves as one.
    std::snprintf(path.data(), path.size(), "%s/%s_%s_%s_%d.log", dir.c_str(), name, module.c_str(),
                  date.c_str(), static_cast<int>(sys::getCurrentPid()));
    return path.data();
}

}  // namespace log
}  // namespace Aldrix
