#include "CRemoteUpdateConfig.h"

#include <strings.h>

#include <filesystem>
#include <system_error>

#include "CLocalUpdateConfig.h"
#include "CPatchCoreServiceImpl.h"
#include "PatchCoreJson.h"
#include "PatchCoreLog.h"
#include "UpdateDownload.h"
#include "UpdatePaths.h"
#include "system/safefile.h"

namespace update {

namespace fs = std::filesystem;

namespace {

constexpr ErrorCode kErrNoSuchModule = 0xE0010006;
constexpr ErrorCode kErrDigestMismatch = 0xE0011302;
constexpr ErrorCode kErrModuleAction = 0xE0011316;
constexpr ErrorCode kErrModuleVersion = 0xE0011317;

// The only variables a server's "path" may begin with: the product's own. The process
// environment never names a place to put files.
constexpr const char* kProductVariables[] = {"%basedir%"};

bool stringMember(const Json::Value& object, const char* name) {
    return object.isMember(name) && object[name].isString();
}

// The optional "size" of an entry: the largest download it may take. Absent is 0 (the cap of
// the update settings applies); present, it must be a positive whole number.
bool readDeclaredSize(const Json::Value& entry, uint64_t& size) {
    size = 0;
    if (!entry.isMember("size")) {
        return true;
    }
    const Json::Value& value = entry["size"];
    // A whole number written as such: a real number that happens to be whole is none.
    if ((value.type() != Json::intValue && value.type() != Json::uintValue) || !value.isUInt64() ||
        value.asUInt64() == 0) {
        return false;
    }
    size = value.asUInt64();
    return true;
}

}  // namespace

CRemoteUpdateConfig::CRemoteUpdateConfig(CPatchCoreServiceImpl& service) : m_service(service) {}

ErrorCode CRemoteUpdateConfig::parse(const char* channel, const char* json) {
    if (channel == nullptr || json == nullptr || json[0] == '\0') {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        m_channel = channel;
        m_json = json;
        m_tempDir = m_service.tempDir();
        m_modules.clear();
        return _parseUpdateChannelConfig();
    });
}

ErrorCode CRemoteUpdateConfig::init(const char* channel, const char* json) {
    const ErrorCode rc = parse(channel, json);
    if (rc != Aldrix::ALDRIX_OK) {
        return rc;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        if (!m_channel.empty() && !m_channelVersion.empty()) {
            m_indexDir =
                m_service.updateDir() + "remote/" + m_channel + "/" + m_channelVersion + "/";
        } else {
            m_indexDir = m_service.updateDir() + "remote/module_install/";
        }
        std::error_code ec;
        fs::create_directories(m_indexDir, ec);
        if (!fs::is_directory(m_indexDir, ec)) {
            PC_LOG_ERROR << "模块索引目录[" << m_indexDir << "]创建失败，升级过程将直接失败！";
            return Aldrix::ERR_GENERAL;
        }
        return Aldrix::ALDRIX_OK;
    });
}

