// The machine's side of a run: the channels and modules the plug-in host's module service
// records, and "local.file.json", the update core's own record of the files earlier runs
// placed. At the end of a run it runs the module actions and records module and channel
// versions, and writes "local.file.json" back.
#pragma once

#include <json/json.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "AldrixDefs.h"
#include "UpdateTypes.h"

namespace Quorvex::module {
class IModule;
class IModuleData;
}  // namespace Quorvex::module

namespace update {

class CPatchCoreServiceImpl;

inline constexpr char kLocalFileStateName[] = "local.file.json";

// Reads the text of "local.file.json" into `document` and its entries, in byte order of the
// names, into `files` (which keeps the entries accepted before a malformed one). 0xE0010009
// for text that does not parse (`parsed` false) or is not an object of entries each holding
// "ver", "md5" and "path" texts (`parsed` true); `document` is then null: a malformed record
// counts as none.
ErrorCode parseFileState(const std::string& text, Json::Value& document,
                         std::map<std::string, _FILE_LOCAL_INFO>& files, bool& parsed);

class CLocalUpdateConfig {
public:
    explicit CLocalUpdateConfig(CPatchCoreServiceImpl& service);
    ~CLocalUpdateConfig();
    CLocalUpdateConfig(const CLocalUpdateConfig&) = delete;
    CLocalUpdateConfig& operator=(const CLocalUpdateConfig&) = delete;

    // Keeps the run's channel (empty for a module install), makes the module service and one
    // module record, and reads the channels, the modules and "local.file.json"; failures of
    // the reads are only logged. 0xE0010004 for a null channel; 0xE0010002 when an interface
    // cannot be made.
    ErrorCode init(const char* channel);
    // Runs the module's action ("post_install" in a module install, "post_update" in a
    // channel update), then records its version: 0 done, 1 version not recorded, 2 the
    // action failed (nothing recorded).
    int updateModInfo(const _MODULE_UPDATE_INFO& module);
    // Records `version` as the channel's version; 0, or 0xE0011315 for a null or empty
    // argument or a refused write.
    ErrorCode updateChannelVersion(const char* channel, const char* version);
    // Records the file's version, digest and directory in the document in memory.
    bool updateFilesInfoInMemory(const _FILE_UPDATE_INFO& file);
    // Writes the document to "local.file.json" whole (replacing the file); false when it
    // could not be rendered or written, the old file then untouched.
    bool saveUpdateFilesInfo();
    ErrorCode _doModueleAction(const char* module, const char* action);

    const std::string& channel() const { return m_channel; }
    // The local version of the run's channel; empty when none is recorded.
    const std::string& channelVersion() const { return m_channelVersion; }
    const std::set<std::string>& forcedChannels() const { return m_forcedChannels; }
    const std::string& fileStatePath() const { return m_fileStatePath; }
    const std::map<std::string, _FILE_LOCAL_INFO>& fileMap() const { return m_files; }
    const std::map<std::string, _MODULE_LOCAL_INFO>& moduleMap() const { return m_modules; }
    // A copy of the file state document as it stands.
    Json::Value document() const;

    ErrorCode _getLocalChannelInfo();
    ErrorCode _getLocalModuleInfo();
    ErrorCode _parseUpdateFileInfo();

private:
    CPatchCoreServiceImpl& m_service;
    Quorvex::module::IModule* m_moduleService = nullptr;
    Quorvex::module::IModuleData* m_moduleData = nullptr;
    std::string m_channel;
    std::string m_channelVersion;
    std::set<std::string> m_forcedChannels;
    std::string m_fileStatePath;
    mutable std::mutex m_lock;
    Json::Value m_document;
    std::map<std::string, _FILE_LOCAL_INFO> m_files;
    std::map<std::string, _MODULE_LOCAL_INFO> m_modules;
};

}  // namespace update
