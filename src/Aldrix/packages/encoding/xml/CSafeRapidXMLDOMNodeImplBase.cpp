// The node behaviour shared by the element, text and processing-instruction wrappers and the
// document.
#include <cstring>

#include "CSafeRapidXmlXPathParser.h"
#include "SafeRapidXmlDOMImpl.h"

namespace Aldrix::encoding::xml {

namespace {

tagSafeRapidXmlDOMNodeType domType(const XmlNode* node) {
    switch (node->type()) {
        case rapidxml::node_document:
            return SAFE_XML_NODE_DOCUMENT;
        case rapidxml::node_element:
            return SAFE_XML_NODE_ELEMENT;
        case rapidxml::node_data:
            return SAFE_XML_NODE_TEXT;
        case rapidxml::node_cdata:
            return SAFE_XML_NODE_CDATA_SECTION;
        case rapidxml::node_comment:
            return SAFE_XML_NODE_COMMENT;
        case rapidxml::node_declaration:
        case rapidxml::node_pi:
            return SAFE_XML_NODE_PROCESSING_INSTRUCTION;
        case rapidxml::node_doctype:
            return SAFE_XML_NODE_DOCUMENT_TYPE;
    }
    return SAFE_XML_NODE_UNKNOWN;
}

const char* fixedName(const XmlNode* node) {
    switch (node->type()) {
        case rapidxml::node_document:
            return "#document";
        case rapidxml::node_data:
            return "#text";
        case rapidxml::node_cdata:
            return "#cdata-section";
        case rapidxml::node_comment:
            return "#comment";
        case rapidxml::node_declaration:
            return "xml";
        default:
            return nullptr;
    }
}

size_t nameLength(const char* name) {
    return std::strlen(name);
}

}  // namespace

void CSafeRapidXMLDOMNodeImplBase::setDoc(CSafeRapidXmlDOMDocumentImpl* doc) {
    m_doc = doc;
    m_generation = doc->generation();
    doc->addRef();
}

XmlNode* CSafeRapidXMLDOMNodeImplBase::liveNode() const {
    if (m_node == nullptr) {
        return nullptr;
    }
    if (!m_isDocumentPart && m_generation != m_doc->generation()) {
        return nullptr;
    }
    return m_node;
}

XmlNode* CSafeRapidXMLDOMNodeImplBase::nodeOfSameDocument(ISafeRapidXmlDOMNode* wrapper) const {
    auto* part = dynamic_cast<CSafeRapidXMLDOMNodeImplBase*>(wrapper);
    // A node of another document would dangle once that document is released.
    if (part == nullptr || part->m_doc != m_doc) {
        return nullptr;
    }
    return part->liveNode();
}

XmlAttr* CSafeRapidXMLDOMNodeImplBase::attributeOfSameDocument(
    ISafeRapidXmlDOMAttribute* wrapper) const {
    auto* attr = dynamic_cast<CSafeRapidXMLDOMAttributeImpl*>(wrapper);
    if (attr == nullptr || attr->document() != m_doc) {
        return nullptr;
    }
    return attr->liveAttribute();
}

ErrorCode CSafeRapidXMLDOMNodeImplBase::_get_nodeType(tagSafeRapidXmlDOMNodeType* type) {
    if (type == nullptr) {
        return ERR_INVALID_ARG;
    }
    XmlNode* node = liveNode();
    if (node == nullptr) {
        return ERR_GENERAL;
    }
    *type = domType(node);
    return ALDRIX_OK;
}

ErrorCode CSafeRapidXMLDOMNodeImplBase::_get_parentNode(ISafeRapidXmlDOMNode** out) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    XmlNode* node = liveNode();
    return m_doc->handOut(node != nullptr ? node->parent() : nullptr, out);
}

ErrorCode CSafeRapidXMLDOMNodeImplBase::_get_childNodes(ISafeRapidXmlDOMNodeList** out) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    XmlNode* node = liveNode();
    if (node == nullptr) {
        return noneInto(out);
    }
    return guarded([&]() {
        std::vector<XmlNode*> children;
        for (XmlNode* c = node->first_node(); c != nullptr; c = c->next_sibling()) {
            children.push_back(c);
        }
        return m_doc->handOut(std::move(children), out);
    });
}

ErrorCode CSafeRapidXMLDOMNodeImplBase::_get_firstChild(ISafeRapidXmlDOMNode** out) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    XmlNode* node = liveNode();
    XmlNode* child = node != nullptr ? node->first_node() : nullptr;
    return m_doc->handOut(child, out);
}

ErrorCode CSafeRapidXMLDOMNodeImplBase::_get_lastChild(ISafeRapidXmlDOMNode** out) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    XmlNode* node = liveNode();
    XmlNode* child = node != nullptr && node->first_node() != nullptr ? node->last_node() : nullptr;
    return m_doc->handOut(child, out);
}

