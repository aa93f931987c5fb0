#include "CJsonHelper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace gateway {

namespace {

// JsonCpp 1.9 marks its classic reader and fast writer deprecated; their exact output and
// comment handling are what the gateway's files and server bodies are made of.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
bool parseText(const std::string& text, Json::Value& value) {
    Json::Reader reader;
    return reader.parse(text, value, true);
}

std::string fastWrite(const Json::Value& value) {
    Json::FastWriter writer;
    return writer.write(value);
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes `data` to a new file beside `path`, syncs it and renames it over the name, then
// syncs the directory: the name always holds the old content or the new one. A link at the
// name is replaced, never followed.
bool replaceWhole(const std::string& path, const std::string& data) {
    static std::atomic<unsigned> s_counter{0};
    namespace fs = std::filesystem;
    const fs::path target(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) {
        dir = ".";
    }
    // A name taken already may be the leftover of a killed process that had this process's
    // id (ids repeat, from boot to boot too): the next name is tried.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = (dir / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                       std::to_string(s_counter.fetch_add(1)) + ".tmp"))
                   .string();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }
    // A replaced file keeps its permissions.
    struct stat old {};
    if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        (void)::fchmod(fd, old.st_mode & 07777);
    }
    bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

void createParents(const char* path) {
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec);
    }
}

}  // namespace

void removeSaveLeftovers(const std::string& path) {
    namespace fs = std::filesystem;
    try {
        const fs::path target(path);
        const std::string prefix = "." + target.filename().string() + ".";
        fs::path dir = target.parent_path();
        if (dir.empty()) {
            dir = ".";
        }
        std::error_code ec;
        std::vector<fs::path> stale;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
                name.compare(name.size() - 4, 4, ".tmp") != 0) {
                continue;
            }
            // The saver's process id follows the name.
            const size_t digits = name.find_first_not_of("0123456789", prefix.size());
            if (digits == prefix.size() || digits == std::string::npos || name[digits] != '.') {
                continue;
            }
            const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
            if (pid <= 0 || pid == static_cast<long>(::getpid()) || !entry.is_regular_file(ec) ||
                entry.is_symlink(ec)) {
                continue;
            }
            if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
                stale.push_back(entry.path());
            }
        }
        for (const fs::path& p : stale) {
            ::unlink(p.c_str());
        }
    } catch (...) {
    }
}

bool CJsonHelper::LoadJson(const char* path, Json::Value& value) {
    try {
        if (path == nullptr) {
            return false;
        }
        struct stat st {};
        if (::lstat(path, &st) != 0) {
            return false;
        }
        value = Json::Value();
        std::string text;
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream all;
            all << in.rdbuf();
            text = all.str();
        }
        return parseText(text, value);
    } catch (...) {
        return false;
    }
}

bool CJsonHelper::LoadJson(const std::string& json, Json::Value& value) {
    try {
        if (json.empty()) {
            return false;
        }
        value = Json::Value();
        return parseText(json, value);
    } catch (...) {
        return false;
    }
}

bool CJsonHelper::WriteJson(const char* path, const Json::Value& value) {
    try {
        if (path == nullptr || path[0] == '\0') {
            return false;
        }
        const std::string text = fastWrite(value);
        createParents(path);
        removeSaveLeftovers(path);
        return replaceWhole(path, text);
    } catch (...) {
        return false;
    }
}

bool CJsonHelper::WriteJson(const Json::Value& value, std::string& json) {
    try {
        std::string text = fastWrite(value);
        json.swap(text);
        return true;
    } catch (...) {
        return false;
    }
}

bool CJsonHelper::_createEmptyStrorageFile(const char* path) {
    try {
        if (path == nullptr || path[0] == '\0') {
            return false;
        }
        createParents(path);
        return replaceWhole(path, fastWrite(Json::Value()));
    } catch (...) {
        return false;
    }
}

std::string CJsonHelper::compactText(const Json::Value& value) {
    std::string out;
    WriteJson(value, out);
    return out;
}

}  // namespace gateway
