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

bool sameName(const std::string& path, const char* file) {
    return ::strcasecmp(path.c_str(), file) == 0;
}

// Places below the install directory an update never puts a file into, relative to it as the
// main configuration and the processes lay them out: a directory ends in "/", a file does
// not (nothing may go below a file's name either).
//
// The directories hold what other processes read as trusted state without any signature or
// data-file format vouching for it: a file the server puts there would be taken as the
// product's own settings or data. Programs and libraries carry the maker's signature (checked
// where they are loaded or started) and the maker's configuration files are encrypted data
// files, so those may be updated anywhere else.
//
// The files decide which servers the agent talks to and which certificates it accepts from
// them. Whatever vouches for them, none comes from the server: a server that got to name them
// once (or handed out an older file of the maker's, which still reads as one) would keep the
// agent after it was set right. They come with the install.
struct RefusedArea {
    const char* path;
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
    // The CA bundle the gateway, the helper, the update core's downloads and the task
    // plug-in's uploads check every server against.
    {"framework/cacert.pem", "服务器证书的信任根"},
    // The gateway's server addresses, host, deploy mode and enrolment key, and the template
    // that becomes it when it is missing.
    {"framework/gateway.xml", "网关配置"},
    {"framework/gatewaytem.xml", "网关配置模板"},
    // The server API table: every address of the gateway and of the helper's jobs.
    {"framework/NetConfig.xml", "服务器接口表"},
    // The update, hotfix and module-install servers the address white list takes as the
    // agent's own.
    {"helper/zqHelper.xml", "升级服务器配置"},
};

}  // namespace

const char* refusedUpdateArea(const std::string& dir, const std::string& name,
                              const std::string& installDir, const std::string& updateDir) {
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
    const std::string relative = asDir.substr(installDir.size()) + name;
    for (const RefusedArea& area : kRefusedAreas) {
        const std::string path = area.path;
        const bool directory = path.back() == '/';
        if (startsWithDir(relative, directory ? path : path + "/") ||
            (!directory && sameName(relative, area.path))) {
            return area.what;
        }
    }
    return nullptr;
}

bool isTargetBelow(const std::string& directory, const std::string& name, const std::string& root) {
    return isFileName(name) && isBelow(directory, root);
}

}  // namespace update
