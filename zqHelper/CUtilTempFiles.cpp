// The removal of the leftovers of earlier file replacements.
#include <filesystem>
#include <system_error>
#include <vector>

#include "AldrixClientLog.h"
#include "CHelperImpl.h"
#include "CUtil.h"
#include "IPatchCoreService.h"

namespace zqhelper {

namespace fs = std::filesystem;

namespace {

// A journal of the update core that still has a run to undo.
bool isPendingJournal(const fs::path& path) {
    return path.filename() == ::update::UPDATE_REPLACE_JOURNAL_NAME &&
           path.parent_path().filename() == ::update::UPDATE_STATE_DIR_NAME;
}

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
    std::vector<fs::path> leftovers;
    bool pendingJournal = false;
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
        if (!fs::is_directory(path, statError)) {
            if (path.extension() == ::update::UPDATE_KEPT_BESIDE_SUFFIX) {
                leftovers.push_back(path);
            } else if (isPendingJournal(path)) {
                pendingJournal = true;
            }
        }
        it.increment(ec);
    }
    if (pendingJournal) {
        // An interrupted run's old files: the update core puts them back at its next init,
        // and removes them itself once they are back.
        if (!leftovers.empty()) {
            ZQ_LOG_TRACE << "存在未完成的文件替换日志，保留" << leftovers.size()
                         << "个旧文件，等待升级模块还原";
        }
        return true;
    }
    for (const fs::path& path : leftovers) {
        std::error_code removeError;
        if (fs::remove(path, removeError)) {
            ZQ_LOG_TRACE << path.string() << "删除成功!";
        }
    }
    return true;
}

}  // namespace zqhelper
