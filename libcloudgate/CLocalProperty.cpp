#include "CLocalProperty.h"

#include <cstring>
#include <vector>

#include "AldrixObject.h"
#include "GatewayEnvironment.h"
#include "GatewayLog.h"
#include "GlobalHelper.h"
#include "IDazerErirSimpleHelper.h"
#include "IModule.h"
#include "packages/him/system/IHimSystem.h"
#include "packages/him/user/IHimUser.h"
#include "packages/net/INetAdapter.h"
#include "packages/os/IComputerSystem.h"

namespace gateway {

namespace {

constexpr char kDefaultAgentVersion[] = "2.0.0.1000";
constexpr int kAvEngine = 6;

// A text value of a record, empty when absent or unreadable.
std::string textOf(Aldrix::IDataBundleBase* record, const char* key) {
    return record->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(key, std::string());
}

// A 64-bit property of a host element: a 1024-byte buffer, one retry at the asked size; 0
// when it cannot be read.
int64_t int64Of(Aldrix::IIntDataBundleBase* element, long long flag) {
    return element->getBundleValueTemplate<int64_t, Aldrix::VT_INT64>(flag, 0);
}

// Releases an interface through its unknown face.
template <class I>
void releaseUnknown(I* p) {
    if (p != nullptr) {
        static_cast<Aldrix::IAldrixUnknown*>(p)->release();
    }
}

}  // namespace

CLocalProperty* CLocalProperty::instance() {
    static CLocalProperty* s_instance = new CLocalProperty(GatewayEnvironment::process());
    return s_instance;
}

CLocalProperty::CLocalProperty(GatewayEnvironment& env) : m_env(env) {
    m_env.onReset([this] { _backToConstruction(); });
}

void CLocalProperty::_backToConstruction() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_agentVersion.clear();
    m_modules = nullptr;
    releaseUnknown(m_module);
    m_module = nullptr;
}

bool CLocalProperty::getAgentRegisterInfo(tagbaseInfo& info) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    info.strHostName = _getHostName();
    info.strAgentVersion = _getAgentVersion();
    _getAvLibVersion(info.strAvdbVersion);
    (void)_getPrimaryNetInfo(info.strHostIp, info.strHostMac);
    info.strUserName = _getUserName();
    int64_t logon = 0;
    if (_getUserInfo(info.strUserName, logon) == Aldrix::ALDRIX_OK) {
        info.llLastLogonTime = logon;
    }
    _getSystemInfo(info.llLastBootUpTime, info.llLastShutdownTime);
    (void)_getOsInfo(info.strOsPlatform, info.strOsInfo, info.strOsVersion, info.strOsSubVersion,
                     info.strOsBit);
    return true;
}

void CLocalProperty::initHostName() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    (void)_getHostName();
}

std::string CLocalProperty::_getHostName() {
    Aldrix::os::IComputerSystem* computer = GlobalHelper::instance()->computer;
    if (computer == nullptr) {
        GW_LOG_ERROR << "获取计算机名失败！错误码[0x" << std::hex << Aldrix::ERR_NO_INTERFACE
                     << "]";
        return std::string();
    }
    std::vector<char> buffer(1024, '\0');
    size_t length = buffer.size();
    const Aldrix::ErrorCode rc = computer->getComputerName(buffer.data(), &length);
    if (rc != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "获取计算机名失败！错误码[0x" << std::hex << rc << "]";
        return std::string();
    }
    std::string name(buffer.data());
    GlobalHelper::instance()->putAttrToLocalConf("agent.computer.name", name);
    return name;
}

std::string CLocalProperty::_getUserName() {
    Aldrix::os::IComputerSystem* computer = GlobalHelper::instance()->computer;
    std::vector<char> buffer(1024, '\0');
    size_t length = buffer.size();
    const Aldrix::ErrorCode rc = computer != nullptr
                                     ? computer->getLoginUserName(buffer.data(), &length)
                                     : Aldrix::ERR_NO_INTERFACE;
    if (rc != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "获取登录用户名失败！错误码[0x" << std::hex << rc << "]";
        return std::string();
    }
    std::string name(buffer.data());
    GW_LOG_DEBUG << "当前登录的用户名: " << name;
    return name;
}

Quorvex::module::IModule* CLocalProperty::_moduleService() {
    if (m_module == nullptr) {
        if (Quorvex::module::IModule* injected = m_env.moduleService()) {
            injected->addRef();
            m_module = injected;
            return m_module;
        }
        Aldrix::IAldrixUser* user = GlobalHelper::instance()->user();
        void* raw = nullptr;
        if (user != nullptr &&
            user->createAldrixInterface(Quorvex::module::ALDRIXInterface_package_IModule, &raw) ==
                Aldrix::ALDRIX_OK) {
            m_module = static_cast<Quorvex::module::IModule*>(raw);
        } else if (raw != nullptr) {
            static_cast<Quorvex::module::IModule*>(raw)->release();
        }
    }
    return m_module;
}

