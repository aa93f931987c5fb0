/*
 * Builds and holds the process-wide core object that the rest of the module asks for framework
 * interfaces, settings, product details and dialogs. init stores the user object and makes the
 * base interfaces. The scan settings, JSON helpers, threat log and trusted zone are loaded later,
 * when a getter first calls ensureLocalInit. The settings object is shared by several readers, so
 * each opens its own section and reads from it while holding the recursive m_lock. Dialog requests
 * may come from any thread: they are copied, handed to the host window and, where an answer is
 * wanted, waited for on the calling thread.
 */
#include "core/CLumraCore.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QMetaObject>
#include <QPixmap>
#include <QThread>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

#include "AldrixClientLog.h"
#include "IModule.h"
#include "ISafeJson.h"
#include "ISettingStrorage.h"
#include "ISignVerify.h"
#include "core/OutsidePackages.h"
#include "executor/CLumraUIExcutorImpl.h"
#include "host/CActionTrigger.h"
#include "host/CLumraHostWindow.h"
#include "host/CWarnDialogRequest.h"
#include "packages/encoding/IConverter.h"
#include "packages/os/IOS.h"
#include "packages/os/IProcessThreadUtils.h"
#include "packages/rpc/IBroadcast.h"
#include "packages/rpc/ISafeRpc.h"
#include "packages/strings/IStrings.h"
#include "packages/time/ITime.h"
#include "widgets/UrlOpener.h"

namespace lumra {

using Aldrix::ErrorCode;

namespace {

// The ":/" prefix makes this a Qt resource path, not a file on disk. getLogoPath falls back to it
// whenever m_logoPath is empty.
constexpr char kBuiltInLogo[] = ":/mainWindow/agentLogo.png";
constexpr char kCommonSection[] = "agent.common.attr";
// Longest logo file name taken from the settings.
constexpr size_t kLogoNameMax = 250;

// The stored text under `key`: every byte up to the value's end (a trailing NUL dropped, inner
// ones kept), read 8192 bytes first and then at the size the store names. False when it cannot
// be read.
bool readRawText(Aldrix::IDataBundleBase* store, const char* key, std::string* out,
                 ErrorCode* code = nullptr) {
    // length goes in as the capacity and comes back as the size the store names. There is one
    // retry, so a value that grows again between the two reads is reported as a failure.
    std::vector<unsigned char> buffer(8192, 0);
    size_t length = buffer.size();
    ErrorCode rc = store->getBundleValue(key, Aldrix::VT_UTF8, buffer.data(), &length);
    if (rc == Aldrix::ERR_BUFFER_TOO_SMALL && length > 0) {
        buffer.assign(length, 0);
        rc = store->getBundleValue(key, Aldrix::VT_UTF8, buffer.data(), &length);
    }
    // Set on failure too, so callers can log the reason even though out is left as it was.
    if (code != nullptr) {
        *code = rc;
    }
    if (rc != Aldrix::ALDRIX_OK) {
        return false;
    }
    // The store reports this length itself, so it is capped before it is used as an index into the
    // buffer.
    length = std::min(length, buffer.size());
    // Strips the whole run of NULs at the end: the four bytes "ab\0\0" become the two bytes "ab",
    // and a value made of NULs alone becomes empty but still counts as read.
    while (length > 0 && buffer[length - 1] == 0) {
        --length;
    }
    out->assign(reinterpret_cast<const char*>(buffer.data()), length);
    return true;
}

// The text under `key` up to its first NUL, as the framework's typed read gives it.
bool readText(Aldrix::IDataBundleBase* store, const char* key, std::string* out,
              ErrorCode* code = nullptr) {
    if (!readRawText(store, key, out, code)) {
        return false;
    }
    // strlen stops at the first NUL, so the three bytes "a\0b" shrink to "a". Use readRawText
    // where the bytes after such a NUL matter.
    out->resize(std::strlen(out->c_str()));
    return true;
}

int32_t readInt(Aldrix::IDataBundleBase* store, const char* key, int32_t fallback) {
    return store->getBundleValueTemplate<int32_t, Aldrix::VT_INT32>(key, fallback);
}

// Lets a stored but empty value show as "-" on screen. A value that cannot be read does not come
// here: the caller picks its own text for that.
std::string dashWhenEmpty(const std::string& text) {
    return text.empty() ? std::string("-") : text;
}

// Whether a logo file name from the settings may be joined to the resource directory: the
// name comes from the server, so it must name one file there and nothing else.
bool acceptableLogoName(const std::string& name) {
    // "logo.png" passes, "../logo.png" fails on the slash, and ".." has no slash so it needs its
    // own test. A name of 250 bytes is accepted and one of 251 is not. The NUL test works because
    // reloadLogo reads the name with readRawText.
    return !name.empty() && name.size() <= kLogoNameMax && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name != "." && name != "..";
}

// Takes the pointer by reference and clears it, so releasing twice or releasing a null pointer
// does nothing.
template <class I>
void release(I*& p) {
    if (p != nullptr) {
        static_cast<Aldrix::IAldrixUnknown*>(p)->release();
        p = nullptr;
    }
}

}  // namespace

// The object is created on first use and is not deleted here, so pointers to it stay usable while
// other static objects are destroyed at exit. C++ guarantees that concurrent first calls construct
// it once.
CLumraCore* CLumraCore::instance() {
    static CLumraCore* s_core = new CLumraCore();
    return s_core;
}

// Asks the user object for an interface by its id. The result is untyped, so the caller must cast
// it to the type that belongs to that id, and the caller also owns the release. Before init has
// stored a user object this gives ERR_NO_INTERFACE.
void* CLumraCore::_create(const char* id, ErrorCode* code) {
    void* p = nullptr;
    ErrorCode rc =
        m_user != nullptr ? m_user->createAldrixInterface(id, &p) : Aldrix::ERR_NO_INTERFACE;
    // A success code with no object is turned into an error, so a null result comes with a failure
    // code and callers need to test just one of the two.
    if (rc == Aldrix::ALDRIX_OK && p == nullptr) {
        rc = Aldrix::ERR_NO_INTERFACE;
    }
    if (code != nullptr) {
        *code = rc;
    }
    return rc == Aldrix::ALDRIX_OK ? p : nullptr;
}

ErrorCode CLumraCore::init(Aldrix::IAldrixUser* user, int32_t mode) {
    ZQ_LOG_TRACE << "lumra模块初始化...";
    if (user == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        // The new user object is referenced before the old one is released. Passing the same
        // object again takes no second reference, so repeated init calls do not pile up counts.
        if (user != m_user) {
            user->addRef();
            if (m_user != nullptr) {
                m_user->release();
            }
            m_user = user;
        }
        // Atomic because createHostWindow and _showDialog read it without taking m_lock.
        m_runMode.store(static_cast<uint32_t>(mode));
        return _createBaseInterfaces();
    });
}

