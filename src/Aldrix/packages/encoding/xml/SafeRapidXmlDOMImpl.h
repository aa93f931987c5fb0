// The XML document, its node, attribute and node-list wrappers and their pool (internal to
// libAldrix).
//
// Every wrapper records the document's load generation when it is made. A load frees the
// node memory and starts a new generation, so a wrapper of earlier content finds its
// generation out of date and behaves as a wrapper without a node: it never reads freed
// node memory, not even when it is released.
#pragma once

#include <rapidxml/rapidxml.hpp>

#include <new>
#include <string>
#include <vector>

#include "AldrixObject.h"
#include "ISafeRapidXmlDOM.h"

namespace Aldrix::encoding::xml {

using XmlNode = rapidxml::xml_node<char>;
using XmlAttr = rapidxml::xml_attribute<char>;
using XmlDocument = rapidxml::xml_document<char>;

class CSafeRapidXmlDOMDocumentImpl;

// Deepest element nesting accepted from outside text: the parser recurses once per level.
inline constexpr size_t kMaxXmlNestingDepth = 256;

// How outside text is parsed (comments are added when kept). End tags must name the element
// they close: text whose tags do not nest is not XML, and a document read from it would save
// as something else.
inline constexpr int kXmlParseFlags =
    rapidxml::parse_declaration_node | rapidxml::parse_doctype_node | rapidxml::parse_pi_nodes |
    rapidxml::parse_no_entity_translation | rapidxml::parse_validate_closing_tags;

// The first attribute named `name` (`length` bytes) from `from` on, stepping to the next
// attribute (`forward`) or the previous one; null when there is none.
XmlAttr* namedAttributeFrom(XmlAttr* from, const char* name, size_t length, bool forward);

// A null wrapper and a general failure: the answer of a call that finds nothing to wrap.
template <class T>
ErrorCode noneInto(T** out) {
    *out = nullptr;
    return ERR_GENERAL;
}

// The node behaviour shared by the element, text and processing-instruction wrappers and
// by the document itself.
class CSafeRapidXMLDOMNodeImplBase {
public:
    ErrorCode _get_nodeType(tagSafeRapidXmlDOMNodeType* type);
    ErrorCode _get_parentNode(ISafeRapidXmlDOMNode** out);
    ErrorCode _get_childNodes(ISafeRapidXmlDOMNodeList** out);
    ErrorCode _get_firstChild(ISafeRapidXmlDOMNode** out);
    ErrorCode _get_lastChild(ISafeRapidXmlDOMNode** out);
    ErrorCode _get_firstAttribute(ISafeRapidXmlDOMAttribute** out, const char* name);
    ErrorCode _get_lastAttribute(ISafeRapidXmlDOMAttribute** out, const char* name);
    ErrorCode _hasChildNodes(bool* out);
    ErrorCode _get_ownerDocument(ISafeRapidXmlDOMDocument** out);
    ErrorCode _selectNodes(const char* path, ISafeRapidXmlDOMNodeList** out);
    ErrorCode _selectSingleNode(const char* path, ISafeRapidXmlDOMNode** out);
    ErrorCode _removeAllClildNodes();
    ErrorCode _appendNode(ISafeRapidXmlDOMNode* child);
    ErrorCode _removeNode(ISafeRapidXmlDOMNode* child);
    ErrorCode _insertNode(ISafeRapidXmlDOMNode* before, ISafeRapidXmlDOMNode* child);
    ErrorCode _setName(const char* name);
    ErrorCode _setValue(const char* value);
    ErrorCode _removeAttribute(ISafeRapidXmlDOMAttribute* attribute);
    ErrorCode _appendAttribute(ISafeRapidXmlDOMAttribute* attribute);
    ErrorCode _insertAttribute(ISafeRapidXmlDOMAttribute* before,
                               ISafeRapidXmlDOMAttribute* attribute);
    ErrorCode _removeAllAttributes();
    const char* _get_nodeName_unsafe();
    const char* _get_nodeValue_unsafe();
    const char* _get_text_unsafe();
    const char* _getAttribute_unsafe(const char* name);

    // The node, or null for a document that has not loaded and for a wrapper of earlier
    // content.
    XmlNode* liveNode() const;
    CSafeRapidXmlDOMDocumentImpl* document() const { return m_doc; }

    // Binds a pooled wrapper: one document reference, the node, the current generation.
    void setDoc(CSafeRapidXmlDOMDocumentImpl* doc);
    void setInnerNode(XmlNode* node) { m_node = node; }

protected:
    CSafeRapidXMLDOMNodeImplBase() = default;
    ~CSafeRapidXMLDOMNodeImplBase() = default;

