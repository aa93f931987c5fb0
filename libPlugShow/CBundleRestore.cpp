#include "CBundleRestore.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "AgentTray.h"
#include "CDisplayPlugin.h"
#include "DetachedThread.h"
#include "PlugShowLog.h"
#include "ThreadGuard.h"

namespace PlugShow {

using Aldrix::ErrorCode;
using Outcome = CBundleRestore::Outcome;

namespace {

constexpr char kArchive[] = "helper/zqLaunch.app.zip";
constexpr char kUnpackDir[] = "helper/zqLaunch";
// The bundle inside the archive always carries the default product name.
constexpr char kUnpackedBundle[] = "/Korvane Agent.app";
constexpr char kLauncher[] = "/Contents/MacOS/zqLaunch";
constexpr char kUninstaller[] = "uninst";
// Set-user-ID; owner read, write, execute; group read, execute; others execute.
constexpr mode_t kLauncherMode = 04751;

// Any kind of file, links followed; a broken link counts as missing.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

template <class SP>
void createThrough(Aldrix::IAldrixUser* user, const char* identifier, SP& slot) {
    if (Quorvex::createInto(user, identifier, slot) != 0) {
        PS_LOG_ERROR << "防卸载线程获取接口[" << identifier << "]失败";
    }
}

}  // namespace

CBundleRestore::Services CBundleRestore::Services::through(Aldrix::IAldrixUser* user) {
    Services s;
    if (user == nullptr) {
        return s;
    }
    user->addRef();
    s.user = UserPtr(user);
    createThrough(user, "time.ITime", s.time);
    createThrough(user, "compress.IZipExtract", s.zip);
    createThrough(user, "os.IProcessThreadUtils", s.process);
    createThrough(user, "aldrix.ISignVerify", s.signVerify);
    createThrough(user, "os.IOS", s.os);
    return s;
}

CBundleRestore::CBundleRestore(Services services, std::string applicationsRoot)
    : m_services(std::move(services)), m_applicationsRoot(std::move(applicationsRoot)) {
    char directory[1024] = {};
    size_t size = sizeof(directory) - 1;
    if (m_services.os && m_services.os->getCurProcessDirectoryA(directory, &size) == 0) {
        m_installDir.assign(directory, strnlen(directory, sizeof(directory)));
    }
    m_archive = m_installDir + kArchive;
    m_unpackDir = m_installDir + kUnpackDir;
    m_unpackedBundle = m_unpackDir + kUnpackedBundle;
    m_launcher = m_unpackedBundle + kLauncher;
    m_uninstaller = m_installDir + kUninstaller;
}

std::string CBundleRestore::target() const {
    // The name comes from the server: only a plain file name may reach the file system.
    return m_applicationsRoot + AgentTray::bundleName(AgentTray::productName) + ".app";
}

Outcome CBundleRestore::runCycle() {
    if (!AgentTray::productNameRead.load()) {
        if (!m_toldNameUnknown) {
            PS_LOG_TRACE << "未能读取产品名，不检查应用程序包是否存在";
            m_toldNameUnknown = true;
        }
        return Outcome::NameUnknown;
    }
    m_toldNameUnknown = false;
    const std::string bundle = target();
    if (exists(bundle)) {
        return Outcome::Present;
    }
    PS_LOG_TRACE << "检测到[" << bundle << "]不存在，将重建目录并且创建卸载进程";
    // Without the install directory every path would be relative to wherever the process
    // stands: nothing is removed or unpacked there.
    if (m_installDir.empty() || m_installDir.front() != '/') {
        PS_LOG_TRACE << "无法获取程序所在目录，跳过本次防卸载流程";
        return Outcome::NoInstallDirectory;
    }
    Aldrix::IAldrixUser* user = m_services.user.get();

    std::error_code ignored;
    std::filesystem::remove_all(m_unpackDir, ignored);

    ErrorCode rc = m_services.zip
                       ? m_services.zip->extractZipFileA(
                             user, m_archive.c_str(), m_unpackDir.c_str(), nullptr,
                             Aldrix::compress::kNoItemLimit, Aldrix::compress::kNoItemLimit,
                             Aldrix::compress::kNoArchiveSizeLimit)
                       : static_cast<ErrorCode>(Aldrix::ERR_NO_INTERFACE);
    if (rc != 0) {
        PS_LOG_TRACE << "解压[" << m_archive << "]失败，code[" << std::hex << rc
                     << "]，跳过本次防卸载流程";
        return Outcome::ExtractFailed;
    }

    // The launcher becomes set-user-ID root: only the maker's own program may.
    bool mine = false;
    rc = m_services.signVerify
             ? m_services.signVerify->smartIsMyCompanyFileA(m_launcher.c_str(), mine)
             : static_cast<ErrorCode>(Aldrix::ERR_NO_INTERFACE);
    struct stat st {};
    if (rc == 0 && (!mine || ::lstat(m_launcher.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
        rc = Aldrix::ERR_AGENT_NOT_SIGNED;
    }
    if (rc != 0) {
        PS_LOG_ERROR << "校验[" << m_launcher << "]签名失败，code[" << std::hex << rc
                     << "]，跳过本次防卸载流程";
        return Outcome::LauncherNotSigned;
    }
    ::chmod(m_launcher.c_str(), kLauncherMode);

    std::rename(m_unpackedBundle.c_str(), bundle.c_str());
    if (!exists(bundle)) {
        PS_LOG_TRACE << "将[" << m_unpackedBundle << "]移动到[" << bundle
                     << "]失败，跳过本次防卸载流程";
        return Outcome::MoveFailed;
    }

    mine = false;
    rc = m_services.signVerify
             ? m_services.signVerify->smartIsMyCompanyFileA(m_uninstaller.c_str(), mine)
             : static_cast<ErrorCode>(Aldrix::ERR_NO_INTERFACE);
    if (rc == 0 && !mine) {
        rc = Aldrix::ERR_AGENT_NOT_SIGNED;
    }
    if (rc != 0) {
        PS_LOG_ERROR << "校验[" << m_uninstaller << "]签名失败，code[" << std::hex << rc
                     << "]，不执行卸载程序";
        return Outcome::UninstallerNotSigned;
    }
    // No arguments; the thread waits until the uninstaller has ended.
    rc = m_services.process ? m_services.process->launchProcess(m_uninstaller.c_str(), nullptr,
                                                                nullptr, nullptr, false, -1)
                            : static_cast<ErrorCode>(Aldrix::ERR_NO_INTERFACE);
    if (rc != 0) {
        PS_LOG_TRACE << "执行[" << m_uninstaller << "]失败，code[" << std::hex << rc
                     << "]，跳过本次防卸载流程";
        return Outcome::UninstallerFailed;
    }
    return Outcome::Restored;
}

void CBundleRestore::run() {
    PS_LOG_TRACE << "进入防卸载线程";
    for (;;) {
        if (m_services.time) {
            m_services.time->sleepForMilliseconds(m_services.user.get(), kCycleMs);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(kCycleMs));
        }
        Aldrix::runCatching(
            [&] { runCycle(); },
            [](const char* what) { PS_LOG_ERROR << "防卸载线程发生异常[" << what << "]"; });
    }
}

void startBundleRestore() {
    static std::once_flag s_started;
    std::call_once(s_started, [] {
        CDisplayPlugin* plugin = CDisplayPlugin::instance();
        // Lives as long as the process, as its thread does.
        auto* restore =
            new CBundleRestore(CBundleRestore::Services::through(plugin->frameworkUser()),
                               plugin->_applicationsRoot());
        Aldrix::runCatching(
            [&] { Aldrix::startDetachedThread([restore] { restore->run(); }); },
            [](const char* what) { PS_LOG_ERROR << "防卸载线程启动失败[" << what << "]"; });
    });
}

}  // namespace PlugShow
