// Reading the host's and the plug-ins' XML configurations through the framework's DOM.
#pragma once

#include <string>

#include "packages/encoding/xml/ISafeRapidXmlDOM.h"

namespace Quorvex {

// An element of a node list (null for other node kinds).
inline Aldrix::encoding::xml::SafeXmlElementPtr elementAt(
    Aldrix::encoding::xml::ISafeRapidXmlDOMNodeList* list, unsigned long i) {
    using namespace Aldrix::encoding::xml;
    SafeXmlNodePtr node;
    SafeXmlElementPtr element;
    if (list->get_item(i, node.receive()) != 0 || !node) {
        return element;
    }
    tagSafeRapidXmlDOMNodeType type = SAFE_XML_NODE_UNKNOWN;
    if (node->get_nodeType(&type) != 0 || type != SAFE_XML_NODE_ELEMENT) {
        return element;
    }
    void* p = nullptr;
    if (node->queryInterface(ALDRIXInterface_ISafeRapidXmlDOMElement, &p) == 0) {
        *element.receive() = static_cast<ISafeRapidXmlDOMElement*>(p);
    }
    return element;
}

// The number of nodes of a list; 0 for none.
inline unsigned long lengthOf(Aldrix::encoding::xml::ISafeRapidXmlDOMNodeList* list) {
    unsigned long n = 0;
    return list != nullptr && list->get_length(&n) == 0 ? n : 0;
}

// An attribute's text; `present` tells whether it exists at all.
inline std::string attr(Aldrix::encoding::xml::ISafeRapidXmlDOMElement* e, const char* name,
                        bool* present = nullptr) {
    const char* v = e->getAttribute_unsafe(name);
    if (present != nullptr) {
        *present = v != nullptr;
    }
    return v != nullptr ? std::string(v) : std::string();
}

}  // namespace Quorvex
