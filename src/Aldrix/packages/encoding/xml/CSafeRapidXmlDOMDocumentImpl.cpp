#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "AldrixPackageImpl.h"
#include "SafeRapidXmlDOMImpl.h"
#include "SafeRapidXmlText.h"
#include "packages/aldrix/AldrixKernel.h"
#include "packages/aldrix/dataFileCrypto/IDataFileCrypto.h"
#include "system/safefile.h"

namespace Aldrix::encoding::xml {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ENCODING, "xml.ISafeRapidXmlDOMDocument", 1,
                        CSafeRapidXmlDOMDocumentImpl);

namespace {

constexpr int kParseFlags = kXmlParseFlags;
constexpr uint64_t kMaxXmlFileSize = sys::kMaxOutsideFileSize;
constexpr size_t kEncryptedFirstBuffer = 0x4000;

// Whether a processing instruction's target runs straight into its text ("<?a>b?>"): not
// XML, and the parser's end mark after the target has overwritten the text's first byte, so
// the document could not be saved as it was read.
bool hasClippedInstruction(const rapidxml::xml_node<char>* root) {
    std::vector<const rapidxml::xml_node<char>*> pending{root};
    while (!pending.empty()) {
        const rapidxml::xml_node<char>* node = pending.back();
        pending.pop_back();
        if (node->type() == rapidxml::node_pi && node->value_size() > 0 &&
            node->value() == node->name() + node->name_size()) {
            return true;
        }
        for (auto* child = node->first_node(); child != nullptr; child = child->next_sibling()) {
            pending.push_back(child);
        }
    }
    return false;
}

}  // namespace

bool idMatches(const InterfaceIdSet& ids, const char* name) {
    auto same = [&](const char* id) { return id[0] != '\0' && std::strcmp(id, name) == 0; };
    return same(ids.shortId) || same(ids.subId) || same(ids.fullId);
}

void* CSafeRapidXmlMemoryPool::allocate(Kind kind, size_t size) {
    if (MEMPOOL_BUFFER* head = m_free[kind]) {
        m_free[kind] = head->next;
        return head;
    }
    return m_pool.allocate_string(nullptr, size);
}

void CSafeRapidXmlMemoryPool::free(Kind kind, void* memory) {
    auto* buffer = static_cast<MEMPOOL_BUFFER*>(memory);
    buffer->next = m_free[kind];
    m_free[kind] = buffer;
}

CSafeRapidXmlDOMDocumentImpl::CSafeRapidXmlDOMDocumentImpl() {
    m_doc = this;
    m_isDocumentPart = true;
}

CSafeRapidXmlDOMDocumentImpl::~CSafeRapidXmlDOMDocumentImpl() {
    m_xml.clear();
}

ErrorCode CSafeRapidXmlDOMDocumentImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (idMatches(interfaceIds<ISafeRapidXmlDOMDocument>(), name) ||
        idMatches(interfaceIds<ISafeRapidXmlDOMNode>(), name) ||
        idMatches(interfaceIds<IAldrixUnknown>(), name)) {
        *out = static_cast<ISafeRapidXmlDOMDocument*>(this);
        addRef();
        return ALDRIX_OK;
    }
    return ERR_NO_INTERFACE;
}

template <class W>
W* CSafeRapidXmlDOMDocumentImpl::makeWrapper() {
    static_assert(alignof(W) <= RAPIDXML_ALIGNMENT, "the wrapper pool aligns to pointers");
    void* memory = m_wrappers.allocate(W::kPoolKind, sizeof(W));
    W* w = new (memory) W();
    w->setDoc(this);
    w->addRef();
    return w;
}

