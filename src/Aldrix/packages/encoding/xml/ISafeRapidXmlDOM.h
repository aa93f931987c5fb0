// XML documents: load from a file, a text or one of the maker's encrypted data files, read
// and edit the tree, select nodes by path, save. Created through a user as
// "encoding.xml.ISafeRapidXmlDOMDocument" (a new document per request); every other object
// comes from a document and holds a reference to it.
//
// Text is UTF-8 and kept as written: entity and character references are not translated
// by the getters, and text read from a file is written back unchanged; text set through
// the DOM is escaped when saved. Getters ending in _unsafe answer text owned by the wrapper
// (or, for getAttribute_unsafe, by the attribute): copy what you keep before releasing the
// wrapper, setting that name or value again, or loading the document again.
//
// A document and everything obtained from it belong to one thread at a time. Wrappers of
// earlier content answer as wrappers without a node once the document loads again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "AldrixObject.h"
#include "IAldrix.h"

namespace Aldrix::encoding::xml {

// Node types in the W3C DOM numbering.
enum tagSafeRapidXmlDOMNodeType : int32_t {
    SAFE_XML_NODE_UNKNOWN = 0,
    SAFE_XML_NODE_ELEMENT = 1,
    SAFE_XML_NODE_TEXT = 3,
    SAFE_XML_NODE_CDATA_SECTION = 4,
    SAFE_XML_NODE_PROCESSING_INSTRUCTION = 7,  // also the XML declaration
    SAFE_XML_NODE_COMMENT = 8,
    SAFE_XML_NODE_DOCUMENT = 9,
    SAFE_XML_NODE_DOCUMENT_TYPE = 10,
};

class ISafeRapidXmlDOMNodeList;
class ISafeRapidXmlDOMAttribute;
class ISafeRapidXmlDOMDocument;

// Common rules: a missing out-parameter answers 0xE0010004 and a wrapper without a node
// (a document that has not loaded, or a wrapper of earlier content) answers 0xE0010000, or
// null for the text getters, before anything else. "None" below: the out-parameter gets
// null and the answer is 0xE0010000. Every object handed out carries one reference for the
// caller; for the document node the document itself is handed out.
class ISafeRapidXmlDOMNode : public IAldrixUnknown {
public:
    virtual ErrorCode get_nodeType(tagSafeRapidXmlDOMNodeType* type) = 0;
    // The parent (the document for a top-level node); none for the document and for a
    // detached node.
    virtual ErrorCode get_parentNode(ISafeRapidXmlDOMNode** out) = 0;
    // A list of the children in document order (possibly empty).
    virtual ErrorCode get_childNodes(ISafeRapidXmlDOMNodeList** out) = 0;
    // First or last child; none when there is no child.
    virtual ErrorCode get_firstChild(ISafeRapidXmlDOMNode** out) = 0;
    virtual ErrorCode get_lastChild(ISafeRapidXmlDOMNode** out) = 0;
    // First or last attribute, or with a name the first or last of that exact name (bytes,
    // case counts); none when there is none.
    virtual ErrorCode get_firstAttribute(ISafeRapidXmlDOMAttribute** out, const char* name) = 0;
    virtual ErrorCode get_lastAttribute(ISafeRapidXmlDOMAttribute** out, const char* name) = 0;
    virtual ErrorCode hasChildNodes(bool* out) = 0;
    // The document with one more reference; null and 0 for the document itself.
    virtual ErrorCode get_ownerDocument(ISafeRapidXmlDOMDocument** out) = 0;
    // Nodes selected by a path of the XPath subset: steps of names or "*" joined by "/"
    // (child) or "//" (descendant), "." and "..", a leading "/" for the document. 0 and a
    // (possibly empty) list; 0xE0010004 missing path or out; 0xE0010000 an empty path or a
    // step that cannot be read.
    virtual ErrorCode selectNodes(const char* path, ISafeRapidXmlDOMNodeList** out) = 0;
    // The first node the path selects; 0xE0010004 missing or empty path or missing out;
    // none when nothing is found; 0xE0010000 (nothing written) for a step that cannot be
    // read.
    virtual ErrorCode selectSingleNode(const char* path, ISafeRapidXmlDOMNode** out) = 0;
    // Detaches every child.
    virtual ErrorCode removeAllClildNodes() = 0;
    // Tree edits. The node moved must be a wrapper of this document with a node; it must not
    // already have a parent, be the document, or hold this node; `before` must be a child of
    // this node and the node removed one too. Anything else answers 0xE0010004 and leaves
    // the tree as it was. Detached nodes can be attached again.
    virtual ErrorCode appendNode(ISafeRapidXmlDOMNode* child) = 0;
    virtual ErrorCode removeNode(ISafeRapidXmlDOMNode* child) = 0;
    // Places `child` before `before`, or last when `before` is null.
    virtual ErrorCode insertNode(ISafeRapidXmlDOMNode* before, ISafeRapidXmlDOMNode* child) = 0;
    // Gives the node a copy of `name`; 0xE0010004 for a missing or empty name. Text,
    // comment, CDATA, declaration and document nodes keep answering their fixed names.
    virtual ErrorCode setName(const char* name) = 0;
    // Gives the node a copy of `value` (empty empties it); 0xE0010004 for a missing value.
    // When the node's only child is a text, that text gets the value too.
    virtual ErrorCode setValue(const char* value) = 0;
    // Attribute edits with the rules of the tree edits: the attribute must be of this
    // document, free to attach, or held by this node to be removed or to stand before.
    virtual ErrorCode removeAttribute(ISafeRapidXmlDOMAttribute* attribute) = 0;
    virtual ErrorCode appendAttribute(ISafeRapidXmlDOMAttribute* attribute) = 0;
    virtual ErrorCode insertAttribute(ISafeRapidXmlDOMAttribute* before,
                                      ISafeRapidXmlDOMAttribute* attribute) = 0;
    virtual ErrorCode removeAllAttributes() = 0;
    // "#document", "#text", "#cdata-section", "#comment" and "xml" for those nodes; the
    // element's tag or the processing instruction's target otherwise.
    virtual const char* get_nodeName_unsafe() = 0;
    // An element's value is the text of its first text child, as written.
    virtual const char* get_nodeValue_unsafe() = 0;

