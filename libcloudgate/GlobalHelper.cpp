#include "GlobalHelper.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "CCurlEngine.h"
#include "ConnectPool.h"
#include "GatewayLog.h"
#include "NetConfigMgr.h"

namespace gateway {

using Aldrix::ErrorCode;

namespace {

std::atomic<GlobalHelper::UmidReader> s_umidReader{nullptr};

void realSleep(unsigned long ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
std::atomic<GlobalHelper::Sleeper> s_sleeper{&realSleep};
std::atomic<GlobalHelper::Transport> s_transport{nullptr};

// Creates `id` through `user` into `slot` (releasing what it held); the creation's code, or
// 0xE0010002 when the user answered success without an object.
template <class I>
ErrorCode makeService(Aldrix::IAldrixUser* user, const char* id, I*& slot) {
    if (slot != nullptr) {
        slot->release();
        slot = nullptr;
    }
    void* p = nullptr;
    ErrorCode rc = user->createAldrixInterface(id, &p);
    if (rc == Aldrix::ALDRIX_OK && p == nullptr) {
        rc = Aldrix::ERR_NO_INTERFACE;
    }
    if (rc != Aldrix::ALDRIX_OK) {
        return rc;
    }
    slot = static_cast<I*>(p);
    return Aldrix::ALDRIX_OK;
}

}  // namespace

GlobalHelper::GlobalHelper() = default;

GlobalHelper* GlobalHelper::instance() {
    static GlobalHelper* s_helper = new GlobalHelper();
    return s_helper;
}

ErrorCode GlobalHelper::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    if (std::strcmp(name, Aldrix::ALDRIXInterface_IAldrixUnknown) == 0 ||
        std::strcmp(name, Aldrix::ALDRIXInterface_package_IAldrixUnknown) == 0) {
        *out = static_cast<Aldrix::IAldrixUnknown*>(this);
        return Aldrix::ALDRIX_OK;
    }
    return Aldrix::ERR_NO_INTERFACE;
}

void GlobalHelper::setUmidReader(UmidReader reader) {
    s_umidReader.store(reader);
}

void GlobalHelper::setTransport(Transport transport) {
    s_transport.store(transport);
}

void GlobalHelper::setSleeper(Sleeper sleeper) {
    s_sleeper.store(sleeper != nullptr ? sleeper : &realSleep);
}

ErrorCode GlobalHelper::init(Aldrix::IAldrixUser* user) {
    if (user == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (m_initialised.load(std::memory_order_acquire)) {
        return Aldrix::ALDRIX_OK;
    }
    // Concurrent first calls: one runs, the others wait for it and see its outcome.
    std::lock_guard<std::mutex> lock(m_initLock);
    if (m_initialised.load(std::memory_order_acquire)) {
        return Aldrix::ALDRIX_OK;
    }
    return _init(user);
}

ErrorCode GlobalHelper::_init(Aldrix::IAldrixUser* user) {
    if (m_user != user) {
        user->addRef();
        if (m_user != nullptr) {
            m_user->release();
        }
        m_user = user;
    }

    struct Required {
        const char* id;
        const char* name;
        std::function<ErrorCode()> make;
    };
    const Required required[] = {
        {Aldrix::encoding::ALDRIXInterface_package_IConverter, "encoding.IConverter",
         [&] {
             return makeService(user, Aldrix::encoding::ALDRIXInterface_package_IConverter,
                                converter);
         }},
        {Aldrix::os::ALDRIXInterface_package_IOS, "os.IOS",
         [&] { return makeService(user, Aldrix::os::ALDRIXInterface_package_IOS, os); }},
        {Aldrix::os::ALDRIXInterface_package_IComputerSystem, "os.IComputerSystem",
         [&] {
             return makeService(user, Aldrix::os::ALDRIXInterface_package_IComputerSystem,
                                computer);
         }},
        {Aldrix::net::ALDRIXInterface_package_INetAdapterEnum, "net.INetAdapter",
         [&] {
             return makeService(user, Aldrix::net::ALDRIXInterface_package_INetAdapterEnum,
                                adapters);
         }},
        {Aldrix::compress::ALDRIXInterface_package_IGzipCompress, "compress.IGzipCompress",
         [&] {
             return makeService(user, Aldrix::compress::ALDRIXInterface_package_IGzipCompress,
                                gzip);
         }},
        {Aldrix::strings::ALDRIXInterface_package_IStrings, "strings.IStrings",
         [&] {
             return makeService(user, Aldrix::strings::ALDRIXInterface_package_IStrings, strings);
         }},
        {Aldrix::ALDRIXInterface_package_ISettingStrorage, "aldrix.ISettingStrorage",
         [&] {
             return makeService(user, Aldrix::ALDRIXInterface_package_ISettingStrorage, settings);
         }},
        {Aldrix::encoding::json::ALDRIXInterface_package_ISafeJsonValueFactory,
         "encoding.json.ISafeJsonValueFactory",
         [&] {
             return makeService(
                 user, Aldrix::encoding::json::ALDRIXInterface_package_ISafeJsonValueFactory,
                 jsonFactory);
         }},
        {Aldrix::encoding::json::ALDRIXInterface_package_ISafeJsonReader,
         "encoding.json.ISafeJsonReader",
         [&] {
             return makeService(
                 user, Aldrix::encoding::json::ALDRIXInterface_package_ISafeJsonReader, jsonReader);
         }},
        {Aldrix::rpc::ALDRIXInterface_package_ISafeRpcManager, "rpc.ISafeRpcManager",
         [&] {
             return makeService(user, Aldrix::rpc::ALDRIXInterface_package_ISafeRpcManager,
                                rpcManager);
         }},
        // The file uploads refuse without it; it is made like the others.
        {Aldrix::net::http::ALDRIXInterface_package_INetUploader, "net.http.INetUploader",
         [&] {
             return makeService(user, Aldrix::net::http::ALDRIXInterface_package_INetUploader,
                                uploader);
         }},
    };
    for (const Required& r : required) {
        const ErrorCode rc = r.make();
        if (rc != Aldrix::ALDRIX_OK) {
            GW_LOG_ERROR << "创建[" << r.name << "]失败！错误码[" << std::hex << rc
                         << "]，Gateway将无法初始化！";
            return Aldrix::ERR_NO_INTERFACE;
        }
    }
    ErrorCode rc =
        makeService(user, Aldrix::net::http::ALDRIXInterface_package_INetUploaderV2, uploaderV2);
    if (rc != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "创建[net.http.INetUploaderV2]失败！错误码[" << std::hex << rc
                     << "]，不影响Gateway初始化！";
    }
    rc = makeService(user, Aldrix::him::ALDRIXInterface_package_HIM_UserGenEx, userGen);
    if (rc != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "创建[HIM_UserGenEx]失败！错误码[" << std::hex << rc
                     << "]，不影响Gateway初始化！";
    }
    rc = makeService(user, Aldrix::him::ALDRIXInterface_package_HIM_SystemGen, systemGen);
    if (rc != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR
            << "创建系统基础信息的接口失败，不能上报开关机时间，不影响Gateway初始化，错误码："
            << std::hex << rc;
    }

    NetConfigMgr* table = NetConfigMgr::instance();
    rc = table->init(user);
    if (rc != Aldrix::ALDRIX_OK) {
        return rc;
    }

    CCurlEngine::setMaxReplyBytes(table->maxReplyBytes());
    CCurlEngine::setDefaultCaFile(installDir() + "framework/cacert.pem");
    if (engine == nullptr) {
        engine = std::make_shared<CCurlEngine>();
    }
    (void)engine->init(user);

    clientUuid = getAttrToLocalConf(kKeyClientUuid, "");
    UmidReader reader = s_umidReader.load();
    umid = reader != nullptr ? reader() : std::string();
    m_initialised.store(true, std::memory_order_release);
    return Aldrix::ALDRIX_OK;
}

std::string GlobalHelper::installDir() const {
    if (os == nullptr) {
        return std::string();
    }
    char buffer[1024] = {};
    size_t size = sizeof(buffer) - 1;
    if (os->getCurProcessDirectoryA(buffer, &size) != Aldrix::ALDRIX_OK) {
        return std::string();
    }
    return std::string(buffer);
}

ErrorCode GlobalHelper::_openSettings() {
    if (settings == nullptr) {
        return Aldrix::ERR_GENERAL;
    }
    return settings->openStrorage(kGatewaySettingsSection);
}

std::string GlobalHelper::getAttrToLocalConf(const char* key, const char* defaultValue) {
    const std::string fallback = defaultValue != nullptr ? defaultValue : "";
    if (key == nullptr || key[0] == '\0') {
        return fallback;
    }
    std::lock_guard<std::mutex> lock(m_settingsLock);
    const ErrorCode opened = _openSettings();
    if (opened != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "打开Gateway的本地配置失败，错误码: 0x" << std::hex << opened
                     << ", 需打开的Key: " << key;
        return fallback;
    }
    std::vector<unsigned char> buffer(8192);
    size_t length = buffer.size();
    ErrorCode rc = settings->getBundleValue(key, Aldrix::VT_UTF8, buffer.data(), &length);
    if (rc == Aldrix::ERR_BUFFER_TOO_SMALL && length > buffer.size()) {
        buffer.assign(length, 0);
        rc = settings->getBundleValue(key, Aldrix::VT_UTF8, buffer.data(), &length);
    }
    if (rc != Aldrix::ALDRIX_OK) {
        return fallback;
    }
    length = std::min(length, buffer.size());
    // Stored with its terminating NUL.
    const auto* text = reinterpret_cast<const char*>(buffer.data());
    return std::string(text, strnlen(text, length));
}

long long GlobalHelper::getAttrToLocalConf(const char* key, long long defaultValue) {
    if (key == nullptr || key[0] == '\0') {
        return defaultValue;
    }
    std::lock_guard<std::mutex> lock(m_settingsLock);
    const ErrorCode opened = _openSettings();
    if (opened != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "打开Gateway的本地配置失败，错误码: 0x" << std::hex << opened
                     << ", 需打开的Key: " << key;
        return defaultValue;
    }
    std::vector<unsigned char> buffer(1024);
    size_t length = buffer.size();
    ErrorCode rc = settings->getBundleValue(key, Aldrix::VT_INT64, buffer.data(), &length);
    if (rc == Aldrix::ERR_BUFFER_TOO_SMALL && length > buffer.size()) {
        buffer.assign(length, 0);
        rc = settings->getBundleValue(key, Aldrix::VT_INT64, buffer.data(), &length);
    }
    if (rc != Aldrix::ALDRIX_OK || length < sizeof(long long)) {
        return defaultValue;
    }
    long long value = 0;
    std::memcpy(&value, buffer.data(), sizeof(value));
    return value;
}

bool GlobalHelper::putAttrToLocalConf(const char* key, const std::string& value) {
    if (key == nullptr || key[0] == '\0') {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_settingsLock);
    if (_openSettings() != Aldrix::ALDRIX_OK) {
        return false;
    }
    // One put with overwrite: the old value stays when it fails.
    const ErrorCode rc =
        settings->putBundleValue(key, Aldrix::VT_UTF8, value.c_str(), value.size() + 1, true);
    if (rc != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "更新Gateway的本地配置失败，错误码: 0x" << std::hex << rc
                     << ", 需更新的Key: " << key << ", 需更新的Value: " << value;
        return false;
    }
    return true;
}

bool GlobalHelper::putAttrToLocalConf(const char* key, long long value) {
    if (key == nullptr || key[0] == '\0') {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_settingsLock);
    if (_openSettings() != Aldrix::ALDRIX_OK) {
        return false;
    }
    const ErrorCode rc =
        settings->putBundleValue(key, Aldrix::VT_INT64, &value, sizeof(value), true);
    if (rc != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "更新Gateway的本地配置失败，错误码: 0x" << std::hex << rc
                     << ", 需更新的Key: " << key << ", 需更新的Value: " << std::dec << value;
        return false;
    }
    return true;
}

ErrorCode GlobalHelper::sendDataWrapper(NetDataItem& request, NetDataOut& result,
                                        unsigned long tries) {
    ErrorCode rc = Aldrix::ALDRIX_OK;
    const Transport transport = s_transport.load();
    for (unsigned long n = 1; n <= tries; ++n) {
        rc = transport != nullptr ? transport(request, result)
             : engine != nullptr  ? engine->sendData(request, result)
                                  : Aldrix::ERR_GENERAL;
        if (rc == Aldrix::ALDRIX_OK) {
            return rc;
        }
        std::ostringstream line;
        line << "Times[" << n << "], 数据发送失败，HTTP状态码：[" << result.lHttpCode
             << "]，Curl状态码: [" << result.nCurlCode << "]";
        if (n > 1) {
            line << "，已重试[" << (n - 1) << (n == tries ? "]次，将不再重试！" : "]次");
        }
        GW_LOG_DEBUG << line.str();
        if (n < tries) {
            s_sleeper.load()(n * 500);
        }
    }
    return rc;
}

ErrorCode GlobalHelper::sendDataWithPoolWrapper(NetDataItem& request, NetDataOut& result) {
    if (const Transport transport = s_transport.load()) {
        return transport(request, result);
    }
    return ConnectPool::instance()->sendRequest(request, result);
}

ErrorCode GlobalHelper::compressData(const std::string& in, std::string& out) {
    if (gzip == nullptr) {
        return Aldrix::ERR_GENERAL;
    }
    // Room for the gzip form of a short body, which is longer than the body; should the
    // service still need more, it says how much and the second call gets it.
    size_t capacity = in.size() + 64 + in.size() / 1000;
    std::vector<uint8_t> buffer;
    ErrorCode rc = Aldrix::ERR_BUFFER_TOO_SMALL;
    for (int attempt = 0; attempt < 2 && rc == Aldrix::ERR_BUFFER_TOO_SMALL; ++attempt) {
        buffer.assign(capacity, 0);
        size_t length = capacity;
        rc = gzip->gzipCompressSmallBuffer(reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                                           buffer.data(), &length, -1);
        if (rc == Aldrix::ALDRIX_OK) {
            out.assign(reinterpret_cast<const char*>(buffer.data()), length);
            return rc;
        }
        if (rc == Aldrix::ERR_BUFFER_TOO_SMALL && length <= capacity) {
            break;
        }
        capacity = length;
    }
    if (rc == Aldrix::ERR_BUFFER_TOO_SMALL) {
        GW_LOG_ERROR << "上报数据[" << in << "]太长，不支持上报";
    }
    return rc;
}

std::string GlobalHelper::getNetRequestHeader(bool gzipped, bool identity) {
    const long long now = static_cast<long long>(std::time(nullptr));
    char text[1024] = {};
    int n =
        std::snprintf(text, sizeof(text),
                      gzipped ? "Content-Encoding: gzip\r\nDate: %lld\r\nAccept: application/json; "
                                "charset=utf-8\r\nContent-Type: application/json; charset=utf-8\r\n"
                              : "Date: %lld\r\nAccept: application/json; charset=utf-8\r\n"
                                "Content-Type: application/json; charset=utf-8\r\n",
                      now);
    if (identity && n >= 0 && static_cast<size_t>(n) < sizeof(text)) {
        std::snprintf(text + n, sizeof(text) - static_cast<size_t>(n), "uuid: %s\r\numid: %s\r\n",
                      clientUuid.c_str(), umid.c_str());
    }
    return std::string(text);
}

std::string GlobalHelper::getGUID() {
    uuid_t id;
    uuid_generate(id);
    char text[37] = {};
    uuid_unparse(id, text);
    return std::string(text);
}

}  // namespace gateway
