#include "file_api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string get_dir(const std::string& path) {
    return fs::path(path).parent_path().string();
}

std::string get_name(const std::string& path) {
    return fs::path(path).filename().string();
}

bool file_create(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        return false;
    }
    struct stat st {};
    // Any entry counts, a dangling link too: nothing is ever created through a link.
    if (::lstat(path.c_str(), &st) == 0) {
        return true;
    }
    const std::string dir = get_dir(path);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) {
        return false;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}
