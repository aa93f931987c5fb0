#include "BaseGatewayImpl.h"

#include <cstring>
#include <string>

#include "AldrixObject.h"
#include "BaseGatewayCore.h"
#include "CSecurityGatewayImpl.h"
#include "GatewayLog.h"
#include "GlobalHelper.h"
#include "NetConfigMgr.h"

namespace gateway {

using Aldrix::ErrorCode;

namespace {

constexpr char kContentResolverId[] = "content.2A27F2A0-5242-476E-9092-5227B75B4D56";

bool filled(const char* text) {
    return text != nullptr && text[0] != '\0';
}

// The bits of getNetworkConfigInfos that name an API of the address table.
struct ApiBit {
    unsigned long long bit;
    const char* api;
};
constexpr ApiBit kApiBits[] = {
    {NETCFG_EDR_EVENT_COLLECT, "edrEventCollect"},
    {NETCFG_SCAN_LOG, "scanLog"},
    {NETCFG_CLOUD_SCAN, "cloudScan"},
    {NETCFG_BATCH_CLOUD_SCAN, "batchCloudScan"},
    {NETCFG_UNKNOWN_FILE, "unknownFile"},
    {NETCFG_BD_SERVER, "bdServer"},
    {NETCFG_LOGO_DOWNLOAD, "logoDownload"},
    {NETCFG_HOTFIX, "hotfix"},
    {NETCFG_PROTOCOL, "protocol"},
    {NETCFG_NEW_MOD_INSTALL, "newModInstall"},
    {NETCFG_DATA_REPORT, "dataReport"},
    {NETCFG_UPDATE_CHECK, "updateCheck"},
    {NETCFG_UPDATE_INDEX, "updateIndex"},
    {NETCFG_UPDATE_REPORT, "updateReport"},
    {NETCFG_MOD_INSTALL, "modInstall"},
    {NETCFG_LE_REPORT, "leReport"},
    {NETCFG_TSSTOOR, "tsstoor"},
    {NETCFG_SL_UPLOAD, "slUpload"},
    {NETCFG_BD_SERVER_AV64BIT, "bdServerAv64bit"},
    {NETCFG_BD_SERVER_AV64BIT_ARM, "bdServerAv64bitArm"},
    {NETCFG_BD_SERVER_AV64BIT_CAT, "bdServerAv64bitCat"},
};

// Puts a text with its NUL counted; an empty text is left out.
void putText(Aldrix::IIntDataBundle* bundle, unsigned long long key, const std::string& text) {
    if (!text.empty()) {
        bundle->putBundleValue(static_cast<long long>(key), Aldrix::VT_UTF8, text.c_str(),
                               text.size() + 1, false);
    }
}

}  // namespace

BaseGatewayImpl* BaseGatewayImpl::instance() {
    static BaseGatewayImpl* s_instance = new BaseGatewayImpl();
    return s_instance;
}

void BaseGatewayImpl::setUser(Aldrix::IAldrixUser* user) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (user == m_user) {
        return;
    }
    if (user != nullptr) {
        user->addRef();
    }
    if (m_user != nullptr) {
        m_user->release();
    }
    m_user = user;
}

Aldrix::IAldrixUser* BaseGatewayImpl::user() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_user;
}

Aldrix::rpc::IBroadcastManager* BaseGatewayImpl::broadcastManager() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_broadcast;
}

Aldrix::content::IBundleContentResolver* BaseGatewayImpl::contentResolver() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_contentResolver;
}

ErrorCode BaseGatewayImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    for (const char* known :
         {"IGateway", "IGatewayV2", "IGatewayV3", "IAldrixUnknown", "aldrix.IAldrixUnknown"}) {
        if (std::strcmp(name, known) == 0) {
            *out = static_cast<IGatewayV3*>(this);
            return Aldrix::ALDRIX_OK;
        }
    }
    return Aldrix::ERR_NO_INTERFACE;
}

ErrorCode BaseGatewayImpl::subscribeInstructCallback(IInstructionCallbackSink* sink) {
    if (sink == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(m_sinkLock);
    for (IInstructionCallbackSink* held : m_sinks) {
        if (held == sink) {
            return Aldrix::ERR_GENERAL;
        }
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        m_sinks.push_back(sink);
        sink->addRef();
        return Aldrix::ALDRIX_OK;
    });
}