    // The live node of a wrapper handed in by a caller: of this document only, else null.
    XmlNode* nodeOfSameDocument(ISafeRapidXmlDOMNode* wrapper) const;
    XmlAttr* attributeOfSameDocument(ISafeRapidXmlDOMAttribute* wrapper) const;

    std::string m_cachedName;
    std::string m_cachedText;
    std::string m_cachedValue;
    XmlNode* m_node = nullptr;
    CSafeRapidXmlDOMDocumentImpl* m_doc = nullptr;
    uint64_t m_generation = 0;
    bool m_isDocumentPart = false;
};

// Implements the node operations of interface I by forwarding them to the node part of
// Derived.
template <class I, class Derived>
class CSafeRapidXmlNodeForwarder : public I {
public:
    ErrorCode get_nodeType(tagSafeRapidXmlDOMNodeType* type) override {
        return part()->_get_nodeType(type);
    }
    ErrorCode get_parentNode(ISafeRapidXmlDOMNode** out) override {
        return part()->_get_parentNode(out);
    }
    ErrorCode get_childNodes(ISafeRapidXmlDOMNodeList** out) override {
        return part()->_get_childNodes(out);
    }
    ErrorCode get_firstChild(ISafeRapidXmlDOMNode** out) override {
        return part()->_get_firstChild(out);
    }
    ErrorCode get_lastChild(ISafeRapidXmlDOMNode** out) override {
        return part()->_get_lastChild(out);
    }
    ErrorCode get_firstAttribute(ISafeRapidXmlDOMAttribute** out, const char* name) override {
        return part()->_get_firstAttribute(out, name);
    }
    ErrorCode get_lastAttribute(ISafeRapidXmlDOMAttribute** out, const char* name) override {
        return part()->_get_lastAttribute(out, name);
    }
    ErrorCode hasChildNodes(bool* out) override { return part()->_hasChildNodes(out); }
    ErrorCode get_ownerDocument(ISafeRapidXmlDOMDocument** out) override {
        return part()->_get_ownerDocument(out);
    }
    ErrorCode selectNodes(const char* path, ISafeRapidXmlDOMNodeList** out) override {
        return part()->_selectNodes(path, out);
    }
    ErrorCode selectSingleNode(const char* path, ISafeRapidXmlDOMNode** out) override {
        return part()->_selectSingleNode(path, out);
    }
    ErrorCode removeAllClildNodes() override { return part()->_removeAllClildNodes(); }
    ErrorCode appendNode(ISafeRapidXmlDOMNode* child) override {
        return part()->_appendNode(child);
    }
    ErrorCode removeNode(ISafeRapidXmlDOMNode* child) override {
        return part()->_removeNode(child);
    }
    ErrorCode insertNode(ISafeRapidXmlDOMNode* before, ISafeRapidXmlDOMNode* child) override {
        return part()->_insertNode(before, child);
    }
    ErrorCode setName(const char* name) override { return part()->_setName(name); }
    ErrorCode setValue(const char* value) override { return part()->_setValue(value); }
    ErrorCode removeAttribute(ISafeRapidXmlDOMAttribute* attribute) override {
        return part()->_removeAttribute(attribute);
    }
    ErrorCode appendAttribute(ISafeRapidXmlDOMAttribute* attribute) override {
        return part()->_appendAttribute(attribute);
    }
    ErrorCode insertAttribute(ISafeRapidXmlDOMAttribute* before,
                              ISafeRapidXmlDOMAttribute* attribute) override {
        return part()->_insertAttribute(before, attribute);
    }
    ErrorCode removeAllAttributes() override { return part()->_removeAllAttributes(); }
    const char* get_nodeName_unsafe() override { return part()->_get_nodeName_unsafe(); }
    const char* get_nodeValue_unsafe() override { return part()->_get_nodeValue_unsafe(); }

private:
    CSafeRapidXMLDOMNodeImplBase* part() { return static_cast<Derived*>(this); }
};

// The forwarder answers to the identifiers of the interface it implements.
template <class I, class Derived>
constexpr InterfaceIdSet aldrixIdsOf(const CSafeRapidXmlNodeForwarder<I, Derived>*) {
    return interfaceIds<I>();
}

// Second memory pool of a document: wrapper objects only, with a free list per kind so a
// released wrapper's memory serves the next wrapper of its kind. Never shrinks while the
// document lives.
class CSafeRapidXmlMemoryPool {
public:
    enum Kind { kElement, kText, kProcessingInstruction, kAttribute, kNodeList, kKindCount };

