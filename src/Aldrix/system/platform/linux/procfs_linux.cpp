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

bool visitLines(const std::string& path, size_t limit,
                const std::function<bool(const std::string& line)>& visit) {
    const Aldrix::FileHandle fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return false;
    }
    // A piece below a page: /proc makes as many entries as the read asks room for.
    constexpr size_t kPiece = 1024;
    std::string text;
    size_t lineStart = 0;
    while (text.size() < limit) {
        const size_t had = text.size();
        if (!sys::readFromFd(fd.get(), std::min(kPiece, limit - had), &text)) {
            return false;
        }
        const bool end = text.size() == had;
        for (size_t eol; (eol = text.find('\n', lineStart)) != std::string::npos;
             lineStart = eol + 1) {
            if (visit(text.substr(lineStart, eol - lineStart))) {
                return true;
            }
        }
        if (end) {
            break;
        }
    }
    if (lineStart < text.size()) {
        visit(text.substr(lineStart));
    }
    return true;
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
