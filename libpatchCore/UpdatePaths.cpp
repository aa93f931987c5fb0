#include "UpdatePaths.h"

#include <strings.h>

namespace update {

bool isPlainSegment(const std::string& text) {
    return !text.empty() && text != "." && text.find('/') == std::string::npos &&
           text.find('\0') == std::string::npos && text.find("..") == std::string::npos;
}

bool isFileName(const std::string& text) {
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos &&
           text.find('\0') == std::string::npos;
}

bool isBelow(const std::string& dir, const std::string& root) {
    if (dir.empty() || dir[0] != '/' || root.empty() || root.back() != '/' ||
        dir.find('\0') != std::string::npos || dir.compare(0, root.size(), root) != 0) {
        return false;
    }
    size_t from = 1;
    while (from < dir.size()) {
        size_t slash = dir.find('/', from);
        if (slash == std::string::npos) {
            slash = dir.size();
        }
        const std::string piece = dir.substr(from, slash - from);
        if (piece.empty() || piece == "." || piece == "..") {
            return false;
        }
        from = slash + 1;
    }
    return true;
}

namespace {

// Letter case aside: the product's own file system may not tell "Bundle/" from "bundle/".
bool startsWithDir(const std::string& dir, const std::string& area) {
    return dir.size() >= area.size() && ::strncasecmp(dir.c_str(), area.c_str(), area.size()) == 0;
}

// Directories below the install directory whose files other processes read as trusted state
// without any signature or data-file format vouching for them: a file the server puts there
// would be taken as the product's own settings or data. Programs and libraries carry the
// maker's signature (checked where they are loaded or started) and the maker's configuration
// files are encrypted data files, so those may be updated anywhere else. Paths as the main
// configuration and the processes lay them out, each ending in "/".
struct RefusedArea {
    const char* dir;
    const char* what;
};
constexpr RefusedArea kRefusedAreas[] = {
    // Every process reads its settings sections from here (openers, guard mode, ...).
    {"bundle/", "设置存储"},
    // The content store shared between the processes.
    {"content/", "内容存储"},
    // The cached strategy is replayed at every start as if the server had sent it.
    {"framework/strategy/", "策略缓存"},
    // Parameters, the report database, the RPC sockets and the pid files.
    {"data/", "数据目录"},
    // Log files (and what reads them back, such as the runtime-log upload).
    {"log/", "日志目录"},
};

}  // namespace

const char* refusedUpdateArea(const std::string& dir, const std::string& installDir,
                              const std::string& updateDir) {
    if (dir.empty()) {
        return nullptr;
    }
    const std::string asDir = dir.back() == '/' ? dir : dir + "/";
    // The update core's own state: the file record, the journal and its kept old files.
    if (!updateDir.empty() && startsWithDir(asDir, updateDir)) {
        return "升级状态目录";
    }
    if (installDir.empty() || !startsWithDir(asDir, installDir)) {
        return nullptr;
    }
    const std::string relative = asDir.substr(installDir.size());
    for (const RefusedArea& area : kRefusedAreas) {
        if (startsWithDir(relative, area.dir)) {
            return area.what;
        }
    }
    return nullptr;
}

bool isTargetBelow(const std::string& directory, const std::string& name, const std::string& root) {
    return isFileName(name) && isBelow(directory, root);
}

}  // namespace update
