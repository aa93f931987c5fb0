// Reading of the main configuration "libAldrix.xml": the framework's directories, product name,
// limits and time-outs, the default user's permitted identifiers and the outer packages.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CAldrix.h"
#include "CAldrixPackageMgr.h"
#include "CAldrixUser.h"
#include "packages/aldrix/AldrixKernel.h"
#include "packages/encoding/xml/ISafeRapidXmlDOM.h"
#include "packages/os/IEnvVariable.h"
#include "packages/os/IOS.h"
#include "system/pathutil.h"

namespace Aldrix {

namespace {

using namespace encoding::xml;

// The running executable's directory with its trailing "/", or empty.
std::string executableDirectory() {
    char dir[1024] = {0};
    size_t size = sizeof(dir) - 1;
    if (builtinSingleton<os::IOS>(os::ALDRIXInterface_package_IOS)
            ->getCurProcessDirectoryA(dir, &size) != ALDRIX_OK) {
        return std::string();
    }
    return std::string(dir);
}

// Decimal text as the C library's atoi/atoll read it (leading blanks, a sign, digits up to
// the first other character, 0 without digits), but without their undefined overflow.
int32_t readInt(const char* text) {
    return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}
int64_t readLong(const char* text) {
    return static_cast<int64_t>(std::strtoll(text, nullptr, 10));
}

SafeXmlElementPtr asElement(ISafeRapidXmlDOMNode* node) {
    SafeXmlElementPtr element;
    if (node != nullptr) {
        node->queryInterface(ALDRIXInterface_ISafeRapidXmlDOMElement, element.receiveVoid());
    }
    return element;
}

// The document's first element, whatever its name.
SafeXmlNodePtr firstElement(ISafeRapidXmlDOMDocument* doc) {
    SafeXmlNodeListPtr children;
    if (doc->get_childNodes(children.receive()) != ALDRIX_OK || !children) {
        return SafeXmlNodePtr();
    }
    SafeXmlNodePtr item;
    while (children->nextNode(item.receive()) == ALDRIX_OK && item) {
        tagSafeRapidXmlDOMNodeType type = SAFE_XML_NODE_UNKNOWN;
        if (item->get_nodeType(&type) == ALDRIX_OK && type == SAFE_XML_NODE_ELEMENT) {
            return item;
        }
    }
    return SafeXmlNodePtr();
}

struct IntKey {
    const char* name;
    int32_t CAldrix::*field;
};
struct LongKey {
    const char* name;
    int64_t CAldrix::*field;
    int cabIndex;  // index into the cabinet limits' set flags, or -1
};
struct DirKey {
    const char* name;
    std::string CAldrix::*field;
};

const IntKey kIntKeys[] = {
    {"maxBufferSizeInBytesForSmallBuffer", &CAldrix::m_maxBufferSizeInBytesForSmallBuffer},
    {"maxDBCacheSizeKB", &CAldrix::m_maxDBCacheSizeKB},
    {"rpcConnectTimeoutTimeMS", &CAldrix::m_rpcConnectTimeoutTimeMS},
    {"broadcastOperationTimeoutMs", &CAldrix::m_broadcastOperationTimeoutMs},
    {"broadcastReconnectIntervalMs", &CAldrix::m_broadcastReconnectIntervalMs},
    {"contentOperationTimeoutMs", &CAldrix::m_contentOperationTimeoutMs},
    {"contentReconnectIntervalMs", &CAldrix::m_contentReconnectIntervalMs},
    {"contentFileOperatorTimeoutMs", &CAldrix::m_contentFileOperatorTimeoutMs},
    {"defaultDBTimeoutTimeMS", &CAldrix::m_defaultDBTimeoutTimeMS},
    {"dumpFileMaxCnt", &CAldrix::m_dumpFileMaxCnt},
    {"genProcCmdlineMaxLength", &CAldrix::m_genProcCmdlineMaxLength},
};
const LongKey kLongKeys[] = {
    {"maxFileSizeInBytesForFullHash", &CAldrix::m_maxFileSizeInBytesForFullHash, -1},
    {"cabMaxSingleFileSizeInBytes", &CAldrix::m_cabMaxSingleFileSizeInBytes, 0},
    {"cabMaxFileCount", &CAldrix::m_cabMaxFileCount, 1},
    {"cabMaxTotalFileSizeInBytes", &CAldrix::m_cabMaxTotalFileSizeInBytes, 2},
    {"updateProxyInfoIntervalInSec", &CAldrix::m_updateProxyInfoIntervalInSec, -1},
    {"archiveExtractMaxTotalBytes", &CAldrix::m_archiveExtractMaxTotalBytes, -1},
    {"archiveExtractMaxRatio", &CAldrix::m_archiveExtractMaxRatio, -1},
};
const DirKey kDirKeys[] = {
    {"loggerDir", &CAldrix::m_loggerDir},   {"ploggerDir", &CAldrix::m_ploggerDir},
    {"bundleDir", &CAldrix::m_bundleDir},   {"dataDir", &CAldrix::m_dataDir},
    {"contentDir", &CAldrix::m_contentDir}, {"helperDir", &CAldrix::m_helperDir},
};

}  // namespace

ErrorCode CAldrix::_loadMainConfig() {
    return _loadMainConfigFile(executableDirectory() + m_mainConfigName);
}

ErrorCode CAldrix::_loadMainConfigFile(const std::string& path) {
    return guarded([&]() -> ErrorCode {
        SafeXmlDocumentPtr doc;
        if (m_superUser == nullptr ||
            m_superUser->createAldrixInterface(ALDRIXInterface_package_ISafeRapidXmlDOMDocument,
                                               doc.receiveVoid()) != ALDRIX_OK ||
            !doc) {
            return ERR_GENERAL;
        }
        bool loaded = false;
        doc->LoadFromEncryptedFile(path.c_str(), &loaded, true);
        if (!loaded) {
            return ERR_GENERAL;
        }
        SafeXmlNodePtr root = firstElement(doc.get());
        const char* rootName = root ? root->get_nodeName_unsafe() : nullptr;
        if (rootName == nullptr || std::strcmp(rootName, "Aldrix") != 0) {
            return ERR_XML;
        }
        SafeXmlNodePtr configs = root->selectSingleNode_inl("//configs");
        SafeXmlNodePtr packages = root->selectSingleNode_inl("//packages");
        if (!configs || !packages) {
            return ERR_XML;
        }

        SafeXmlNodeListPtr entries = configs->selectNodes_inl("config");
        SafeXmlNodePtr item;
        while (entries && entries->nextNode(item.receive()) == ALDRIX_OK && item) {
            if (SafeXmlElementPtr element = asElement(item.get())) {
                _applyConfig(element->getAttribute_unsafe("name"),
                             element->getAttribute_unsafe("value"));
            }
        }
        // The log directory and the default user's right to a logger usually come with this
        // file: let the framework's log bind at its next line instead of waiting out the pause
        // after the attempts made before.
        frameworkLogConfigured();

        _loadPackageEntries(packages.get());
        return ALDRIX_OK;
    });
}

void CAldrix::_loadPackageEntries(encoding::xml::ISafeRapidXmlDOMNode* packages) {
    SafeXmlNodeListPtr entries = packages->selectNodes_inl("package");
    unsigned long count = 0;
    if (!entries || entries->get_length(&count) != ALDRIX_OK || count == 0) {
        ALDRIX_LOG_ERROR
            << "AldrixPackageMgr加载配置失败，找不到[packages]节点！外部包将无法使用！";
        return;
    }
    const std::string exeDir = executableDirectory();
    for (unsigned long index = 0; index < count; ++index) {
        SafeXmlNodePtr item;
        SafeXmlElementPtr element;
        if (entries->get_item(index, item.receive()) == ALDRIX_OK) {
            element = asElement(item.get());
        }
        const char* name = element ? element->getAttribute_unsafe("name") : nullptr;
        const char* path = element ? element->getAttribute_unsafe("path") : nullptr;
        if (name == nullptr || name[0] == '\0' || path == nullptr || path[0] == '\0') {
            ALDRIX_LOG_ERROR << "AldrixPackageMgr加载配置失败，index[" << index
                             << "] name/path节点不存在或为空！包将无法使用！";
            continue;
        }
        const char* altered = element->getAttribute_unsafe("altered_spath");
        const bool asWritten = altered != nullptr && readInt(altered) == 0;
        if (asWritten && !sys::isAbsolutePath(path)) {
            ALDRIX_LOG_ERROR << "AldrixPackageMgr加载配置失败，index[" << index
                             << "] path节点不为绝对路径！包将无法使用！";
            continue;
        }
        const char* workdir = element->getAttribute_unsafe("workdir");
        const std::string libraryPath = asWritten ? std::string(path) : exeDir + path;
        CAldrixPackageMgr::get()._addPackagePath(name, libraryPath.c_str(),
                                                 workdir != nullptr ? workdir : "");
    }
}

void CAldrix::_applyConfig(const char* name, const char* value) {
    if (name == nullptr || name[0] == '\0' || value == nullptr || value[0] == '\0') {
        return;
    }
    for (const DirKey& key : kDirKeys) {
        if (std::strcmp(name, key.name) == 0) {
            std::string dir;
            if (_loadCommonConfig(value, dir)) {
                this->*key.field = dir;
            }
            return;
        }
    }
    for (const IntKey& key : kIntKeys) {
        if (std::strcmp(name, key.name) == 0) {
            this->*key.field = readInt(value);
            return;
        }
    }
    for (const LongKey& key : kLongKeys) {
        if (std::strcmp(name, key.name) == 0) {
            this->*key.field = readLong(value);
            if (key.cabIndex >= 0) {
                m_cabLimitsSet[key.cabIndex] = true;
            }
            return;
        }
    }
    if (std::strcmp(name, "productName") == 0) {
        m_productName = value;
    } else if (std::strcmp(name, "interfaceForDeaultUser") == 0) {
        if (CAldrixDefaultUser* user = CAldrixDefaultUser::instance()) {
            user->setPermittedInterface(value);
        }
    } else if (std::strcmp(name, "typeOfNotPeFileToGetSignInfo") == 0) {
        const std::string list(value);
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find('|', start);
            if (end == std::string::npos) {
                end = list.size();
            }
            if (end > start) {
                m_typeOfNotPeFileToGetSignInfo.push_back(list.substr(start, end - start));
            }
            start = end + 1;
        }
    }
    // defaultFileOpenShareFlag and unknown keys are ignored.
}

// A directory whose expansion fails stays unset: an empty text would otherwise become "/" and
// put the framework's files at the root of the file system, and a token left unexpanded would
// make them a directory named after the token below the working directory.
bool CAldrix::_loadCommonConfig(const char* value, std::string& out) {
    os::IEnvVariable* env =
        builtinSingleton<os::IEnvVariable>(os::ALDRIXInterface_package_IEnvVariable);
    if (env == nullptr) {
        return false;
    }
    std::vector<char> buffer(4096, '\0');
    size_t size = buffer.size() - 1;
    // Left alone for a text without a leading token.
    bool expanded = true;
    ErrorCode rc = env->parseVariableStringA(value, buffer.data(), &size, expanded);
    if (rc == ERR_BUFFER_TOO_SMALL) {
        buffer.assign(8192, '\0');
        size = buffer.size() - 1;
        rc = env->parseVariableStringA(value, buffer.data(), &size, expanded);
    }
    if (rc != ALDRIX_OK || !expanded || buffer[0] == '\0') {
        return false;
    }
    out = buffer.data();
    if (out.back() != '/') {
        out += '/';
    }
    return true;
}

}  // namespace Aldrix
