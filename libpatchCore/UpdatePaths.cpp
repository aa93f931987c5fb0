#include "UpdatePaths.h"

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

bool isTargetBelow(const std::string& directory, const std::string& name, const std::string& root) {
    return isFileName(name) && isBelow(directory, root);
}

}  // namespace update
