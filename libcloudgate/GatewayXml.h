// Small readers over the framework's XML DOM shared by the gateway's configuration files.
#pragma once

#include <cstring>
#include <string>

#include "AldrixDefs.h"
#include "IAldrix.h"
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

// gateway.xml opened for its readers: when nothing stands at `path` (not even a link) and the
// template does, the template is moved into place first; then the plain file is loaded and
// its <gateway> element's <configs> node found. Failures are logged and answered
// (0xE0010000 for a file that does not load, 0xE001000C for a missing node); `doc` keeps the
// document alive for a caller that changes and saves it.
Aldrix::ErrorCode openGatewayConfigs(Aldrix::IAldrixUser* user, const std::string& path,
                                     const std::string& templatePath,
                                     Aldrix::encoding::xml::SafeXmlDocumentPtr& doc,
                                     Aldrix::encoding::xml::SafeXmlNodePtr& configs);

}  // namespace xml
}  // namespace gateway
