// The display plug-in's anti-uninstall check: every 10 seconds, whether the product's
// application bundle is still in the applications directory. When it is gone, the bundle is
// rebuilt from the copy the install directory ships ("helper/zqLaunch.app.zip"), its launcher
// becomes set-user-ID again, the bundle goes back under the product's name, and the
// uninstaller "uninst" runs (the thread waits for it).
//
// The launcher and the uninstaller run with root's rights, so each must carry the maker's
// signature: an archive or an uninstaller that does not is left alone. Nothing happens while
// the product name is unknown: the bundle on disk may carry a name the plug-in could not read,
// and "restoring" a second bundle would start the uninstaller for nothing.
#pragma once

#include <string>

#include "CPluginImplBase.h"

namespace PlugShow {

class CBundleRestore {
public:
    using UserPtr = ::Aldrix::_smart_ptr_t<
        ::Aldrix::_object_NAME<Aldrix::IAldrixUser, Aldrix::ALDRIXInterface_package_IAldrixUser>>;

    // What the check uses: the plug-in's user and the framework objects it reaches through it.
    struct Services {
        UserPtr user;
        QUORVEX_PLUGIN_PTR(Aldrix::time, ITime) time;
        QUORVEX_PLUGIN_PTR(Aldrix::compress, IZipExtract) zip;
        QUORVEX_PLUGIN_PTR(Aldrix::os, IProcessThreadUtils) process;
        QUORVEX_PLUGIN_PTR(Aldrix, ISignVerify) signVerify;
        QUORVEX_PLUGIN_PTR(Aldrix::os, IOS) os;

        // Each created through `user` (a member stays empty when its creation fails).
        static Services through(Aldrix::IAldrixUser* user);
    };

    // What one cycle came to.
    enum class Outcome {
        Present,               // the bundle is there: nothing done
        NameUnknown,           // the product name could not be read: nothing done
        NoInstallDirectory,    // the executable's directory is unknown: nothing done
        ExtractFailed,         // the archive is missing or could not be extracted
        LauncherNotSigned,     // the extracted launcher is not the maker's: not installed
        MoveFailed,            // the bundle could not be put in place
        UninstallerNotSigned,  // bundle restored; the uninstaller is not the maker's
        UninstallerFailed,     // bundle restored; the uninstaller did not start
        Restored,              // bundle restored and the uninstaller ran to its end
    };

    // `applicationsRoot` is the applications directory ("/Applications/" in the product).
    // The install directory is read once, here, through `services.os`.
    CBundleRestore(Services services, std::string applicationsRoot);

    // One check, now.
    Outcome runCycle();
    // The thread's life: a 10 s pause through the clock, a check, and again, for as long as
    // the process lives.
    [[noreturn]] void run();

    // Where the bundle of the current product name belongs.
    std::string target() const;
    const std::string& installDirectory() const { return m_installDir; }

    static constexpr uint32_t kCycleMs = 10000;

private:
    Services m_services;
    std::string m_applicationsRoot;
    std::string m_installDir;
    std::string m_archive;
    std::string m_unpackDir;
    std::string m_unpackedBundle;
    std::string m_launcher;
    std::string m_uninstaller;
    bool m_toldNameUnknown = false;
};

// Starts the display plug-in's check once per process, on a detached thread, with the
// plug-in's services; later calls do nothing.
void startBundleRestore();

}  // namespace PlugShow
