#include "widgets/UrlOpener.h"

#include <strings.h>
#include <sys/wait.h>

#include <cstring>

#include <vector>

#include "AldrixClientLog.h"
#include "ISettingStrorage.h"
#include "core/CLumraCore.h"
#include "executor/CLumraUIExcutorImpl.h"

namespace lumra {
namespace {

bool startsWithNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() >= n && ::strncasecmp(text.c_str(), prefix, n) == 0;
}

}  // namespace

bool isOpenableLink(const std::string& url) {
    return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://");
}

UrlOpenOptions consoleUserOptions() {
    UrlOpenOptions options;
    options.opener = CLumraCore::instance()->getLinkOpener();
    // 0 when nobody was at the console: nothing is started then.
    options.uid = CLumraUIExcutorImpl::instance()->consoleUserId();
    options.onExit = [](int status) {
        // 127: the user could not be taken on, or the program could not be run.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ZQ_LOG_ERROR << "以控制台用户启动的程序异常结束, 状态:0x" << std::hex << status;
        }
    };
    return options;
}

Aldrix::ErrorCode openUrlAsConsoleUser(const std::string& url) {
    if (!isOpenableLink(url)) {
        // Files, programs and other schemes are not what a notice may open.
        ZQ_LOG_ERROR << "链接不是http/https地址，不打开: " << url;
        return Aldrix::ERR_INVALID_ARG;
    }
    const UrlOpenOptions options = consoleUserOptions();
    const Aldrix::ErrorCode rc = openUrlAs(url, options);
    if (rc != Aldrix::ALDRIX_OK) {
        ZQ_LOG_ERROR << "打开链接失败! 错误码:0x" << std::hex << rc
                     << " 打开程序:" << options.opener << " 用户:" << std::dec << options.uid;
    } else {
        ZQ_LOG_DEBUG << "已用用户" << options.uid << "打开链接: " << url;
    }
    return rc;
}

}  // namespace lumra
