// Loading documents from files, texts and encrypted data files, saving them, and the
// round trips between the two.
#include <gtest/gtest.h>

#include <string>

#include "DataFilePack.h"
#include "DataFileTestSetup.h"
#include "TestSupport.h"
#include "XmlTestSupport.h"

namespace Aldrix::encoding::xml {
namespace {

using test::asElement;
using test::describe;
using test::newDocument;
using test::parse;
using test::single;

std::string saveToString(ISafeRapidXmlDOMDocument* doc, const zqtest::TempDir& dir,
                         const char* name = "saved.xml") {
    EXPECT_EQ(doc->SaveToFile(dir.file(name).c_str()), ALDRIX_OK);
    return zqtest::readFile(dir.file(name));
}

unsigned long childCount(ISafeRapidXmlDOMNode* node) {
    SafeXmlNodeListPtr list;
    EXPECT_EQ(node->get_childNodes(list.receive()), ALDRIX_OK);
    unsigned long n = 0;
    list->get_length(&n);
    return n;
}

std::string nested(size_t depth) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) {
        s += "<a>";
    }
    for (size_t i = 0; i < depth; ++i) {
        s += "</a>";
    }
    return s;
}

TEST(XmlLoad, FilesAndTheirLimits) {
    zqtest::TempDir dir;
    auto doc = newDocument();
    bool loaded = false;
    struct Case {
        const char* what;
        std::string bytes;
        ErrorCode rc;
        unsigned long children;
    };
    std::string atCap = "<r/>" + std::string(0xA00000 - 4, ' ');
    const Case cases[] = {
        {"at the size cap", atCap, ALDRIX_OK, 1},
        {"one byte over the cap", atCap + " ", ERR_XML, 0},
        {"empty", "", ALDRIX_OK, 0},
        {"whitespace only", " \n\t ", ALDRIX_OK, 0},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF<r/>", ALDRIX_OK, 1},
        {"UTF-16 big-endian mark", std::string("\xFE\xFF\0<\0r\0/\0>", 10), ERR_XML, 0},
        {"UTF-16 little-endian mark", std::string("\xFF\xFE<\0r\0/\0>\0", 10), ERR_XML, 0},
        {"does not parse", "<r><x></r>", ERR_XML, 0},
        {"text after a NUL byte", std::string("<r/>\0<x/>", 9), ERR_XML, 0},
        {"a NUL byte before the text", std::string("\0<r/>", 5), ERR_XML, 0},
        {"NUL bytes ending the text", std::string("<r/>\0\0", 6), ALDRIX_OK, 1},
        {"nested 256 deep", nested(256), ALDRIX_OK, 1},
        {"nested 257 deep", nested(257), ERR_XML, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zqtest::writeFile(dir.file("in.xml"), c.bytes);
        loaded = c.rc != ALDRIX_OK;
        EXPECT_EQ(doc->LoadFromFile(dir.file("in.xml").c_str(), &loaded, true), c.rc);
        EXPECT_EQ(loaded, c.rc == ALDRIX_OK);
        if (c.rc == ALDRIX_OK) {
            EXPECT_EQ(childCount(doc.get()), c.children);
        }
    }
    EXPECT_EQ(doc->LoadFromFile(dir.file("missing.xml").c_str(), &loaded, true), ERR_XML);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(doc->LoadFromFile(dir.file("in.xml").c_str(), nullptr, true), ERR_INVALID_ARG);
    EXPECT_EQ(doc->LoadFromFile(nullptr, &loaded, true), ERR_XML);
}

TEST(XmlLoad, DeepNestingIsRefusedBeforeParsing) {
    // Far deeper than any stack holds for a recursive parser; refused, not crashed.
    auto doc = newDocument();
    for (std::string text : {nested(200000), std::string(200000, '<') + "a>", "<a=\"" + [] {
                                 std::string s;
                                 for (int i = 0; i < 200000; ++i) {
                                     s += "<b>";
                                 }
                                 return s;
                             }() + "\">"}) {
        bool loaded = true;
        EXPECT_EQ(doc->LoadFromXMLString(&text[0], &loaded, true), ERR_XML);
        EXPECT_FALSE(loaded);
    }
    // Comments, CDATA and attribute values that look like tags do not count as nesting.
    std::string flat = "<r><!--" + nested(1000) + "--><![CDATA[" + nested(1000) + "]]><e v=\"" +
                       std::string(1000, '<') + "\"/></r>";
    bool loaded = false;
    EXPECT_EQ(doc->LoadFromXMLString(&flat[0], &loaded, true), ALDRIX_OK);
    EXPECT_TRUE(loaded);
}

TEST(XmlLoad, DeclarationsAreScannedAsTheParserReadsThem) {
    // A "?>" inside a quoted value of the declaration does not end it: the comment opened
    // there hides nothing from the nesting check.
    auto doc = newDocument();
    auto hidden = [](const char* declaration, size_t depth) {
        std::string s = std::string("<r>") + declaration;
        for (size_t i = 0; i < depth; ++i) {
            s += "<a>";
        }
        return s + "-->";
    };
    for (const char* declaration :
         {"<?xml a=\"?><!--\" ?>", "<?XmL\ta='?><!--'?>", "<?xml a=\"1\" b='?><!--' ?>"}) {
        SCOPED_TRACE(declaration);
        std::string text = hidden(declaration, 60000);
        bool loaded = true;
        EXPECT_EQ(doc->LoadFromXMLString(&text[0], &loaded, true), ERR_XML);
        EXPECT_FALSE(loaded);
    }
    // Nesting behind such a declaration counts exactly as elsewhere.
    std::string within = "<?xml v=\"?>\"?>" + nested(256);
    std::string beyond = "<?xml v=\"?>\"?>" + nested(257);
    bool loaded = false;
    EXPECT_EQ(doc->LoadFromXMLString(&within[0], &loaded, true), ALDRIX_OK);
    EXPECT_EQ(doc->LoadFromXMLString(&beyond[0], &loaded, true), ERR_XML);
}

TEST(XmlLoad, TextThatIsNotXmlIsRefused) {
    auto doc = newDocument();
    for (std::string text : {
             "<a><b></a></b>",      // crossed end tags
             "<a></b>",             // mismatched end tag
             "<a><b></b></c>",      // mismatched outer end tag
             "<r><?a>b?><x/></r>",  // instruction target running into its text
             "<r><?a/b?></r>",      //
             "<?p>q?><r/>",         // the same at the top
         }) {
        SCOPED_TRACE(text);
        bool loaded = true;
        EXPECT_EQ(doc->LoadFromXMLString(&text[0], &loaded, true), ERR_XML);
        EXPECT_FALSE(loaded);
    }
    // End tags may carry whitespace, and instructions without text stay accepted.
    for (std::string text : {"<a><b></b ></a\n>", "<r><?a?><?b c?></r>"}) {
        SCOPED_TRACE(text);
        bool loaded = false;
        EXPECT_EQ(doc->LoadFromXMLString(&text[0], &loaded, true), ALDRIX_OK);
    }
}

TEST(XmlSave, SavedDocumentsAlwaysLoadAgain) {
    zqtest::TempDir dir;
    for (std::string text :
         {"<r><?a b?><x/></r>", "<r><?a?></r>", "<?xml version=\"1.0\"?><r/>",
          "<!DOCTYPE r [<!ENTITY e \"v\">]><r a='\"'>&e;</r>", "<r><![CDATA[<x>]]><!--c--></r>"}) {
        SCOPED_TRACE(text);
        auto doc = newDocument();
        bool loaded = false;
        ASSERT_EQ(doc->LoadFromXMLString(&text[0], &loaded, true), ALDRIX_OK);
        const std::string saved = saveToString(doc.get(), dir);
        EXPECT_EQ(saved.find('\0'), std::string::npos);
        auto again = newDocument();
        EXPECT_EQ(again->LoadFromFile(dir.file("saved.xml").c_str(), &loaded, true), ALDRIX_OK)
            << saved;
        EXPECT_EQ(saveToString(again.get(), dir, "again.xml"), saved);
    }
}

TEST(XmlLoad, TextsAreCopiedAndBadTextsLeaveNothing) {
    auto doc = newDocument();
    std::string text = "<r a=\"1\">value</r>";
    bool loaded = false;
    ASSERT_EQ(doc->LoadFromXMLString(&text[0], &loaded, true), ALDRIX_OK);
    // The caller's text may change once the call has returned.
    text.assign(text.size(), 'X');
    auto r = asElement(single(doc.get(), "/r").get());
    EXPECT_STREQ(r->get_text_unsafe(), "value");
    EXPECT_STREQ(r->getAttribute_unsafe("a"), "1");

    char empty[] = "";
    loaded = true;
    EXPECT_EQ(doc->LoadFromXMLString(empty, &loaded, true), ERR_INVALID_ARG);
    EXPECT_EQ(doc->LoadFromXMLString(nullptr, &loaded, true), ERR_INVALID_ARG);
    EXPECT_TRUE(loaded);
    EXPECT_STREQ(r->get_nodeName_unsafe(), "r");  // earlier content still in place

    std::string other = "<s/>";
    EXPECT_EQ(doc->LoadFromXMLString(&other[0], nullptr, true), ALDRIX_OK);
    EXPECT_EQ(describe(single(doc.get(), "/s").get()), "s");

    EXPECT_EQ(doc->LoadFromSignedFile("/any", &loaded, true), ERR_NOT_IMPL);
    EXPECT_EQ(describe(single(doc.get(), "/s").get()), "s");

    std::string broken = "<s><t></s>";
    EXPECT_EQ(doc->LoadFromXMLString(&broken[0], &loaded, true), ERR_XML);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(childCount(doc.get()), 0u);
}

TEST(XmlSave, LayoutOfTheSavedFile) {
    zqtest::TempDir dir;
    zqtest::writeFile(dir.file("in.xml"),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<libAldrix>\n  <configs>\n    <config name=\"a\" value=\"1\"/>\n"
                      "    <!-- note -->\n    <text>hello</text>\n  </configs>\n"
                      "  <![CDATA[x<y]]>\n</libAldrix>\n");
    auto doc = newDocument();
    bool loaded = false;
    ASSERT_EQ(doc->LoadFromFile(dir.file("in.xml").c_str(), &loaded, true), ALDRIX_OK);
    EXPECT_EQ(saveToString(doc.get(), dir),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<libAldrix>\n\t<configs>\n\t\t<config name=\"a\" value=\"1\"/>\n"
              "\t\t<!-- note -->\n\t\t<text>hello</text>\n\t</configs>\n"
              "\t<![CDATA[x<y]]>\n</libAldrix>\n\n");

    EXPECT_EQ(saveToString(parse("<r/>").get(), dir), "<r/>\n\n");
    EXPECT_EQ(saveToString(newDocument().get(), dir), "\n");
    EXPECT_EQ(doc->SaveToFile(dir.file("no/such/dir/out.xml").c_str()), ERR_GENERAL);
    EXPECT_EQ(doc->SaveToFile(""), ERR_INVALID_ARG);
    EXPECT_EQ(doc->SaveToFile(nullptr), ERR_INVALID_ARG);
}

TEST(XmlSave, ReferencesSurviveRepeatedLoadsAndSaves) {
    zqtest::TempDir dir;
    const std::string original =
        "<gateway url=\"https://h/a?x=1&amp;y=2\" q='say \"hi\"'>Tom &amp; Jerry &lt;3 "
        "&#x4E2D;</gateway>";
    auto doc = parse(original);
    auto root = asElement(single(doc.get(), "/gateway").get());
    // The getters answer the text as written.
    EXPECT_STREQ(root->getAttribute_unsafe("url"), "https://h/a?x=1&amp;y=2");
    EXPECT_STREQ(root->get_text_unsafe(), "Tom &amp; Jerry &lt;3 &#x4E2D;");

    std::string first = saveToString(doc.get(), dir, "1.xml");
    EXPECT_EQ(first,
              "<gateway url=\"https://h/a?x=1&amp;y=2\" q='say \"hi\"'>Tom &amp; Jerry &lt;3 "
              "&#x4E2D;</gateway>\n\n");
    root.reset();
    bool loaded = false;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(doc->LoadFromFile(dir.file("1.xml").c_str(), &loaded, true), ALDRIX_OK);
        EXPECT_EQ(saveToString(doc.get(), dir, "1.xml"), first) << round;
    }

    // Text set through the DOM is taken literally and escaped when saved.
    root = asElement(single(doc.get(), "/gateway").get());
    SafeXmlAttributePtr attr;
    ASSERT_EQ(doc->allocateAttribute(attr.receive(), "set", "a&b<c\"d"), ALDRIX_OK);
    ASSERT_EQ(root->appendAttribute(attr.get()), ALDRIX_OK);
    ASSERT_EQ(root->setValue("1 < 2 & 3"), ALDRIX_OK);
    attr.reset();
    root.reset();
    std::string edited = saveToString(doc.get(), dir, "2.xml");
    EXPECT_NE(edited.find(" set='a&amp;b&lt;c\"d'>1 &lt; 2 &amp; 3</gateway>"), std::string::npos)
        << edited;
    ASSERT_EQ(doc->LoadFromFile(dir.file("2.xml").c_str(), &loaded, true), ALDRIX_OK);
    EXPECT_EQ(saveToString(doc.get(), dir, "3.xml"), edited);
    root = asElement(single(doc.get(), "/gateway").get());
    EXPECT_STREQ(root->getAttribute_unsafe("set"), "a&amp;b&lt;c\"d");
    EXPECT_STREQ(root->getAttribute_unsafe("url"), "https://h/a?x=1&amp;y=2");
}