// Makes the interfaces in turn and returns at the first one that fails. Those already made stay in
// their fields, so a later init goes on from the missing one. The caller holds m_lock.
ErrorCode CLumraCore::_createBaseInterfaces() {
    if (m_user == nullptr) {
        return Aldrix::ERR_GENERAL;
    }
    ZQ_LOG_DEBUG << "开始创建基础接口,获取产品相关信息...";
    ErrorCode rc = Aldrix::ALDRIX_OK;
    // Each is made once; a second init keeps what the first made.
    auto make = [&](auto*& field, const char* id) -> bool {
        // The auto*& parameter lets one lambda serve fields of different interface types; the cast
        // takes its target type from the field. When the field is already set, rc is left alone.
        if (field == nullptr) {
            field = static_cast<std::remove_reference_t<decltype(field)>>(_create(id, &rc));
        }
        return field != nullptr;
    };
    if (!make(m_strings, "strings.IStrings")) {
        ZQ_LOG_ERROR << "获取接口[strings.IStrings]失败！错误码[" << std::hex << rc << "]";
        return rc;
    }
    if (!make(m_rpc, "rpc.ISafeRpcManager")) {
        ZQ_LOG_ERROR << "获取接口[rpc.ISafeRpcManager]失败！错误码[" << std::hex << rc << "]";
        return rc;
    }
    if (m_broadcast == nullptr) {
        if (!make(m_broadcast, "rpc.IBroadcastManager")) {
            ZQ_LOG_ERROR << "获取接口[rpc.IBroadcastManager]失败！错误码[" << std::hex << rc << "]";
            return rc;
        }
        rc = m_broadcast->init(m_user, true, nullptr);
        if (rc != Aldrix::ALDRIX_OK) {
            ZQ_LOG_ERROR << "接口[IBroadcastManager]初始化失败！错误码[" << std::hex << rc << "]";
            return rc;
        }
    }
    if (!make(m_converter, "encoding.IConverter")) {
        ZQ_LOG_ERROR << "获取接口[encoding.IConverter]失败！错误码[" << std::hex << rc << "]";
        return rc;
    }
    if (!make(m_os, "os.IOS")) {
        ZQ_LOG_ERROR << "获取接口[os.IOS]失败！错误码[" << std::hex << rc << "]";
        return rc;
    }
    if (!make(m_settings, "aldrix.ISettingStrorage")) {
        ZQ_LOG_ERROR << "创建aldrix.ISettingStrorage失败!将使用默认配置!错误码:0x" << std::hex
                     << rc;
        return rc;
    }
    if (!make(m_time, "time.ITime")) {
        ZQ_LOG_ERROR << "创建time.ITime失败!错误码:0x" << std::hex << rc;
        return rc;
    }
    if (!make(m_processUtils, "os.IProcessThreadUtils")) {
        ZQ_LOG_ERROR << "创建[os.IProcessThreadUtils]失败！错误码[0x" << std::hex << rc
                     << "]，UI界面不能显示";
        return rc;
    }
    if (!make(m_signVerify, "aldrix.ISignVerify")) {
        ZQ_LOG_ERROR << "创建[aldrix.ISignVerify]失败！错误码[0x" << std::hex << rc
                     << "]，UI界面不能显示";
        return rc;
    }

    // Failing to open the section does not stop the setup: the names and logo keep their present
    // values, and the code is returned at the end.
    const ErrorCode opened = m_settings->openStrorage(kCommonSection);
    if (opened != Aldrix::ALDRIX_OK) {
        ZQ_LOG_ERROR << "打开quorvex本地化存储控件失败!将使用默认配置!错误码:0x" << std::hex
                     << opened;
    } else {
        std::string text;
        ErrorCode read = Aldrix::ALDRIX_OK;
        // A missing product name gives the built-in name, while one stored as empty gives "-". The
        // enterprise name below uses "-" for both cases.
        m_productName = readText(m_settings, "agent.product.name", &text, &read)
                            ? dashWhenEmpty(text)
                            : std::string("Korvane Agent");
        ZQ_LOG_TRACE << "产品名称:" << m_productName << " 错误码:0x" << std::hex << read;
        m_enterpriseName =
            readText(m_settings, "agent.client.name", &text, &read) ? dashWhenEmpty(text) : "-";
        ZQ_LOG_TRACE << "企业名称:" << m_enterpriseName << " 错误码:0x" << std::hex << read;
        // This takes m_lock again on the same thread, which works because the mutex is recursive.
        reloadLogo();
        ZQ_LOG_TRACE << "icon 路径：" << m_logoPath;
    }
    // Means that all the interfaces above exist, not that the settings could be read. init can
    // therefore return an error while this flag is true.
    m_initialised = true;
    return opened;
}

