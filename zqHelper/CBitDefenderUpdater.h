// One update run of the scan engine's signature database through the vendor's update SDK
// ("security/dazererir/engines/bd/libupdatesdk.dylib" under the install directory): the SDK
// downloads into a fresh directory after being told where the current database lies, installs
// there; the new directory is recorded in the settings ("bdsetting", "BD_dbpath"), the agent is
// restarted and the previous database directory removed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CHelperImpl.h"
#include "IAldrix.h"
#include "ISettingStrorage.h"

namespace zqhelper {

struct BDUpdateServiceInterface;

// The SDK's service object begins with a pointer to its table; three entries are used, each
// answering 0 on success or the SDK's code.
struct BDUpdateServiceTable {
    int32_t (*setOption)(BDUpdateServiceInterface* service, int32_t option, const void* value);
    int32_t (*PerformUpdate)(BDUpdateServiceInterface* service);
    int32_t (*PerformInstall)(BDUpdateServiceInterface* service);
};
struct BDUpdateServiceInterface {
    const BDUpdateServiceTable* table;
};

class CBitDefenderUpdater {
public:
    // Prepares a run: paths, server, mode, the settings store; resets the callback's state.
    // 0, 0xE0010000 (module not installed for a timer update, no server) or the store's code.
    Aldrix::ErrorCode init(bool isTimerUpd);
    // One run with the SDK: 0, 0xE0010000 (SDK or options), 0x80000000 (the SDK's update or
    // install failed) or the store's code when the new directory could not be recorded.
    Aldrix::ErrorCode startUpdate();
    // Removes every database directory under the engine directory but the source.
    void clearBadBitDefenderDB();

    // The state of the module "bitdefender": -10 when not listed or unreadable, 0 without a
    // module list.
    int _getBdModuleState();
    bool _getBDServer();
    Aldrix::ErrorCode _initDBPathSettingStorage();
    // Loads the SDK (handle out; it stays loaded) and creates its service; null on failure.
    BDUpdateServiceInterface* _getBdUpdServiceInterface(void*& handle);
    bool _setBdUpdOption(BDUpdateServiceInterface* service);
    // The SDK's progress callback: 1 asks it to retry a failed file, 0 otherwise.
    static int _onUpdateCallBack(int event, void* data, void* context);
    Aldrix::ErrorCode _performBdUpd(BDUpdateServiceInterface* service, bool& installed);
    // Restarts the agent after an install and removes the directory no longer needed; true.
    bool _restartAgentAndClearDir(bool installed);

    // What the run works with (read by tests of the run).
    const std::string& downloadPath() const { return bdUpdDownloadPath; }
    const std::string& sourceFolder() const { return bdUpdDBSourceFolder; }
    bool isZeroToOne() const { return IsZeroToOne; }
    const std::vector<std::string>& downloaded() const { return downloadedFiles; }

private:
    std::string engineDirectory() const;
    // Whether `dir` is a direct child of the engine directory (both taken canonically): the
    // only places a run ever removes.
    bool isEngineChild(const std::string& dir) const;

    Held<Aldrix::ISettingStrorage> settingStorage;
    std::string bdUpdSdkPath;
    std::string bdCorePath;
    std::string installDir;
    std::string bdUpdDBSourceFolder;
    std::string bdUpdDownloadPath;
    std::vector<std::string> downloadedFiles;
    std::string bdUpdServer;
    bool IsZeroToOne = false;
    bool isTimerUpd = false;
};

}  // namespace zqhelper