TEST(XmlSave, EditSaveReloadRoundTrip) {
    zqtest::TempDir dir;
    auto doc = parse(
        "<?xml version=\"1.0\"?><root><configs><config name=\"a\" value=\"1\"/>"
        "<config name=\"b\" value=\"2\"/></configs></root>");
    auto configs = single(doc.get(), "//configs");
    auto a = asElement(single(configs.get(), "config").get());
    SafeXmlAttributePtr value;
    ASSERT_EQ(a->get_firstAttribute(value.receive(), "value"), ALDRIX_OK);
    ASSERT_EQ(value->setValue("100"), ALDRIX_OK);
    SafeXmlNodePtr added;
    ASSERT_EQ(doc->allocateNode(SAFE_XML_NODE_ELEMENT, added.receive(), "config", nullptr),
              ALDRIX_OK);
    SafeXmlAttributePtr name;
    ASSERT_EQ(doc->allocateAttribute(name.receive(), "name", "新"), ALDRIX_OK);
    ASSERT_EQ(added->appendAttribute(name.get()), ALDRIX_OK);
    ASSERT_EQ(configs->appendNode(added.get()), ALDRIX_OK);
    ASSERT_EQ(configs->removeNode(single(configs.get(), "config").get()), ALDRIX_OK);
    ASSERT_EQ(doc->SaveToFile(dir.file("edited.xml").c_str()), ALDRIX_OK);

    auto again = newDocument();
    bool loaded = false;
    ASSERT_EQ(again->LoadFromFile(dir.file("edited.xml").c_str(), &loaded, true), ALDRIX_OK);
    SafeXmlNodeListPtr list;
    ASSERT_EQ(again->selectNodes("//configs/config", list.receive()), ALDRIX_OK);
    unsigned long n = 0;
    list->get_length(&n);
    ASSERT_EQ(n, 2u);
    SafeXmlNodePtr first, second;
    list->get_item(0, first.receive());
    list->get_item(1, second.receive());
    EXPECT_STREQ(asElement(first.get())->getAttribute_unsafe("name"), "b");
    EXPECT_STREQ(asElement(second.get())->getAttribute_unsafe("name"), "新");
    EXPECT_EQ(asElement(single(again.get(), "//configs").get())->getAttribute_unsafe("value"),
              nullptr);
}