std::string CLumraCore::getLinkOpener() {
    // The lock spans opening the section and reading the key, so no other reader can switch the
    // shared settings object to a different section in between.
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    std::string opener;
    // The tests run left to right and stop at the first that fails, so a missing settings object,
    // an unopened section, an unreadable key and an empty value all lead to the default.
    if (m_settings == nullptr || m_settings->openStrorage(kOpenerSection) != Aldrix::ALDRIX_OK ||
        !readText(m_settings, kOpenerKey, &opener) || opener.empty()) {
        opener = kDefaultOpener;
    }
    return opener;
}

std::string CLumraCore::getApplicationsRoot() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    std::string root;
    // Only an absolute path is accepted: "apps" is replaced by the default. The test for empty
    // comes before root[0] looks at the first character.
    if (m_settings == nullptr || m_settings->openStrorage(kOpenerSection) != Aldrix::ALDRIX_OK ||
        !readText(m_settings, kApplicationsRootKey, &root) || root.empty() || root[0] != '/') {
        root = kDefaultApplicationsRoot;
    }
    // Callers can append a name directly: "/opt/apps" is returned as "/opt/apps/", and a path that
    // already ends in a slash is unchanged.
    if (root.back() != '/') {
        root += '/';
    }
    return root;
}

// Runs _localInit unless an earlier run completed. It returns 2 either way and drops the error
// code, so a failed load shows up only in what the getters return, such as a null pointer or an
// empty string.
int32_t CLumraCore::ensureLocalInit() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!m_localLoaded) {
        Aldrix::guarded([&] { return _localInit(); });
    }
    return 2;
}