void CSafeRapidXmlDOMDocumentImpl::convertToSafeRapidXmlNode(XmlNode* node,
                                                             ISafeRapidXmlDOMNode** out) {
    if (node == nullptr || out == nullptr) {
        return;
    }
    if (node == &m_xml) {
        addRef();
        *out = static_cast<ISafeRapidXmlDOMDocument*>(this);
        return;
    }
    switch (node->type()) {
        case rapidxml::node_element: {
            auto* w = makeWrapper<CSafeRapidXMLDOMElementImpl>();
            w->setInnerNode(node);
            *out = static_cast<ISafeRapidXmlDOMElement*>(w);
            return;
        }
        case rapidxml::node_declaration:
        case rapidxml::node_pi: {
            auto* w = makeWrapper<CSafeRapidXmlProcessingInstructionImpl>();
            w->setInnerNode(node);
            *out = static_cast<ISafeRapidXmlDOMProcessingInstruction*>(w);
            return;
        }
        default: {
            auto* w = makeWrapper<CSafeRapidXmlDOMTextImpl>();
            w->setInnerNode(node);
            *out = static_cast<ISafeRapidXmlDOMText*>(w);
            return;
        }
    }
}

void CSafeRapidXmlDOMDocumentImpl::convertToSafeRapidXmlAttribute(XmlAttr* attribute,
                                                                  ISafeRapidXmlDOMAttribute** out) {
    if (attribute == nullptr || out == nullptr) {
        return;
    }
    auto* w = makeWrapper<CSafeRapidXMLDOMAttributeImpl>();
    w->setInnerAttribute(attribute);
    *out = w;
}

void CSafeRapidXmlDOMDocumentImpl::convertToSafeRapidXmlNodeList(std::vector<XmlNode*>&& nodes,
                                                                 ISafeRapidXmlDOMNodeList** out) {
    if (out == nullptr) {
        return;
    }
    auto* w = makeWrapper<CSafeRapidXMLDOMNodeListImpl>();
    w->setNodes(std::move(nodes));
    *out = w;
}

namespace {

template <class Item, class Out, class Convert>
ErrorCode handOutWith(Item&& item, Out** out, Convert convert) {
    if constexpr (std::is_pointer_v<std::remove_reference_t<Item>>) {
        if (item == nullptr) {
            *out = nullptr;
            return ERR_GENERAL;
        }
    }
    return guarded([&]() {
        *out = nullptr;
        convert(std::forward<Item>(item), out);
        return ALDRIX_OK;
    });
}

}  // namespace

ErrorCode CSafeRapidXmlDOMDocumentImpl::handOut(XmlNode* node, ISafeRapidXmlDOMNode** out) {
    return handOutWith(node, out, [this](XmlNode* n, ISafeRapidXmlDOMNode** o) {
        convertToSafeRapidXmlNode(n, o);
    });
}

ErrorCode CSafeRapidXmlDOMDocumentImpl::handOut(XmlAttr* attribute,
                                                ISafeRapidXmlDOMAttribute** out) {
    return handOutWith(attribute, out, [this](XmlAttr* a, ISafeRapidXmlDOMAttribute** o) {
        convertToSafeRapidXmlAttribute(a, o);
    });
}

ErrorCode CSafeRapidXmlDOMDocumentImpl::handOut(std::vector<XmlNode*>&& nodes,
                                                ISafeRapidXmlDOMNodeList** out) {
    return handOutWith(std::move(nodes), out,
                       [this](std::vector<XmlNode*>&& n, ISafeRapidXmlDOMNodeList** o) {
                           convertToSafeRapidXmlNodeList(std::move(n), o);
                       });
}

char* CSafeRapidXmlDOMDocumentImpl::allocateString(const char* text, size_t length) {
    char* copy = m_xml.allocate_string(nullptr, length + 1);
    if (length != 0) {
        std::memcpy(copy, text, length);
    }
    copy[length] = '\0';
    return copy;
}

bool CSafeRapidXmlDOMDocumentImpl::isParsedText(const char* text, size_t length) const {
    return m_textBegin != nullptr && text >= m_textBegin && text + length <= m_textEnd;
}

