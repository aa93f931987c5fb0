// The task plug-in's configuration "PlugQuorvex.xml" in the plug-in directory: the public keys,
// the agent files a runtime-log collection takes, and the size limits. One of the maker's
// encrypted XML data files, read once during the plug-in's init; the jobs only read the values
// afterwards.
//
// Sizes are held in bytes as 64-bit numbers, so a limit beyond 2047 MiB neither wraps nor
// fails; numbers are read like atoi (leading blanks, a sign, the digits that follow; none
// reads 0), saturating instead of overflowing.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "IAldrix.h"
#include "packages/encoding/xml/ISafeRapidXmlDOM.h"
#include "packages/os/IEnvVariable.h"

namespace PluginQuorvex {

// The directory-collection archives' password when the configuration gives none. It keeps
// casual eyes off the archive only: the text ships with every agent.
inline constexpr char kDefaultZipPassword[] = "plumvestor";

inline constexpr int64_t kMiB = 1048576;

class ConfigHelper {
public:
    // The plug-in's process-wide configuration (never freed).
    static ConfigHelper* instance();

    ConfigHelper() = default;
    ConfigHelper(const ConfigHelper&) = delete;
    ConfigHelper& operator=(const ConfigHelper&) = delete;

    // Reads "%basedir%plugins/PlugQuorvex.xml" (the install directory through `env`) into the
    // defaults, so a second read reflects the file as it is then. Fails
    // only when the install directory cannot be expanded with an error code, or when the file
    // was read but lacks a non-empty "xdata" or "uninstKey" (0xE0010000). A missing,
    // undecryptable or rootless file leaves the defaults and answers 0.
    Aldrix::ErrorCode initConfigs(Aldrix::IAldrixUser* user, Aldrix::os::IEnvVariable* env);
    // The same for the file at `path`, from its loading on.
    Aldrix::ErrorCode readFile(Aldrix::IAldrixUser* user, const std::string& path);
    // The groups of a loaded document whose first element must be "plugin" (0 and the
    // defaults otherwise); the values are not logged.
    Aldrix::ErrorCode readDocument(Aldrix::encoding::xml::ISafeRapidXmlDOMDocument* document);

    // "xdata": the public key (PEM) that encrypts the runtime-log archive.
    const std::string& fileCryptKey() const { return m_values.fileCryptKey; }
    // "uninstKey": the public key (PEM) that encrypts the uninstall proof.
    const std::string& uninstKey() const { return m_values.uninstKey; }
    // "maxSizeCompressDir": the most the files collected for a runtime-log archive may hold.
    int64_t maxSizeCompressDir() const { return m_values.maxSizeCompressDir; }
    // "maxSizeSingleFile": the largest file copied from a configured directory.
    int64_t maxSizeSingleFile() const { return m_values.maxSizeSingleFile; }
    // "agent_path/path": entry name in the archive -> path relative to the install directory.
    const std::map<std::string, std::string>& agentFiles() const { return m_values.agentFiles; }
    // "dumptimeout" in milliseconds.
    int64_t dumpTimeoutMs() const { return m_values.dumpTimeoutMs; }
    const std::string& product() const { return m_values.product; }
    // "maxSizeDir": the most a directory collection packs.
    int64_t maxSizeDir() const { return m_values.maxSizeDir; }
    // "zipCompressPasswd"; empty until the group reader ran.
    const std::string& zipPassword() const { return m_values.zipPassword; }
    uint64_t maxSnapCount() const { return m_values.maxSnapCount; }

private:
    using Node = Aldrix::encoding::xml::ISafeRapidXmlDOMNode;

    Aldrix::ErrorCode _readRoot(Node* root);
    Aldrix::ErrorCode _commonCryptPubKey(Node* root);
    void _initAgentFilesToUpload(Node* root);
    void _initRuntimeUploadConfig(Node* root);
    void _initCollectDirFileConfig(Node* root);
    void _initCollectDirSnapConfig(Node* root);
    void _logValues() const;

    // The values, each with its default before the file is read.
    struct Fields {
        std::string fileCryptKey;
        std::string uninstKey;
        int64_t maxSizeCompressDir = 500 * kMiB;
        int64_t maxSizeSingleFile = 10 * kMiB;
        std::map<std::string, std::string> agentFiles;
        int64_t dumpTimeoutMs = 900000;
        std::string product;
        int64_t maxSizeDir = 80 * kMiB;
        std::string zipPassword;
        uint64_t maxSnapCount = 200;
    };
    Fields m_values;
};

// A number read like atoi, in 64 bits and saturating.
int64_t readDecimal(const char* text);
// `mib` MiB in bytes, saturating.
int64_t mibToBytes(int64_t mib);

}  // namespace PluginQuorvex