// Reads the scan settings, then makes the helper objects. A missing settings section or JSON
// helper ends the run early and leaves it to be repeated. A missing extension config, threat log
// or trusted zone is just logged, and the run still counts as complete.
ErrorCode CLumraCore::_localInit() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Loaded means the last run completed: a failing run leaves the next deferred operation
    // to try again.
    m_localLoaded = false;
    if (m_user == nullptr) {
        return Aldrix::ERR_GENERAL;
    }
    const ErrorCode opened =
        m_settings != nullptr ? m_settings->openStrorage("lumra") : Aldrix::ERR_GENERAL;
    if (opened != Aldrix::ALDRIX_OK) {
        ZQ_LOG_ERROR << "打开lumra本地化存储控件失败!将使用默认配置!";
        return opened;
    }
    const int32_t onAccess = readInt(m_settings, "hips.onaccess.switch", 2);
    // Only a stored 1 gives state 1; 0, 2, 7 or a missing value all give 2. The trace line shows
    // the raw number, which can differ from the state kept.
    m_switchStates[kSwitchRealTimeProtection] = onAccess == 1 ? 1 : 2;
    ZQ_LOG_TRACE << "实时防护开关:" << onAccess;
    const int32_t virusScan = readInt(m_settings, "hips.av.switch", 2);
    m_switchStates[kSwitchVirusScan] = virusScan == 1 ? 1 : 2;
    ZQ_LOG_TRACE << "病毒扫描开关:" << virusScan;

    // Both engines default to 1, so with no settings the order is "2;6" and the list holds 2 then
    // 6. With the cloud engine off it is "6", and with both off the string and the list are empty.
    // The two must be kept in step.
    const int32_t local = readInt(m_settings, "hips.av.engine.local", 1);
    const int32_t cloud = readInt(m_settings, "hips.av.engine.cloud", 1);
    // Built anew on every run, so a retried initialisation does not repeat entries.
    m_engineOrder.clear();
    m_engineList.clear();
    if (cloud == 1) {
        m_engineOrder += "2";
        m_engineList.push_back(2);
    }
    if (local == 1) {
        if (!m_engineOrder.empty()) {
            m_engineOrder += ";";
        }
        m_engineOrder += "6";
        m_engineList.push_back(6);
    }
    ZQ_LOG_TRACE << "本地引擎开关:" << local;
    ZQ_LOG_TRACE << "云查引擎开关:" << cloud;
    ZQ_LOG_TRACE << "引擎Order:" << m_engineOrder;

    const int32_t action = readInt(m_settings, "hips.av.action", 2);
    // Stored as read, without narrowing it to the known values: a 5 is logged as unknown but still
    // handed out by getThreatActionPolicy.
    m_threatActionPolicy = static_cast<uint32_t>(action);
    ZQ_LOG_TRACE << "威胁处置策略:" << action << " "
                 << (action == 2   ? "自动处置"
                     : action == 3 ? "手动处置"
                                   : "未知");

    const int32_t fileType = readInt(m_settings, "hips.av.file_type", 1);
    ZQ_LOG_TRACE << "扩展名过滤规则:" << fileType << " "
                 << (fileType == 1   ? "全部"
                     : fileType == 2 ? "PE或文档"
                                     : "未知");
    // Cleared first because the loop below appends. For any file type other than 2 the list stays
    // empty.
    m_fileExtensions.clear();
    if (fileType == 2) {
        ErrorCode rc = Aldrix::ALDRIX_OK;
        auto* config = static_cast<scanauxiliary::IAuxSpecialConfig*>(
            _create("scanauxiliary.IAuxSpecialConfig", &rc));
        if (config != nullptr) {
            rc = config->init(m_user);
        }
        if (config == nullptr || rc != Aldrix::ALDRIX_OK) {
            ZQ_LOG_ERROR << "SpecialConfig初始化失败!错误码:0x" << std::hex << rc;
        } else {
            // The texts are joined with "|" in this order: "exe" and "doc" would give "exe|doc". A
            // key that cannot be read or is empty adds neither text nor separator.
            for (const char* key : {"e1", "e2"}) {
                std::vector<char> buffer(4096, 0);
                size_t length = buffer.size();
                ErrorCode got = config->getText(key, buffer.data(), &length);
                if (got == Aldrix::ERR_BUFFER_TOO_SMALL && length > 0) {
                    buffer.assign(length, 0);
                    got = config->getText(key, buffer.data(), &length);
                }
                if (got != Aldrix::ALDRIX_OK) {
                    continue;
                }
                // strnlen bounds the search to the buffer, so text that fills it without a closing
                // NUL is still read within its limits.
                const std::string value(buffer.data(), strnlen(buffer.data(), buffer.size()));
                if (!value.empty()) {
                    m_fileExtensions += (m_fileExtensions.empty() ? "" : "|") + value;
                }
            }
        }
        // Covers each outcome above, including a config that could not be created, because release
        // accepts null.
        release(config);
    }
    ZQ_LOG_TRACE << "文件扩展名过滤列表:" << m_fileExtensions;

    ErrorCode rc = Aldrix::ALDRIX_OK;
    // The null checks let a repeated run make only what is still missing, and pointers that
    // getters have already handed out are not replaced.
    if (m_jsonFactory == nullptr) {
        m_jsonFactory = static_cast<Aldrix::encoding::json::ISafeJsonValueFactory*>(
            _create("encoding.json.ISafeJsonValueFactory", &rc));
        if (m_jsonFactory == nullptr) {
            ZQ_LOG_ERROR
                << "创建encoding.json.ISafeJsonValueFactory失败!将无法生成扫描日志!错误码:0x"
                << std::hex << rc;
            return rc;
        }
    }
    if (m_jsonWriter == nullptr) {
        m_jsonWriter = static_cast<Aldrix::encoding::json::ISafeJsonFastWriter*>(
            _create("encoding.json.ISafeJsonFastWriter", &rc));
        if (m_jsonWriter == nullptr) {
            ZQ_LOG_ERROR << "创建encoding.json.ISafeJsonFastWriter失败!将无法生成扫描日志!错误码:0x"
                         << std::hex << rc;
            return rc;
        }
    }
    if (m_jsonReader == nullptr) {
        m_jsonReader = static_cast<Aldrix::encoding::json::ISafeJsonReader*>(
            _create("encoding.json.ISafeJsonReader", &rc));
        if (m_jsonReader == nullptr) {
            ZQ_LOG_ERROR
                << "创建encoding.json.ISafeJsonReader失败!实时防护页面将无法展示日志!错误码:0x"
                << std::hex << rc;
            return rc;
        }
    }

    // The log is built in a local variable and stored in the field only after its init succeeds,
    // so a non-null m_threatLog is ready for use. After a failure the field stays null and the
    // rest of the run goes on.
    if (m_threatLog == nullptr) {
        auto* log =
            static_cast<scanauxiliary::IAuxThreatLog*>(_create("scanauxiliary.IAuxThreatLog", &rc));
        if (log == nullptr) {
            ZQ_LOG_ERROR << "创建scanauxiliary.IAuxThreatLog失败!将无法生成扫描日志!错误码:0x"
                         << std::hex << rc;
        } else if ((rc = log->init(m_user)) != Aldrix::ALDRIX_OK) {
            ZQ_LOG_ERROR << "AuxThreatLog初始化失败!将无法生成扫描日志!错误码:0x" << std::hex << rc;
            release(log);
        } else {
            m_threatLog = log;
        }
    }

    if (m_trustedZone == nullptr) {
        // The factory is needed just to make the zone and is released at the end of this branch.
        // As with the threat log, the zone reaches its field only once it has been initialised.
        auto* factory = static_cast<scanauxiliary::ITrustedZoneFactory*>(
            _create("scanauxiliary.ITrustedZoneFactory", &rc));
        if (factory == nullptr) {
            ZQ_LOG_ERROR << "获取接口[scanauxiliary.ITrustedZoneFactory]失败！错误码[" << std::hex
                         << rc << "]";
        } else {
            scanauxiliary::ITrustedZone* zone = nullptr;
            rc = factory->createTrustedZone("zqagent", "edr", &zone);
            if (rc != Aldrix::ALDRIX_OK || zone == nullptr) {
                ZQ_LOG_ERROR << "ITrustedZoneFactory createTrustedZone失败！错误码[" << std::hex
                             << rc << "]";
            } else if ((rc = zone->init(m_user, 2)) != Aldrix::ALDRIX_OK) {
                ZQ_LOG_ERROR << "TrustedZone初始化失败！错误码:" << std::hex << rc;
                release(zone);
            } else {
                m_trustedZone = zone;
            }
            release(factory);
        }
    }

    // Set as the last step, so an early return above leaves it false and the next getter tries
    // again. Once it is true, a threat log or trusted zone that failed is not retried through
    // ensureLocalInit.
    m_localLoaded = true;
    ZQ_LOG_TRACE << "初始化完成";
    return Aldrix::ALDRIX_OK;
}

