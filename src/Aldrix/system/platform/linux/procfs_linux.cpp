#include "procfs_linux.h"

#include "system/fdio.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sys {
namespace procfs {

bool readFile(const std::string& path, size_t limit, std::string* out) {
    out->clear();
    const Aldrix::FileHandle fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return false;
    }
    return sys::readFromFd(fd.get(), limit, out);
}

bool readLink(const std::string& path, std::string* out) {
    out->clear();
    std::vector<char> buf(PATH_MAX + 32);
    const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) {
        return false;
    }
    out->assign(buf.data(), static_cast<size_t>(n));
    static const char kDeleted[] = " (deleted)";
    const size_t mark = sizeof(kDeleted) - 1;
    if (out->size() > mark && out->compare(out->size() - mark, mark, kDeleted) == 0) {
        out->resize(out->size() - mark);
    }
    return true;
}

int64_t bootTime() {
    std::string text;
    if (!readFile("/proc/stat", 1 << 20, &text)) {
        return 0;
    }
    const char* key = "\nbtime ";
    size_t at = text.find(key);
    if (at == std::string::npos) {
        return 0;
    }
    return std::strtoll(text.c_str() + at + std::strlen(key), nullptr, 10);
}

}  // namespace procfs
}  // namespace sys
