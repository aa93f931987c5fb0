#include "action/CExeAction.h"

#include <sys/stat.h>

#include <sstream>

#include "AldrixClientLog.h"
#include "CQuorvexImpl.h"
#include "misc/TextHelpers.h"
#include "packages/os/IProcessThreadUtils.h"

namespace Quorvex {
namespace action {

using Aldrix::ErrorCode;

namespace {

constexpr ErrorCode kExeFileMissing = 0xE0011071;

}  // namespace

ErrorCode CExeAction::execute() {
    const std::string path = getAttr("path", "");
    ZQ_LOG_DEBUG << "开始执行EXE动作，EXE路径: " << path;
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        ZQ_LOG_ERROR << "EXE文件: " << path << " 不存在，EXE动作无法执行";
        return kExeFileMissing;
    }
    const std::string param = getAttr("param", "");
    const bool wait = getAttr("wait", "0") == "1";
    auto* utils = CQuorvexImpl::instance()->getCommonObject<Aldrix::os::IProcessThreadUtilsV2>(
        "os.IProcessThreadUtilsV2");
    ErrorCode rc = Aldrix::ERR_NO_INTERFACE;
    if (utils != nullptr) {
        rc = utils->launchAgentProcess(path.c_str(), param.c_str(), nullptr, nullptr, false, false,
                                       wait ? -1 : 0);
    }
    if (rc != 0) {
        ZQ_LOG_ERROR << "EXE动作执行失败！错误码[0x" << hexText(rc) << "]";
        return rc;
    }
    ZQ_LOG_TRACE << "EXE动作执行成功, Path: " << path << ", Param: " << param;
    return 0;
}

}  // namespace action
}  // namespace Quorvex