// Returns the pointer that queryInterface supplies rather than the field itself. The result is
// null before init has made the interface or when the query fails. No local loading is needed, as
// init makes this one.
Aldrix::ISignVerify* CLumraCore::getSignVerify() {
    if (m_signVerify == nullptr) {
        return nullptr;
    }
    void* p = nullptr;
    if (m_signVerify->queryInterface("ISignVerify", &p) != Aldrix::ALDRIX_OK) {
        return nullptr;
    }
    return static_cast<Aldrix::ISignVerify*>(p);
}

// This getter and those below return the core's own pointer without adding a reference, so the
// caller must not release it on the core's behalf. Each can return null when its object could not
// be made.
Aldrix::encoding::json::ISafeJsonFastWriter* CLumraCore::getJsonFastWriter() {
    ensureLocalInit();
    return m_jsonWriter;
}
Aldrix::encoding::json::ISafeJsonReader* CLumraCore::getJsonReader() {
    ensureLocalInit();
    return m_jsonReader;
}
Aldrix::encoding::json::ISafeJsonValueFactory* CLumraCore::getJsonValueFactory() {
    ensureLocalInit();
    return m_jsonFactory;
}
scanauxiliary::IAuxThreatLog* CLumraCore::getThreatLog() {
    ensureLocalInit();
    return m_threatLog;
}
scanauxiliary::ITrustedZone* CLumraCore::getTrustedZone() {
    ensureLocalInit();
    return m_trustedZone;
}
// init makes this object, so the outcome of the local load does not decide whether it is null. The
// call still triggers that load; the broadcast getter works the same way.
Aldrix::rpc::ISafeRpcManager* CLumraCore::getRpcManager() {
    ensureLocalInit();
    return m_rpc;
}
Aldrix::rpc::IBroadcastManager* CLumraCore::getBroadcastManager() {
    ensureLocalInit();
    return m_broadcast;
}

// The pointer leads into m_logoPath, so use or copy the text before the next reloadLogo changes
// the string.
const char* CLumraCore::getLogoPath() {
    return m_logoPath.empty() ? kBuiltInLogo : m_logoPath.c_str();
}

int32_t CLumraCore::getSwitchState(int32_t id) {
    ensureLocalInit();
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // emplace keeps an existing entry and otherwise adds one with 0, so an id that _localInit did
    // not set yields 0, distinct from the states 1 and 2. Because the lookup can insert, it needs
    // the lock.
    return m_switchStates.emplace(id, 0).first->second;
}

const char* CLumraCore::getEngineOrder() {
    ensureLocalInit();
    // Points into the member string, which a new run of _localInit rebuilds; copy the text if it
    // has to outlive that.
    return m_engineOrder.c_str();
}

bool CLumraCore::getEngineList(std::vector<int32_t>& out) {
    ensureLocalInit();
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Copied under the lock, so the caller's list is independent of later reloads. The result is
    // true even when the list is empty.
    out = m_engineList;
    return true;
}

uint32_t CLumraCore::getThreatActionPolicy() {
    ensureLocalInit();
    return m_threatActionPolicy;
}

const char* CLumraCore::getFileExtensionList() {
    ensureLocalInit();
    return m_fileExtensions.c_str();
}

uint64_t CLumraCore::getReservedValue() {
    // Called for its side effect alone: the returned 0 does not depend on it.
    ensureLocalInit();
    return 0;
}

// Refreshes the product details, then fills the module list and looks up the virus database
// version. If the module table cannot be obtained, modules keeps whatever the caller passed in.
ErrorCode CLumraCore::loadProductInfo(std::vector<std::string>& modules) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_user == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        ErrorCode result =
            m_settings != nullptr ? m_settings->openStrorage(kCommonSection) : Aldrix::ERR_GENERAL;
        // Logged but not final: the module part below still runs, and _create overwrites result,
        // so the returned code describes the module lookup and not the settings.
        if (result != Aldrix::ALDRIX_OK) {
            ZQ_LOG_ERROR << "打开quorvex本地化存储控件失败!将使用默认配置!错误码:0x" << std::hex
                         << result;
        } else {
            std::string text;
            m_programVersion =
                readText(m_settings, "agent.program.version", &text) ? dashWhenEmpty(text) : "-";
            ZQ_LOG_DEBUG << "版本号:" << m_programVersion;
            // An unreadable address shows a text meaning "being fetched", while one stored as
            // empty shows "-".
            m_publicIp =
                readText(m_settings, "agent.public.ip", &text) ? dashWhenEmpty(text) : "获取中...";
            ZQ_LOG_DEBUG << "公网IP:" << m_publicIp;
            m_computerName =
                readText(m_settings, "agent.computer.name", &text) ? dashWhenEmpty(text) : "-";
            ZQ_LOG_DEBUG << "计算机名:" << m_computerName;
            m_enterpriseName =
                readText(m_settings, "agent.client.name", &text) ? dashWhenEmpty(text) : "-";
            ZQ_LOG_DEBUG << "企业名称:" << m_enterpriseName;
        }

        // Emptied before the lookup so that a version from an earlier call does not remain when
        // the engine is no longer found. Empty also means that the interface hides the value.
        m_virusDbVersion.clear();
        auto* module =
            static_cast<Quorvex::module::IModule*>(_create("quorvex.module.IModule", &result));
        if (module == nullptr) {
            ZQ_LOG_ERROR << "quorvex.module.IModule初始化失败！病毒库版本号将不会显示。错误码:0x"
                         << std::hex << result;
        } else {
            Quorvex::module::IModuleDataArray* table = nullptr;
            result = module->getModulesInfo(&table);
            if (result != Aldrix::ALDRIX_OK || table == nullptr) {
                ZQ_LOG_ERROR << "IModule::getModulesInfo调用失败！病毒库版本号将不会显示。错误码:0x"
                             << std::hex << result;
            } else {
                _listModules(table, false, modules);
                // Searches for a record named "hips" in state 1 and stops after reading the
                // version once. A "hips" record in another state does not end the search.
                for (unsigned long i = 0; i < table->size(); ++i) {
                    Quorvex::module::IModuleData* record = nullptr;
                    std::string name;
                    if (table->get(i, &record) != Aldrix::ALDRIX_OK || record == nullptr ||
                        !readText(record, "name", &name) || name != "hips") {
                        continue;
                    }
                    // The fallback -10 matches neither 1 nor 2, the two states this code acts on,
                    // so a record without a state is treated as not running.
                    const int32_t state = readInt(record, "state", -10);
                    ZQ_LOG_DEBUG << "模块hips的状态为[" << state
                                 << "]，不为1（INSTALLED）说明此模块状态没有正常运行。";
                    if (state == 1) {
                        _readVirusDbVersion();
                        break;
                    }
                }
            }
            module->release();
        }
        if (!m_virusDbVersion.empty()) {
            ZQ_LOG_TRACE << "病毒库版本号[" << m_virusDbVersion << "] 错误码:" << std::hex
                         << result;
        } else {
            ZQ_LOG_TRACE << "病毒库版本号为无效，将在UI上隐藏此值。";
        }
        return result;
    });
}