    // The selection as an owning pointer (empty when nothing was selected).
    inline auto selectSingleNode_inl(const char* path, ErrorCode* error = nullptr);
    inline auto selectNodes_inl(const char* path, ErrorCode* error = nullptr);

protected:
    ~ISafeRapidXmlDOMNode() = default;
};
ALDRIX_INTERFACE_IDS(ISafeRapidXmlDOMNode, "ISafeRapidXmlDOMNode", "xml.ISafeRapidXmlDOMNode",
                     "encoding.xml.ISafeRapidXmlDOMNode")

// Elements; reached from a node with queryInterface("ISafeRapidXmlDOMElement").
class ISafeRapidXmlDOMElement : public ISafeRapidXmlDOMNode {
public:
    // The values of every text and CDATA node below, in document order, joined.
    virtual const char* get_text_unsafe() = 0;
    virtual const char* get_tagName_unsafe() = 0;
    // The value of the first attribute of exactly that name; null for a missing or empty
    // name or when there is none.
    virtual const char* getAttribute_unsafe(const char* name) = 0;

protected:
    ~ISafeRapidXmlDOMElement() = default;
};
ALDRIX_INTERFACE_IDS(ISafeRapidXmlDOMElement, "ISafeRapidXmlDOMElement",
                     "xml.ISafeRapidXmlDOMElement", "encoding.xml.ISafeRapidXmlDOMElement")

// Text, CDATA sections, comments and document-type nodes.
class ISafeRapidXmlDOMText : public ISafeRapidXmlDOMNode {
protected:
    ~ISafeRapidXmlDOMText() = default;
};
ALDRIX_INTERFACE_IDS(ISafeRapidXmlDOMText, "ISafeRapidXmlDOMText", "xml.ISafeRapidXmlDOMText",
                     "encoding.xml.ISafeRapidXmlDOMText")

// Processing instructions and the XML declaration.
class ISafeRapidXmlDOMProcessingInstruction : public ISafeRapidXmlDOMNode {
protected:
    ~ISafeRapidXmlDOMProcessingInstruction() = default;
};
ALDRIX_INTERFACE_IDS(ISafeRapidXmlDOMProcessingInstruction, "ISafeRapidXmlDOMProcessingInstruction",
                     "xml.ISafeRapidXmlDOMProcessingInstruction",
                     "encoding.xml.ISafeRapidXmlDOMProcessingInstruction")

class ISafeRapidXmlDOMAttribute : public IAldrixUnknown {
public:
    virtual ErrorCode get_ownerDocument(ISafeRapidXmlDOMDocument** out) = 0;
    // The element holding the attribute; none when detached.
    virtual ErrorCode get_parentNode(ISafeRapidXmlDOMNode** out) = 0;
    virtual const char* get_AttrName_unsafe() = 0;
    virtual const char* get_AttrValue_unsafe() = 0;
    // 0xE0010004 for a missing or empty name.
    virtual ErrorCode setName(const char* name) = 0;
    // 0xE0010000 for a missing value; an empty one empties it.
    virtual ErrorCode setValue(const char* value) = 0;
    // The nearest attribute before (after) this one in its element with exactly that name;
    // 0xE0010004 for a missing name; none when there is none.
    virtual ErrorCode get_previous_attribute(const char* name, ISafeRapidXmlDOMAttribute** out) = 0;
    virtual ErrorCode get_next_attribute(const char* name, ISafeRapidXmlDOMAttribute** out) = 0;

protected:
    ~ISafeRapidXmlDOMAttribute() = default;
};
ALDRIX_INTERFACE_IDS(ISafeRapidXmlDOMAttribute, "ISafeRapidXmlDOMAttribute",
                     "xml.ISafeRapidXmlDOMAttribute", "encoding.xml.ISafeRapidXmlDOMAttribute")

// A fixed list of nodes (later tree edits do not change it) with a cursor.
class ISafeRapidXmlDOMNodeList : public IAldrixUnknown {
public:
    // The node at `index`; null and 0xE0010004 when index is not below the length.
    virtual ErrorCode get_item(unsigned long index, ISafeRapidXmlDOMNode** out) = 0;
    virtual ErrorCode get_length(unsigned long* out) = 0;
    // The node at the cursor, moving it on; none at the end.
    virtual ErrorCode nextNode(ISafeRapidXmlDOMNode** out) = 0;
    virtual ErrorCode reset() = 0;

protected:
    ~ISafeRapidXmlDOMNodeList() = default;
};
ALDRIX_INTERFACE_IDS(ISafeRapidXmlDOMNodeList, "ISafeRapidXmlDOMNodeList",
                     "xml.ISafeRapidXmlDOMNodeList", "encoding.xml.ISafeRapidXmlDOMNodeList")

// The document is itself a node (the document node) and answers every node operation once
// a load has succeeded.
class ISafeRapidXmlDOMDocument : public ISafeRapidXmlDOMNode {
public:
    // Loads a plain XML file of at most 10 MiB. 0xE0010004 without `loaded`; 0xE001000C when
    // the file cannot be read or parsed (UTF-16 files and nesting deeper than 256 levels are
    // refused). `loaded` tells whether it succeeded. keepComments keeps comment nodes.
    virtual ErrorCode LoadFromFile(const char* path, bool* loaded, bool keepComments) = 0;
    // Loads a copy of the text. 0xE0010004 for a missing or empty text (nothing cleared);
    // 0xE001000C when it does not parse. `loaded` may be null.
    virtual ErrorCode LoadFromXMLString(char* text, bool* loaded, bool keepComments) = 0;
    // Not served on this platform: always 0xE0010001; nothing is read, cleared or written.
    virtual ErrorCode LoadFromSignedFile(const char* path, bool* loaded, bool keepComments) = 0;
    // Loads one of the maker's encrypted data files of type 1 (XML). 0xE0010004 without
    // `loaded`; the data-file service's code when it cannot be decrypted (`loaded` then
    // untouched); 0xE001000C when the text does not parse.
    virtual ErrorCode LoadFromEncryptedFile(const char* path, bool* loaded, bool keepComments) = 0;
    // A new detached element (type 1 only, else 0xE0010004) with the name and value given
    // (either may be missing); attach it with appendNode or insertNode.
    virtual ErrorCode allocateNode(tagSafeRapidXmlDOMNodeType type, ISafeRapidXmlDOMNode** out,
                                   const char* name, const char* value) = 0;
    // A new detached attribute; attach it with appendAttribute or insertAttribute.
    virtual ErrorCode allocateAttribute(ISafeRapidXmlDOMAttribute** out, const char* name,
                                        const char* value) = 0;
    // Writes the document over the file, indented with tabs. 0xE0010004 for a missing or
    // empty path; 0xE0010000 when the file cannot be written (logged).
    virtual ErrorCode SaveToFile(const char* path) = 0;

protected:
    ~ISafeRapidXmlDOMDocument() = default;
};
ALDRIX_INTERFACE_IDS(ISafeRapidXmlDOMDocument, "ISafeRapidXmlDOMDocument",
                     "xml.ISafeRapidXmlDOMDocument", "encoding.xml.ISafeRapidXmlDOMDocument")

using SafeXmlDocumentPtr = ALDRIX_PTR(ISafeRapidXmlDOMDocument, ISafeRapidXmlDOMDocument);
using SafeXmlNodePtr = ALDRIX_PTR(ISafeRapidXmlDOMNode, ISafeRapidXmlDOMNode);
using SafeXmlNodeListPtr = ALDRIX_PTR(ISafeRapidXmlDOMNodeList, ISafeRapidXmlDOMNodeList);
using SafeXmlElementPtr = ALDRIX_PTR(ISafeRapidXmlDOMElement, ISafeRapidXmlDOMElement);
using SafeXmlAttributePtr = ALDRIX_PTR(ISafeRapidXmlDOMAttribute, ISafeRapidXmlDOMAttribute);

inline auto ISafeRapidXmlDOMNode::selectSingleNode_inl(const char* path, ErrorCode* error) {
    SafeXmlNodePtr node;
    ErrorCode rc = selectSingleNode(path, node.receive());
    if (error != nullptr) {
        *error = rc;
    }
    return node;
}

inline auto ISafeRapidXmlDOMNode::selectNodes_inl(const char* path, ErrorCode* error) {
    SafeXmlNodeListPtr list;
    ErrorCode rc = selectNodes(path, list.receive());
    if (error != nullptr) {
        *error = rc;
    }
    return list;
}

// How loadSafeXMLFile reads a file.
enum XmlType : int32_t { XmlType_Plain = 0, XmlType_Signed = 1, XmlType_Encrypted = 2 };

// Creates a document through `user` and loads `path` as the type says (keepComments as
// given); the document, or empty when the path is empty, the document cannot be created
// or the load fails.
inline SafeXmlDocumentPtr loadSafeXMLFile(IAldrixUser* user, const char* path, XmlType type,
                                          bool keepComments = true) {
    SafeXmlDocumentPtr doc;
    if (user == nullptr || path == nullptr || path[0] == '\0' ||
        user->createAldrixInterface(ALDRIXInterface_package_ISafeRapidXmlDOMDocument,
                                    doc.receiveVoid()) != ALDRIX_OK ||
        !doc) {
        return SafeXmlDocumentPtr();
    }
    bool loaded = false;
    ErrorCode rc = type == XmlType_Encrypted
                       ? doc->LoadFromEncryptedFile(path, &loaded, keepComments)
                   : type == XmlType_Signed ? doc->LoadFromSignedFile(path, &loaded, keepComments)
                                            : doc->LoadFromFile(path, &loaded, keepComments);
    if (rc != ALDRIX_OK || !loaded) {
        return SafeXmlDocumentPtr();
    }
    return doc;
}

// The first child element of the document with exactly that tag name, or empty.
inline SafeXmlNodePtr getRootNode(ISafeRapidXmlDOMDocument* document, const char* name) {
    SafeXmlNodeListPtr children;
    if (document == nullptr || name == nullptr ||
        document->get_childNodes(children.receive()) != ALDRIX_OK || !children) {
        return SafeXmlNodePtr();
    }
    SafeXmlNodePtr item;
    while (children->nextNode(item.receive()) == ALDRIX_OK && item) {
        tagSafeRapidXmlDOMNodeType type = SAFE_XML_NODE_UNKNOWN;
        const char* tag = item->get_nodeName_unsafe();
        if (item->get_nodeType(&type) == ALDRIX_OK && type == SAFE_XML_NODE_ELEMENT &&
            tag != nullptr && std::strcmp(tag, name) == 0) {
            return item;
        }
    }
    return SafeXmlNodePtr();
}

}  // namespace Aldrix::encoding::xml
