// The removal of the leftovers of earlier file replacements.
#include <filesystem>
#include <system_error>

#include "AldrixClientLog.h"
#include "CHelperImpl.h"
#include "CUtil.h"

namespace zqhelper {

namespace fs = std::filesystem;

namespace {
// What the update core names the old copy of a file it replaced.
constexpr char kTempFileExtension[] = ".updtemp";
}  // namespace

bool CUtil::CleanAgentTempFiles() {
    std::string dir = CHelperImpl::instance()->installDirectory();
    if (!dir.empty() && dir.back() != '/') {
        dir += '/';
    }
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec)) {
        return true;
    }
    // Links to directories are not followed: the walk stays inside the install directory.
    // A failed step ends the walk (the iterator reaches its end): it is logged once.
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
    const fs::recursive_directory_iterator end;
    for (;;) {
        if (ec) {
            ZQ_LOG_ERROR
                << "清理需要删除的文件时枚举文件出现异常，将跳过当前文件，错误码error_code["
                << ec.value() << "]，error_message[" << ec.message() << "]";
            ec.clear();
        }
        if (it == end) {
            break;
        }
        std::error_code statError;
        const fs::path path = it->path();
        if (!fs::is_directory(path, statError) && path.extension() == kTempFileExtension) {
            std::error_code removeError;
            if (fs::remove(path, removeError)) {
                ZQ_LOG_TRACE << path.string() << "删除成功!";
            }
        }
        it.increment(ec);
    }
    return true;
}

}  // namespace zqhelper