ErrorCode CRemoteUpdateConfig::_parseUpdateChannelConfig() {
    const std::string& c = m_channel;
    const std::string& j = m_json;
    m_channelVersion.clear();
    Json::Value root;
    if (parseDocument(j, root) != Aldrix::ALDRIX_OK || root.isNull()) {
        PC_LOG_ERROR << "远端channel[" << c << "]的配置[" << j
                     << "]解析json失败，此channel的升级将直接失败！";
        return Aldrix::ERR_JSON_SHAPE;
    }
    if (!root.isObject()) {
        PC_LOG_ERROR << "远端[" << c << "]的索引配置[" << j
                     << "] json格式不合法，此channel的升级将直接失败！";
        return Aldrix::ERR_JSON_SHAPE;
    }
    if (stringMember(root, "update_channel") && root["update_channel"].asString() != c) {
        PC_LOG_ERROR << "远端[" << c << "]的索引配置[" << j << "] 中保存的channel名称["
                     << root["update_channel"].asString()
                     << "和指定不一致，此channel的升级将直接失败！";
        return Aldrix::ERR_JSON_SHAPE;
    }
    if (stringMember(root, "update_batch")) {
        m_channelVersion = root["update_batch"].asString();
        if (m_channelVersion.empty()) {
            PC_LOG_ERROR << "远端[" << c << "]的索引配置[" << j
                         << "] 中保存的channel版本号为空，此channel的升级将直接失败！";
            return Aldrix::ERR_JSON_SHAPE;
        }
    }
    // Both name a directory below the update directory.
    if ((!c.empty() && !isPlainSegment(c)) ||
        (!m_channelVersion.empty() && !isPlainSegment(m_channelVersion))) {
        PC_LOG_ERROR << "远端[" << c << "]的索引配置[" << j << "] 中的channel名称或版本号["
                     << m_channelVersion << "]不能用作目录名，此channel的升级将直接失败！";
        m_channelVersion.clear();
        return Aldrix::ERR_JSON_SHAPE;
    }
    if (!root.isMember("modules") || !root["modules"].isObject()) {
        PC_LOG_ERROR << "远端[" << c << "]的索引配置[" << j
                     << "] json格式不合法，此channel的升级将直接失败！";
        return Aldrix::ERR_JSON_SHAPE;
    }
    const Json::Value& modules = root["modules"];
    for (const std::string& n : modules.getMemberNames()) {
        const Json::Value& entry = modules[n];
        uint64_t size = 0;
        if (!entry.isObject() || !stringMember(entry, "version") || !stringMember(entry, "md5") ||
            !stringMember(entry, "url") || !stringMember(entry, "sha1") ||
            !readDeclaredSize(entry, size)) {
            PC_LOG_ERROR << "远端[" << c << "]的索引配置[" << j << "] 节点[" << n
                         << "]json格式不合法，此channel的升级将直接失败！";
            return Aldrix::ERR_JSON_SHAPE;
        }
        _MODULE_UPDATE_INFO info;
        info.name = n;
        info.version = entry["version"].asString();
        info.md5 = entry["md5"].asString();
        info.sha1 = entry["sha1"].asString();
        info.url = entry["url"].asString();
        info.size = size;
        if (m_service.deploymentMode() == 1) {
            const ErrorCode rc = m_service.replaceHostToConfigIpByUrl(info.url);
            if (rc != Aldrix::ALDRIX_OK) {
                PC_LOG_ERROR << "远端[" << c << "]的索引配置[" << j << "] 节点[" << n << "]的url["
                             << info.url << "]替换域名失败，此channel的升级将直接失败！";
                return rc;
            }
            PC_LOG_DEBUG << "远端[" << c << "]的索引配置[" << j << "] 节点[" << n
                         << "]的url经过替换后为[" << info.url << "]";
        }
        m_modules[n] = info;
    }
    return Aldrix::ALDRIX_OK;
}

ErrorCode CRemoteUpdateConfig::getRemoteModuleVersion(const std::string& name,
                                                      std::string& version) const {
    const auto it = m_modules.find(name);
    if (it == m_modules.end()) {
        return kErrNoSuchModule;
    }
    version = it->second.version;
    return Aldrix::ALDRIX_OK;
}

ErrorCode CRemoteUpdateConfig::getRemoteFileConfigs(std::vector<std::string>& names) {
    return Aldrix::guarded([&]() -> ErrorCode {
        m_files.clear();
        for (const std::string& name : names) {
            const auto it = m_modules.find(name);
            if (it == m_modules.end()) {
                return Aldrix::ERR_GENERAL;
            }
            std::string indexPath;
            ErrorCode rc = _downAndVerifyModuleIndex(it->second, indexPath);
            if (rc != Aldrix::ALDRIX_OK) {
                m_service.pause(1000);
                rc = _downAndVerifyModuleIndex(it->second, indexPath);
                if (rc != Aldrix::ALDRIX_OK) {
                    return rc;
                }
            }
            rc = _parseUpdateModuleIndex(name, indexPath);
            if (rc != Aldrix::ALDRIX_OK) {
                return rc;
            }
        }
        return Aldrix::ALDRIX_OK;
    });
}

