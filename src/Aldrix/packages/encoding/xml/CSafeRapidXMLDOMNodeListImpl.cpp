// The node list wrapper of the DOM: a fixed list of nodes taken when it was made.
#include "SafeRapidXmlDOMImpl.h"

namespace Aldrix::encoding::xml {

void CSafeRapidXMLDOMNodeListImpl::setDoc(CSafeRapidXmlDOMDocumentImpl* doc) {
    m_doc = doc;
    m_generation = doc->generation();
    doc->addRef();
}

bool CSafeRapidXMLDOMNodeListImpl::stale() const {
    return m_generation != m_doc->generation();
}

void CSafeRapidXMLDOMNodeListImpl::DestroyInstance() {
    CSafeRapidXmlDOMDocumentImpl* doc = m_doc;
    this->~CSafeRapidXMLDOMNodeListImpl();
    doc->MP_Free(kPoolKind, this);
    doc->release();
}

ErrorCode CSafeRapidXMLDOMNodeListImpl::get_item(unsigned long index, ISafeRapidXmlDOMNode** out) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (stale()) {
        return noneInto(out);
    }
    if (index >= m_nodes.size()) {
        *out = nullptr;
        return ERR_INVALID_ARG;
    }
    return m_doc->handOut(m_nodes[index], out);
}

ErrorCode CSafeRapidXMLDOMNodeListImpl::get_length(unsigned long* out) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    *out = static_cast<unsigned long>(m_nodes.size());
    return ALDRIX_OK;
}

ErrorCode CSafeRapidXMLDOMNodeListImpl::nextNode(ISafeRapidXmlDOMNode** out) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (stale() || m_cursor >= m_nodes.size()) {
        return noneInto(out);
    }
    const ErrorCode rc = m_doc->handOut(m_nodes[m_cursor], out);
    if (rc == ALDRIX_OK) {
        ++m_cursor;
    }
    return rc;
}

ErrorCode CSafeRapidXMLDOMNodeListImpl::reset() {
    m_cursor = 0;
    return ALDRIX_OK;
}

}  // namespace Aldrix::encoding::xml
