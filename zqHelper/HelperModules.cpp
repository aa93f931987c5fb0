// What the helper asks of the plug-in host's module service: whether a module is installed,
// and recording a channel's version.
#include "AldrixClientLog.h"
#include "BundleRead.h"
#include "CHelperImpl.h"
#include "IModule.h"

namespace zqhelper {

using Aldrix::ErrorCode;

bool CHelperImpl::IsModuleInstalled(const char* name) {
    Quorvex::module::IModuleDataArray* list = nullptr;
    const ErrorCode rc = m_module ? m_module->getModulesInfo(&list) : Aldrix::ERR_NO_INTERFACE;
    if (rc != 0 || list == nullptr) {
        ZQ_LOG_ERROR << "模块信息获取失败，错误码: " << std::hex << rc;
        return false;
    }
    if (name == nullptr) {
        return false;
    }
    const unsigned long size = list->size();
    for (unsigned long i = 0; i < size; ++i) {
        Quorvex::module::IModuleData* record = nullptr;
        if (list->get(i, &record) != 0 || record == nullptr) {
            continue;
        }
        if (readBundleText(record, "name") != name) {
            continue;
        }
        int32_t state = -10;
        if (readBundleInt32(record, "state", state) && state == 1) {
            return true;
        }
    }
    return false;
}

ErrorCode CHelperImpl::setChannelVersion(const std::string& channel, std::string& version) {
    void* p = nullptr;
    Held<Quorvex::module::IModuleData> record;
    if (m_user != nullptr && m_user->createAldrixInterface("quorvex.module.IModuleData", &p) == 0) {
        record.reset(static_cast<Quorvex::module::IModuleData*>(p));
    }
    if (!record || !m_module) {
        ZQ_LOG_ERROR << "未获取到接口 quorvex.module.IModuleData，无法设置通道版本号";
        return Aldrix::ERR_NO_INTERFACE;
    }
    record->putBundleValue("channel_name", Aldrix::VT_UTF8, channel.c_str(), channel.size() + 1,
                           true);
    record->putBundleValue("channel_version", Aldrix::VT_UTF8, version.c_str(), version.size() + 1,
                           true);
    const ErrorCode rc = m_module->setChannelInfo(record.get());
    if (rc != 0) {
        ZQ_LOG_ERROR << "设置通道[" << channel << "]的版本号[" << version << "]失败，错误码:[0x"
                     << std::hex << rc << "]";
        return rc;
    }
    ZQ_LOG_TRACE << "设置通道[" << channel << "]的版本号[" << version << "]成功";
    return 0;
}

}  // namespace zqhelper