ErrorCode CRemoteUpdateConfig::_downAndVerifyModuleIndex(const _MODULE_UPDATE_INFO& module,
                                                         std::string& indexPath) {
    const std::string& m = module.name;
    const std::string& u = module.url;
    PC_LOG_TRACE << "开始下载模块[" << m << "]的索引数据[" << u << "]";
    const size_t slash = u.rfind('/');
    if (slash == std::string::npos) {
        PC_LOG_ERROR << "模块[" << m << "]的升级索引[" << u << "]格式不合法，升级过程将直接失败！";
        return Aldrix::ERR_CONVERT;
    }
    const std::string name = u.substr(slash + 1);
    if (!isFileName(name)) {
        PC_LOG_ERROR << "模块[" << m << "]的升级索引[" << u
                     << "]中的文件名不能用作本地文件名，升级过程将直接失败！";
        return Aldrix::ERR_JSON_SHAPE;
    }
    const std::string path = m_tempDir + name;
    ErrorCode rc = downloadServerFile(m_service, u, path, module.size);
    if (rc != Aldrix::ALDRIX_OK) {
        PC_LOG_ERROR << "下载模块[" << m << "]的索引[" << u << "]到本地[" << path
                     << "]失败，错误码[" << std::hex << rc << "]，升级(或安装）过程将直接失败！";
        return rc;
    }
    rc = _verifyModHash(module, path);
    if (rc != Aldrix::ALDRIX_OK) {
        return rc;
    }
    char extracted[2048] = {};
    size_t length = sizeof(extracted);
    rc = m_service.cabExtract() != nullptr
             ? m_service.cabExtract()->extractCabFileA(path.c_str(), m_indexDir.c_str(), extracted,
                                                       &length)
             : ErrorCode(Aldrix::ERR_NO_INTERFACE);
    std::error_code ec;
    if (rc != Aldrix::ALDRIX_OK || extracted[0] == '\0' || !fs::exists(extracted, ec)) {
        PC_LOG_ERROR << "模块[" << m << "]的升级索引[" << path << "]解压缩失败，错误码[" << std::hex
                     << rc << "]，升级过程将直接失败！";
        return rc != Aldrix::ALDRIX_OK ? rc : ErrorCode(Aldrix::ERR_GENERAL);
    }
    PC_LOG_TRACE << "模块[" << m << "]的升级索引[" << u << "]下载成功！";
    indexPath = extracted;
    return Aldrix::ALDRIX_OK;
}

