// The JSON factory, reader and writer, and their creation through the package "encoding".
#include <gtest/gtest.h>
#include "FrameworkUser.h"

#include <sys/stat.h>

#include "JsonTestUtil.h"
#include "TestSupport.h"
#include "packages/aldrix/CAldrix.h"

namespace Aldrix {
namespace encoding {
namespace json {
namespace test {
namespace {

// Drives JSON values through the factory, the reader and the writer and compares the resulting
// text. Values come from the factory or from parsing, are passed on to the writer or copied, and
// are released by the test that obtained them. The factory and the reader are shared objects with
// a fixed reference count, while a writer is created per use and carries its own switches. Text of
// unknown length is fetched in two calls, first for the length and then with a buffer of that
// size. The last tests reach the same objects by identifier through the framework user.
TEST(JsonFactory, MakesRootsOfEveryKind) {
    ISafeJsonValueFactory* f = factory();
    struct Case {
        ErrorCode rc;
        ISafeJsonValue* v;
        JsonValueType kind;
        const char* text;
    };
    // The elements of a braced list are evaluated in order, so in each row the create call has
    // filled its slot of v before that slot is read as the next member.
    ISafeJsonValue* v[8] = {};
    Case cases[] = {
        {f->createBoolValue(true, &v[0]), v[0], booleanValue, "true\n"},
        {f->createIntValue(-5, &v[1]), v[1], intValue, "-5\n"},
        {f->createUintValue(4000000000u, &v[2]), v[2], uintValue, "4000000000\n"},
        {f->createInt64Value(INT64_MIN, &v[3]), v[3], intValue, "-9223372036854775808\n"},
        {f->createUint64Value(UINT64_MAX, &v[4]), v[4], uintValue, "18446744073709551615\n"},
        {f->createDoubleValue(0.5, &v[5]), v[5], realValue, "0.5\n"},
        {f->createStringValue("s\n", &v[6]), v[6], stringValue, "\"s\\n\"\n"},
        {f->createNullValue(&v[7]), v[7], nullValue, "null\n"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.rc, ALDRIX_OK);
        EXPECT_EQ(c.v->type(nullptr), c.kind);
        EXPECT_FALSE(c.v->isRefValue(nullptr));
        EXPECT_EQ(textOf(c.v), c.text);
        EXPECT_EQ(c.v->release(), 0u);
    }
    EXPECT_EQ(f->createIntValue(1, nullptr), ERR_INVALID_ARG);
    // The marker address is never dereferenced. It shows that a refused call leaves the output
    // pointer alone, which a null start value could not tell apart from a call that sets it to
    // null.
    ISafeJsonValue* untouched = reinterpret_cast<ISafeJsonValue*>(0x1);
    EXPECT_EQ(f->createStringValue(nullptr, &untouched), ERR_INVALID_ARG);
    EXPECT_EQ(f->createValue(*NullSafeJsonValue::get(), &untouched), ERR_NOT_IMPL);
    EXPECT_EQ(untouched, reinterpret_cast<ISafeJsonValue*>(0x1));
    EXPECT_EQ(f->addRef(), kSingletonRefCount);
    EXPECT_EQ(f->release(), kSingletonRefCount);
}

TEST(JsonFactory, CopiesOfSubValuesAreIndependent) {
    ISafeJsonValue* root = parse("{\"a\":{\"b\":[1]}}");
    ISafeJsonValue* a = root->getValueByName("a", nullptr);
    ISafeJsonValue* copy = nullptr;
    ASSERT_EQ(factory()->createValue(*a, &copy), ALDRIX_OK);
    EXPECT_FALSE(copy->isRefValue(nullptr));
    copy->getValueByName("b", nullptr)->clear();
    // Looking up a name that is not there adds it with a null value, so this line alone puts
    // "c":null into the copy.
    copy->getValueByName("c", nullptr);
    EXPECT_EQ(textOf(root), "{\"a\":{\"b\":[1]}}\n");
    EXPECT_EQ(textOf(copy), "{\"b\":[],\"c\":null}\n");
    root->release();  // the copy does not point into the released tree
    EXPECT_EQ(textOf(copy), "{\"b\":[],\"c\":null}\n");
    ISafeJsonValue* again = nullptr;
    ASSERT_EQ(factory()->createValue(*copy, &again), ALDRIX_OK);
    EXPECT_EQ(textOf(again), textOf(copy));
    again->release();
    copy->release();
}

TEST(JsonReader, ParsesTheClassicWay) {
    CJsonReaderImpl* r = CJsonReaderImpl::instance();
    // A null compact text marks a refusal. Parsing stops after the first complete value, so the
    // broken text behind {"a":1} does no harm, and members come out sorted by name, raw before u.
    // A null root is refused although other scalars are accepted, and an empty string counts as a
    // bad argument while blanks count as bad JSON.
    struct Case {
        const char* text;
        ErrorCode rc;
        const char* compact;
    } cases[] = {
        {"{\"a\":1} trailing [[[", ALDRIX_OK, "{\"a\":1}\n"},
        {"// a comment\n/* and one more */ {\"a\": [1, 2] // after\n}", ALDRIX_OK,
         "{\"a\":[1,2]}\n"},
        {"\"just a string\"", ALDRIX_OK, "\"just a string\"\n"},
        {"42", ALDRIX_OK, "42\n"},
        {"{\"u\":\"\\u00e9\\u4e2d\",\"raw\":\"\xc3\xa9\"}", ALDRIX_OK,
         "{\"raw\":\"\xc3\xa9\",\"u\":\"\xc3\xa9\xe4\xb8\xad\"}\n"},
        {"null", ERR_JSON_SHAPE, nullptr},
        {"{\"a\":", ERR_JSON_SHAPE, nullptr},
        {"{'a':1}", ERR_JSON_SHAPE, nullptr},
        {"   ", ERR_JSON_SHAPE, nullptr},
        {"", ERR_INVALID_ARG, nullptr},
    };
    for (const auto& c : cases) {
        ISafeJsonValue* root = reinterpret_cast<ISafeJsonValue*>(0x1);
        ASSERT_EQ(r->loadFromJsonString(anyUser(), c.text, &root), c.rc) << c.text;
        if (c.compact == nullptr) {
            EXPECT_EQ(root, reinterpret_cast<ISafeJsonValue*>(0x1)) << c.text;
            continue;
        }
        EXPECT_EQ(textOf(root), c.compact);
        // Comments are not kept, so the indented text has none either.
        size_t len = 0;
        // JsonCpp can keep comments with a value; its StyledWriter prints them and its FastWriter
        // does not, so a compact comparison alone could miss them.
        root->toStyledString(nullptr, &len);
        std::vector<char> styled(len);
        root->toStyledString(styled.data(), &len);
        EXPECT_EQ(std::string(styled.data()).find("//"), std::string::npos);
        EXPECT_EQ(root->release(), 0u);
    }
    ISafeJsonValue* root = nullptr;
    EXPECT_EQ(r->loadFromJsonString(nullptr, "{}", &root), ERR_INVALID_ARG);
    EXPECT_EQ(r->loadFromJsonString(anyUser(), nullptr, &root), ERR_INVALID_ARG);
    EXPECT_EQ(r->loadFromJsonString(anyUser(), "{}", nullptr), ERR_INVALID_ARG);
}

TEST(JsonReader, DeepNestingIsRefusedWithACode) {
    // Even levels open an array and odd ones an object, and the second loop closes them in
    // reverse: nested(3, "1") gives [{"k":[1]}].
    auto nested = [](int depth, const char* inner) {
        std::string s;
        for (int i = 0; i < depth; ++i) {
            s += (i % 2 == 0) ? "[" : "{\"k\":";
        }
        s += inner;
        for (int i = depth - 1; i >= 0; --i) {
            s += (i % 2 == 0) ? "]" : "}";
        }
        return s;
    };
    // The accepted and refused depths lie close together, 998 against 1000. The last row holds an
    // escaped quote: if it were taken for the end of the string, the 5000 brackets behind it would
    // count as nesting.
    struct Case {
        std::string text;
        ErrorCode rc;
    } cases[] = {
        {nested(998, "1"), ALDRIX_OK},
        // JsonCpp's reader throws on these; nothing may escape.
        {nested(1000, "1"), ERR_JSON_SHAPE},
        {nested(1001, "[]"), ERR_JSON_SHAPE},
        {std::string(200000, '['), ERR_JSON_SHAPE},
        {nested(200000, "1"), ERR_JSON_SHAPE},
        // Brackets inside strings and comments do not nest.
        {"[\"" + std::string(5000, '[') + "\", /* " + std::string(5000, '{') + " */ 1]", ALDRIX_OK},
        {"[\"\\\"" + std::string(5000, '[') + "\"]", ALDRIX_OK},
    };
    for (const auto& c : cases) {
        ISafeJsonValue* root = nullptr;
        EXPECT_EQ(CJsonReaderImpl::instance()->loadFromJsonString(anyUser(), c.text.c_str(), &root),
                  c.rc)
            << c.text.substr(0, 40);
        if (root != nullptr) {
            root->release();
        }
    }
}

TEST(JsonReader, LoadsFilesOfTypeZeroOnly) {
    zqtest::TempDir dir;
    CJsonReaderImpl* r = CJsonReaderImpl::instance();
    ISafeJsonValue* root = nullptr;
    const std::string path = dir.file("doc.json");
    zqtest::writeFile(path, "/* settings */\n{\"b\":[1,2],\"a\":\"\xe4\xb8\xad\"}\n");
    ASSERT_EQ(r->loadFromFile(anyUser(), path.c_str(), &root, JsonFileType_Plain), ALDRIX_OK);
    EXPECT_EQ(textOf(root), "{\"a\":\"\xe4\xb8\xad\",\"b\":[1,2]}\n");
    root->release();
    // Set back to null so that the final check can show that none of the refused loads stored a
    // value.
    root = nullptr;

    const std::string missing = dir.file("missing.json");
    // The file does not exist, yet the unsupported type gives ERR_NOT_IMPL: the type is checked
    // before the file is opened.
    EXPECT_EQ(r->loadFromFile(anyUser(), missing.c_str(), &root, static_cast<JsonFileType>(1)),
              ERR_NOT_IMPL);
    EXPECT_EQ(r->loadFromFile(anyUser(), missing.c_str(), &root, JsonFileType_Plain),
              ERR_FILE_OPEN);
    EXPECT_EQ(r->loadFromFile(anyUser(), "", &root, JsonFileType_Plain), ERR_INVALID_ARG);
    EXPECT_EQ(r->loadFromFile(nullptr, path.c_str(), &root, JsonFileType_Plain), ERR_INVALID_ARG);
    zqtest::writeFile(path, "null");
    EXPECT_EQ(r->loadFromFile(anyUser(), path.c_str(), &root, JsonFileType_Plain), ERR_JSON_SHAPE);
    // A directory is reported as unusable content, with the same code as a file holding null, not
    // as a failed open.
    EXPECT_EQ(r->loadFromFile(anyUser(), dir.path().c_str(), &root, JsonFileType_Plain),
              ERR_JSON_SHAPE);
    EXPECT_EQ(root, nullptr);
}

class JsonWriter : public ::testing::Test {
protected:
    void SetUp() override {
        IAldrixUnknown* unk = nullptr;
        ASSERT_EQ(CJsonWriterImpl::InternalCreateInstance(&unk), ALDRIX_OK);
        void* p = nullptr;
        ASSERT_EQ(unk->queryInterface("json.ISafeJsonFastWriter", &p), ALDRIX_OK);
        // queryInterface has added a reference for p, so the one from the creation is dropped
        // here. Keeping it would make the final release in TearDown return 1 instead of 0.
        unk->release();
        w = static_cast<ISafeJsonFastWriter*>(p);
        doc = parse("{\"b\":1,\"a\":[null,2,null],\"s\":\"\xc3\xa9\\u0001\"}");
    }
    void TearDown() override {
        doc->release();
        EXPECT_EQ(w->release(), 0u);
    }
    // Asks for the length with a null buffer, then writes into one of exactly that size. The
    // length includes the NUL, which is left out of the returned string.
    std::string write(const ISafeJsonValue* v) {
        size_t len = 0;
        EXPECT_EQ(w->writeToString(anyUser(), v, nullptr, &len), ERR_BUFFER_TOO_SMALL);
        std::vector<char> buf(len);
        EXPECT_EQ(w->writeToString(anyUser(), v, buf.data(), &len), ALDRIX_OK);
        return std::string(buf.data(), len - 1);
    }
    ISafeJsonFastWriter* w = nullptr;
    ISafeJsonValue* doc = nullptr;
};

// The switches add up on one writer and stay on from call to call; a second dropNullPlaceholders
// does not turn the first one back. Dropped nulls keep their commas, so [null,2,null] becomes
// [,2,] and the positions can still be counted.
TEST_F(JsonWriter, SwitchesOnlyEverTurnOn) {
    EXPECT_EQ(write(doc), "{\"a\":[null,2,null],\"b\":1,\"s\":\"\xc3\xa9\\u0001\"}\n");
    w->omitEndingLineFeed();
    EXPECT_EQ(write(doc), "{\"a\":[null,2,null],\"b\":1,\"s\":\"\xc3\xa9\\u0001\"}");
    w->enableYAMLCompatibility();
    EXPECT_EQ(write(doc), "{\"a\": [null,2,null],\"b\": 1,\"s\": \"\xc3\xa9\\u0001\"}");
    w->dropNullPlaceholders();
    w->dropNullPlaceholders();
    EXPECT_EQ(write(doc), "{\"a\": [,2,],\"b\": 1,\"s\": \"\xc3\xa9\\u0001\"}");
    EXPECT_EQ(write(doc->getValueByName("a", nullptr)), "[,2,]");
}

TEST_F(JsonWriter, StringResultsAndRefusals) {
    size_t len = 0;
    char buf[4];
    EXPECT_EQ(w->writeToString(anyUser(), doc, buf, &len), ERR_BUFFER_TOO_SMALL);
    const size_t needed = len;
    len = needed - 1;
    EXPECT_EQ(w->writeToString(anyUser(), doc, buf, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, needed);
    EXPECT_EQ(w->writeToString(nullptr, doc, buf, &len), ERR_INVALID_ARG);
    EXPECT_EQ(w->writeToString(anyUser(), nullptr, buf, &len), ERR_INVALID_ARG);
    EXPECT_EQ(w->writeToString(anyUser(), doc, buf, nullptr), ERR_INVALID_ARG);
    // 99 is a marker: a value of a kind the writer does not take is refused without reporting a
    // length.
    len = 99;
    EXPECT_EQ(w->writeToString(anyUser(), NullSafeJsonValue::get(), buf, &len), ERR_NOT_IMPL);
    EXPECT_EQ(len, 99u);
}

TEST_F(JsonWriter, FilesGetTheTextAndWriteFailuresAreReported) {
    zqtest::TempDir dir;
    const std::string path = dir.file("out.json");
    // Longer than the new text, so that old bytes left behind would show in the comparison.
    zqtest::writeFile(path, std::string(4096, 'x'));  // emptied first
    ASSERT_EQ(w->writeToFile(anyUser(), doc, path.c_str()), ALDRIX_OK);
    EXPECT_EQ(zqtest::readFile(path), "{\"a\":[null,2,null],\"b\":1,\"s\":\"\xc3\xa9\\u0001\"}\n");

    EXPECT_EQ(w->writeToFile(anyUser(), doc, dir.file("no/such/dir.json").c_str()), ERR_GENERAL);
    EXPECT_EQ(w->writeToFile(anyUser(), doc, ""), ERR_INVALID_ARG);
    EXPECT_EQ(w->writeToFile(anyUser(), NullSafeJsonValue::get(), path.c_str()), ERR_NOT_IMPL);
    struct stat st;
    // On Linux, writing to this device fails as if the disk were full; where it does not exist the
    // check is skipped.
    if (::stat("/dev/full", &st) == 0) {
        EXPECT_EQ(w->writeToFile(anyUser(), doc, "/dev/full"), ERR_GENERAL);
    }
}

class JsonByIdentifier : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_user = zqtest::frameworkUser(); }
    static IAldrixUser* s_user;
};
IAldrixUser* JsonByIdentifier::s_user = nullptr;

TEST_F(JsonByIdentifier, WritersAreNewFactoryAndReaderAreSingle) {
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(s_user->createAldrixInterface("encoding.json.ISafeJsonFastWriter", &a), ALDRIX_OK);
    ASSERT_EQ(s_user->createAldrixInterface("encoding.json.ISafeJsonFastWriter", &b), ALDRIX_OK);
    auto* w1 = static_cast<ISafeJsonFastWriter*>(a);
    auto* w2 = static_cast<ISafeJsonFastWriter*>(b);
    ASSERT_NE(w1, w2);
    // Only the first writer gets the switch; the second still ends its text with a line feed, so
    // settings are not shared between writers.
    w1->omitEndingLineFeed();
    ISafeJsonValue* v = parse("[1]");
    char buf[16];
    size_t len = sizeof(buf);
    ASSERT_EQ(w1->writeToString(s_user, v, buf, &len), ALDRIX_OK);
    EXPECT_STREQ(buf, "[1]");
    // The text with the line feed takes 5 bytes with its NUL, one more than the first, so the full
    // capacity is given again.
    len = sizeof(buf);
    ASSERT_EQ(w2->writeToString(s_user, v, buf, &len), ALDRIX_OK);
    EXPECT_STREQ(buf, "[1]\n");
    v->release();
    EXPECT_EQ(w1->release(), 0u);
    EXPECT_EQ(w2->release(), 0u);

    for (const char* id :
         {"encoding.json.ISafeJsonValueFactory", "encoding.json.ISafeJsonReader"}) {
        ASSERT_EQ(s_user->createAldrixInterface(id, &a), ALDRIX_OK) << id;
        ASSERT_EQ(s_user->createAldrixInterface(id, &b), ALDRIX_OK) << id;
        EXPECT_EQ(a, b) << id;
        EXPECT_EQ(static_cast<IAldrixUnknown*>(a)->release(), kSingletonRefCount);
    }
    ASSERT_EQ(s_user->createAldrixInterface("encoding.json.ISafeJsonReader", &a), ALDRIX_OK);
    // One reader answers to its bare, partly qualified and full name as well as to the base
    // interface.
    for (const char* name : {"ISafeJsonReader", "json.ISafeJsonReader",
                             "encoding.json.ISafeJsonReader", "IAldrixUnknown"}) {
        void* p = nullptr;
        EXPECT_EQ(static_cast<ISafeJsonReader*>(a)->queryInterface(name, &p), ALDRIX_OK) << name;
    }
    void* p = nullptr;
    EXPECT_EQ(static_cast<ISafeJsonReader*>(a)->queryInterface("ISafeJsonFastWriter", &p),
              ERR_NO_INTERFACE);
    // Values cannot be created by identifier, and the json part of the identifier cannot be left
    // out.
    EXPECT_EQ(s_user->createAldrixInterface("encoding.json.ISafeJsonValue", &p), ERR_NO_INTERFACE);
    EXPECT_EQ(s_user->createAldrixInterface("encoding.ISafeJsonReader", &p), ERR_NO_INTERFACE);
}

TEST_F(JsonByIdentifier, PackageListsTheJsonNamesWithVersionOne) {
    void* p = nullptr;
    ASSERT_EQ(s_user->createAldrixInterface("aldrix.IAldrixPackageManager", &p), ALDRIX_OK);
    auto* mgr = static_cast<IAldrixPackageManager*>(p);
    for (const char* id : {"encoding.json.ISafeJsonReader", "encoding.json.ISafeJsonFastWriter",
                           "encoding.json.ISafeJsonValueFactory"}) {
        ErrorCode err = 0;
        // The version is the return value and the outcome comes back in err, so both are checked.
        EXPECT_EQ(mgr->getInterfaceVersion(s_user, id, &err), 1u) << id;
        EXPECT_EQ(err, ALDRIX_OK) << id;
    }
    mgr->release();
}

}  // namespace
}  // namespace test
}  // namespace json
}  // namespace encoding
}  // namespace Aldrix
