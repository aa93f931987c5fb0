// Nodes, elements, attributes and node lists of a document: reading, editing, identifiers,
// wrapper pooling, and what wrappers of earlier content do after the document loads again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "XmlTestSupport.h"
#include "packages/encoding/xml/SafeRapidXmlDOMImpl.h"

namespace Aldrix::encoding::xml {
namespace {

using test::asElement;
using test::describe;
using test::newDocument;
using test::parse;
using test::single;

// The result starts as the unknown kind, so if the call fails the caller still gets a defined
// value next to the recorded test failure.
tagSafeRapidXmlDOMNodeType typeOf(ISafeRapidXmlDOMNode* node) {
    tagSafeRapidXmlDOMNodeType t = SAFE_XML_NODE_UNKNOWN;
    EXPECT_EQ(node->get_nodeType(&t), ALDRIX_OK);
    return t;
}

// Tests compare a whole tree by its saved text, which shows order and nesting at once. The
// expected strings indent with tabs and end with an empty line. The file is read back before dir
// goes out of scope.
std::string saved(ISafeRapidXmlDOMDocument* doc) {
    zqtest::TempDir dir;
    EXPECT_EQ(doc->SaveToFile(dir.file("out.xml").c_str()), ALDRIX_OK);
    return zqtest::readFile(dir.file("out.xml"));
}

// The two text getters differ: get_text joins the text of all descendants, CDATA included and
// comments left out, which gives xyzw here, while the node value of an element is its first text
// only, x.
TEST(XmlDom, KindsNamesValuesAndText) {
    auto doc = parse(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE r><?style sheet?>"
        "<r>x<!--c-->y<e>z</e><![CDATA[w]]></r>");
    auto r = asElement(single(doc.get(), "/r").get());
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->get_text_unsafe(), "xyzw");
    EXPECT_STREQ(r->get_nodeValue_unsafe(), "x");
    EXPECT_STREQ(r->get_tagName_unsafe(), "r");

    SafeXmlNodeListPtr children;
    ASSERT_EQ(r->get_childNodes(children.receive()), ALDRIX_OK);
    std::vector<tagSafeRapidXmlDOMNodeType> types;
    std::vector<std::string> names;
    SafeXmlNodePtr child;
    // The loop ends on the first result other than ALDRIX_OK, which is how the list reports its
    // end. The same smart pointer is passed in each round, so a name must be copied before the
    // next call.
    while (children->nextNode(child.receive()) == ALDRIX_OK) {
        types.push_back(typeOf(child.get()));
        names.push_back(child->get_nodeName_unsafe());
    }
    EXPECT_EQ(types, (std::vector<tagSafeRapidXmlDOMNodeType>{
                         SAFE_XML_NODE_TEXT, SAFE_XML_NODE_COMMENT, SAFE_XML_NODE_TEXT,
                         SAFE_XML_NODE_ELEMENT, SAFE_XML_NODE_CDATA_SECTION}));
    EXPECT_EQ(names,
              (std::vector<std::string>{"#text", "#comment", "#text", "e", "#cdata-section"}));

    // The XML declaration is the first child of the document and is reported as a processing
    // instruction, with version and encoding readable as attributes. A null name asks for the
    // first attribute of whatever name.
    SafeXmlNodePtr decl;
    ASSERT_EQ(doc->get_firstChild(decl.receive()), ALDRIX_OK);
    EXPECT_EQ(typeOf(decl.get()), SAFE_XML_NODE_PROCESSING_INSTRUCTION);
    EXPECT_STREQ(decl->get_nodeName_unsafe(), "xml");
    SafeXmlAttributePtr version;
    ASSERT_EQ(decl->get_firstAttribute(version.receive(), nullptr), ALDRIX_OK);
    EXPECT_STREQ(version->get_AttrName_unsafe(), "version");
    EXPECT_STREQ(version->get_AttrValue_unsafe(), "1.0");

