// The path language of selectNodes and selectSingleNode.
#include <gtest/gtest.h>

#include "XmlTestSupport.h"

namespace Aldrix::encoding::xml {
namespace {

using test::describe;
using test::parse;
using test::single;

const char* kDoc =
    "<?xml version=\"1.0\"?>"
    "<r><a id=\"a1\"><b id=\"b1\"/></a>text<!--c--><a id=\"a2\"><b id=\"b2\"/><b id=\"b3\"/></a>"
    "<a id=\"a3\"/></r>";

struct Case {
    const char* from;  // path of the start node from the document, "" for the document
    const char* path;
    ErrorCode code;
    const char* selected;
};

// selectNodes: what each path selects, described as "name#id" in list order.
const Case kSelectNodes[] = {
    {"", "//a/b", ALDRIX_OK, "b#b1 b#b2 b#b3"},
    {"", "//b", ALDRIX_OK, "b#b1 b#b2 b#b3"},
    {"/r", "a/b", ALDRIX_OK, "b#b1 b#b2 b#b3"},
    {"/r", "a/../a", ALDRIX_OK, "a#a1 a#a2 a#a3"},
    {"/r", "a/", ERR_GENERAL, nullptr},
    {"/r", "a/.", ERR_GENERAL, nullptr},
    {"/r", "a/..", ERR_GENERAL, nullptr},
    {"/r", "a b", ERR_GENERAL, nullptr},
    {"/r", "x b", ALDRIX_OK, ""},  // the set is empty before the bad step is read
    {"/r", "*", ALDRIX_OK, "a#a1 a#a2 a#a3"},
    {"/r", "a[1]", ALDRIX_OK, ""},
    {"/r", "@id", ALDRIX_OK, ""},
    {"/r", "a#x", ERR_GENERAL, nullptr},
    {"/r", ".", ALDRIX_OK, "r"},
    {"/r", "..", ALDRIX_OK, "#document"},
    {"/r", "/", ALDRIX_OK, "#document"},
    {"/r", "//*", ALDRIX_OK, "r a#a1 b#b1 a#a2 b#b2 b#b3 a#a3"},
    {"/r", "//", ALDRIX_OK, "xml r a#a1 b#b1 #text #comment a#a2 b#b2 b#b3 a#a3"},
    {"/r", "a//", ALDRIX_OK, "b#b1 b#b2 b#b3"},
    // Parents of the a elements (r), then every node below them.
    {"/r", "a//..", ALDRIX_OK, "a#a1 b#b1 #text #comment a#a2 b#b2 b#b3 a#a3"},
    {"/r", "", ERR_GENERAL, nullptr},
    {"//a", ".//b", ALDRIX_OK, "b#b1"},
    {"//a", "..a", ALDRIX_OK, "a#a1 a#a2 a#a3"},
    {"//b", "/r/a", ALDRIX_OK, "a#a1 a#a2 a#a3"},
    {"//b", "../..//b", ALDRIX_OK, "b#b1 b#b2 b#b3"},
    {"", "r/a/b/c", ALDRIX_OK, ""},
};

TEST(XPath, SelectNodes) {
    auto doc = parse(kDoc);
    for (const Case& c : kSelectNodes) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.path);
        SafeXmlNodePtr start;
        if (c.from[0] == '\0') {
            doc->addRef();
            start = SafeXmlNodePtr(doc.get());
        } else {
            start = single(doc.get(), c.from);
        }
        ASSERT_TRUE(start);
        SafeXmlNodeListPtr list;
        EXPECT_EQ(start->selectNodes(c.path, list.receive()), c.code);
        if (c.selected == nullptr) {
            EXPECT_FALSE(list);
        } else {
            ASSERT_TRUE(list);
            EXPECT_EQ(describe(list.get()), c.selected);
        }
    }
}