std::string CSafeRapidXmlDOMDocumentImpl::print() const {
    if (m_node == nullptr) {
        return "\n";
    }
    return printXmlTree(
        &m_xml, [this](const char* text, size_t length) { return isParsedText(text, length); });
}

void CSafeRapidXmlDOMDocumentImpl::_clear() {
    // Every wrapper made so far now belongs to earlier content.
    ++m_generationCounter;
    m_xml.clear();
    m_textBegin = nullptr;
    m_textEnd = nullptr;
}

bool CSafeRapidXmlDOMDocumentImpl::_loadFromBuffer(char* text, size_t length, bool keepComments) {
    // The parser stops at a NUL byte. NULs that only end the text change nothing, but one
    // before other bytes would have what follows dropped unseen and the rest taken for the
    // whole document (a binary file read as XML loaded as an empty document).
    if (const char* nul = static_cast<const char*>(std::memchr(text, '\0', length));
        nul != nullptr && std::any_of(nul, const_cast<const char*>(text) + length,
                                      [](char c) { return c != '\0'; })) {
        return false;
    }
    if (!xmlNestingWithin(text, kMaxXmlNestingDepth)) {
        return false;
    }
    m_textBegin = text;
    m_textEnd = text + length;
    try {
        // The text is the document's own copy, so the parser may end names and values in
        // place; nothing is translated.
        if (keepComments) {
            m_xml.parse<kParseFlags | rapidxml::parse_comment_nodes>(text);
        } else {
            m_xml.parse<kParseFlags>(text);
        }
    } catch (const rapidxml::parse_error&) {
        // What the parser finished before the error is no document.
        m_xml.remove_all_nodes();
        m_xml.remove_all_attributes();
        return false;
    }
    if (hasClippedInstruction(&m_xml)) {
        m_xml.remove_all_nodes();
        m_xml.remove_all_attributes();
        return false;
    }
    m_node = &m_xml;
    return true;
}

bool CSafeRapidXmlDOMDocumentImpl::_loadXmlFileToBuffer(const char* path, char*& text,
                                                        size_t& length) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    std::string content;
    if (sys::readRegularFile(path, kMaxXmlFileSize, &content) != sys::ReadStatus::Ok) {
        return false;
    }
    length = content.size();
    text = m_xml.allocate_string(nullptr, length + 1);
    std::memcpy(text, content.data(), length);
    text[length] = '\0';
    return true;
}

ErrorCode CSafeRapidXmlDOMDocumentImpl::LoadFromFile(const char* path, bool* loaded,
                                                     bool keepComments) {
    if (loaded == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        _clear();
        char* text = nullptr;
        size_t length = 0;
        bool ok = _loadXmlFileToBuffer(path, text, length);
        if (ok && length >= 2) {
            auto b0 = static_cast<unsigned char>(text[0]);
            auto b1 = static_cast<unsigned char>(text[1]);
            // UTF-16 text (either byte order) cannot be parsed as UTF-8: refused at once.
            if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE)) {
                ok = false;
            }
        }
        ok = ok && _loadFromBuffer(text, length, keepComments);
        *loaded = ok;
        return ok ? ALDRIX_OK : ERR_XML;
    });
}

ErrorCode CSafeRapidXmlDOMDocumentImpl::LoadFromXMLString(char* text, bool* loaded,
                                                          bool keepComments) {
    if (text == nullptr || text[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        _clear();
        size_t length = std::strlen(text);
        // Parsed from a copy: the caller's text may change or go once the call returns.
        char* copy = allocateString(text, length);
        bool ok = _loadFromBuffer(copy, length, keepComments);
        if (loaded != nullptr) {
            *loaded = ok;
        }
        return ok ? ALDRIX_OK : ERR_XML;
    });
}

ErrorCode CSafeRapidXmlDOMDocumentImpl::LoadFromSignedFile(const char*, bool*, bool) {
    return ERR_NOT_IMPL;
}