class XmlEncrypted : public ::testing::Test {
protected:
    void SetUp() override {
        test::testUser();
        if (zqtest::datafile::kPrivateKeys[0][0] == '\0') {
            GTEST_SKIP() << "this build was given public data-file keys only";
        }
    }
    std::string pack(const std::string& xml, const char* name, int type = 1) {
        auto r = zqtest::packDataFile(dir.file("plain"), xml, dir.file(name), type);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return dir.file(name);
    }
    zqtest::TempDir dir;
};

TEST_F(XmlEncrypted, SmallAndLargePayloadsLoad) {
    auto doc = newDocument();
    bool loaded = false;
    std::string small = pack(
        "<libAldrix><configs><config name=\"k\" value=\"v\"/></configs>"
        "</libAldrix>",
        "small.dat");
    ASSERT_EQ(doc->LoadFromEncryptedFile(small.c_str(), &loaded, true), ALDRIX_OK);
    EXPECT_TRUE(loaded);
    EXPECT_STREQ(asElement(single(doc.get(), "//config").get())->getAttribute_unsafe("value"), "v");

    std::string big = "<r>";
    while (big.size() < 0x4000 * 3) {
        big += "<item>" + std::to_string(big.size()) + "</item>";
    }
    big += "</r>";
    ASSERT_EQ(doc->LoadFromEncryptedFile(pack(big, "big.dat").c_str(), &loaded, true), ALDRIX_OK);
    EXPECT_GT(childCount(single(doc.get(), "/r").get()), 1000u);

    auto helper = loadSafeXMLFile(test::testUser(), small.c_str(), XmlType_Encrypted);
    ASSERT_TRUE(helper);
    EXPECT_EQ(describe(getRootNode(helper.get(), "libAldrix").get()), "libAldrix");
    EXPECT_FALSE(getRootNode(helper.get(), "other"));
    EXPECT_FALSE(loadSafeXMLFile(test::testUser(), small.c_str(), XmlType_Plain));
    EXPECT_FALSE(loadSafeXMLFile(test::testUser(), small.c_str(), XmlType_Signed));
}