// Tries two sources in turn: the helper, then an engine instance made for the purpose. A failed or
// empty answer from the helper leads on to the second. If both fail the member is left alone,
// which is why loadProductInfo clears it beforehand.
void CLumraCore::_readVirusDbVersion() {
    // The same number that _localInit puts in the engine list for the local engine.
    constexpr int kEngine = 6;
    // The caller-buffer protocol of both ways: 128 bytes, then the size named.
    auto fetch = [](auto&& call) -> std::pair<ErrorCode, std::string> {
        std::vector<char> buffer(128, 0);
        size_t length = buffer.size();
        ErrorCode rc = call(buffer.data(), &length);
        if (rc == Aldrix::ERR_BUFFER_TOO_SMALL && length > 0) {
            buffer.assign(length, 0);
            rc = call(buffer.data(), &length);
        }
        // The text is taken only on success and copied into a string of its own, so the object
        // that supplied it can be released straight afterwards.
        return {rc, rc == Aldrix::ALDRIX_OK
                        ? std::string(buffer.data(), strnlen(buffer.data(), buffer.size()))
                        : std::string()};
    };

    ErrorCode rc = Aldrix::ALDRIX_OK;
    auto* helper = static_cast<dazererir::IDazerErirSimpleHelper*>(
        _create("dazererir.IDazerErirSimpleHelper", &rc));
    if (helper == nullptr) {
        ZQ_LOG_ERROR
            << "创建dazererirSimpleHelper接口失败,本地可能还没有扫描引擎,病毒库版本号将为空";
    } else {
        auto got = fetch(
            [&](char* b, size_t* l) { return helper->getEngineVersion(m_user, kEngine, b, l); });
        // Released before the answer is examined, so the early return and the way on to the second
        // source need no release of their own.
        helper->release();
        if (got.first != Aldrix::ALDRIX_OK) {
            ZQ_LOG_ERROR << "获取引擎[" << kEngine
                         << "]的版本信息失败，病毒库版本号将为空 错误码:0x" << std::hex
                         << got.first;
        } else if (got.second.empty()) {
            ZQ_LOG_ERROR << "获取引擎[" << kEngine << "]的版本信息为空，病毒库版本号将为空";
        } else {
            m_virusDbVersion = got.second;
            return;
        }
    }

    auto* generator =
        static_cast<dazererir::IScanEngineGen*>(_create("dazererir.IScanEngineGen", &rc));
    if (generator == nullptr) {
        ZQ_LOG_ERROR << "创建ScanEngineGen接口失败,本地可能还没有扫描引擎,病毒库版本号将为空";
        return;
    }
    dazererir::IScanEngine* engine = nullptr;
    rc = generator->createEngine(m_user, kEngine, &engine);
    // Released before the result is tested, which covers both failure and success; from here on
    // only the engine is used.
    generator->release();
    if (rc != Aldrix::ALDRIX_OK || engine == nullptr) {
        ZQ_LOG_ERROR << "创建引擎[" << kEngine
                     << "]失败，本地可能还没有扫描引擎。病毒库版本号将为空";
        return;
    }
    auto got = fetch([&](char* b, size_t* l) { return engine->getVersion(m_user, b, l); });
    static_cast<Aldrix::IAldrixUnknown*>(engine)->release();
    // An empty version is stored as it is, which reads the same as no version at all.
    if (got.first == Aldrix::ALDRIX_OK) {
        m_virusDbVersion = got.second;
    }
}

ErrorCode CLumraCore::getModuleList(std::vector<std::string>& out, bool namesOnly) {
    // Cleared before anything can fail, so an error leaves the list empty. On success it has at
    // least one entry, because _listModules adds a placeholder.
    out.clear();
    return Aldrix::guarded([&]() -> ErrorCode {
        ErrorCode rc = Aldrix::ALDRIX_OK;
        auto* module =
            static_cast<Quorvex::module::IModule*>(_create("quorvex.module.IModule", &rc));
        if (module == nullptr) {
            ZQ_LOG_ERROR << "quorvex.module.IModule初始化失败!错误码:0x" << std::hex << rc;
            return Aldrix::ERR_NO_INTERFACE;
        }
        Quorvex::module::IModuleDataArray* table = nullptr;
        rc = module->getModulesInfo(&table);
        if (rc != Aldrix::ALDRIX_OK || table == nullptr) {
            ZQ_LOG_ERROR << "getModulesInfo调用失败!错误码:0x" << std::hex << rc;
            module->release();
            return rc;
        }
        // The table is read in full before the module object that supplied it is released.
        _listModules(table, namesOnly, out);
        module->release();
        return Aldrix::ALDRIX_OK;
    });
}