ErrorCode CSafeRapidXmlDOMDocumentImpl::LoadFromEncryptedFile(const char* path, bool* loaded,
                                                              bool keepComments) {
    if (loaded == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        _clear();
        auto superRef = AldrixKernel::superUserRef();
        IAldrixUser* super = superRef.get();

        IDataFileCrypto* service =
            builtinSingleton<IDataFileCrypto>(ALDRIXInterface_package_IDataFileCrypto);
        size_t length = kEncryptedFirstBuffer;
        auto* buffer = reinterpret_cast<unsigned char*>(m_xml.allocate_string(nullptr, length));
        std::memset(buffer, 0, length);
        ErrorCode rc = service->decryptToBufferA(super, path, buffer, &length, DataFileType_XML);
        if (rc == ERR_BUFFER_TOO_SMALL) {
            if (length <= kEncryptedFirstBuffer) {
                return ERR_GENERAL;
            }
            buffer = reinterpret_cast<unsigned char*>(m_xml.allocate_string(nullptr, length));
            std::memset(buffer, 0, length);
            rc = service->decryptToBufferA(super, path, buffer, &length, DataFileType_XML);
        }
        if (rc != ALDRIX_OK) {
            return rc;
        }
        // The service needs room for the header too and copies the payload only, so zero
        // bytes always follow the text.
        bool ok = _loadFromBuffer(reinterpret_cast<char*>(buffer), length, keepComments);
        *loaded = ok;
        return ok ? ALDRIX_OK : ERR_XML;
    });
}

ErrorCode CSafeRapidXmlDOMDocumentImpl::allocateNode(tagSafeRapidXmlDOMNodeType type,
                                                     ISafeRapidXmlDOMNode** out, const char* name,
                                                     const char* value) {
    if (out == nullptr || type != SAFE_XML_NODE_ELEMENT) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        XmlNode* node = m_xml.allocate_node(rapidxml::node_element);
        auto* w = makeWrapper<CSafeRapidXMLDOMElementImpl>();
        w->setInnerNode(node);
        w->setName(name);
        w->setValue(value);
        *out = static_cast<ISafeRapidXmlDOMElement*>(w);
        return ALDRIX_OK;
    });
}

ErrorCode CSafeRapidXmlDOMDocumentImpl::allocateAttribute(ISafeRapidXmlDOMAttribute** out,
                                                          const char* name, const char* value) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        XmlAttr* attribute = m_xml.allocate_attribute();
        auto* w = makeWrapper<CSafeRapidXMLDOMAttributeImpl>();
        w->setInnerAttribute(attribute);
        w->setName(name);
        w->setValue(value);
        *out = w;
        return ALDRIX_OK;
    });
}

ErrorCode CSafeRapidXmlDOMDocumentImpl::SaveToFile(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    auto address = reinterpret_cast<uintptr_t>(this);
    auto logFailure = [&]() {
        ALDRIX_LOG_ERROR << "将SafeRapidXml对象[0x" << std::hex << address << "]保存至文件[" << path
                         << "]时发生异常，将不会保存！";
    };
    // Printed before the file is opened: a failure while printing leaves the file as it was.
    std::string text;
    if (guarded([&]() -> ErrorCode {
            text = print();
            return ALDRIX_OK;
        }) != ALDRIX_OK) {
        logFailure();
        return ERR_GENERAL;
    }
    // Replaced as a whole, so a crash midway leaves the old file, never part of the new one.
    if (!sys::replaceFile(path, text.data(), text.size(), 0644)) {
        ALDRIX_LOG_ERROR << "将SafeRapidXml对象[0x" << std::hex << address << "]保存至文件[" << path
                         << "]时发生错误，打开文件失败，将不会保存！";
        return ERR_GENERAL;
    }
    return ALDRIX_OK;
}

}  // namespace Aldrix::encoding::xml