ErrorCode BaseGatewayImpl::removeInstructCallback(IInstructionCallbackSink* sink) {
    if (sink == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    std::vector<IInstructionCallbackSink*> removed;
    {
        std::lock_guard<std::mutex> lock(m_sinkLock);
        for (auto it = m_sinks.begin(); it != m_sinks.end();) {
            if (*it == sink) {
                removed.push_back(*it);
                it = m_sinks.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Released outside the lock: a sink's last release may run code that subscribes.
    for (IInstructionCallbackSink* s : removed) {
        s->release();
    }
    return Aldrix::ALDRIX_OK;
}

size_t BaseGatewayImpl::sinkCount() const {
    std::lock_guard<std::mutex> lock(m_sinkLock);
    return m_sinks.size();
}

ErrorCode BaseGatewayImpl::onInstructionArrived(size_t count, IInstruction** list) {
    std::vector<IInstructionCallbackSink*> sinks;
    {
        std::lock_guard<std::mutex> lock(m_sinkLock);
        try {
            sinks = m_sinks;
        } catch (...) {
            return Aldrix::ALDRIX_OK;
        }
        for (IInstructionCallbackSink* sink : sinks) {
            sink->addRef();
        }
    }
    for (IInstructionCallbackSink* sink : sinks) {
        (void)sink->indicate(count, list);
    }
    for (IInstructionCallbackSink* sink : sinks) {
        sink->release();
    }
    return Aldrix::ALDRIX_OK;
}

ErrorCode BaseGatewayImpl::init() {
    return Aldrix::guarded([&]() { return _init(); });
}

ErrorCode BaseGatewayImpl::_init() {
    std::lock_guard<std::mutex> initLock(m_initLock);
    if (m_initialised) {
        return Aldrix::ALDRIX_OK;
    }
    Aldrix::IAldrixUser* owner = user();
    ErrorCode rc = GlobalHelper::instance()->init(owner);
    if (rc != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "CommonGatewayHelper初始化失败！gateway将无法初始化！";
        return rc;
    }

    void* raw = nullptr;
    rc = owner->createAldrixInterface(kContentResolverId, &raw);
    if (rc != Aldrix::ALDRIX_OK || raw == nullptr) {
        if (raw != nullptr) {
            static_cast<Aldrix::content::IBundleContentResolver*>(raw)->release();
        }
        GW_LOG_ERROR << "获取接口[" << kContentResolverId << "]失败！错误码[" << std::hex << rc
                     << "]";
        return Aldrix::ERR_NO_INTERFACE;
    }
    auto* resolver = static_cast<Aldrix::content::IBundleContentResolver*>(raw);

    raw = nullptr;
    rc = owner->createAldrixInterface(Aldrix::rpc::ALDRIXInterface_package_IBroadcastManager, &raw);
    if (rc != Aldrix::ALDRIX_OK || raw == nullptr) {
        // The manager's unknown face is its second base.
        if (raw != nullptr) {
            static_cast<Aldrix::IAldrixUnknown*>(static_cast<Aldrix::rpc::IBroadcastManager*>(raw))
                ->release();
        }
        resolver->release();
        const ErrorCode code = rc != Aldrix::ALDRIX_OK ? rc : Aldrix::ERR_NO_INTERFACE;
        GW_LOG_ERROR << "获取接口[IBroadcastManager]失败！错误码[" << std::hex << code << "]";
        return code;
    }
    auto* broadcast = static_cast<Aldrix::rpc::IBroadcastManager*>(raw);
    {
        // A later attempt replaces what an earlier failed one made.
        std::lock_guard<std::mutex> lock(m_lock);
        std::swap(m_contentResolver, resolver);
        std::swap(m_broadcast, broadcast);
    }
    if (resolver != nullptr) {
        resolver->release();
    }
    if (broadcast != nullptr) {
        static_cast<Aldrix::IAldrixUnknown*>(broadcast)->release();
    }

    rc = broadcastManager()->init(owner, true, nullptr);
    if (rc != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "接口[IBroadcastManager]初始化失败！错误码[" << std::hex << rc << "]";
        return rc;
    }

    BaseGatewayCore* core = BaseGatewayCore::instance();
    core->setFacade(this);
    rc = core->init(nullptr);
    if (rc == Aldrix::ALDRIX_OK) {
        m_initialised = true;
    }
    return rc;
}

ErrorCode BaseGatewayImpl::start() {
    return Aldrix::guarded([&]() -> ErrorCode {
        BaseGatewayCore::instance()->start();
        return Aldrix::ALDRIX_OK;
    });
}

ErrorCode BaseGatewayImpl::indicate(int kind, void* data) {
    return Aldrix::guarded([&]() -> ErrorCode {
        BaseGatewayCore* core = BaseGatewayCore::instance();
        if (kind == 1) {
            const int32_t content = data != nullptr ? *static_cast<const int32_t*>(data) : -1;
            GW_LOG_TRACE << "接收到Session改变的消息，Content:[" << content
                         << "]，触发一次注册、心跳和外网IP获取";
            core->notifyRegister();
            core->notifyHeartBeat();
        } else if (kind == 2) {
            GW_LOG_TRACE << "Quorvex检测到本机没有任何缓存的策略或者策略内容已经被破坏，"
                            "因此主动触发Gateway一次策略拉取";
            (void)core->notifyGetstategy(true);
        }
        return Aldrix::ALDRIX_OK;
    });
}

ErrorCode BaseGatewayImpl::reportData(int type, const char* json) {
    if (type == -1 || json == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded(
        [&]() -> ErrorCode { return BaseGatewayCore::instance()->reportData(type, json); });
}

ErrorCode BaseGatewayImpl::reportDataV2(Aldrix::IAldrixUser* user, const char* url, int type,
                                        const char* json,
                                        Aldrix::encoding::json::ISafeJsonValue** reply,
                                        unsigned int flags) {
    if (user == nullptr || !filled(url) || !filled(json) || type == -1) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        return BaseGatewayCore::instance()->reportDataV2(user, url, type, json, reply, flags);
    });
}

ErrorCode BaseGatewayImpl::finishTask(long long taskId, long long status, const char* detail) {
    if (detail == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        return BaseGatewayCore::instance()->finishTask(taskId, status, detail);
    });
}

ErrorCode BaseGatewayImpl::uploadFile(const char* path, unsigned int uploadType,
                                      const Aldrix::IDataBundle* fields, unsigned int flags) {
    if (path == nullptr || fields == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        return BaseGatewayCore::instance()->uploadFile(path, uploadType, fields, flags);
    });
}

ErrorCode BaseGatewayImpl::uploadFileV2(Aldrix::IAldrixUser* user, const char* path,
                                        const char* url, const char* headers,
                                        Aldrix::IDataBundle* fields,
                                        Aldrix::encoding::json::ISafeJsonValue** reply,
                                        unsigned int flags) {
    if (user == nullptr || !filled(path) || !filled(url) || fields == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        return BaseGatewayCore::instance()->uploadFile(path, url, headers, fields, reply, flags);
    });
}

