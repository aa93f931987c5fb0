/*
 * Asks the console user for a macOS permission through a dialog window and acts on its two
 * buttons. The caller stores the type and name in the object's bundle; showDialog reads them on
 * the calling thread, then builds and shows the window in one call on the user-interface thread.
 * The button callbacks run later and use the object again, so the object and its bundle have to
 * outlive the window. The help button needs the console address, which the objects share behind
 * one lock and which the constructor loads from the gateway library while it is still empty.
 */
#include "services/CLumraSysGrantDialogImpl.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "AldrixClientLog.h"
#include "IGateway.h"
#include "ISignVerify.h"
#include "core/CLumraCore.h"
#include "dialogs/CSysGrantDialog.h"
#include "executor/CLumraUIExcutorImpl.h"
#include "host/UiCall.h"
#include "packages/os/ILoader.h"
#include "packages/os/IOS.h"
#include "widgets/UrlOpener.h"

namespace lumra {

using Aldrix::ErrorCode;

namespace {

constexpr char kFullDiskAccessPane[] =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
constexpr char kSecurityPane[] = "x-apple.systempreferences:com.apple.preference.security?General";
// Joined to the applications root as it stands, with no separator added, so the root has to end
// with its own slash.
constexpr char kExtensionProgram[] =
    ".Korvane Agent Extension/Korvane Agent Extension.app/Contents/MacOS/Korvane Agent Extension";
// Starts with the slash at which cutConsoleAddress cuts, so a cut address and this page join with
// a single slash.
constexpr char kPolicyPage[] = "/macpolicy.html";

// The console address, shared by every object of the service; loaded by each new object while
// it is still empty.
std::mutex& consoleLock() {
    // Allocated once and never destroyed, so the lock stays usable while other static objects are
    // torn down at process exit. The address below is kept the same way.
    static std::mutex* s_lock = new std::mutex();
    return *s_lock;
}
std::string& consoleAddress() {
    static std::string* s_address = new std::string();
    return *s_address;
}

// For failure paths: a call may report an error and still have filled its out pointer, or may have
// left it null. Both cases end here without a leak or a null call.
template <class T>
void releaseIf(T* object) {
    if (object != nullptr) {
        object->release();
    }
}

// Loads the gateway library and reads the console address from it; empty when it cannot.
// The library and the gateway stay for the process.
std::string loadConsoleAddress(Aldrix::IAldrixUser* user) {
    void* raw = nullptr;
    // A null user takes the same error path as a failed creation, with ERR_NO_INTERFACE as the
    // logged code.
    ErrorCode rc =
        user != nullptr ? user->createAldrixInterface("os.IOS", &raw) : Aldrix::ERR_NO_INTERFACE;
    auto* os = static_cast<Aldrix::os::IOS*>(raw);
    if (rc != 0 || os == nullptr) {
        releaseIf(os);
        ZQ_LOG_ERROR << "创建接口os.IOS失败，错误码[0x" << std::hex << rc
                     << "]，无法加载gateway，无法初始化consoleHost";
        return std::string();
    }
    raw = nullptr;
    rc = user->createAldrixInterface("os.ILoader", &raw);
    auto* loader = static_cast<Aldrix::os::loader::ILoader*>(raw);
    if (rc != 0 || loader == nullptr) {
        releaseIf(loader);
        os->release();
        ZQ_LOG_ERROR << "创建接口os.ILoader失败，错误码[0x" << std::hex << rc
                     << "]，无法加载gateway，无法初始化consoleHost";
        return std::string();
    }
    std::vector<char> directory(1024, '\0');
    // One byte less than the buffer is offered, so the last byte stays zero and the text is
    // terminated even when the whole offered size is filled.
    size_t size = directory.size() - 1;
    std::string path;
    if (os->getCurProcessDirectoryA(directory.data(), &size) == 0) {
        path = directory.data();
    }
    os->release();
    // No slash is added here: the directory has to arrive with its trailing one.
    path += "framework/libcloudgate.dylib";
    ZQ_LOG_TRACE << "开始加载接入网关组件: " << path;

    std::string address;
    // Run on the spot as a lambda so that each early return inside still reaches the loader's
    // release below, with the address left empty.
    [&] {
        ErrorCode err = 0;
        void* handle = loader->loadByPathA(user, path.c_str(), true, &err);
        if (handle == nullptr || err != 0) {
            ZQ_LOG_ERROR << "接入网关组件[" << path << "]加载失败！错误码[0x" << std::hex << err
                         << "]，无法初始化consoleHost";
            return;
        }
        err = 0;
        auto create = reinterpret_cast<gateway::PFN_createGateway>(
            loader->getFuncAddress(user, handle, gateway::kCreateGatewayExport, &err));
        if (create == nullptr) {
            ZQ_LOG_ERROR << "加载网关[" << path << "]失败！获取导出函数失败！错误码[0x" << std::hex
                         << err << "]，无法初始化consoleHost";
            return;
        }
        gateway::IGatewayV3* made = nullptr;
        err = create(user, &made);
        if (err != 0 || made == nullptr) {
            releaseIf(made);
            ZQ_LOG_ERROR << "gateway初始化失败，无法创建\"IGateway\"接口,错误码:[0x" << std::hex
                         << err << "]，无法初始化consoleHost";
            return;
        }
        void* v3 = nullptr;
        err = made->queryInterface(gateway::ALDRIXInterface_IGatewayV3, &v3);
        // The gateway stays for the process: its one reference is never given back.
        auto* gatewayV3 = static_cast<gateway::IGatewayV3*>(v3);
        if (err != 0 || gatewayV3 == nullptr) {
            ZQ_LOG_ERROR << "无法初始化consoleHost，错误码[0x" << std::hex
                         << (err != 0 ? err : Aldrix::ERR_NO_INTERFACE) << "]";
            return;
        }
        Aldrix::IIntDataBundle* bundle = nullptr;
        err = gatewayV3->getNetworkConfigInfos(user, gateway::NETCFG_PROTOCOL, &bundle);
        // Gives back the reference queryInterface added. The one from the create call remains and
        // keeps the gateway alive while the bundle is read.
        gatewayV3->release();
        if (err != 0 || bundle == nullptr) {
            releaseIf(bundle);
            ZQ_LOG_ERROR << "无法初始化consoleHost，错误码[0x" << std::hex
                         << (err != 0 ? err : Aldrix::ERR_GENERAL) << "]";
            return;
        }
        // A missing value yields the empty default, which passes through the cut unchanged. The
        // shared address then stays empty, and the next object constructed tries the load again.
        address = CLumraSysGrantDialogImpl::cutConsoleAddress(
            bundle->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(
                static_cast<long long>(gateway::NETCFG_PROTOCOL), std::string()));
        ZQ_LOG_TRACE << "从gateway获取consoleHost：" << address;
        bundle->release();
    }();
    loader->release();
    return address;
}

// Null marks a type without a permission text. showDialog uses that as its test for a supported
// type, so a new type needs a case here and its steps in typeContent.
const char* typeTitle(int32_t type) {
    switch (type) {
        case 1:
            return "完全磁盘访问权限申请";
        case 3:
            return "网络过滤权限申请";
        default:
            return nullptr;
    }
}

// Type 1 gets two steps; every other type gets the three steps of the network filter. The caller
// therefore asks for a text only when typeTitle knows the type.
std::string typeContent(int32_t type, const std::string& name) {
    const std::string head =
        "为了保护您的系统安全，请您执行以下操作：\n\n  1. 点击下方\"开启授权\"按钮;\n";
    const std::string tail = "\n操作完成后本提示将自动关闭!";
    if (type == 1) {
        return head + "  2. 在弹出的窗口中勾选\"" + name + "\"旁的开关;\n" + tail;
    }
    return head + "  2. 在弹出的\"安全性和隐私\"窗口中点击\"" + name +
           "\"旁的\"允许\"按钮;\n  3. 在弹出的\"过滤网络内容\"弹窗中点击\"允许\"按钮;\n" + tail;
}

}  // namespace

std::string CLumraSysGrantDialogImpl::cutConsoleAddress(const std::string& address) {
    if (address.size() <= 9) {
        return address;
    }
    const size_t slash = address.find('/', 9);
    return slash == std::string::npos ? address : address.substr(0, slash);
}

// Returns a copy made under the lock, so the caller can use it while another object is loading the
// address. During such a load this call waits.
std::string CLumraSysGrantDialogImpl::consoleHost() {
    std::lock_guard<std::mutex> hold(consoleLock());
    return consoleAddress();
}

std::string CLumraSysGrantDialogImpl::extensionProgramPath(const std::string& applicationsRoot) {
    return applicationsRoot + kExtensionProgram;
}

// Construction does not fail when the bundle cannot be made: m_bundle stays null, the bundle
// operations answer ERR_GENERAL, and showDialog then rejects the request because its type cannot
// be read.
CLumraSysGrantDialogImpl::CLumraSysGrantDialogImpl() {
    Aldrix::IAldrixUser* user = CLumraCore::instance()->getUser();
    void* raw = nullptr;
    if (user != nullptr && user->createAldrixInterface("aldrix.IIntDataBundle", &raw) == 0) {
        m_bundle = static_cast<Aldrix::IIntDataBundle*>(raw);
    } else if (raw != nullptr) {
        static_cast<Aldrix::IIntDataBundle*>(raw)->release();
    }
    // Objects are made one at a time (the server holds its lock), but the lock keeps the
    // shared address whole whoever else makes one.
    std::lock_guard<std::mutex> hold(consoleLock());
    // The lock is held through the whole load, so objects made at the same time load one after
    // another and the later one finds the address present. The mutex is not recursive:
    // loadConsoleAddress must not call consoleHost.
    if (consoleAddress().empty()) {
        consoleAddress() = loadConsoleAddress(user);
    }
}

// The window goes before the bundle, because the window's button callback reads the type from the
// bundle.
CLumraSysGrantDialogImpl::~CLumraSysGrantDialogImpl() {
    closeDialog();
    if (m_window != nullptr) {
        // The loop is over and this is not its thread: the window is handed to its own thread's
        // deletion, which happens should the loop ever run again, and holds no callback into
        // this object any more.
        ZQ_LOG_DEBUG << "权限弹窗无法在UI线程删除";
        m_window->setOkCallback(nullptr);
        m_window->setCancelCallback(nullptr);
        m_window->deleteLater();
        m_window = nullptr;
    }
    releaseIf(m_bundle);
}

ErrorCode CLumraSysGrantDialogImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    // Each name needs its own cast: the bases lie at different offsets in the object, and a void
    // pointer cannot be adjusted afterwards. An unknown name leaves both *out and the reference
    // count untouched.
    void* found = nullptr;
    if (std::strcmp(name, "ILumraSysGrantDialog") == 0 ||
        std::strcmp(name, "lumra.ILumraSysGrantDialog") == 0) {
        found = static_cast<ILumraSysGrantDialog*>(this);
    } else if (std::strcmp(name, "IAldrixUnknown") == 0 ||
               std::strcmp(name, "aldrix.IAldrixUnknown") == 0) {
        found = static_cast<Aldrix::IAldrixUnknown*>(this);
    } else {
        return Aldrix::ERR_NO_INTERFACE;
    }
    *out = found;
    m_refCount.fetch_add(1, std::memory_order_relaxed);
    return Aldrix::ALDRIX_OK;
}

