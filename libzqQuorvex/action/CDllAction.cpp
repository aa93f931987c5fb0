#include "action/CDllAction.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "AldrixClientLog.h"
#include "CQuorvexImpl.h"
#include "misc/TextHelpers.h"
#include "packages/os/ILoader.h"

namespace Quorvex {
namespace action {

using Aldrix::ErrorCode;

namespace {

constexpr ErrorCode kFileMissing = 0xE0011071;

typedef int32_t (*EntryUserParam)(Aldrix::IAldrixUser* user, const char* param);
typedef int32_t (*EntryUser)(Aldrix::IAldrixUser* user);
typedef int32_t (*EntryParam)(const char* param);
typedef int32_t (*EntryPlain)();

}  // namespace

ErrorCode CDllAction::execute() {
    const std::string path = getAttr("path", "");
    ZQ_LOG_TRACE << "开始执行DLL动作，DLL路径: " << path;
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        ZQ_LOG_ERROR << "DLL文件: " << path << " 不存在，DLL动作无法执行";
        return kFileMissing;
    }
    const std::string entry = getAttr("entry", "");
    if (entry.empty()) {
        ZQ_LOG_ERROR << "未找到DLL文件: " << path << " 的导出函数名称，DLL动作无法执行";
        return Aldrix::ERR_GENERAL;
    }
    CQuorvexImpl* host = CQuorvexImpl::instance();
    Aldrix::IAldrixUser* user = host->getAldrixUser();
    auto* loader = host->getCommonObject<Aldrix::os::loader::ILoader>("os.ILoader");
    if (loader == nullptr) {
        ZQ_LOG_ERROR << "DLL[" << path << "]加载失败！错误码[0x"
                     << hexText(Aldrix::ERR_NO_INTERFACE) << "]";
        return Aldrix::ERR_NO_INTERFACE;
    }
    ErrorCode rc = Aldrix::ERR_GENERAL;
    void* handle = loader->loadByPathA(user, path.c_str(), true, &rc);
    if (handle == nullptr || rc != 0) {
        if (rc == 0) {
            rc = Aldrix::ERR_GENERAL;
        }
        ZQ_LOG_ERROR << "DLL[" << path << "]加载失败！错误码[0x" << hexText(rc) << "]";
        return rc;
    }
    const bool passUser = std::strtol(getAttr("nuser", "0").c_str(), nullptr, 10) == 1;
    const std::string param = getAttr("param", "");
    ErrorCode lookup = 0;
    void* fn = loader->getFuncAddress(user, handle, entry.c_str(), &lookup);
    if (fn == nullptr) {
        ZQ_LOG_ERROR << "获取DLL[" << path << "]导出函数失败！错误码[0x" << hexText(lookup) << "]";
        ::dlclose(handle);
        return lookup != 0 ? lookup : ErrorCode(Aldrix::ERR_GENERAL);
    }
    int32_t result = 0;
    if (passUser && !param.empty()) {
        result = reinterpret_cast<EntryUserParam>(fn)(user, param.c_str());
    } else if (passUser) {
        result = reinterpret_cast<EntryUser>(fn)(user);
    } else if (!param.empty()) {
        result = reinterpret_cast<EntryParam>(fn)(param.c_str());
    } else {
        result = reinterpret_cast<EntryPlain>(fn)();
    }
    ::dlclose(handle);
    ZQ_LOG_TRACE << "DLL动作执行" << (result != 0 ? "成功" : "失败");
    return result != 0 ? ErrorCode(0) : ErrorCode(Aldrix::ERR_GENERAL);
}

}  // namespace action
}  // namespace Quorvex
