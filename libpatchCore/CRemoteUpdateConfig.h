// The server's side of a run: the channel configuration the caller passed, one record per
// module, and for the modules a run selects their indexes (a cabinet holding one JSON
// document each), downloaded, verified against the configuration's digests, unpacked and read
// into the list of files the modules consist of. Also the version step that records what a
// run achieved.
#pragma once

#include <json/json.h>

#include <map>
#include <string>
#include <vector>

#include "AldrixDefs.h"
#include "UpdateTypes.h"

namespace update {

class CPatchCoreServiceImpl;
class CLocalUpdateConfig;

class CRemoteUpdateConfig {
public:
    explicit CRemoteUpdateConfig(CPatchCoreServiceImpl& service);
    CRemoteUpdateConfig(const CRemoteUpdateConfig&) = delete;
    CRemoteUpdateConfig& operator=(const CRemoteUpdateConfig&) = delete;

    // Keeps the run's channel (empty for a module install) and the configuration text, reads
    // the configuration and makes the index directory. 0xE0010004 for a null argument or an
    // empty text; 0xE0010009 a configuration of the wrong shape; the host rewriting's code;
    // 0xE0010000 when the index directory cannot be made.
    ErrorCode init(const char* channel, const char* json);
    // init without the index directory: keeps the channel and the text and reads the
    // configuration (0xE0010004, 0xE0010009 or the host rewriting's code).
    ErrorCode parse(const char* channel, const char* json);
    // The configured version of `name`; 0xE0010006 when the configuration has no such module.
    ErrorCode getRemoteModuleVersion(const std::string& name, std::string& version) const;
    // Rebuilds the file list from the indexes of `names`, in order; each index is fetched
    // once more after a one-second pause when its download or verification fails.
    ErrorCode getRemoteFileConfigs(std::vector<std::string>& names);
    // The version step: runs each named module's action and records its version, then, when
    // every module was recorded and `updateChannel` is set in a channel update, raises the
    // channel version to "update_batch". 0xE0011316 an action failed; 0xE0011317 a version
    // was not recorded; the channel step's code.
    ErrorCode saveToLocalConfig(std::vector<std::string>& names, CLocalUpdateConfig& local,
                                bool updateChannel);

    const std::string& channel() const { return m_channel; }
    // "update_batch", empty when the configuration gives none.
    const std::string& channelVersion() const { return m_channelVersion; }
    const std::string& indexDir() const { return m_indexDir; }
    // By module name, in byte order of the names.
    const std::map<std::string, _MODULE_UPDATE_INFO>& modules() const { return m_modules; }
    std::vector<_FILE_UPDATE_INFO>& files() { return m_files; }

    // The steps, each logging its own failure.
    ErrorCode _parseUpdateChannelConfig();
    // Downloads, verifies and unpacks the index of `module`; its unpacked path in `indexPath`.
    ErrorCode _downAndVerifyModuleIndex(const _MODULE_UPDATE_INFO& module, std::string& indexPath);
    // MD5, then SHA-1, of the downloaded cabinet against the configuration, ignoring case.
    ErrorCode _verifyModHash(const _MODULE_UPDATE_INFO& module, const std::string& path);
    // Appends the files of `module` in the index document at `indexPath`.
    ErrorCode _parseUpdateModuleIndex(const std::string& module, const std::string& indexPath);
    ErrorCode _parseSingleFileInfo(const std::string& key, const Json::Value& entry,
                                   _FILE_UPDATE_INFO& out);

private:
    // The file's target directory into `out`: "path" with a leading product variable
    // expanded. 0xE0010009 unless it is absolute, normalised and below the install directory;
    // 0xE0010013 for a directory or a file `key` no update may place (refusedUpdateArea).
    ErrorCode targetDirectory(const std::string& key, const std::string& path, std::string& out);

    CPatchCoreServiceImpl& m_service;
    std::string m_channel;
    std::string m_channelVersion;
    std::string m_tempDir;
    std::string m_indexDir;
    std::string m_json;
    std::map<std::string, _MODULE_UPDATE_INFO> m_modules;
    std::vector<_FILE_UPDATE_INFO> m_files;
};

}  // namespace update
