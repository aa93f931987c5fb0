// Small readers over the framework's XML DOM shared by the gateway's configuration files.
#pragma once

#include <cstring>

#include "packages/encoding/xml/ISafeRapidXmlDOM.h"

namespace gateway {
namespace xml {

// `node` as an element; empty for any other kind of node.
inline Aldrix::encoding::xml::SafeXmlElementPtr asElement(
    Aldrix::encoding::xml::ISafeRapidXmlDOMNode* node) {
    using namespace Aldrix::encoding::xml;
    SafeXmlElementPtr element;
    tagSafeRapidXmlDOMNodeType type = SAFE_XML_NODE_UNKNOWN;
    if (node == nullptr || node->get_nodeType(&type) != 0 || type != SAFE_XML_NODE_ELEMENT) {
        return element;
    }
    void* p = nullptr;
    if (node->queryInterface(ALDRIXInterface_ISafeRapidXmlDOMElement, &p) == 0) {
        *element.receive() = static_cast<ISafeRapidXmlDOMElement*>(p);
    }
    return element;
}

// The document's first element child, when it carries `name`.
inline Aldrix::encoding::xml::SafeXmlNodePtr firstElementNamed(
    Aldrix::encoding::xml::ISafeRapidXmlDOMDocument* doc, const char* name) {
    using namespace Aldrix::encoding::xml;
    SafeXmlNodeListPtr children;
    if (doc->get_childNodes(children.receive()) != 0 || !children) {
        return SafeXmlNodePtr();
    }
    SafeXmlNodePtr item;
    while (children->nextNode(item.receive()) == 0 && item) {
        tagSafeRapidXmlDOMNodeType type = SAFE_XML_NODE_UNKNOWN;
        if (item->get_nodeType(&type) == 0 && type == SAFE_XML_NODE_ELEMENT) {
            const char* tag = item->get_nodeName_unsafe();
            return tag != nullptr && std::strcmp(tag, name) == 0 ? item : SafeXmlNodePtr();
        }
    }
    return SafeXmlNodePtr();
}

}  // namespace xml
}  // namespace gateway