TEST(XPath, SelectSingleNode) {
    auto doc = parse(kDoc);
    auto r = single(doc.get(), "/r");
    ASSERT_TRUE(r);

    EXPECT_EQ(describe(single(doc.get(), "//b").get()), "b#b1");
    EXPECT_EQ(describe(single(r.get(), "a/b").get()), "b#b1");
    EXPECT_EQ(describe(single(r.get(), "*").get()), "a#a1");
    EXPECT_EQ(describe(single(r.get(), "//").get()), "xml");
    EXPECT_EQ(describe(single(r.get(), ".").get()), "r");

    auto up = single(r.get(), "..");
    tagSafeRapidXmlDOMNodeType type = SAFE_XML_NODE_UNKNOWN;
    ASSERT_EQ(up->get_nodeType(&type), ALDRIX_OK);
    EXPECT_EQ(type, SAFE_XML_NODE_DOCUMENT);
    EXPECT_EQ(static_cast<void*>(up.get()), static_cast<void*>(doc.get()));

    SafeXmlNodePtr none;
    EXPECT_EQ(doc->selectSingleNode("..", none.receive()), ERR_GENERAL);
    EXPECT_FALSE(none);
    EXPECT_EQ(r->selectSingleNode("x/b", none.receive()), ERR_GENERAL);
    EXPECT_EQ(r->selectSingleNode("a/c", none.receive()), ERR_GENERAL);
    EXPECT_FALSE(none);

    // A step that cannot be read leaves the out-parameter alone.
    ISafeRapidXmlDOMNode* untouched = reinterpret_cast<ISafeRapidXmlDOMNode*>(&type);
    EXPECT_EQ(r->selectSingleNode("a/", &untouched), ERR_GENERAL);
    EXPECT_EQ(untouched, reinterpret_cast<ISafeRapidXmlDOMNode*>(&type));

    EXPECT_EQ(r->selectSingleNode("", none.receive()), ERR_INVALID_ARG);
    EXPECT_EQ(r->selectSingleNode(nullptr, none.receive()), ERR_INVALID_ARG);
    SafeXmlNodeListPtr list;
    EXPECT_EQ(r->selectNodes(nullptr, list.receive()), ERR_INVALID_ARG);
    EXPECT_EQ(r->selectNodes("a", nullptr), ERR_INVALID_ARG);
}

TEST(XPath, ConfigurationStylePaths) {
    auto doc = parse(
        "<root><configs><config name=\"x\"/><group><config name=\"y\"/></group></configs>"
        "<DazerErir><engines><e6><configs><config name=\"z\"/></configs></e6></engines>"
        "</DazerErir><配置 名=\"中\"/></root>");
    SafeXmlNodeListPtr list;
    ASSERT_EQ(doc->selectNodes("//configs//config", list.receive()), ALDRIX_OK);
    unsigned long n = 0;
    list->get_length(&n);
    EXPECT_EQ(n, 3u);
    ASSERT_EQ(doc->selectNodes("//DazerErir/engines/e6/configs/config", list.receive()), ALDRIX_OK);
    list->get_length(&n);
    EXPECT_EQ(n, 1u);
    auto configs = single(doc.get(), "//configs");
    ASSERT_EQ(configs->selectNodes("config", list.receive()), ALDRIX_OK);
    list->get_length(&n);
    EXPECT_EQ(n, 1u);
    auto utf8 = test::asElement(single(doc.get(), "//配置").get());
    ASSERT_TRUE(utf8);
    EXPECT_STREQ(utf8->getAttribute_unsafe("名"), "中");
    // Names are compared byte for byte: case counts.
    ASSERT_EQ(doc->selectNodes("//CONFIGS", list.receive()), ALDRIX_OK);
    list->get_length(&n);
    EXPECT_EQ(n, 0u);
}

TEST(XPath, NestedMatchesAreListedOnce) {
    auto doc = parse("<r><a id=\"1\"><a id=\"2\"><b id=\"x\"/></a></a></r>");
    SafeXmlNodeListPtr list;
    ASSERT_EQ(doc->selectNodes("//a//b", list.receive()), ALDRIX_OK);
    EXPECT_EQ(describe(list.get()), "b#x");
    ASSERT_EQ(doc->selectNodes("//a", list.receive()), ALDRIX_OK);
    EXPECT_EQ(describe(list.get()), "a#1 a#2");
}

TEST(XPath, PathsFromTheTopNeedADocumentTree) {
    auto doc = parse("<r/>");
    SafeXmlNodePtr detached;
    ASSERT_EQ(doc->allocateNode(SAFE_XML_NODE_ELEMENT, detached.receive(), "x", nullptr),
              ALDRIX_OK);
    SafeXmlNodeListPtr list;
    ASSERT_EQ(detached->selectNodes("/r", list.receive()), ALDRIX_OK);
    unsigned long n = 99;
    list->get_length(&n);
    EXPECT_EQ(n, 0u);
    SafeXmlNodePtr none;
    EXPECT_EQ(detached->selectSingleNode("/", none.receive()), ERR_GENERAL);
    EXPECT_EQ(describe(single(detached.get(), ".").get()), "x");
}

}  // namespace
}  // namespace Aldrix::encoding::xml