TEST_F(XmlEncrypted, FailuresPassTheServiceCodeOn) {
    auto doc = newDocument();
    bool loaded = true;
    // Genuine blocks of another kind's key, and a plain file.
    std::string yara = pack("<r/>", "yara.dat", 2);
    EXPECT_EQ(doc->LoadFromEncryptedFile(yara.c_str(), &loaded, true), ERR_GENERAL);
    EXPECT_TRUE(loaded);
    zqtest::writeFile(dir.file("plain.xml"), "<r/>");
    EXPECT_EQ(doc->LoadFromEncryptedFile(dir.file("plain.xml").c_str(), &loaded, true),
              ERR_GENERAL);
    EXPECT_EQ(doc->LoadFromEncryptedFile(nullptr, &loaded, true), ERR_INVALID_ARG);
    EXPECT_EQ(doc->LoadFromEncryptedFile(yara.c_str(), nullptr, true), ERR_INVALID_ARG);
    EXPECT_TRUE(loaded);
    // Decrypted but not XML.
    std::string notXml = pack("<r><unclosed></r>", "bad.dat");
    EXPECT_EQ(doc->LoadFromEncryptedFile(notXml.c_str(), &loaded, true), ERR_XML);
    EXPECT_FALSE(loaded);
}

}  // namespace
}  // namespace Aldrix::encoding::xml