std::string CLocalProperty::_getAgentVersion() {
    if (!m_agentVersion.empty()) {
        return m_agentVersion;
    }
    std::string version = kDefaultAgentVersion;
    Quorvex::module::IModule* module = _moduleService();
    Quorvex::module::IModuleDataArray* channels = nullptr;
    if (module != nullptr) {
        const Aldrix::ErrorCode rc = module->getChannelsInfo(&channels);
        if (rc != Aldrix::ALDRIX_OK) {
            GW_LOG_ERROR << "通道信息获取失败，错误码: " << std::hex << rc;
            return version;
        }
    }
    if (channels == nullptr || channels->size() == 0) {
        GW_LOG_ERROR << "未能获取到通道信息";
        return version;
    }
    const unsigned long count = channels->size();
    for (unsigned long i = 0; i < count; ++i) {
        Quorvex::module::IModuleData* record = nullptr;
        if (channels->get(i, &record) != Aldrix::ALDRIX_OK || record == nullptr) {
            continue;
        }
        if (textOf(record, "channel_name") == "program") {
            version = textOf(record, "channel_version");
            break;
        }
    }
    m_agentVersion = version;
    GlobalHelper::instance()->putAttrToLocalConf("agent.program.version", version);
    return m_agentVersion;
}

void CLocalProperty::_getAvLibVersion(std::string& version) {
    Aldrix::IAldrixUser* user = GlobalHelper::instance()->user();
    void* raw = nullptr;
    if (user == nullptr ||
        user->createAldrixInterface(dazererir::ALDRIXInterface_package_IDazerErirSimpleHelper,
                                    &raw) != Aldrix::ALDRIX_OK ||
        raw == nullptr) {
        if (raw != nullptr) {
            static_cast<dazererir::IDazerErirSimpleHelper*>(raw)->release();
        }
        GW_LOG_ERROR
            << "创建dazererirSimpleHelper接口失败,本地可能还没有扫描引擎,病毒库版本号将为空";
        return;
    }
    auto* helper = static_cast<dazererir::IDazerErirSimpleHelper*>(raw);
    std::vector<char> buffer(128, '\0');
    size_t length = buffer.size();
    Aldrix::ErrorCode rc = helper->getEngineVersion(user, kAvEngine, buffer.data(), &length);
    if (rc == Aldrix::ERR_BUFFER_TOO_SMALL && length > 0 && length < (1u << 20)) {
        buffer.assign(length, '\0');
        rc = helper->getEngineVersion(user, kAvEngine, buffer.data(), &length);
    }
    // The helper's text need not end in a NUL within the buffer.
    std::string text(buffer.data(), strnlen(buffer.data(), buffer.size()));
    helper->release();
    if (rc == Aldrix::ALDRIX_OK && !text.empty()) {
        version = text;
        return;
    }
    GW_LOG_ERROR << "获取引擎[" << kAvEngine << "]的版本信息失败，病毒库版本号将为空" << std::hex
                 << rc;
}