ErrorCode CSafeRapidXMLDOMNodeImplBase::_get_firstAttribute(ISafeRapidXmlDOMAttribute** out,
                                                            const char* name) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    XmlNode* node = liveNode();
    XmlAttr* attr = nullptr;
    if (node != nullptr) {
        attr = name == nullptr ? node->first_attribute()
                               : node->first_attribute(name, nameLength(name));
    }
    return m_doc->handOut(attr, out);
}

ErrorCode CSafeRapidXMLDOMNodeImplBase::_get_lastAttribute(ISafeRapidXmlDOMAttribute** out,
                                                           const char* name) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    XmlNode* node = liveNode();
    XmlAttr* attr = nullptr;
    if (node != nullptr) {
        attr = node->last_attribute();
        if (name != nullptr) {
            attr = namedAttributeFrom(attr, name, nameLength(name), false);
        }
    }
    return m_doc->handOut(attr, out);
}

ErrorCode CSafeRapidXMLDOMNodeImplBase::_hasChildNodes(bool* out) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    XmlNode* node = liveNode();
    if (node == nullptr) {
        return ERR_GENERAL;
    }
    *out = node->first_node() != nullptr;
    return ALDRIX_OK;
}

ErrorCode CSafeRapidXMLDOMNodeImplBase::_get_ownerDocument(ISafeRapidXmlDOMDocument** out) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (liveNode() == nullptr) {
        return noneInto(out);
    }
    if (m_isDocumentPart) {
        *out = nullptr;
        return ALDRIX_OK;
    }
    m_doc->addRef();
    *out = m_doc;
    return ALDRIX_OK;
}

