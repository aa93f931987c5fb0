#include "misc/CMiscImpl.h"

#include <unistd.h>

#include <cstring>

#include "AldrixClientLog.h"
#include "CQuorvexImpl.h"
#include "packages/encoding/xml/ISafeRapidXmlDOM.h"
#include "packages/os/IOS.h"

namespace Quorvex {
namespace misc {

using Aldrix::ErrorCode;
using namespace Aldrix::encoding::xml;

namespace {

void lowerAscii(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
}

SafeXmlElementPtr asElement(ISafeRapidXmlDOMNode* node) {
    SafeXmlElementPtr element;
    tagSafeRapidXmlDOMNodeType type = SAFE_XML_NODE_UNKNOWN;
    if (node == nullptr || node->get_nodeType(&type) != 0 || type != SAFE_XML_NODE_ELEMENT) {
        return element;
    }
    void* p = nullptr;
    if (node->queryInterface(ALDRIXInterface_ISafeRapidXmlDOMElement, &p) == 0 && p != nullptr) {
        *element.receive() = static_cast<ISafeRapidXmlDOMElement*>(p);
    }
    return element;
}

// The document's first element, when it has the expected name.
SafeXmlNodePtr rootNamed(ISafeRapidXmlDOMDocument* doc, const char* name) {
    SafeXmlNodeListPtr children;
    if (doc == nullptr || doc->get_childNodes(children.receive()) != 0 || !children) {
        return SafeXmlNodePtr();
    }
    unsigned long n = 0;
    children->get_length(&n);
    for (unsigned long i = 0; i < n; ++i) {
        SafeXmlNodePtr item;
        tagSafeRapidXmlDOMNodeType type = SAFE_XML_NODE_UNKNOWN;
        if (children->get_item(i, item.receive()) != 0 || !item || item->get_nodeType(&type) != 0 ||
            type != SAFE_XML_NODE_ELEMENT) {
            continue;
        }
        const char* tag = item->get_nodeName_unsafe();
        return tag != nullptr && std::strcmp(tag, name) == 0 ? item : SafeXmlNodePtr();
    }
    return SafeXmlNodePtr();
}

std::string attribute(ISafeRapidXmlDOMElement* element, const char* name) {
    const char* v = element->getAttribute_unsafe(name);
    return v != nullptr ? std::string(v) : std::string();
}

// Every element of `list` with a non-empty "name" and "value": fn(name, value) until it
// answers false.
template <class F>
void forEachNamedEntry(ISafeRapidXmlDOMNodeList* list, F&& fn) {
    unsigned long n = 0;
    if (list == nullptr || list->get_length(&n) != 0) {
        return;
    }
    for (unsigned long i = 0; i < n; ++i) {
        SafeXmlNodePtr node;
        if (list->get_item(i, node.receive()) != 0) {
            continue;
        }
        SafeXmlElementPtr e = asElement(node.get());
        if (!e) {
            continue;
        }
        const std::string name = attribute(e.get(), "name");
        const std::string value = attribute(e.get(), "value");
        if (name.empty() || value.empty()) {
            continue;
        }
        if (!fn(name, value)) {
            return;
        }
    }
}

template <class I>
I* createThrough(Aldrix::IAldrixUser* user, const char* id) {
    void* p = nullptr;
    if (user == nullptr || user->createAldrixInterface(id, &p) != 0) {
        return nullptr;
    }
    return static_cast<I*>(p);
}

}  // namespace

CMiscImpl::CMiscImpl() {
    m_whiteList.max_load_factor(1.0f);
}

void CMiscImpl::FinalRelease() {
    if (Aldrix::encoding::IConverter* converter = m_converter.exchange(nullptr)) {
        converter->release();
    }
}

ErrorCode CMiscImpl::create(const char* id, void** out) {
    return Aldrix::guarded([&]() -> ErrorCode {
        Aldrix::IAldrixUnknown* unknown = nullptr;
        if (InternalCreateInstance(&unknown) != 0 || unknown == nullptr) {
            return Aldrix::ERR_NO_INTERFACE;
        }
        const ErrorCode rc = unknown->queryInterface(id, out);
        unknown->release();
        return rc;
    });
}

std::string CMiscImpl::addressFromUrl(const std::string& url) {
    std::string address;
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) {
        address = url;
    } else {
        const size_t start = scheme + 3;
        const size_t slash = url.find('/', start);
        address = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const size_t colon = address.find(':');
        if (colon != std::string::npos) {
            address.erase(colon);
        }
    }
    // Questions are lower-cased, so an address kept in capitals could never match.
    lowerAscii(address);
    return address;
}

void CMiscImpl::addUrl(const std::string& url) {
    const std::string address = addressFromUrl(url);
    if (address.empty()) {
        return;
    }
    m_whiteList.insert(address);
    ZQ_LOG_DEBUG << "增加白地址：" << address;
}

void CMiscImpl::readGateway(Aldrix::IAldrixUser* user, const std::string& path) {
    if (::access(path.c_str(), F_OK) != 0) {
        return;
    }
    SafeXmlDocumentPtr doc = loadSafeXMLFile(user, path.c_str(), XmlType_Plain);
    SafeXmlNodePtr root = rootNamed(doc.get(), "gateway");
    if (!root) {
        return;
    }
    SafeXmlNodePtr configs;
    if (root->selectSingleNode("//configs", configs.receive()) != 0 || !configs) {
        return;
    }
    SafeXmlNodeListPtr entries;
    if (configs->selectNodes("config", entries.receive()) != 0) {
        return;
    }
    static const char* const kUrlKeys[] = {"heartUrl",       "registerUrl", "reportUrl",
                                           "getStrategyUrl", "getTaskUrl",  "strategyFeedbackUrl",
                                           "taskFeedbackUrl"};
    forEachNamedEntry(entries.get(), [&](const std::string& name, const std::string& value) {
        for (const char* key : kUrlKeys) {
            if (name == key) {
                addUrl(value);
                break;
            }
        }
        return true;
    });
}

void CMiscImpl::readHelper(Aldrix::IAldrixUser* user, const std::string& path) {
    if (::access(path.c_str(), F_OK) != 0) {
        return;
    }
    SafeXmlDocumentPtr doc = loadSafeXMLFile(user, path.c_str(), XmlType_Plain);
    SafeXmlNodePtr root = rootNamed(doc.get(), "zqHelper");
    if (!root) {
        return;
    }
    for (const char* name : {"update.setting", "hotfix.setting", "modinstall.setting"}) {
        SafeXmlNodePtr node;
        if (root->selectSingleNode(name, node.receive()) != 0 || !node) {
            continue;
        }
        SafeXmlElementPtr e = asElement(node.get());
        if (!e) {
            continue;
        }
        const std::string url = attribute(e.get(), "url");
        if (!url.empty()) {
            addUrl(url);
        }
    }
}

void CMiscImpl::readMultiScan(Aldrix::IAldrixUser* user, const std::string& path) {
    SafeXmlDocumentPtr doc = loadSafeXMLFile(user, path.c_str(), XmlType_Encrypted);
    if (!rootNamed(doc.get(), "DazerErir")) {
        return;
    }
    static const struct {
        const char* path;
        const char* name;
    } kEntries[] = {{"//DazerErir/engines/e2/configs/config", "cqa"},
                    {"//DazerErir/engines/e6/configs/config", "upda"}};
    for (const auto& entry : kEntries) {
        SafeXmlNodeListPtr list;
        if (doc->selectNodes(entry.path, list.receive()) != 0) {
            continue;
        }
        forEachNamedEntry(list.get(), [&](const std::string& name, const std::string& value) {
            if (name != entry.name) {
                return true;
            }
            addUrl(value);
            return false;  // only the first
        });
    }
}

ErrorCode CMiscImpl::build() {
    CQuorvexImpl* host = CQuorvexImpl::instance();
    // The host's user and its common objects; they exist once the package was created.
    ErrorCode rc = host->createCommonUsefulInterfaces();
    Aldrix::IAldrixUser* user = host->getAldrixUser();
    if (rc != 0) {
        return rc;
    }
    if (user == nullptr) {
        return Aldrix::ERR_GENERAL;
    }
    std::string dir;
    if (auto* os = createThrough<Aldrix::os::IOS>(user, "os.IOS")) {
        char buffer[4096] = {};
        size_t size = sizeof(buffer);
        if (os->getCurProcessDirectoryA(buffer, &size) == 0) {
            dir = buffer;
            if (!dir.empty() && dir.back() != '/') {
                dir += '/';
            }
        }
        os->release();
    }
    if (m_converter.load() == nullptr) {
        m_converter.store(createThrough<Aldrix::encoding::IConverter>(user, "encoding.IConverter"));
    }
    readGateway(user, dir + m_gatewaySource);
    readHelper(user, dir + m_helperSource);
    readMultiScan(user, dir + m_multiScanSource);
    return 0;
}

void CMiscImpl::ensureBuilt() {
    if (m_built.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard<std::mutex> hold(m_buildLock);
    if (m_built.load(std::memory_order_relaxed)) {
        return;
    }
    if (build() == 0) {
        m_built.store(true, std::memory_order_release);
    } else {
        m_whiteList.clear();
    }
}

bool CMiscImpl::listed(std::string host) const {
    if (!m_built.load(std::memory_order_acquire)) {
        return false;
    }
    lowerAscii(host);
    return m_whiteList.count(host) != 0;
}

ErrorCode CMiscImpl::judgeNetAddressIsWhiteA(const char* host, bool& isWhite) {
    return Aldrix::guarded([&]() -> ErrorCode {
        ensureBuilt();
        isWhite = false;
        if (host == nullptr || host[0] == '\0') {
            return Aldrix::ERR_INVALID_ARG;
        }
        isWhite = listed(host);
        return 0;
    });
}

ErrorCode CMiscImpl::judgeNetAddressIsWhiteW(const wchar_t* host, bool& isWhite) {
    return Aldrix::guarded([&]() -> ErrorCode {
        ensureBuilt();
        isWhite = false;
        if (host == nullptr || host[0] == L'\0') {
            return Aldrix::ERR_INVALID_ARG;
        }
        Aldrix::encoding::IConverter* converter = m_converter.load();
        const std::string text =
            converter != nullptr ? converter->wideStringToUtf8_inl(host) : std::string();
        if (text.empty()) {
            return Aldrix::ERR_INVALID_ARG;
        }
        isWhite = listed(text);
        return 0;
    });
}

}  // namespace misc
}  // namespace Quorvex