// m_bundle is set in the constructor and not changed until the destructor, so the nine forwards
// test it without a lock.
ErrorCode CLumraSysGrantDialogImpl::clearBundle() {
    return m_bundle != nullptr ? m_bundle->clearBundle() : Aldrix::ERR_GENERAL;
}
ErrorCode CLumraSysGrantDialogImpl::cloneBundle(Aldrix::IIntDataBundleBase* target,
                                                bool overwrite) {
    return m_bundle != nullptr ? m_bundle->cloneBundle(target, overwrite) : Aldrix::ERR_GENERAL;
}
ErrorCode CLumraSysGrantDialogImpl::hasBundleValue(long long key, bool& present) {
    return m_bundle != nullptr ? m_bundle->hasBundleValue(key, present) : Aldrix::ERR_GENERAL;
}
ErrorCode CLumraSysGrantDialogImpl::eraseBundleValue(long long key) {
    return m_bundle != nullptr ? m_bundle->eraseBundleValue(key) : Aldrix::ERR_GENERAL;
}
ErrorCode CLumraSysGrantDialogImpl::getBundleValueType(long long key, Aldrix::VALUETYPE& type) {
    return m_bundle != nullptr ? m_bundle->getBundleValueType(key, type) : Aldrix::ERR_GENERAL;
}
ErrorCode CLumraSysGrantDialogImpl::putBundleValue(long long key, Aldrix::VALUETYPE type,
                                                   const void* data, size_t length,
                                                   bool overwrite) {
    return m_bundle != nullptr ? m_bundle->putBundleValue(key, type, data, length, overwrite)
                               : Aldrix::ERR_GENERAL;
}
ErrorCode CLumraSysGrantDialogImpl::getBundleValue(long long key, Aldrix::VALUETYPE type,
                                                   unsigned char* buffer, size_t* length) {
    return m_bundle != nullptr ? m_bundle->getBundleValue(key, type, buffer, length)
                               : Aldrix::ERR_GENERAL;
}
ErrorCode CLumraSysGrantDialogImpl::getBundleValueCount(size_t& count) {
    return m_bundle != nullptr ? m_bundle->getBundleValueCount(count) : Aldrix::ERR_GENERAL;
}
ErrorCode CLumraSysGrantDialogImpl::getBundleKeyList(Aldrix::IIntBundleKeyList** list) {
    return m_bundle != nullptr ? m_bundle->getBundleKeyList(list) : Aldrix::ERR_GENERAL;
}

