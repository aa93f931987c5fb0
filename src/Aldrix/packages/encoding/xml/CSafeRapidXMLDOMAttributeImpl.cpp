// The attribute wrapper of the DOM.
#include <cstring>

#include "SafeRapidXmlDOMImpl.h"

namespace Aldrix::encoding::xml {

void CSafeRapidXMLDOMAttributeImpl::setDoc(CSafeRapidXmlDOMDocumentImpl* doc) {
    m_doc = doc;
    m_generation = doc->generation();
    doc->addRef();
}

XmlAttr* CSafeRapidXMLDOMAttributeImpl::liveAttribute() const {
    return m_generation == m_doc->generation() ? m_attribute : nullptr;
}

void CSafeRapidXMLDOMAttributeImpl::DestroyInstance() {
    CSafeRapidXmlDOMDocumentImpl* doc = m_doc;
    this->~CSafeRapidXMLDOMAttributeImpl();
    doc->MP_Free(kPoolKind, this);
    doc->release();
}

ErrorCode CSafeRapidXMLDOMAttributeImpl::get_ownerDocument(ISafeRapidXmlDOMDocument** out) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (liveAttribute() == nullptr) {
        return noneInto(out);
    }
    m_doc->addRef();
    *out = m_doc;
    return ALDRIX_OK;
}

ErrorCode CSafeRapidXMLDOMAttributeImpl::get_parentNode(ISafeRapidXmlDOMNode** out) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    XmlAttr* attr = liveAttribute();
    return m_doc->handOut(attr != nullptr ? attr->parent() : nullptr, out);
}

void CSafeRapidXMLDOMAttributeImpl::_initCachedNodeNameAndValue() {
    if (m_cachedName.empty()) {
        m_cachedName.assign(m_attribute->name(), m_attribute->name_size());
    }
    if (m_cachedValue.empty()) {
        m_cachedValue.assign(m_attribute->value(), m_attribute->value_size());
    }
}

const char* CSafeRapidXMLDOMAttributeImpl::get_AttrName_unsafe() {
    if (liveAttribute() == nullptr) {
        return nullptr;
    }
    _initCachedNodeNameAndValue();
    return m_cachedName.c_str();
}

const char* CSafeRapidXMLDOMAttributeImpl::get_AttrValue_unsafe() {
    if (liveAttribute() == nullptr) {
        return nullptr;
    }
    _initCachedNodeNameAndValue();
    return m_cachedValue.c_str();
}

ErrorCode CSafeRapidXMLDOMAttributeImpl::setName(const char* name) {
    XmlAttr* attr = liveAttribute();
    if (attr == nullptr) {
        return ERR_GENERAL;
    }
    if (name == nullptr || name[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() {
        size_t n = std::strlen(name);
        attr->name(m_doc->allocateString(name, n), n);
        m_cachedName.assign(name, n);
        return ALDRIX_OK;
    });
}

ErrorCode CSafeRapidXMLDOMAttributeImpl::setValue(const char* value) {
    XmlAttr* attr = liveAttribute();
    if (attr == nullptr || value == nullptr) {
        return ERR_GENERAL;
    }
    return guarded([&]() {
        size_t n = std::strlen(value);
        attr->value(m_doc->allocateString(value, n), n);
        m_cachedValue.assign(value, n);
        return ALDRIX_OK;
    });
}

XmlAttr* namedAttributeFrom(XmlAttr* from, const char* name, size_t length, bool forward) {
    for (XmlAttr* a = from; a != nullptr;
         a = forward ? a->next_attribute() : a->previous_attribute()) {
        if (a->name_size() == length && std::memcmp(a->name(), name, length) == 0) {
            return a;
        }
    }
    return nullptr;
}

ErrorCode CSafeRapidXMLDOMAttributeImpl::neighbour(const char* name, bool forward,
                                                   ISafeRapidXmlDOMAttribute** out) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    XmlAttr* attr = liveAttribute();
    if (attr == nullptr) {
        return noneInto(out);
    }
    if (name == nullptr) {
        return ERR_INVALID_ARG;
    }
    // Neighbours are only meaningful while the attribute belongs to an element; a detached
    // attribute keeps stale or unset links.
    XmlAttr* found = nullptr;
    if (attr->parent() != nullptr) {
        found = namedAttributeFrom(forward ? attr->next_attribute() : attr->previous_attribute(),
                                   name, std::strlen(name), forward);
    }
    return m_doc->handOut(found, out);
}

ErrorCode CSafeRapidXMLDOMAttributeImpl::get_previous_attribute(const char* name,
                                                                ISafeRapidXmlDOMAttribute** out) {
    return neighbour(name, false, out);
}

ErrorCode CSafeRapidXMLDOMAttributeImpl::get_next_attribute(const char* name,
                                                            ISafeRapidXmlDOMAttribute** out) {
    return neighbour(name, true, out);
}

}  // namespace Aldrix::encoding::xml