// These two once answered success and transferred nothing; a caller then took a file that
// never arrived for a finished download. They say "not supported" instead.
ErrorCode BaseGatewayImpl::simpleDownloadToFileA(const char* url, const char* path) {
    if (!filled(url) || !filled(path)) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::ERR_NOT_IMPL;
}

ErrorCode BaseGatewayImpl::simpleUploadFileA(const char* url, const char* path) {
    if (!filled(url) || !filled(path)) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::ERR_NOT_IMPL;
}

ErrorCode BaseGatewayImpl::simpleDownloadToFileV2(const char* url, const char* path) {
    return Aldrix::ERR_NOT_IMPL;
}

ErrorCode BaseGatewayImpl::getNetworkConfigInfos(Aldrix::IAldrixUser* user, long long flags,
                                                 Aldrix::IIntDataBundle** out) {
    if (flags == 0 || user == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        void* raw = nullptr;
        ErrorCode rc =
            user->createAldrixInterface(Aldrix::ALDRIXInterface_package_IIntDataBundle, &raw);
        if (rc != Aldrix::ALDRIX_OK || raw == nullptr) {
            if (raw != nullptr) {
                static_cast<Aldrix::IAldrixUnknown*>(static_cast<Aldrix::IIntDataBundle*>(raw))
                    ->release();
            }
            const ErrorCode code = rc != Aldrix::ALDRIX_OK ? rc : Aldrix::ERR_NO_INTERFACE;
            GW_LOG_ERROR << "IIntDataBundle 创建失败，错误码[0x" << std::hex << code << "]";
            return code;
        }
        auto* bundle = static_cast<Aldrix::IIntDataBundle*>(raw);
        NetConfigMgr* table = gatewayNetConfig();
        rc = table->init(user);
        if (rc != Aldrix::ALDRIX_OK) {
            GW_LOG_ERROR << "NetConfigMgr 初始化失败，错误码[0x" << std::hex << rc << "]";
            static_cast<Aldrix::IAldrixUnknown*>(bundle)->release();
            return rc;
        }
        const auto bits = static_cast<unsigned long long>(flags);
        if ((bits & NETCFG_DEPLOY_MODE) != 0) {
            const int32_t mode = table->deployMode();
            bundle->putBundleValue(static_cast<long long>(NETCFG_DEPLOY_MODE), Aldrix::VT_INT32,
                                   &mode, sizeof(mode), false);
        }
        for (const ApiBit& row : kApiBits) {
            if ((bits & row.bit) != 0) {
                putText(bundle, row.bit, table->apiUrl(NetConfigMgr::apiIndex(row.api)));
            }
        }
        if ((bits & NETCFG_MAIN_HOST) != 0) {
            putText(bundle, NETCFG_MAIN_HOST, table->host(HOST_host));
        }
        *out = bundle;
        return Aldrix::ALDRIX_OK;
    });
}

}  // namespace gateway

ALDRIX_EXPORT ErrorCode createGateway(Aldrix::IAldrixUser* user, gateway::IGatewayV3** out) {
    if (user == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        gateway::BaseGatewayImpl* facade = gateway::BaseGatewayImpl::instance();
        facade->setUser(user);
        *out = facade;
        return Aldrix::ALDRIX_OK;
    });
}

ALDRIX_EXPORT ErrorCode createSGateway(Aldrix::IAldrixUser* user, gateway::ISecurityGateway** out) {
    if (user == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        gateway::CSecurityGatewayImpl* security = gateway::CSecurityGatewayImpl::instance();
        security->setUser(user);
        *out = security;
        return Aldrix::ALDRIX_OK;
    });
}