int32_t CLumraSysGrantDialogImpl::_readType(bool* failed) {
    *failed = false;
    std::vector<unsigned char> buffer(1024, 0);
    size_t length = buffer.size();
    ErrorCode rc = getBundleValue(kSysGrantDialogKeyType, Aldrix::VT_INT32, buffer.data(), &length);
    // The first read reports the size it needs in length; the second uses a buffer of that size.
    // If that fails too, the result is 0 without the failed flag, which showDialog rejects just
    // the same.
    if (rc == Aldrix::ERR_BUFFER_TOO_SMALL) {
        buffer.assign(length, 0);
        rc = getBundleValue(kSysGrantDialogKeyType, Aldrix::VT_INT32, buffer.data(), &length);
        if (rc != 0) {
            return 0;
        }
    } else if (rc != 0) {
        *failed = true;
        return 0;
    }
    // Copies at most four bytes into a zeroed value, so a shorter entry fills just the first bytes
    // and a longer one cannot overrun it.
    int32_t type = 0;
    std::memcpy(&type, buffer.data(), std::min(length, sizeof(type)));
    return type;
}

std::string CLumraSysGrantDialogImpl::_readName() {
    std::vector<unsigned char> buffer(8192, 0);
    size_t length = buffer.size();
    ErrorCode rc =
        getBundleValue(kSysGrantDialogKeyName, Aldrix::VT_STRING, buffer.data(), &length);
    if (rc == Aldrix::ERR_BUFFER_TOO_SMALL) {
        // One byte more than the reported length, so a zero follows the text even if the stored
        // value has none.
        buffer.assign(length + 1, 0);
        rc = getBundleValue(kSysGrantDialogKeyName, Aldrix::VT_STRING, buffer.data(), &length);
    }
    if (rc != 0) {
        return std::string();
    }
    // Up to the first NUL, within the length the bundle gave.
    const size_t end = std::min(length, buffer.size());
    const void* nul = std::memchr(buffer.data(), '\0', end);
    return std::string(
        reinterpret_cast<const char*>(buffer.data()),
        nul != nullptr ? static_cast<const unsigned char*>(nul) - buffer.data() : end);
}

