#include "InstallMethodHandler.h"

#include "AldrixClientLog.h"
#include "AldrixObject.h"
#include "BundleRead.h"
#include "CHelperImpl.h"
#include "CModInstallImpl.h"
#include "CUtil.h"
#include "IModule.h"
#include "ISettingStrorage.h"

namespace zqhelper {

using Aldrix::ErrorCode;

namespace {

constexpr char kFirstInstallTime[] = "first_install_time";

template <class I>
I* create(const char* id) {
    void* p = nullptr;
    Aldrix::IAldrixUser* user = CHelperImpl::instance()->user();
    if (user == nullptr || user->createAldrixInterface(id, &p) != 0) {
        return nullptr;
    }
    return static_cast<I*>(p);
}

// Stores `installTime` as the first install time unless a non-zero one is stored already;
// a store or section that is not there, or a failed put, leaves things as they are.
void recordFirstInstallTime(long long installTime) {
    Held<Aldrix::ISettingStrorage> store;
    store.reset(create<Aldrix::ISettingStrorage>("aldrix.ISettingStrorage"));
    if (!store || store->openStrorage("product") != 0) {
        return;
    }
    int64_t stored = 0;
    if (readBundleInt64(store.get(), kFirstInstallTime, stored) && stored != 0) {
        return;
    }
    const int64_t value = installTime;
    const ErrorCode rc =
        store->putBundleValue(kFirstInstallTime, Aldrix::VT_INT64, &value, sizeof(value), true);
    ZQ_LOG_TRACE << "写first_install_time: [" << std::dec << value << "],错误码:[" << std::hex << rc
                 << "]";
}

}  // namespace

InstallMethodHandler* InstallMethodHandler::instance() {
    return Aldrix::static_single_instance<InstallMethodHandler, 0>::get();
}

int32_t InstallMethodHandler::ModuleInstall(bool forcedRestart, std::string& targetVersion,
                                            std::string& modules) {
    constexpr int kAttempts = 3;
    constexpr uint32_t kAttemptPauseMs = 1000;
    CHelperImpl* helper = CHelperImpl::instance();
    // The lock stays taken until the process ends.
    if (!CHelperImpl::ProcLock(update::HelperInstance_Update)) {
        ZQ_LOG_ERROR << "检测到当前有模块安装实例在运行，本实例退出。";
        // The master stopped its plug-in host before it asked for a forced restart: nothing
        // else would bring the agent back.
        if (forcedRestart) {
            ZQ_LOG_TRACE << "经判断需要重启进程，因此开始对Agent进程进行重启！";
            helper->RestartAgent();
        }
        return -2;
    }
    CUtil::CleanAgentTempFiles();
    ZQ_LOG_TRACE << "模块安装进程开始运行，开始进行模块安装";
    int result = -7;
    bool installed = false;
    Aldrix::IAldrixUnknown* unknown = nullptr;
    CModInstallImpl* install = nullptr;
    if (CModInstallImpl::InternalCreateInstance(&unknown) == 0 && unknown != nullptr) {
        install = static_cast<CModInstallImpl*>(unknown);
    }
    if (install == nullptr || install->init(modules, targetVersion) != 0) {
        ZQ_LOG_ERROR << "模块安装功能初始化失败！模块安装进程退出";
        result = -4;
    } else {
        for (int k = 1; k <= kAttempts; ++k) {
            installed = install->startModInstall(result);
            if (installed || result == -9) {
                break;
            }
            ZQ_LOG_ERROR << "模块安装失败" << std::dec << k << "次，最多尝试" << kAttempts << "次";
            helper->clock().sleepMs(kAttemptPauseMs);
        }
        if (result != -9) {
            result = installed ? 0 : -7;
        }
    }
    const bool filesChanged = install != nullptr && install->filesChanged();
    if (installed || forcedRestart || filesChanged) {
        ZQ_LOG_TRACE << "经判断需要重启进程，因此开始对Agent进程进行重启！";
        helper->RestartAgent();
    }
    if (unknown != nullptr) {
        unknown->release();
    }
    ZQ_LOG_TRACE << "模块安装结束, 安装结果：[" << std::dec << result << "]";
    return result;
}

int32_t InstallMethodHandler::FirstAgentInstall(long long installTime,
                                                std::string& programVersion) {
    // The lock stays taken until the process ends.
    if (!CHelperImpl::ProcLock(update::HelperInstance_FirstInstall)) {
        ZQ_LOG_TRACE << "当前有首次安装辅助实例在运行，本实例退出";
        return -2;
    }
    ZQ_LOG_TRACE << "开始安装辅助操作, programVersion: [" << programVersion << "]";

    CHelperImpl* helper = CHelperImpl::instance();
    Quorvex::module::IModule* modules = helper->moduleService();
    Quorvex::module::IModuleDataArray* channels = nullptr;
    const ErrorCode rc =
        modules != nullptr ? modules->getChannelsInfo(&channels) : Aldrix::ERR_NO_INTERFACE;
    if (rc != 0 || channels == nullptr) {
        const ErrorCode code = rc != 0 ? rc : Aldrix::ERR_GENERAL;
        ZQ_LOG_ERROR << "通道信息获取失败，错误码: " << std::hex << code;
        return static_cast<int32_t>(code);
    }
    const unsigned long size = channels->size();
    for (unsigned long i = 0; i < size; ++i) {
        Quorvex::module::IModuleData* channel = nullptr;
        if (channels->get(i, &channel) != 0 || channel == nullptr) {
            continue;
        }
        const std::string name = readBundleText(channel, "channel_name");
        const std::string version = readBundleText(channel, "channel_version");
        ZQ_LOG_TRACE << "channelName: " << name << ", channelVersion: " << version;
        if (name != "program") {
            continue;
        }
        if (version.empty() || version == "0.0.0.0") {
            recordFirstInstallTime(installTime);
        }
        Held<Quorvex::module::IModuleData> record;
        record.reset(create<Quorvex::module::IModuleData>("quorvex.module.IModuleData"));
        if (!record) {
            ZQ_LOG_ERROR << "未获取到接口 quorvex.module.IModuleData，无法设置通道版本号";
            return static_cast<int32_t>(Aldrix::ERR_NO_INTERFACE);
        }
        record->putBundleValue("channel_name", Aldrix::VT_UTF8, name.c_str(), name.size() + 1,
                               true);
        record->putBundleValue("channel_version", Aldrix::VT_UTF8, programVersion.c_str(),
                               programVersion.size() + 1, true);
        const ErrorCode set = modules->setChannelInfo(record.get());
        ZQ_LOG_TRACE << "写program_version: [" << programVersion << "], 错误码:[" << std::hex << set
                     << "]";
        return 0;
    }
    return 0;
}

}  // namespace zqhelper