// Turns the module table into display lines, or into plain names when namesOnly is set. Records
// that cannot be fetched are skipped without an error.
void CLumraCore::_listModules(Quorvex::module::IModuleDataArray* table, bool namesOnly,
                              std::vector<std::string>& out) {
    out.clear();
    for (unsigned long i = 0; i < table->size(); ++i) {
        Quorvex::module::IModuleData* record = nullptr;
        if (table->get(i, &record) != Aldrix::ALDRIX_OK || record == nullptr) {
            continue;
        }
        const int32_t state = readInt(record, "state", -10);
        std::string text;
        if (namesOnly) {
            // Just modules in state 1 are named here; one still installing (state 2) is left out,
            // although the display form below lists it.
            if (readText(record, "name", &text) && !text.empty() && state == 1) {
                out.push_back(text);
            }
            continue;
        }
        if (!readText(record, "desp", &text) || text.empty()) {
            continue;
        }
        std::string version;
        // The version is checked for presence but not shown: a module in state 1 without a version
        // is omitted. One in state 2 is listed with a suffix meaning "installing", whether or not
        // it has a version.
        if (state == 1 && readText(record, "version", &version) && !version.empty()) {
            out.push_back(text);
        } else if (state == 2) {
            out.push_back(text + " (正在安装...)");
        }
    }
    // The placeholder means "none" and is added in both modes, so code that compares names must
    // not take it for a module.
    if (out.empty()) {
        out.emplace_back("无");
    }
}

void CLumraCore::reloadLogo() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const ErrorCode opened =
        m_settings != nullptr ? m_settings->openStrorage(kCommonSection) : Aldrix::ERR_GENERAL;
    // A section that cannot be opened keeps the present logo, unlike a missing or unacceptable
    // name further down, which switches to the built-in one.
    if (opened != Aldrix::ALDRIX_OK) {
        ZQ_LOG_ERROR << "打开quorvex本地化存储控件失败!将使用上次成功加载的图标!错误码:0x"
                     << std::hex << opened;
        return;
    }
    std::string name;
    // The raw read keeps inner NULs so that acceptableLogoName can see and reject them; readText
    // would cut the name there and hide the rest.
    if (!readRawText(m_settings, "agent.indivisual.logoName", &name)) {
        name.clear();
    }
    ZQ_LOG_TRACE << "重新加载Agent Logo名称，为：" << name.c_str();
    // Cleared ahead of the checks, so each return below leaves the path empty and getLogoPath
    // answers with the built-in logo.
    m_logoPath.clear();
    if (name.empty()) {
        return;
    }
    if (!acceptableLogoName(name)) {
        ZQ_LOG_ERROR << "Agent Logo名称不可用，将使用内置图标：" << name.c_str();
        return;
    }
    // Stays empty if the directory cannot be found, which makes the final path relative. No
    // separator is added when the parts are joined, so the directory has to bring its own.
    std::string dir;
    if (m_os != nullptr) {
        char buffer[1024] = {};
        // One less than the zero-filled buffer, which leaves the last byte as a closing NUL for
        // the assignment below.
        size_t length = 1023;
        if (m_os->getCurProcessDirectoryA(buffer, &length) == Aldrix::ALDRIX_OK) {
            dir = buffer;
        }
    }
    // The resource directory's name carries a backslash, as the installation names it.
    m_logoPath = dir + "resource\\" + name;
}

void CLumraCore::setLogoPixmap(QLabel* label) {
    // Without a logo from the settings the label keeps what it already shows; the built-in image
    // is not set here. Like other widget code, this belongs on the user-interface thread.
    if (label == nullptr || m_logoPath.empty()) {
        return;
    }
    const QIcon icon(QString::fromStdString(m_logoPath));
    if (icon.isNull()) {
        return;
    }
    // actualSize can be smaller than the label but not larger, so a small logo is not stretched to
    // fill it.
    const QSize size = icon.actualSize(label->size());
    label->setPixmap(icon.pixmap(size));
}

// Must run on the user-interface thread. The test is repeated here because several
// createHostWindow calls may each queue this function before the first one runs; the later ones
// then find the window and leave.
void CLumraCore::_makeHostWindowHere() {
    if (m_hostWindow.load() != nullptr) {
        return;
    }
    ZQ_LOG_DEBUG << "等待HostWindow创建完成...";
    m_hostWindow.store(new CLumraHostWindow());
    ZQ_LOG_DEBUG << "HostWindow创建完成!";
}

// ALDRIX_OK does not mean that the window exists: it is also returned outside UI mode, before the
// application is ready, and when creation has only been queued.
ErrorCode CLumraCore::createHostWindow() {
    if (m_runMode.load() != kRunModeUI || m_hostWindow.load() != nullptr) {
        return Aldrix::ALDRIX_OK;
    }
    CLumraUIExcutorImpl* executor = CLumraUIExcutorImpl::instance();
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || executor == nullptr || !executor->hasApplication()) {
        // The executor makes it right after the application.
        return Aldrix::ALDRIX_OK;
    }
    if (executor->isUIThread()) {
        _makeHostWindowHere();
    } else {
        // The application object is the context, so the lambda runs on that object's thread. The
        // call returns without waiting for it.
        QMetaObject::invokeMethod(
            app, [this] { _makeHostWindowHere(); }, Qt::QueuedConnection);
    }
    return Aldrix::ALDRIX_OK;
}