ErrorCode CLumraSysGrantDialogImpl::showDialog() {
    return Aldrix::guarded([&]() -> ErrorCode {
        bool failed = false;
        const int32_t type = _readType(&failed);
        // 0 stands for a missing type, so it is refused here before any window is touched.
        if (failed || type == 0) {
            return Aldrix::ERR_INVALID_ARG;
        }
        const std::string name = _readName();
        if (name.empty()) {
            return Aldrix::ERR_INVALID_ARG;
        }
        // A type such as 2 gets past the test for 0 but has no title. It still replaces the
        // earlier window, by a hidden one, and the call ends with ERR_INVALID_ARG.
        const char* title = typeTitle(type);
        const std::string product = CLumraCore::instance()->getProductName();
        const std::string titleText = title != nullptr ? product + title : std::string();
        const std::string content = title != nullptr ? typeContent(type, name) : std::string();
        // One turn of the user-interface thread: the earlier window is closed and deleted, the
        // new one made, filled and shown there, so the call returns with the window shown. A type
        // of no permission leaves the new window hidden until it is closed.
        const bool ran = runOnUiThread([&] {
            // The earlier window goes first, in the same turn of the loop.
            if (m_window != nullptr) {
                m_window->close();
                delete m_window;
                m_window = nullptr;
            }
            // Made without a parent, so no other widget deletes it: this object has to, in the
            // next showDialog, in closeDialog or in the destructor.
            m_window = new CSysGrantDialog(nullptr);
            // The callbacks hold a bare pointer to this object and no reference, which is why the
            // destructor removes the window or at least clears them.
            m_window->setOkCallback([this] { _onOk(); });
            m_window->setCancelCallback([this] { _onCancel(); });
            if (title == nullptr) {
                return;
            }
            m_window->slotSetTitle(titleText.c_str());
            m_window->slotSetOkButtonText("开启授权");
            m_window->slotSetCancelButtonText("查看详细说明");
            m_window->slotSetTipInfoText("您的系统正处于风险中！", content.c_str());
            m_window->show();
        });
        // False means the closure did not run, so the earlier window, if there was one, is still
        // in m_window.
        if (!ran) {
            return Aldrix::ERR_GENERAL;
        }
        return title != nullptr ? Aldrix::ALDRIX_OK : Aldrix::ERR_INVALID_ARG;
    });
}