    void* allocate(Kind kind, size_t size);
    void free(Kind kind, void* memory);

private:
    struct MEMPOOL_BUFFER {
        MEMPOOL_BUFFER* next;
    };
    rapidxml::memory_pool<char> m_pool;
    MEMPOOL_BUFFER* m_free[kKindCount] = {};
};

bool idMatches(const InterfaceIdSet& ids, const char* name);

// A pooled node wrapper of interface I.
template <class Derived, class I, CSafeRapidXmlMemoryPool::Kind K>
class CSafeRapidXmlNodeWrapper
    : public CSafeRapidXMLDOMNodeImplBase,
      public CObjectBaseImpl<Derived, CSafeRapidXmlNodeForwarder<I, Derived>> {
public:
    static constexpr CSafeRapidXmlMemoryPool::Kind kPoolKind = K;

    ErrorCode queryInterface(const char* name, void** out) override {
        if (name == nullptr || out == nullptr) {
            return ERR_INVALID_ARG;
        }
        if (idMatches(interfaceIds<I>(), name) ||
            idMatches(interfaceIds<ISafeRapidXmlDOMNode>(), name) ||
            idMatches(interfaceIds<IAldrixUnknown>(), name)) {
            *out = static_cast<I*>(static_cast<Derived*>(this));
            this->addRef();
            return ALDRIX_OK;
        }
        return ERR_NO_INTERFACE;
    }
    void DestroyInstance() override;
};

class CSafeRapidXMLDOMElementImpl
    : public CSafeRapidXmlNodeWrapper<CSafeRapidXMLDOMElementImpl, ISafeRapidXmlDOMElement,
                                      CSafeRapidXmlMemoryPool::kElement> {
public:
    const char* get_text_unsafe() override { return _get_text_unsafe(); }
    const char* get_tagName_unsafe() override { return _get_nodeName_unsafe(); }
    const char* getAttribute_unsafe(const char* name) override {
        return _getAttribute_unsafe(name);
    }
};

// Text, CDATA, comment and document-type nodes.
class CSafeRapidXmlDOMTextImpl
    : public CSafeRapidXmlNodeWrapper<CSafeRapidXmlDOMTextImpl, ISafeRapidXmlDOMText,
                                      CSafeRapidXmlMemoryPool::kText> {};

class CSafeRapidXmlProcessingInstructionImpl
    : public CSafeRapidXmlNodeWrapper<CSafeRapidXmlProcessingInstructionImpl,
                                      ISafeRapidXmlDOMProcessingInstruction,
                                      CSafeRapidXmlMemoryPool::kProcessingInstruction> {};

class CSafeRapidXMLDOMAttributeImpl
    : public CObjectBaseImpl<CSafeRapidXMLDOMAttributeImpl, ISafeRapidXmlDOMAttribute> {
public:
    static constexpr CSafeRapidXmlMemoryPool::Kind kPoolKind = CSafeRapidXmlMemoryPool::kAttribute;

    ErrorCode get_ownerDocument(ISafeRapidXmlDOMDocument** out) override;
    ErrorCode get_parentNode(ISafeRapidXmlDOMNode** out) override;
    const char* get_AttrName_unsafe() override;
    const char* get_AttrValue_unsafe() override;
    ErrorCode setName(const char* name) override;
    ErrorCode setValue(const char* value) override;
    ErrorCode get_previous_attribute(const char* name, ISafeRapidXmlDOMAttribute** out) override;
    ErrorCode get_next_attribute(const char* name, ISafeRapidXmlDOMAttribute** out) override;
    void DestroyInstance() override;

    void setDoc(CSafeRapidXmlDOMDocumentImpl* doc);
    void setInnerAttribute(XmlAttr* attribute) { m_attribute = attribute; }
    // The attribute, or null for a wrapper of earlier content.
    XmlAttr* liveAttribute() const;
    CSafeRapidXmlDOMDocumentImpl* document() const { return m_doc; }

private:
    void _initCachedNodeNameAndValue();
    // The nearest attribute named `name` of the same element after (`forward`) or before this.
    ErrorCode neighbour(const char* name, bool forward, ISafeRapidXmlDOMAttribute** out);

    std::string m_cachedName;
    std::string m_cachedValue;
    XmlAttr* m_attribute = nullptr;
    CSafeRapidXmlDOMDocumentImpl* m_doc = nullptr;
    uint64_t m_generation = 0;
};

class CSafeRapidXMLDOMNodeListImpl
    : public CObjectBaseImpl<CSafeRapidXMLDOMNodeListImpl, ISafeRapidXmlDOMNodeList> {
public:
    static constexpr CSafeRapidXmlMemoryPool::Kind kPoolKind = CSafeRapidXmlMemoryPool::kNodeList;

    ErrorCode get_item(unsigned long index, ISafeRapidXmlDOMNode** out) override;
    ErrorCode get_length(unsigned long* out) override;
    ErrorCode nextNode(ISafeRapidXmlDOMNode** out) override;
    ErrorCode reset() override;
    void DestroyInstance() override;

    void setDoc(CSafeRapidXmlDOMDocumentImpl* doc);
    void setNodes(std::vector<XmlNode*>&& nodes) { m_nodes = std::move(nodes); }

private:
    bool stale() const;

    CSafeRapidXmlDOMDocumentImpl* m_doc = nullptr;
    std::vector<XmlNode*> m_nodes;
    size_t m_cursor = 0;
    uint64_t m_generation = 0;
};

class CSafeRapidXmlDOMDocumentImpl
    : public CSafeRapidXMLDOMNodeImplBase,
      public CObjectBaseImpl<
          CSafeRapidXmlDOMDocumentImpl,
          CSafeRapidXmlNodeForwarder<ISafeRapidXmlDOMDocument, CSafeRapidXmlDOMDocumentImpl>> {
public:
    CSafeRapidXmlDOMDocumentImpl();
    ~CSafeRapidXmlDOMDocumentImpl() override;

    ErrorCode queryInterface(const char* name, void** out) override;

    ErrorCode LoadFromFile(const char* path, bool* loaded, bool keepComments) override;
    ErrorCode LoadFromXMLString(char* text, bool* loaded, bool keepComments) override;
    ErrorCode LoadFromSignedFile(const char* path, bool* loaded, bool keepComments) override;
    ErrorCode LoadFromEncryptedFile(const char* path, bool* loaded, bool keepComments) override;
    ErrorCode allocateNode(tagSafeRapidXmlDOMNodeType type, ISafeRapidXmlDOMNode** out,
                           const char* name, const char* value) override;
    ErrorCode allocateAttribute(ISafeRapidXmlDOMAttribute** out, const char* name,
                                const char* value) override;
    ErrorCode SaveToFile(const char* path) override;

    // Wrappers for nodes of this document (nothing for a null node or out).
    void convertToSafeRapidXmlNode(XmlNode* node, ISafeRapidXmlDOMNode** out);
    void convertToSafeRapidXmlAttribute(XmlAttr* attribute, ISafeRapidXmlDOMAttribute** out);
    void convertToSafeRapidXmlNodeList(std::vector<XmlNode*>&& nodes,
                                       ISafeRapidXmlDOMNodeList** out);
    // The tail of every call that answers with a wrapper: `*out` receives a new wrapper of
    // the node, attribute or list; with no node or attribute it is set to null and the answer
    // is a general failure.
    ErrorCode handOut(XmlNode* node, ISafeRapidXmlDOMNode** out);
    ErrorCode handOut(XmlAttr* attribute, ISafeRapidXmlDOMAttribute** out);
    ErrorCode handOut(std::vector<XmlNode*>&& nodes, ISafeRapidXmlDOMNodeList** out);
    // Gives a pooled wrapper's memory back to the pool.
    void MP_Free(CSafeRapidXmlMemoryPool::Kind kind, void* memory) {
        m_wrappers.free(kind, memory);
    }

    // A NUL-terminated copy of `length` bytes in the node memory.
    char* allocateString(const char* text, size_t length);
    uint64_t generation() const { return m_generationCounter; }
    XmlDocument& tree() { return m_xml; }
    // Whether [text, text + length) lies in the text the last load parsed: such text is
    // written back as it was read.
    bool isParsedText(const char* text, size_t length) const;
    // The document printed as it is saved.
    std::string print() const;

private:
    void _clear();
    bool _loadFromBuffer(char* text, size_t length, bool keepComments);
    bool _loadXmlFileToBuffer(const char* path, char*& text, size_t& length);
    template <class W>
    W* makeWrapper();

    XmlDocument m_xml;
    CSafeRapidXmlMemoryPool m_wrappers;
    uint64_t m_generationCounter = 1;
    const char* m_textBegin = nullptr;
    const char* m_textEnd = nullptr;
};

template <class Derived, class I, CSafeRapidXmlMemoryPool::Kind K>
void CSafeRapidXmlNodeWrapper<Derived, I, K>::DestroyInstance() {
    CSafeRapidXmlDOMDocumentImpl* doc = m_doc;
    auto* self = static_cast<Derived*>(this);
    self->~Derived();
    doc->MP_Free(K, self);
    doc->release();
}

}  // namespace Aldrix::encoding::xml
