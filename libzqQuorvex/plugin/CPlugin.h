// One configured plug-in: its encrypted configuration file "conf.<name>.xml" and, in the
// process that hosts it, its signed library and the object its "createPlugin" hands out.
// Nothing here unloads the library or frees the plug-in object: a stopped plug-in stays
// loaded for the life of the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IAldrix.h"
#include "IPlugin.h"

namespace Quorvex {

class CPluginMgr;
struct PluginHost;

class CPlugin {
public:
    static constexpr int64_t kHighestPluginOrder = 0x0FFFFFFF;

    // Keeps the three values; `manager` (not owned) lends the host's objects.
    CPlugin(CPluginMgr* manager, const char* name, const char* configPath);

    // Reads the configuration file. 0xE0010000 empty path, no document or not loadable;
    // 0xE001000C no "plugin" element first or a section missing.
    Aldrix::ErrorCode init();
    // Loads, creates, initialises and starts the plug-in in this process; each call runs all
    // three steps again. 0xE0011307 outside Master and Worker; 0xE001000D no library file;
    // the loader's code (0xE0010011 not the maker's); 0x80000000 no "createPlugin"; the
    // code of the plug-in's user, of "createPlugin", of the plug-in's init or start.
    Aldrix::ErrorCode start();
    // Stops a started plug-in: 0x80000000 when not marked started (nothing called), else the
    // plug-in's stop code (0 clears the mark).
    Aldrix::ErrorCode stop();
    // 0xE0010004 null data; 0 without a plug-in object; else the plug-in's answer.
    Aldrix::ErrorCode distributeInstruction(instruction::IInstructionData* data);

    // The configured limits, 0 while there is no plug-in object; nothing acts on them.
    int _getCpuUsageLimit() const { return m_plugin != nullptr ? m_cpuUsage : 0; }
    int _getMemoryUsageLimit() const { return m_plugin != nullptr ? m_memoryUsage : 0; }

    const std::string& getName() const { return m_name; }
    const std::string& getConfigPath() const { return m_configPath; }
    const std::string& getLibraryPath() const { return m_libraryPath; }
    bool isRunInMaster() const { return m_runInMaster; }
    bool isRunInSystem() const { return m_runInSystem; }
    const std::string& getModule() const { return m_module; }
    const std::string& getBusinessName() const { return m_business; }
    const std::string& getUserName() const { return m_userName; }
    const std::string& getReportChannel() const { return m_reportChannel; }
    const std::string& getReportType() const { return m_reportType; }
    const std::string& getInstructionTypes() const { return m_instructionTypes; }
    const std::vector<std::string>& getNeedSaveTaskTypes() const { return m_needSaveTaskTypes; }
    int32_t getCpuUsage() const { return m_cpuUsage; }
    int32_t getMemoryUsage() const { return m_memoryUsage; }
    int64_t getPluginOrder() const { return m_pluginOrder; }
    bool isStarted() const { return m_started; }
    bool isLoaded() const { return m_library != nullptr; }
    bool isCreated() const { return m_plugin != nullptr; }

private:
    Aldrix::ErrorCode _loadPlugin();
    Aldrix::ErrorCode _initPlugin();
    Aldrix::ErrorCode _startPlugin();
    Aldrix::ErrorCode _stopPlugin();
    void _applyConfig(const std::string& key, const std::string& value);
    std::string _executableDirectory() const;
    const PluginHost& host() const;

    void* m_library = nullptr;
    IPlugin* m_plugin = nullptr;
    bool m_started = false;
    std::string m_configPath;
    std::string m_libraryPath;
    CPluginMgr* m_manager = nullptr;
    std::string m_name;
    bool m_runInMaster = false;
    bool m_runInSystem = false;
    std::string m_module;
    std::string m_business;
    std::string m_userName;
    std::string m_reportChannel;
    std::string m_reportType;
    std::string m_instructionTypes;
    std::vector<std::string> m_needSaveTaskTypes;
    int32_t m_cpuUsage = 0;
    int32_t m_memoryUsage = 0;
    int64_t m_highestPluginOrder = kHighestPluginOrder;
    int64_t m_pluginOrder = kHighestPluginOrder;
};

}  // namespace Quorvex