ErrorCode CLumraCore::showWarnDialog(SWarnDialogParam* param, int32_t* answer) {
    return _showDialog(
        param,
        [this](SWarnDialogParam* p, CActionTrigger* t) {
            // The window is looked up again at the moment of emitting, and nothing is emitted if
            // there is none.
            if (CLumraHostWindow* host = hostWindow()) {
                emit host->sigShowWarnDialog(p, t);
            }
        },
        answer, "showWarnDialog");
}

// Hands a copy of the request to the host and returns in one of three ways: at once when no answer
// is wanted, at once on the user-interface thread, or after blocking until the trigger is settled.
// answer is written only in the blocking case, so a caller must not rely on it after ALDRIX_OK
// from the other two.
ErrorCode CLumraCore::_showDialog(SWarnDialogParam* param, const Emitter& emitter, int32_t* answer,
                                  const char* caller) {
    {
        std::ostringstream thread;
        thread << std::this_thread::get_id();
        ZQ_LOG_DEBUG << (caller != nullptr ? caller : "Unknown caller")
                     << " called _showDialog from thread id: " << thread.str();
    }
    if (param == nullptr || !emitter) {
        return Aldrix::ERR_INVALID_ARG;
    }
    // Loaded once, so the null test and the later calls on host concern the same window.
    CLumraHostWindow* host = m_hostWindow.load();
    if (m_runMode.load() != kRunModeUI || host == nullptr) {
        // Nothing can be shown: the caller hears so instead of taking it as shown.
        return kErrNotInitialised;
    }
    // Only the end of the loop answers kErrUiLoopEnded: a caller may keep its request for the
    // next interface then, but must not take a request that failed here for that.
    SWarnDialogParam* copy = nullptr;
    // Set just before each emitter call, so if the emitter itself throws, the request already
    // counts as handed over and the handler below leaves it with the host.
    bool emitted = false;
    std::shared_ptr<CActionTrigger> trigger;
    try {
        // The record is the caller's and only borrowed for this call; the user-interface
        // thread builds from a copy that the host frees once the dialog is built.
        auto request = std::make_unique<CWarnDialogRequest>(*param);
        // The isolation notice never answers: nobody waits for it.
        if (!param->wait || param->type == 6) {
            // Ownership moves to the host here, and copy is just a plain pointer to its record.
            copy = host->adoptRequest(std::move(request));
            emitted = true;
            emitter(copy, nullptr);
            return Aldrix::ALDRIX_OK;
        }
        trigger = std::make_shared<CActionTrigger>();
        // Has to come before adoptRequest, which takes the request away. The signal carries a bare
        // trigger pointer, so the request's shared ownership keeps the trigger alive after this
        // function returns without waiting.
        request->keepTrigger(trigger);
        copy = host->adoptRequest(std::move(request));
        CLumraUIExcutorImpl* executor = CLumraUIExcutorImpl::instance();
        // The host's own thread never waits either: the request is queued to that very
        // thread, also after initUI recorded another one.
        if ((executor != nullptr && executor->isUIThread()) ||
            QThread::currentThread() == host->thread()) {
            // Built at once; the dialog keeps the trigger alive for its answer, which nobody
            // here waits for.
            emitted = true;
            emitter(copy, trigger.get());
            return Aldrix::ALDRIX_OK;
        }
        // Enlisted before the signal goes out, so that the end of the loop can reach this waiter
        // too. If enlisting is refused nobody would answer, and since nothing has been emitted yet
        // the request can be taken back.
        if (!DialogWaiters::get().enlist(trigger)) {
            host->forgetRequest(copy);
            return kErrUiLoopEnded;
        }
        emitted = true;
        emitter(copy, trigger.get());
        int32_t result = -1;
        bool failed = false;
        {
            std::unique_lock<std::mutex> hold(trigger->mutex);
            // The condition is tested before sleeping and after each wake-up, so an answer that
            // arrives before the wait begins is not missed and a spurious wake-up does not end it.
            // Both results are then copied while the mutex is still held.
            trigger->cv.wait(hold, [&] { return trigger->settled(); });
            result = trigger->result;
            failed = trigger->failed;
        }
        DialogWaiters::get().remove(trigger);
        // -1 is the starting value and means that no answer came. A result of 1, for instance, is
        // written to answer and gives ALDRIX_OK, while -1 gives one of two errors depending on
        // failed.
        if (result == -1) {
            return failed ? kErrDialogFailed : kErrUiLoopEnded;
        }
        if (answer != nullptr) {
            *answer = result;
        }
        return Aldrix::ALDRIX_OK;
    } catch (...) {
        // The trigger is null if the failure came before it was made or on the path without
        // waiting, and then there is no waiter to remove.
        if (trigger) {
            DialogWaiters::get().remove(trigger);
        }
        // A request already handed to the user-interface thread stays the host's: its slot may
        // still be on the way and read it.
        if (copy != nullptr && !emitted) {
            host->forgetRequest(copy);
        }
        ZQ_LOG_ERROR << (caller != nullptr ? caller : "Unknown caller")
                     << " 弹窗请求失败，错误码[0x" << std::hex << kErrDialogFailed << "]";
        return kErrDialogFailed;
    }
}

}  // namespace lumra
