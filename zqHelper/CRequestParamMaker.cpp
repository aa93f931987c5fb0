#include "CRequestParamMaker.h"

#include <json/json.h>

#include <cstring>

#include "AldrixClientLog.h"
#include "CHelperImpl.h"
#include "CJsonHelper.h"
#include "CUtil.h"
#include "IModule.h"
#include "packages/os/IComputerSystem.h"

namespace zqhelper {

namespace {

constexpr char kAttrSection[] = "agent.common.attr";

void fillBaseInfo(Json::Value& body, const std::string& uuid, const std::string& umid,
                  const std::string& osVersion, const std::string& osBit,
                  const std::string& osSubVer) {
    body["uuid"] = uuid;
    body["umid"] = umid;
    body["os_version"] = osVersion;
    body["os_bit"] = osBit;
    body["os_subVer"] = osSubVer;
    body["os_type"] = 2;
}

std::string windowsName(int32_t major, int32_t minor) {
    if (major == 6) {
        switch (minor) {
            case 0:
                return "Windows Vista";
            case 1:
                return "Windows 7";
            case 2:
                return "Windows 8";
            case 3:
                return "Windows 8.1";
            default:
                break;
        }
    }
    return major == 10 ? "Windows 10" : "Windows";
}

}  // namespace

CRequestParamMaker::CRequestParamMaker() {
    CHelperImpl* helper = CHelperImpl::instance();
    _load(helper->user(), helper->moduleService());
}

CRequestParamMaker::CRequestParamMaker(Aldrix::IAldrixUser* user,
                                       Quorvex::module::IModule* modules) {
    _load(user, modules);
}

void CRequestParamMaker::_load(Aldrix::IAldrixUser* user, Quorvex::module::IModule* modules) {
    if (_loadPublicInfo(user) && _loadChanellVersion(modules)) {
        m_bInit = true;
        return;
    }
    ZQ_LOG_ERROR << "升级请求参数生成模块初始化失败！";
}

bool CRequestParamMaker::_loadPublicInfo(Aldrix::IAldrixUser* user) {
    if (user == nullptr) {
        return false;
    }
    void* p = nullptr;
    if (user->createAldrixInterface("os.IComputerSystem", &p) != 0 || p == nullptr) {
        return false;
    }
    Held<Aldrix::os::IComputerSystem> system;
    system.reset(static_cast<Aldrix::os::IComputerSystem*>(p));
    Aldrix::os::_PLATFORM_INFO info;
    std::memset(&info, 0, sizeof(info));
    if (system->getPlatformInfo(info) != 0) {
        return false;
    }
    switch (info.platformType) {
        case Aldrix::os::PLATFORM_TYPE_MACOS:
            m_strOsVersion = "macOS";
            m_strOsBit = "64";
            m_strOsSubVer.assign(info.version, ::strnlen(info.version, sizeof(info.version)));
            break;
        case Aldrix::os::PLATFORM_TYPE_WINDOWS:
            m_strOsVersion = windowsName(info.majorVersion, info.minorVersion);
            m_strOsBit = info.bitsType == Aldrix::os::PLATFORM_BITS_32 ? "32" : "64";
            m_strOsSubVer = "N/A";
            break;
        default:
            m_strOsVersion = "N/A";
            m_strOsBit = "N/A";
            m_strOsSubVer = "N/A";
            break;
    }
    if (!CUtil::GetAttrPersistence(user, kAttrSection, "agent.client.uuid", m_strUuid)) {
        return false;
    }
    return CUtil::GetAttrPersistence(user, kAttrSection, "agent.client.umid", m_strUmid);
}

bool CRequestParamMaker::_loadChanellVersion(Quorvex::module::IModule* modules) {
    if (modules == nullptr) {
        return false;
    }
    Quorvex::module::IModuleDataArray* list = nullptr;
    const Aldrix::ErrorCode rc = modules->getChannelsInfo(&list);
    if (rc != 0 || list == nullptr) {
        ZQ_LOG_ERROR << "通道信息获取失败，错误码: " << std::hex << rc;
        return false;
    }
    for (unsigned long i = 0; i < list->size(); ++i) {
        Quorvex::module::IModuleData* record = nullptr;
        if (list->get(i, &record) != 0 || record == nullptr) {
            continue;
        }
        SAgentChannel channel;
        channel.name =
            record->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>("channel_name", "");
        channel.version =
            record->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>("channel_version", "");
        m_vecChannels.push_back(std::move(channel));
    }
    return !m_vecChannels.empty();
}

bool CRequestParamMaker::MakeUpdateCheckParam(std::string& out, update::UpdateType type,
                                              const std::string& channel) {
    if (!m_bInit) {
        return false;
    }
    if (m_strUuid.empty() || m_strUmid.empty()) {
        ZQ_LOG_ERROR << "获取ClientID或者ClientMId失败，可能时第一次执行，还没有ClientID和MID写入";
        return false;
    }
    Json::Value body(Json::objectValue);
    fillBaseInfo(body, m_strUuid, m_strUmid, m_strOsVersion, m_strOsBit, m_strOsSubVer);
    if (type == update::UpdateType_Auto) {
        body["upgrade_type"] = 1;
    }
    Json::Value list(Json::arrayValue);
    for (const SAgentChannel& c : m_vecChannels) {
        if (type == update::UpdateType_Manual && c.name != channel) {
            continue;
        }
        Json::Value item(Json::objectValue);
        item["name"] = c.name;
        item["version"] = c.version;
        list.append(item);
    }
    if (!list.empty()) {
        body["channel_version_list"] = list;
    }
    return CJsonHelper::WriteJson(body, out);
}

bool CRequestParamMaker::MakeUpdateIndexParam(std::string& out, std::string channel,
                                              std::string version) {
    Json::Value body(Json::objectValue);
    fillBaseInfo(body, m_strUuid, m_strUmid, m_strOsVersion, m_strOsBit, m_strOsSubVer);
    body["channel_name"] = channel;
    body["version"] = version;
    return CJsonHelper::WriteJson(body, out);
}

bool CRequestParamMaker::MakeUpdateReportParam(std::string& out, std::string channel,
                                               std::string batch, const SUpdateResult& result) {
    Json::Value body(Json::objectValue);
    body["umid"] = m_strUmid;
    body["uuid"] = m_strUuid;
    body["os_type"] = 2;
    body["type"] = "upgrade";
    Json::Value data(Json::objectValue);
    data["channel_name"] = channel;
    data["batch_version"] = batch;
    data["status"] = result.state;
    if (result.state != 1) {
        data["error_code"] = result.errorCode;
        data["error_msg"] = result.errorMessage;
    }
    body["data"] = data;
    return CJsonHelper::WriteJson(body, out);
}

std::string CRequestParamMaker::MaskedForLog(const std::string& body) const {
    return CUtil::MaskIdentifiers(body, {m_strUuid, m_strUmid});
}

}  // namespace zqhelper