Aldrix::ErrorCode CLocalProperty::_getPrimaryNetInfo(std::string& ip, std::string& mac) {
    Aldrix::net::INetAdapterEnum* adapters = GlobalHelper::instance()->adapters;
    if (adapters == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    Aldrix::net::INetAdapterList* list = nullptr;
    const Aldrix::ErrorCode rc =
        adapters->getNetAdapterList(GlobalHelper::instance()->user(), &list);
    if (rc != Aldrix::ALDRIX_OK || list == nullptr) {
        return rc != Aldrix::ALDRIX_OK ? rc : Aldrix::ERR_GENERAL;
    }
    Aldrix::ErrorCode result = Aldrix::ERR_GENERAL;
    const unsigned long count = list->getCount();
    for (unsigned long i = 0; i < count; ++i) {
        Aldrix::net::INetAdapter* adapter = nullptr;
        if (list->getNetAdapterByIndex(i, &adapter) != Aldrix::ALDRIX_OK || adapter == nullptr) {
            continue;
        }
        Aldrix::net::_MAC_ADDRESS macAddress{};
        Aldrix::net::_IPV4_ADDRESS_STRING address{};
        Aldrix::net::_IPV4_ADDRESS_STRING second{};
        Aldrix::net::NetAdapterType type = 0;
        (void)adapter->getMacAddress(macAddress);
        (void)adapter->getCurrentIpAddress(address, second);
        (void)adapter->getAdapterType(type);
        adapter->release();
        const std::string ipText(address.text, strnlen(address.text, sizeof(address.text)));
        const std::string macText(macAddress.text,
                                  strnlen(macAddress.text, sizeof(macAddress.text)));
        if (type == 6 && !ipText.empty() && !macText.empty() && ipText != "0.0.0.0" &&
            macText != "00-00-00-00-00-00") {
            ip = ipText;
            mac = macText;
            result = Aldrix::ALDRIX_OK;
            break;
        }
    }
    list->release();
    return result;
}

Aldrix::ErrorCode CLocalProperty::_getUserInfo(std::string& userName, int64_t& logonTime) {
    Aldrix::him::HIM_UserGenEx* generator = GlobalHelper::instance()->userGen;
    if (generator == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    Aldrix::him::HIM_User* element = nullptr;
    const Aldrix::ErrorCode rc =
        generator->genActiveUser(GlobalHelper::instance()->user(), &element, 0x40001, 0);
    if (rc != Aldrix::ALDRIX_OK || element == nullptr) {
        const Aldrix::ErrorCode code = rc != Aldrix::ALDRIX_OK ? rc : Aldrix::ERR_GENERAL;
        GW_LOG_ERROR << "获取登录用户名和最近登录时间失败！错误码[0x" << std::hex << code << "]";
        return code;
    }
    userName = element->getBundleValueTemplate<std::string, Aldrix::VT_STRING>(0x1, std::string());
    logonTime = int64Of(element, 0x40000);
    releaseUnknown(element);
    GW_LOG_DEBUG << "当前账户: " << userName << "   最近登录时间: " << logonTime;
    return Aldrix::ALDRIX_OK;
}

void CLocalProperty::_getSystemInfo(int64_t& bootTime, int64_t& shutdownTime) {
    Aldrix::him::HIM_SystemGen* generator = GlobalHelper::instance()->systemGen;
    if (generator == nullptr) {
        return;
    }
    Aldrix::him::HIM_System* element = nullptr;
    const Aldrix::ErrorCode rc =
        generator->genSystemInfo(GlobalHelper::instance()->user(), &element, 0xC00, 0);
    if (rc != Aldrix::ALDRIX_OK || element == nullptr) {
        GW_LOG_ERROR << "获取系统基础信息失败，不能上报开关机时间，错误码：" << std::hex
                     << (rc != Aldrix::ALDRIX_OK ? rc : Aldrix::ERR_GENERAL);
        return;
    }
    bootTime = int64Of(element, 0x400);
    shutdownTime = int64Of(element, 0x800);
    releaseUnknown(element);
}

bool CLocalProperty::_getOsInfo(std::string& platform, std::string& info, std::string& version,
                                std::string& subVersion, std::string& bits) {
    Aldrix::os::IComputerSystem* computer = GlobalHelper::instance()->computer;
    Aldrix::os::_PLATFORM_INFO record{};
    const Aldrix::ErrorCode rc =
        computer != nullptr ? computer->getPlatformInfo(record) : Aldrix::ERR_NO_INTERFACE;
    if (rc != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "获取操作系统信息失败，错误码[0x" << std::hex << rc << "]";
        return false;
    }
    const std::string description(record.description,
                                  strnlen(record.description, sizeof(record.description)));
    const std::string release(record.version, strnlen(record.version, sizeof(record.version)));
    // macOS names the marketing name and the product version; Linux the os-release's
    // PRETTY_NAME and VERSION_ID. The "(x64)" suffix is written whatever the machine.
    if (record.platformType == Aldrix::os::PLATFORM_TYPE_MACOS) {
        platform = "macos";
    } else if (record.platformType == Aldrix::os::PLATFORM_TYPE_LINUX) {
        platform = "linux";
    } else {
        return true;
    }
    info = description + "(x64)";
    version = description;
    subVersion = release;
    bits = record.bitsType != 0 ? "64" : "32";
    return true;
}

Aldrix::ErrorCode CLocalProperty::getActiveModules(Json::Value& modules) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    Quorvex::module::IModule* module = _moduleService();
    if (m_modules == nullptr && module != nullptr) {
        Quorvex::module::IModuleDataArray* list = nullptr;
        const Aldrix::ErrorCode rc = module->getModulesInfo(&list);
        if (rc != Aldrix::ALDRIX_OK) {
            GW_LOG_ERROR << "模块信息获取失败，错误码: 0x" << std::hex << rc;
            return rc;
        }
        m_modules = list;
    }
    if (m_modules == nullptr || m_modules->size() == 0) {
        GW_LOG_ERROR << "未能获取到模块信息";
        return Aldrix::ERR_GENERAL;
    }
    if (!modules.isArray()) {
        modules = Json::Value(Json::arrayValue);
    }
    const unsigned long count = m_modules->size();
    for (unsigned long i = 0; i < count; ++i) {
        Quorvex::module::IModuleData* record = nullptr;
        if (m_modules->get(i, &record) != Aldrix::ALDRIX_OK || record == nullptr) {
            continue;
        }
        if (textOf(record, "desp").empty()) {
            continue;
        }
        Aldrix::ErrorCode error = Aldrix::ALDRIX_OK;
        const int32_t state =
            record->getBundleValueTemplate<int32_t, Aldrix::VT_INT32>("state", -10, &error);
        if (error != Aldrix::ALDRIX_OK && error != Aldrix::ERR_BUFFER_TOO_SMALL) {
            continue;
        }
        if (state == 1) {
            modules.append(textOf(record, "name"));
        }
    }
    return Aldrix::ALDRIX_OK;
}

}  // namespace gateway