// Answers 0 even when the closure could not run. The destructor therefore looks at m_window again
// after calling this.
ErrorCode CLumraSysGrantDialogImpl::closeDialog() {
    runOnUiThread([this] {
        if (m_window != nullptr) {
            m_window->close();
            delete m_window;
            m_window = nullptr;
        }
    });
    return Aldrix::ALDRIX_OK;
}

// Reads the type anew at the click, so a value put under key 0 after the dialog was shown decides
// what is opened.
void CLumraSysGrantDialogImpl::_onOk() {
    bool failed = false;
    const int32_t type = _readType(&failed);
    if (failed || (type != 1 && type != 3)) {
        return;
    }
    CLumraCore* core = CLumraCore::instance();
    // The settings and the extension program appear on the console user's display: they run as
    // that user, never as this process's (root) user, and not at all while nobody is known to
    // be at the console.
    const UrlOpenOptions options = consoleUserOptions();
    // User id 0 is root and here means that no console user is known.
    if (options.uid == 0) {
        ZQ_LOG_ERROR << "控制台用户未知，不打开系统设置";
        return;
    }
    const char* pane = type == 1 ? kFullDiskAccessPane : kSecurityPane;
    ErrorCode rc = openAddressAs(pane, options);
    // A failure to open the settings is only logged; for type 3 the extension program is still
    // tried.
    if (rc != 0) {
        ZQ_LOG_ERROR << "打开系统设置失败! 错误码:0x" << std::hex << rc
                     << " 打开程序:" << options.opener << " 用户:" << std::dec << options.uid;
    }
    if (type != 3) {
        return;
    }
    const std::string program = extensionProgramPath(core->getApplicationsRoot());
    // Starts false and the program runs only if the check both succeeds and sets it true. Without
    // a verifier the code is ERR_NO_INTERFACE, so nothing is started.
    bool mine = false;
    Aldrix::ISignVerify* verify = core->getSignVerify();
    rc = verify != nullptr ? verify->smartIsMyCompanyFileA(program.c_str(), mine)
                           : Aldrix::ERR_NO_INTERFACE;
    if (rc != 0 || !mine) {
        ZQ_LOG_ERROR << "网络扩展程序签名校验失败，不启动: " << program << " 错误码:0x" << std::hex
                     << rc;
        return;
    }
    // Uses the options taken at the start, so the program runs as the same user for whom the
    // settings were opened.
    rc = runProgramAs(program, {"--ex-install"}, options);
    if (rc != 0) {
        ZQ_LOG_ERROR << "启动网络扩展程序失败: " << program << " 错误码:0x" << std::hex << rc
                     << " 用户:" << std::dec << options.uid;
    }
}

// Serves the button labelled as the detailed explanation: it opens the help page and leaves the
// dialog as it is.
void CLumraSysGrantDialogImpl::_onCancel() {
    const std::string host = consoleHost();
    if (!isOpenableLink(host)) {
        // Only a web address of the console is opened; anything else is not followed.
        ZQ_LOG_ERROR << "consoleHost不是http/https地址，不打开帮助页面: " << host;
        return;
    }
    openUrlAsConsoleUser(host + kPolicyPage);
}

ErrorCode createSysGrantDialog(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    auto* object = new (std::nothrow) CLumraSysGrantDialogImpl();
    if (object == nullptr) {
        return Aldrix::ERR_OUT_OF_MEMORY;
    }
    // queryInterface takes the caller's one reference. If the name is unknown nobody holds a
    // reference, so the object is destroyed directly instead of released.
    const ErrorCode rc = object->queryInterface(name, out);
    if (rc != 0) {
        object->DestroyInstance();
    }
    return rc;
}

}  // namespace lumra