ErrorCode CRemoteUpdateConfig::_verifyModHash(const _MODULE_UPDATE_INFO& module,
                                              const std::string& path) {
    Aldrix::crypto::IDigest* digest = m_service.digest();
    if (digest == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    const struct {
        Aldrix::crypto::_DIGEST_TYPE type;
        const char* name;
        const std::string& expected;
    } checks[] = {
        {Aldrix::crypto::DIGEST_TYPE_MD5, "MD5", module.md5},
        {Aldrix::crypto::DIGEST_TYPE_SHA1, "SHA1", module.sha1},
    };
    for (const auto& check : checks) {
        Aldrix::crypto::_HashDataStringA text{};
        const ErrorCode rc = digest->digestStringAFromFile(m_service.user(), path.c_str(),
                                                           check.type, 32, false, text);
        if (rc != Aldrix::ALDRIX_OK) {
            PC_LOG_ERROR << "计算模块[" << module.name << "]的升级索引[" << path << "]的"
                         << check.name << "失败，错误码[" << std::hex << rc
                         << "]，升级过程将直接失败！";
            return rc;
        }
        // An empty configured digest never matches.
        if (check.expected.empty() || ::strcasecmp(text.data, check.expected.c_str()) != 0) {
            PC_LOG_ERROR << "模块[" << module.name << "]的升级索引的" << check.name << "["
                         << text.data << "]和云端配置[" << check.expected
                         << "]不匹配，升级过程将直接失败！";
            return kErrDigestMismatch;
        }
    }
    return Aldrix::ALDRIX_OK;
}

ErrorCode CRemoteUpdateConfig::_parseUpdateModuleIndex(const std::string& module,
                                                       const std::string& indexPath) {
    return Aldrix::guarded([&]() -> ErrorCode {
        std::string text;
        if (sys::readRegularFile(indexPath.c_str(), sys::kMaxOutsideFileSize, &text) !=
            sys::ReadStatus::Ok) {
            PC_LOG_ERROR << "通道[" << m_channel << "]下载的远端模块索引文件[" << indexPath
                         << "]打开失败，本次升级将直接失败！";
            return Aldrix::ERR_GENERAL;
        }
        ErrorCode rc = Aldrix::ALDRIX_OK;
        Json::Value root;
        if (parseDocument(text, root) != Aldrix::ALDRIX_OK || !root.isObject()) {
            PC_LOG_ERROR << "文件" << indexPath << "解析失败，可能不是一个合法json";
            rc = Aldrix::ERR_JSON_SHAPE;
        } else if (!root.isMember(module) || !root[module].isObject()) {
            PC_LOG_ERROR << "文件" << indexPath << "解析失败，疑似此文件中没有模块" << module
                         << "的信息";
            rc = Aldrix::ERR_JSON_SHAPE;
        } else if (!root[module].isMember("files") || !root[module]["files"].isObject()) {
            PC_LOG_ERROR << "文件" << indexPath << "解析失败，疑似此文件中没有files节点信息";
            rc = Aldrix::ERR_JSON_SHAPE;
        } else {
            const Json::Value& files = root[module]["files"];
            for (const std::string& key : files.getMemberNames()) {
                _FILE_UPDATE_INFO info;
                rc = _parseSingleFileInfo(key, files[key], info);
                if (rc != Aldrix::ALDRIX_OK) {
                    break;
                }
                m_files.push_back(info);
            }
        }
        if (rc != Aldrix::ALDRIX_OK) {
            PC_LOG_ERROR << "通道[" << m_channel << "]下载的远端模块索引文件[" << indexPath
                         << "] 解析json失败，本次升级将直接失败！错误码: 0x" << std::hex << rc;
        }
        return rc;
    });
}

ErrorCode CRemoteUpdateConfig::_parseSingleFileInfo(const std::string& key,
                                                    const Json::Value& entry,
                                                    _FILE_UPDATE_INFO& out) {
    uint64_t size = 0;
    if (!entry.isObject() || !stringMember(entry, "ver") || !stringMember(entry, "url") ||
        !stringMember(entry, "md5") || !stringMember(entry, "sha1") ||
        !stringMember(entry, "path") || !readDeclaredSize(entry, size)) {
        return Aldrix::ERR_JSON_SHAPE;
    }
    if (!isFileName(key)) {
        PC_LOG_ERROR << "远端[" << m_channel << "]的文件[" << key
                     << "]的文件名不是单个文件名，本次升级将直接失败！";
        return Aldrix::ERR_JSON_SHAPE;
    }
    out.name = key;
    out.ver = entry["ver"].asString();
    out.url = entry["url"].asString();
    out.md5 = entry["md5"].asString();
    out.sha1 = entry["sha1"].asString();
    out.size = size;
    out.localFile.clear();
    out.state = -1;
    if (m_service.deploymentMode() == 1) {
        const ErrorCode rc = m_service.replaceHostToConfigIpByUrl(out.url);
        if (rc != Aldrix::ALDRIX_OK) {
            PC_LOG_ERROR << "远端[" << m_channel << "]的文件[" << key << "]的url[" << out.url
                         << "]替换域名失败！";
            return rc;
        }
        PC_LOG_DEBUG << "远端[" << m_channel << "]的文件[" << key << "]的url替换为[" << out.url
                     << "]";
    }
    return targetDirectory(key, entry["path"].asString(), out.path);
}

ErrorCode CRemoteUpdateConfig::targetDirectory(const std::string& key, const std::string& path,
                                               std::string& out) {
    out.clear();
    std::string expanded = path;
    const size_t close = path.size() > 2 && path[0] == '%' ? path.find('%', 2) : std::string::npos;
    bool productVariable = false;
    if (close != std::string::npos) {
        const std::string token = path.substr(0, close + 1);
        for (const char* known : kProductVariables) {
            productVariable = productVariable || token == known;
        }
    }
    Aldrix::os::IEnvVariable* env = m_service.envVariable();
    if (productVariable && env != nullptr) {
        std::string buffer(4096, '\0');
        size_t size = 4095;
        bool replaced = false;
        ErrorCode rc = env->parseVariableStringA(path.c_str(), &buffer[0], &size, replaced);
        if (rc == Aldrix::ERR_BUFFER_TOO_SMALL) {
            buffer.assign(8192, '\0');
            size = 8191;
            rc = env->parseVariableStringA(path.c_str(), &buffer[0], &size, replaced);
        }
        expanded = rc == Aldrix::ALDRIX_OK ? std::string(buffer.c_str()) : std::string();
    }
    if (!isBelow(expanded, m_service.installDir())) {
        PC_LOG_ERROR << "远端[" << m_channel << "]的文件[" << key << "]的目标目录[" << path
                     << "]不在安装目录[" << m_service.installDir() << "]之下，本次升级将直接失败！";
        return Aldrix::ERR_JSON_SHAPE;
    }
    // Only what a signature or the data-file format vouches for, or what no one but the
    // module reads, may come from the server: the areas other processes trust as they are,
    // and the files that say which servers the agent trusts, stay out of every update (the
    // list and its reasons are refusedUpdateArea's).
    const char* refused =
        refusedUpdateArea(expanded, key, m_service.installDir(), m_service.updateDir());
    if (refused != nullptr) {
        PC_LOG_ERROR << "远端[" << m_channel << "]的文件[" << key << "]的目标[" << path << key
                     << "]属于" << refused << "，升级不允许放置文件，本次升级将直接失败！";
        return Aldrix::ERR_NOT_PERMITTED;
    }
    out = expanded;
    return Aldrix::ALDRIX_OK;
}

ErrorCode CRemoteUpdateConfig::saveToLocalConfig(std::vector<std::string>& names,
                                                 CLocalUpdateConfig& local, bool updateChannel) {
    bool actionFailed = false;
    bool allSet = true;
    for (const std::string& name : names) {
        const auto it = m_modules.find(name);
        if (it == m_modules.end()) {
            continue;
        }
        const int result = local.updateModInfo(it->second);
        if (result == 2) {
            actionFailed = true;
        }
        if (result != 0) {
            allSet = false;
        }
    }
    if (!allSet) {
        if (actionFailed) {
            PC_LOG_ERROR << "本地模块动作有执行失败的，不对通道版本号进行更新！";
            return kErrModuleAction;
        }
        PC_LOG_ERROR << "本地模块版本号未全部设置成功，不对通道版本号进行更新！";
        return kErrModuleVersion;
    }
    if (!updateChannel || local.channel().empty()) {
        return Aldrix::ALDRIX_OK;
    }
    PC_LOG_TRACE << "本地模块版本号等信息全部设置成功，开始更新本地通道的版本号（批次）！";
    return local.updateChannelVersion(local.channel().c_str(), m_channelVersion.c_str());
}

}  // namespace update