    SafeXmlNodeListPtr top;
    ASSERT_EQ(doc->get_childNodes(top.receive()), ALDRIX_OK);
    SafeXmlNodePtr doctype, pi;
    // Index 0 is the declaration, so the doctype is at 1 and the style instruction at 2.
    ASSERT_EQ(top->get_item(1, doctype.receive()), ALDRIX_OK);
    EXPECT_EQ(typeOf(doctype.get()), SAFE_XML_NODE_DOCUMENT_TYPE);
    ASSERT_EQ(top->get_item(2, pi.receive()), ALDRIX_OK);
    EXPECT_STREQ(pi->get_nodeName_unsafe(), "style");
    EXPECT_STREQ(pi->get_nodeValue_unsafe(), "sheet");
    EXPECT_STREQ(doc->get_nodeName_unsafe(), "#document");

    // Without comments kept, the comment is no node.
    auto plain = parse("<r>x<!--c-->y</r>", false);
    SafeXmlNodeListPtr two;
    ASSERT_EQ(single(plain.get(), "/r")->get_childNodes(two.receive()), ALDRIX_OK);
    unsigned long n = 0;
    two->get_length(&n);
    // Dropping the comment does not join its neighbours: x and y stay two text nodes.
    EXPECT_EQ(n, 2u);
}

// Absence is reported in two ways: a missing parent or child gives ERR_GENERAL, but asking the
// document for its owner succeeds with an empty pointer. Callers have to check the pointer there,
// not only the code.
TEST(XmlDom, Navigation) {
    auto doc = parse("<r><e/></r>");
    auto r = single(doc.get(), "/r");
    SafeXmlNodePtr parent;
    ASSERT_EQ(r->get_parentNode(parent.receive()), ALDRIX_OK);
    EXPECT_EQ(typeOf(parent.get()), SAFE_XML_NODE_DOCUMENT);
    // The parent of the root element is the document object itself, not a wrapper made for it, so
    // this comparison by address holds.
    EXPECT_EQ(static_cast<void*>(parent.get()), static_cast<void*>(doc.get()));
    EXPECT_EQ(doc->get_parentNode(parent.receive()), ERR_GENERAL);
    // The pointer held the document before the call. A failed call leaves it empty, so an earlier
    // result cannot be mistaken for a new one.
    EXPECT_FALSE(parent);

    SafeXmlDocumentPtr owner;
    ASSERT_EQ(doc->get_ownerDocument(owner.receive()), ALDRIX_OK);
    EXPECT_FALSE(owner);
    ASSERT_EQ(r->get_ownerDocument(owner.receive()), ALDRIX_OK);
    EXPECT_EQ(owner.get(), doc.get());

    auto e = single(r.get(), "e");
    SafeXmlNodePtr none;
    EXPECT_EQ(e->get_firstChild(none.receive()), ERR_GENERAL);
    EXPECT_EQ(e->get_lastChild(none.receive()), ERR_GENERAL);
    EXPECT_FALSE(none);
    // Starts as true so that the false below must have been written by the call.
    bool has = true;
    ASSERT_EQ(e->hasChildNodes(&has), ALDRIX_OK);
    EXPECT_FALSE(has);
    EXPECT_EQ(e->hasChildNodes(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(e->get_firstChild(nullptr), ERR_INVALID_ARG);

    // Two requests for the same node give two wrappers that tell the same.
    SafeXmlNodePtr first, again;
    ASSERT_EQ(r->get_firstChild(first.receive()), ALDRIX_OK);
    ASSERT_EQ(r->get_firstChild(again.receive()), ALDRIX_OK);
    // The address of a wrapper does not identify a node; comparing two wrappers by pointer gives
    // no answer about whether they stand for the same one.
    EXPECT_NE(first.get(), again.get());
    EXPECT_STREQ(first->get_nodeName_unsafe(), again->get_nodeName_unsafe());
}

// Attribute names are case-sensitive and may repeat within an element: the parser keeps both x
// attributes of e, and the name filters step from one to the other.
TEST(XmlDom, Attributes) {
    auto doc = parse("<r ID=\"upper\" id=\"lower\"><e x=\"1\" y=\"2\" x=\"3\"/></r>");
    auto r = asElement(single(doc.get(), "/r").get());
    EXPECT_STREQ(r->getAttribute_unsafe("id"), "lower");
    EXPECT_STREQ(r->getAttribute_unsafe("ID"), "upper");
    EXPECT_EQ(r->getAttribute_unsafe(""), nullptr);
    EXPECT_EQ(r->getAttribute_unsafe(nullptr), nullptr);
    // Neither ID nor id matches this spelling, and a miss gives a null pointer, not an empty
    // string.
    EXPECT_EQ(r->getAttribute_unsafe("Id"), nullptr);

    auto e = single(doc.get(), "//e");
    SafeXmlAttributePtr first, last, next, prev;
    ASSERT_EQ(e->get_firstAttribute(first.receive(), nullptr), ALDRIX_OK);
    // Stepping to a neighbour needs a name, while the first and last getters accept null for no
    // filter.
    EXPECT_EQ(first->get_next_attribute(nullptr, next.receive()), ERR_INVALID_ARG);
    // The search passes over y and finds the second x, with the value 3. Searching backwards from
    // there for y gives 2.
    ASSERT_EQ(first->get_next_attribute("x", next.receive()), ALDRIX_OK);
    EXPECT_STREQ(next->get_AttrValue_unsafe(), "3");
    ASSERT_EQ(next->get_previous_attribute("y", prev.receive()), ALDRIX_OK);
    EXPECT_STREQ(prev->get_AttrValue_unsafe(), "2");
    EXPECT_EQ(first->get_previous_attribute("x", prev.receive()), ERR_GENERAL);
    EXPECT_FALSE(prev);
    ASSERT_EQ(e->get_lastAttribute(last.receive(), "x"), ALDRIX_OK);
    EXPECT_STREQ(last->get_AttrValue_unsafe(), "3");
    ASSERT_EQ(e->get_firstAttribute(last.receive(), "y"), ALDRIX_OK);
    EXPECT_STREQ(last->get_AttrValue_unsafe(), "2");
    EXPECT_EQ(e->get_firstAttribute(last.receive(), "z"), ERR_GENERAL);

    SafeXmlNodePtr holder;
    ASSERT_EQ(first->get_parentNode(holder.receive()), ALDRIX_OK);
    EXPECT_STREQ(holder->get_nodeName_unsafe(), "e");

    // Move the second x before y, then remove y.
    ASSERT_EQ(e->get_firstAttribute(prev.receive(), "y"), ALDRIX_OK);
    // An attribute must be taken out before it can be placed elsewhere, because one that still has
    // an owner is refused. The wrapper stays usable while the attribute is detached.
    ASSERT_EQ(e->removeAttribute(next.get()), ALDRIX_OK);
    // The first argument names the attribute to insert before, the second the one to insert. The
    // saved text then has the order x, x, y.
    ASSERT_EQ(e->insertAttribute(prev.get(), next.get()), ALDRIX_OK);
    EXPECT_EQ(saved(doc.get()),
              "<r ID=\"upper\" id=\"lower\">\n\t<e x=\"1\" x=\"3\" y=\"2\"/>\n</r>\n\n");
    ASSERT_EQ(e->removeAttribute(prev.get()), ALDRIX_OK);
    EXPECT_EQ(prev->get_parentNode(holder.receive()), ERR_GENERAL);
    // A detached attribute has no neighbours.
    EXPECT_EQ(prev->get_next_attribute("x", next.receive()), ERR_GENERAL);
    // An empty value is allowed but a null one is not, and a name must not be empty. The two
    // refusals carry different codes.
    ASSERT_EQ(prev->setValue(""), ALDRIX_OK);
    EXPECT_EQ(prev->setValue(nullptr), ERR_GENERAL);
    EXPECT_EQ(prev->setName(""), ERR_INVALID_ARG);
    // A detached attribute may move to another element of the same document and takes its current
    // value along, here the empty one.
    ASSERT_EQ(r->appendAttribute(prev.get()), ALDRIX_OK);
    ASSERT_EQ(e->removeAllAttributes(), ALDRIX_OK);
    EXPECT_EQ(saved(doc.get()), "<r ID=\"upper\" id=\"lower\" y=\"\">\n\t<e/>\n</r>\n\n");
}

// What setValue changes depends on the children: with a single text child, that text is replaced;
// with an element child, the element's own value changes and the children stay as they are.
TEST(XmlDom, SetValueRules) {
    auto doc = parse("<r><only>old</only><mixed><k/>text</mixed></r>");
    auto only = asElement(single(doc.get(), "//only").get());
    EXPECT_STREQ(only->get_text_unsafe(), "old");
    ASSERT_EQ(only->setValue("new"), ALDRIX_OK);
    EXPECT_STREQ(only->get_nodeValue_unsafe(), "new");
    // This wrapper's text was read before: it keeps answering it; a new wrapper reads anew.
    EXPECT_STREQ(only->get_text_unsafe(), "old");
    EXPECT_STREQ(asElement(single(doc.get(), "//only").get())->get_text_unsafe(), "new");

    auto mixed = asElement(single(doc.get(), "//mixed").get());
    // Here k comes first among the children, so own is stored on the element itself. It is read
    // back as the node value, but it appears neither in the joined text nor in the saved file.
    ASSERT_EQ(mixed->setValue("own"), ALDRIX_OK);
    EXPECT_STREQ(mixed->get_nodeValue_unsafe(), "own");
    EXPECT_STREQ(asElement(single(doc.get(), "//mixed").get())->get_text_unsafe(), "text");
    EXPECT_EQ(saved(doc.get()),
              "<r>\n\t<only>new</only>\n\t<mixed>\n\t\t<k/>\n\t\ttext\n\t</mixed>\n</r>\n\n");

    EXPECT_EQ(mixed->setValue(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(mixed->setName(""), ERR_INVALID_ARG);
    ASSERT_EQ(mixed->setName("renamed"), ALDRIX_OK);
    EXPECT_STREQ(mixed->get_nodeName_unsafe(), "renamed");
    // Nodes with fixed names keep answering them.
    SafeXmlNodePtr text;
    ASSERT_EQ(only->get_firstChild(text.receive()), ALDRIX_OK);
    // The call succeeds, yet the name read back is still the fixed one, so a result of ALDRIX_OK
    // does not prove that a node was renamed.
    ASSERT_EQ(text->setName("other"), ALDRIX_OK);
    EXPECT_STREQ(text->get_nodeName_unsafe(), "#text");
}

// A node can be attached only when it belongs to this document, has no parent and is not an
// ancestor of the target. A refused edit must leave the tree as it was, which the saved text
// checks after the whole series.
TEST(XmlDom, TreeEditsAndTheirPreconditions) {
    auto doc = parse("<r><a/><b/></r>");
    auto r = single(doc.get(), "/r");
    auto a = single(r.get(), "a");
    auto b = single(r.get(), "b");

    SafeXmlNodePtr fresh;
    // A text node is refused here although its pointer and strings are fine; an element with the
    // same arguments needs only a place for the result.
    EXPECT_EQ(doc->allocateNode(SAFE_XML_NODE_TEXT, fresh.receive(), "t", "v"), ERR_INVALID_ARG);
    EXPECT_EQ(doc->allocateNode(SAFE_XML_NODE_ELEMENT, nullptr, "t", "v"), ERR_INVALID_ARG);
    // Null for name and value is accepted and gives an element with an empty name, which can be
    // set later.
    ASSERT_EQ(doc->allocateNode(SAFE_XML_NODE_ELEMENT, fresh.receive(), nullptr, nullptr),
              ALDRIX_OK);
    EXPECT_STREQ(fresh->get_nodeName_unsafe(), "");
    ASSERT_EQ(fresh->setName("n"), ALDRIX_OK);
    ASSERT_EQ(fresh->setValue("v"), ALDRIX_OK);
    SafeXmlNodePtr parent;
    EXPECT_EQ(fresh->get_parentNode(parent.receive()), ERR_GENERAL);

    // The new element goes in front of b, so the order becomes a, n, b.
    ASSERT_EQ(r->insertNode(b.get(), fresh.get()), ALDRIX_OK);
    EXPECT_EQ(saved(doc.get()), "<r>\n\t<a/>\n\t<n>v</n>\n\t<b/>\n</r>\n\n");

    struct Refused {
        const char* what;
        ErrorCode rc;
    };
    auto other = parse("<o/>");
    auto foreign = single(other.get(), "/o");
    SafeXmlNodePtr foreignFresh;
    ASSERT_EQ(other->allocateNode(SAFE_XML_NODE_ELEMENT, foreignFresh.receive(), "f", nullptr),
              ALDRIX_OK);
    // The calls run while this array is being built, one after the other, so each starts from the
    // tree its predecessors left. Since every one is refused, they all meet the same tree.
    const Refused refused[] = {
        {"a node that has a parent", r->appendNode(a.get())},
        {"a node of another document", r->appendNode(foreignFresh.get())},
        {"before a node of another parent", r->insertNode(foreign.get(), fresh.get())},
        {"an ancestor below its descendant", a->appendNode(r.get())},
        {"the node below itself", fresh->appendNode(fresh.get())},
        {"the document", a->appendNode(doc.get())},
        {"a missing node", r->appendNode(nullptr)},
        {"removing a node that is no child", a->removeNode(b.get())},
        {"removing a node of another document", r->removeNode(foreign.get())},
    };
    for (const Refused& c : refused) {
        EXPECT_EQ(c.rc, ERR_INVALID_ARG) << c.what;
    }
    EXPECT_EQ(saved(doc.get()), "<r>\n\t<a/>\n\t<n>v</n>\n\t<b/>\n</r>\n\n");

    // A detached subtree cannot take its own ancestor either.
    ASSERT_EQ(r->removeNode(fresh.get()), ALDRIX_OK);
    SafeXmlNodePtr inner;
    ASSERT_EQ(doc->allocateNode(SAFE_XML_NODE_ELEMENT, inner.receive(), "i", nullptr), ALDRIX_OK);
    ASSERT_EQ(fresh->appendNode(inner.get()), ALDRIX_OK);
    // Allowing this would close a loop, with each of the two nodes being the other's parent.
    EXPECT_EQ(inner->appendNode(fresh.get()), ERR_INVALID_ARG);
    // The subtree moves as a whole: i, attached while n was detached, shows up below n in the
    // saved text.
    ASSERT_EQ(a->appendNode(fresh.get()), ALDRIX_OK);
    ASSERT_EQ(r->removeNode(b.get()), ALDRIX_OK);
    // Null as the place to insert before means at the end.
    ASSERT_EQ(r->insertNode(nullptr, b.get()), ALDRIX_OK);
    // With an element child, n's own value is kept but not printed.
    EXPECT_EQ(saved(doc.get()),
              "<r>\n\t<a>\n\t\t<n>\n\t\t\t<i/>\n\t\t</n>\n\t</a>\n\t<b/>\n</r>\n\n");

    // Attributes of another document are refused too.
    SafeXmlAttributePtr foreignAttr;
    ASSERT_EQ(other->allocateAttribute(foreignAttr.receive(), "k", "v"), ALDRIX_OK);
    EXPECT_EQ(r->appendAttribute(foreignAttr.get()), ERR_INVALID_ARG);
    SafeXmlAttributePtr own;
    ASSERT_EQ(doc->allocateAttribute(own.receive(), "k", "v"), ALDRIX_OK);
    ASSERT_EQ(r->appendAttribute(own.get()), ALDRIX_OK);
    // The attribute already belongs to r, so b can neither add it nor, on the next line, remove
    // it. Membership is checked against the element the call is made on.
    EXPECT_EQ(b->appendAttribute(own.get()), ERR_INVALID_ARG);
    EXPECT_EQ(b->removeAttribute(own.get()), ERR_INVALID_ARG);
    EXPECT_EQ(b->insertAttribute(own.get(), foreignAttr.get()), ERR_INVALID_ARG);

    // Removal detaches the children without ending their wrappers: a can still be asked, and now
    // has no parent. Attributes are not children, so k stays in the saved text.
    ASSERT_EQ(r->removeAllClildNodes(), ALDRIX_OK);
    EXPECT_EQ(a->get_parentNode(parent.receive()), ERR_GENERAL);
    EXPECT_EQ(saved(doc.get()), "<r k=\"v\"/>\n\n");

    // The other document outlives nothing here: attaching failed, so releasing it leaves
    // this one intact.
    foreign.reset();
    foreignFresh.reset();
    foreignAttr.reset();
    other.reset();
    EXPECT_EQ(saved(doc.get()), "<r k=\"v\"/>\n\n");
}

// Each interface answers to its name in several forms, with and without a prefix. A successful
// query adds a reference, so each is paired with a release.
TEST(XmlDom, InterfaceIdentifiers) {
    auto doc = parse("<r>t</r>");
    auto r = single(doc.get(), "/r");
    SafeXmlNodePtr text;
    ASSERT_EQ(r->get_firstChild(text.receive()), ALDRIX_OK);
    void* p = nullptr;
    EXPECT_EQ(text->queryInterface("ISafeRapidXmlDOMElement", &p), ERR_NO_INTERFACE);
    for (const char* id :
         {"ISafeRapidXmlDOMText", "xml.ISafeRapidXmlDOMText", "encoding.xml.ISafeRapidXmlDOMText",
          "ISafeRapidXmlDOMNode", "encoding.xml.ISafeRapidXmlDOMNode", "aldrix.IAldrixUnknown"}) {
        ASSERT_EQ(text->queryInterface(id, &p), ALDRIX_OK) << id;
        // Asking for the text, node or base interface gives the same address, which is why
        // releasing through text balances the query.
        EXPECT_EQ(p, static_cast<void*>(text.get()));
        text->release();
    }
    for (const char* id : {"ISafeRapidXmlDOMElement", "encoding.xml.ISafeRapidXmlDOMElement",
                           "xml.ISafeRapidXmlDOMNode", "IAldrixUnknown"}) {
        ASSERT_EQ(r->queryInterface(id, &p), ALDRIX_OK) << id;
        static_cast<IAldrixUnknown*>(p)->release();
    }
    for (const char* id : {"ISafeRapidXmlDOMDocument", "xml.ISafeRapidXmlDOMDocument",
                           "encoding.xml.ISafeRapidXmlDOMDocument", "ISafeRapidXmlDOMNode",
                           "xml.ISafeRapidXmlDOMNode", "encoding.xml.ISafeRapidXmlDOMNode"}) {
        ASSERT_EQ(doc->queryInterface(id, &p), ALDRIX_OK) << id;
        // The document answers both as a document and as a node, through one address. It is not an
        // element, as the query after the loop shows.
        EXPECT_EQ(p, static_cast<void*>(doc.get()));
        doc->release();
    }
    EXPECT_EQ(doc->queryInterface("ISafeRapidXmlDOMElement", &p), ERR_NO_INTERFACE);
    SafeXmlNodeListPtr list;
    ASSERT_EQ(r->get_childNodes(list.receive()), ALDRIX_OK);
    EXPECT_EQ(list->queryInterface("xml.ISafeRapidXmlDOMNodeList", &p), ALDRIX_OK);
    list->release();
    EXPECT_EQ(list->queryInterface("ISafeRapidXmlDOMNode", &p), ERR_NO_INTERFACE);
}

// The list offers access by index and a cursor, with different codes at the end: an index past the
// last node is ERR_INVALID_ARG, a cursor that has run out gives ERR_GENERAL. Both leave the out
// pointer empty.
TEST(XmlDom, NodeListCursor) {
    auto doc = parse("<r><a/><b/></r>");
    SafeXmlNodeListPtr list;
    ASSERT_EQ(single(doc.get(), "/r")->get_childNodes(list.receive()), ALDRIX_OK);
    unsigned long n = 0;
    ASSERT_EQ(list->get_length(&n), ALDRIX_OK);
    ASSERT_EQ(n, 2u);
    SafeXmlNodePtr node;
    EXPECT_EQ(list->get_item(2, node.receive()), ERR_INVALID_ARG);
    EXPECT_FALSE(node);
    // The failed get_item did not move the cursor: two steps from here reach a and then b.
    ASSERT_EQ(list->nextNode(node.receive()), ALDRIX_OK);
    ASSERT_EQ(list->nextNode(node.receive()), ALDRIX_OK);
    EXPECT_STREQ(node->get_nodeName_unsafe(), "b");
    EXPECT_EQ(list->nextNode(node.receive()), ERR_GENERAL);
    EXPECT_FALSE(node);
    ASSERT_EQ(list->reset(), ALDRIX_OK);
    ASSERT_EQ(list->nextNode(node.receive()), ALDRIX_OK);
    EXPECT_STREQ(node->get_nodeName_unsafe(), "a");
    EXPECT_EQ(list->get_length(nullptr), ERR_INVALID_ARG);
}

// Shows through addresses that a released wrapper's memory is handed to the next wrapper of the
// same kind. A raw pointer kept after the release may therefore point to a different node's
// wrapper.
TEST(XmlDom, ReleasedWrapperMemoryIsReused) {
    auto doc = parse("<r><a/><b/>t</r>");
    auto r = single(doc.get(), "/r");
    SafeXmlNodePtr a;
    ASSERT_EQ(r->get_firstChild(a.receive()), ALDRIX_OK);
    // Kept as a bare address for comparison only; it is not read through once the wrapper is
    // released.
    void* memory = a.get();
    a.reset();
    SafeXmlNodePtr b = single(r.get(), "b");
    EXPECT_EQ(static_cast<void*>(b.get()), memory);
    // Another kind does not take it.
    SafeXmlNodePtr t;
    ASSERT_EQ(r->get_lastChild(t.receive()), ALDRIX_OK);
    EXPECT_NE(static_cast<void*>(t.get()), memory);
}

// A document large enough that its nodes live in memory blocks freed by the next load, so
// any read through a wrapper of the earlier content would be a read of freed memory.
std::string largeDocument(const char* tag) {
    // Builds a root with the attribute k and 3000 item children, each with its number as id and in
    // its text. The tag differs between loads, so a lookup by path tells which content it sees.
    std::string s = std::string("<") + tag + " k=\"v\">";
    for (int i = 0; i < 3000; ++i) {
        s += "<item id=\"" + std::to_string(i) + "\">some text of item " + std::to_string(i) +
             "</item>";
    }
    return s + "</" + tag + ">";
}

// One wrapper of every kind is taken before the second load: elements, a text node, an attribute,
// a list and a detached node. Afterwards each must refuse to answer, although the document object
// itself is the same.
TEST(XmlDom, WrappersOfEarlierContentAfterAReload) {
    auto doc = parse(largeDocument("first"));
    auto root = asElement(single(doc.get(), "/first").get());
    auto item = single(doc.get(), "//item");
    SafeXmlNodePtr text;
    ASSERT_EQ(item->get_firstChild(text.receive()), ALDRIX_OK);
    SafeXmlAttributePtr attr;
    ASSERT_EQ(root->get_firstAttribute(attr.receive(), nullptr), ALDRIX_OK);
    SafeXmlNodeListPtr items;
    ASSERT_EQ(doc->selectNodes("//item", items.receive()), ALDRIX_OK);
    SafeXmlNodePtr detached;
    ASSERT_EQ(doc->allocateNode(SAFE_XML_NODE_ELEMENT, detached.receive(), "d", "v"), ALDRIX_OK);
    // The text of item 0 has 19 characters, so 21 reach into the next item and show that the texts
    // are joined without a separator. Reading it now also matters later: a wrapper keeps text it
    // has read, and that must not be returned after the reload.
    EXPECT_EQ(std::string(root->get_text_unsafe()).substr(0, 21), "some text of item 0so");
    EXPECT_STREQ(item->get_nodeName_unsafe(), "item");

    // The loader gets a pointer to the string's own writable characters, so a named, non-const
    // string is needed here.
    std::string second = largeDocument("second");
    bool loaded = false;
    ASSERT_EQ(doc->LoadFromXMLString(&second[0], &loaded, true), ALDRIX_OK);
    ASSERT_TRUE(loaded);

    // Every old wrapper now answers as a wrapper without a node.
    tagSafeRapidXmlDOMNodeType type;
    EXPECT_EQ(root->get_nodeType(&type), ERR_GENERAL);
    EXPECT_EQ(root->get_nodeName_unsafe(), nullptr);
    // The text was read before the reload, so this shows that the kept copy is given up as well.
    EXPECT_EQ(root->get_text_unsafe(), nullptr);
    EXPECT_EQ(root->getAttribute_unsafe("k"), nullptr);
    SafeXmlNodePtr out;
    EXPECT_EQ(item->get_parentNode(out.receive()), ERR_GENERAL);
    EXPECT_EQ(item->selectSingleNode(".", out.receive()), ERR_GENERAL);
    EXPECT_EQ(item->setValue("x"), ERR_GENERAL);
    EXPECT_EQ(text->get_nodeValue_unsafe(), nullptr);
    EXPECT_EQ(attr->get_AttrValue_unsafe(), nullptr);
    EXPECT_EQ(attr->setValue("x"), ERR_GENERAL);
    EXPECT_EQ(items->get_item(0, out.receive()), ERR_GENERAL);
    EXPECT_EQ(items->nextNode(out.receive()), ERR_GENERAL);
    // Nor can they be attached to the new content.
    auto newRoot = single(doc.get(), "/second");
    // The detached node was allocated by this same document, but for its earlier content. Coming
    // from the same document object is thus not enough to be attached.
    EXPECT_EQ(newRoot->appendNode(detached.get()), ERR_INVALID_ARG);
    EXPECT_EQ(newRoot->appendAttribute(attr.get()), ERR_INVALID_ARG);

    // Releasing them touches no node memory (checked under AddressSanitizer).
    root.reset();
    item.reset();
    text.reset();
    attr.reset();
    items.reset();
    detached.reset();
    // The new content can still be searched after the old wrappers are gone, and its first item is
    // the one with id 0.
    EXPECT_EQ(describe(single(doc.get(), "//item").get()), "item#0");
}

// Until a load succeeds the document has no node of its own, so reading, searching and appending
// give ERR_GENERAL or a null pointer. Allocating a node works even then, but there is nothing to
// attach it to.
TEST(XmlDom, ADocumentThatNeverLoadedHasNoNode) {
    auto doc = newDocument();
    tagSafeRapidXmlDOMNodeType type;
    EXPECT_EQ(doc->get_nodeType(&type), ERR_GENERAL);
    EXPECT_EQ(doc->get_nodeName_unsafe(), nullptr);
    SafeXmlNodeListPtr list;
    EXPECT_EQ(doc->selectNodes("//a", list.receive()), ERR_GENERAL);
    SafeXmlNodePtr fresh;
    ASSERT_EQ(doc->allocateNode(SAFE_XML_NODE_ELEMENT, fresh.receive(), "a", nullptr), ALDRIX_OK);
    EXPECT_EQ(doc->appendNode(fresh.get()), ERR_GENERAL);
    // A failed load leaves no content behind either.
    std::string bad = "<a><b></a>";
    bool loaded = true;
    // The end tag of a does not match the open b, so the parse fails. The flag starts as true to
    // show that a failed load writes false.
    EXPECT_EQ(doc->LoadFromXMLString(&bad[0], &loaded, true), ERR_XML);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(doc->get_nodeType(&type), ERR_GENERAL);
}

}  // namespace
}  // namespace Aldrix::encoding::xml
