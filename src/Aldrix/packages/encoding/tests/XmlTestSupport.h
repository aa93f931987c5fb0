// Shared helpers of the XML tests: the framework started once, new documents, and short
// descriptions of nodes and node lists.
#pragma once

#include <gtest/gtest.h>
#include "FrameworkUser.h"

#include <string>
#include <vector>

#include "packages/aldrix/CAldrix.h"
#include "packages/encoding/xml/ISafeRapidXmlDOM.h"

namespace Aldrix::encoding::xml::test {

inline IAldrixUser* testUser() {
    return zqtest::frameworkUser();
}

inline SafeXmlDocumentPtr newDocument() {
    SafeXmlDocumentPtr doc;
    EXPECT_EQ(testUser()->createAldrixInterface("encoding.xml.ISafeRapidXmlDOMDocument",
                                                doc.receiveVoid()),
              ALDRIX_OK);
    return doc;
}

inline SafeXmlDocumentPtr parse(const std::string& text, bool keepComments = true) {
    SafeXmlDocumentPtr doc = newDocument();
    std::string copy = text;
    bool loaded = false;
    EXPECT_EQ(doc->LoadFromXMLString(&copy[0], &loaded, keepComments), ALDRIX_OK) << text;
    EXPECT_TRUE(loaded);
    return doc;
}

inline SafeXmlNodePtr single(ISafeRapidXmlDOMNode* from, const char* path) {
    SafeXmlNodePtr node;
    EXPECT_EQ(from->selectSingleNode(path, node.receive()), ALDRIX_OK) << path;
    return node;
}

inline SafeXmlElementPtr asElement(ISafeRapidXmlDOMNode* node) {
    SafeXmlElementPtr element;
    if (node != nullptr) {
        node->queryInterface("ISafeRapidXmlDOMElement", element.receiveVoid());
    }
    return element;
}

// "name" or "name#id" for an element with an id attribute.
inline std::string describe(ISafeRapidXmlDOMNode* node) {
    const char* name = node->get_nodeName_unsafe();
    std::string s = name != nullptr ? name : "(null)";
    auto element = asElement(node);
    if (element) {
        if (const char* id = element->getAttribute_unsafe("id")) {
            s += "#";
            s += id;
        }
    }
    return s;
}

inline std::string describe(ISafeRapidXmlDOMNodeList* list) {
    std::string s;
    unsigned long n = 0;
    list->get_length(&n);
    for (unsigned long i = 0; i < n; ++i) {
        SafeXmlNodePtr node;
        if (list->get_item(i, node.receive()) != ALDRIX_OK) {
            return "(item failed)";
        }
        s += (i != 0 ? " " : "") + describe(node.get());
    }
    return s;
}

}  // namespace Aldrix::encoding::xml::test