ErrorCode CSafeRapidXMLDOMNodeImplBase::_selectNodes(const char* path,
                                                     ISafeRapidXmlDOMNodeList** out) {
    if (path == nullptr || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    XmlNode* node = liveNode();
    if (node == nullptr) {
        return ERR_GENERAL;
    }
    return guarded([&]() -> ErrorCode {
        std::vector<XmlNode*> all;
        XmlNode* one = nullptr;
        if (CSafeRapidXmlXPathParser::select(node, path, false, all, one) ==
            CSafeRapidXmlXPathParser::Result::Unreadable) {
            return ERR_GENERAL;
        }
        return m_doc->handOut(std::move(all), out);
    });
}

ErrorCode CSafeRapidXMLDOMNodeImplBase::_selectSingleNode(const char* path,
                                                          ISafeRapidXmlDOMNode** out) {
    if (path == nullptr || path[0] == '\0' || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    XmlNode* node = liveNode();
    if (node == nullptr) {
        return ERR_GENERAL;
    }
    return guarded([&]() -> ErrorCode {
        std::vector<XmlNode*> all;
        XmlNode* one = nullptr;
        switch (CSafeRapidXmlXPathParser::select(node, path, true, all, one)) {
            case CSafeRapidXmlXPathParser::Result::Unreadable:
                return ERR_GENERAL;
            case CSafeRapidXmlXPathParser::Result::Nothing:
                return noneInto(out);
            case CSafeRapidXmlXPathParser::Result::Found:
                break;
        }
        return m_doc->handOut(one, out);
    });
}

ErrorCode CSafeRapidXMLDOMNodeImplBase::_removeAllClildNodes() {
    XmlNode* node = liveNode();
    if (node == nullptr) {
        return ERR_GENERAL;
    }
    node->remove_all_nodes();
    return ALDRIX_OK;
}

ErrorCode CSafeRapidXMLDOMNodeImplBase::_appendNode(ISafeRapidXmlDOMNode* child) {
    return _insertNode(nullptr, child);
}

ErrorCode CSafeRapidXMLDOMNodeImplBase::_removeNode(ISafeRapidXmlDOMNode* child) {
    XmlNode* node = liveNode();
    if (node == nullptr) {
        return ERR_GENERAL;
    }
    XmlNode* c = nodeOfSameDocument(child);
    if (c == nullptr || c->parent() != node) {
        return ERR_INVALID_ARG;
    }
    node->remove_node(c);
    return ALDRIX_OK;
}

ErrorCode CSafeRapidXMLDOMNodeImplBase::_insertNode(ISafeRapidXmlDOMNode* before,
                                                    ISafeRapidXmlDOMNode* child) {
    XmlNode* node = liveNode();
    if (node == nullptr) {
        return ERR_GENERAL;
    }
    XmlNode* c = nodeOfSameDocument(child);
    if (c == nullptr || c->parent() != nullptr || c->type() == rapidxml::node_document) {
        return ERR_INVALID_ARG;
    }
    // A node cannot go below itself: the tree would become a cycle.
    for (XmlNode* up = node; up != nullptr; up = up->parent()) {
        if (up == c) {
            return ERR_INVALID_ARG;
        }
    }
    if (before == nullptr) {
        node->append_node(c);
        return ALDRIX_OK;
    }
    XmlNode* b = nodeOfSameDocument(before);
    if (b == nullptr || b->parent() != node) {
        return ERR_INVALID_ARG;
    }
    node->insert_node(b, c);
    return ALDRIX_OK;
}

ErrorCode CSafeRapidXMLDOMNodeImplBase::_setName(const char* name) {
    XmlNode* node = liveNode();
    if (node == nullptr) {
        return ERR_GENERAL;
    }
    if (name == nullptr || name[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() {
        size_t n = std::strlen(name);
        node->name(m_doc->allocateString(name, n), n);
        m_cachedName.assign(name, n);
        return ALDRIX_OK;
    });
}

ErrorCode CSafeRapidXMLDOMNodeImplBase::_setValue(const char* value) {
    XmlNode* node = liveNode();
    if (node == nullptr) {
        return ERR_GENERAL;
    }
    if (value == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() {
        size_t n = std::strlen(value);
        char* copy = m_doc->allocateString(value, n);
        node->value(copy, n);
        m_cachedValue.assign(value, n);
        XmlNode* only = node->first_node();
        if (only != nullptr && only->next_sibling() == nullptr &&
            only->type() == rapidxml::node_data) {
            only->value(copy, n);
        }
        return ALDRIX_OK;
    });
}

ErrorCode CSafeRapidXMLDOMNodeImplBase::_removeAttribute(ISafeRapidXmlDOMAttribute* attribute) {
    XmlNode* node = liveNode();
    if (node == nullptr) {
        return ERR_GENERAL;
    }
    XmlAttr* a = attributeOfSameDocument(attribute);
    if (a == nullptr || a->parent() != node) {
        return ERR_INVALID_ARG;
    }
    node->remove_attribute(a);
    return ALDRIX_OK;
}

ErrorCode CSafeRapidXMLDOMNodeImplBase::_appendAttribute(ISafeRapidXmlDOMAttribute* attribute) {
    return _insertAttribute(nullptr, attribute);
}

ErrorCode CSafeRapidXMLDOMNodeImplBase::_insertAttribute(ISafeRapidXmlDOMAttribute* before,
                                                         ISafeRapidXmlDOMAttribute* attribute) {
    XmlNode* node = liveNode();
    if (node == nullptr) {
        return ERR_GENERAL;
    }
    XmlAttr* a = attributeOfSameDocument(attribute);
    if (a == nullptr || a->parent() != nullptr) {
        return ERR_INVALID_ARG;
    }
    if (before == nullptr) {
        node->append_attribute(a);
        return ALDRIX_OK;
    }
    XmlAttr* b = attributeOfSameDocument(before);
    if (b == nullptr || b->parent() != node) {
        return ERR_INVALID_ARG;
    }
    node->insert_attribute(b, a);
    return ALDRIX_OK;
}

ErrorCode CSafeRapidXMLDOMNodeImplBase::_removeAllAttributes() {
    XmlNode* node = liveNode();
    if (node == nullptr) {
        return ERR_GENERAL;
    }
    node->remove_all_attributes();
    return ALDRIX_OK;
}

const char* CSafeRapidXMLDOMNodeImplBase::_get_nodeName_unsafe() {
    XmlNode* node = liveNode();
    if (node == nullptr) {
        return nullptr;
    }
    if (const char* fixed = fixedName(node)) {
        m_cachedName = fixed;
    } else if (m_cachedName.empty()) {
        m_cachedName.assign(node->name(), node->name_size());
    }
    return m_cachedName.c_str();
}

const char* CSafeRapidXMLDOMNodeImplBase::_get_nodeValue_unsafe() {
    XmlNode* node = liveNode();
    if (node == nullptr) {
        return nullptr;
    }
    if (m_cachedValue.empty()) {
        m_cachedValue.assign(node->value(), node->value_size());
    }
    return m_cachedValue.c_str();
}

const char* CSafeRapidXMLDOMNodeImplBase::_get_text_unsafe() {
    XmlNode* node = liveNode();
    if (node == nullptr) {
        return nullptr;
    }
    if (m_cachedText.empty()) {
        // Document order without recursion: trees edited through the DOM can be deep.
        XmlNode* n = node->first_node();
        while (n != nullptr) {
            if (n->type() == rapidxml::node_data || n->type() == rapidxml::node_cdata) {
                m_cachedText.append(n->value(), n->value_size());
            }
            if (n->first_node() != nullptr) {
                n = n->first_node();
                continue;
            }
            while (n != node && n->next_sibling() == nullptr) {
                n = n->parent();
            }
            n = n != node ? n->next_sibling() : nullptr;
        }
    }
    return m_cachedText.c_str();
}

const char* CSafeRapidXMLDOMNodeImplBase::_getAttribute_unsafe(const char* name) {
    XmlNode* node = liveNode();
    if (node == nullptr || name == nullptr || name[0] == '\0') {
        return nullptr;
    }
    XmlAttr* attr = node->first_attribute(name, std::strlen(name));
    // Every value in the document is NUL-terminated (parsed in place or set as a copy).
    return attr != nullptr ? attr->value() : nullptr;
}

}  // namespace Aldrix::encoding::xml
