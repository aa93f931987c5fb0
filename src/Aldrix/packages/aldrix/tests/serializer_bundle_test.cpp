// The string-keyed bundle serializer: document form, round trips, controls and the shapes
// it refuses.
#include <gtest/gtest.h>

#include <string>

#include "SerializerTestUtil.h"
#include "packages/aldrix/bundle/CDataBundleSerializerImpl.h"

namespace Aldrix {
namespace {

using encoding::json::ISafeJsonValue;
using encoding::json::JsonValueType;
using test::bytesOf;
using test::Owned;
using test::SafeJson;
using test::storedBytes;
using test::textOf;

class BundleSerializer : public test::UserFixture {
protected:
    const IDataBundleSerializer* ser = CDataBundleSerializerImpl::instance();
    Owned<IDataBundle> bundle{test::newDataBundle()};

    template <class T>
    void put(const char* key, VALUETYPE type, T v) {
        ASSERT_EQ(bundle->putBundleValue(key, type, &v, sizeof(v), true), ALDRIX_OK) << key;
    }
    void putBytes(const char* key, VALUETYPE type, const std::string& bytes) {
        ASSERT_EQ(bundle->putBundleValue(key, type, bytes.data(), bytes.size(), true), ALDRIX_OK)
            << key;
    }
    std::string documentText(SerializeControl* control = nullptr) {
        SafeJson doc;
        EXPECT_EQ(ser->toJson(user(), bundle.get(), doc.out(), control), ALDRIX_OK);
        return doc ? textOf(doc.get()) : std::string("<none>");
    }
};

// Maps every key to itself with one kind, except where the tables say otherwise.
struct TableControl : SerializeControl {
    JsonValueType kind = encoding::json::intValue;
    std::set<std::string> skipped;
    std::map<std::string, std::pair<std::string, JsonValueType>> mapped;
    ErrorCode failure = 0;
    int calls = 0;

    bool skipKey(const char* key) override { return skipped.count(key) != 0; }
    ErrorCode getMappedKeyAndType(const char* key, char* name, size_t* size,
                                  JsonValueType* outKind) override {
        ++calls;
        if (failure != 0) {
            return failure;
        }
        auto it = mapped.find(key);
        *outKind = it != mapped.end() ? it->second.second : kind;
        return test::answerName(it != mapped.end() ? it->second.first : key, name, size);
    }
};

TEST_F(BundleSerializer, RoundTripKeepsEveryTypeItCanRead) {
    put<uint8_t>("b", VT_BOOL, 1);
    put<int8_t>("i8", VT_INT8, -1);
    put<uint8_t>("u8", VT_UINT8, 255);
    put<int16_t>("i16", VT_INT16, -2);
    put<uint16_t>("u16", VT_UINT16, 65535);
    put<int32_t>("i32", VT_INT32, 8080);
    put<uint32_t>("u32", VT_UINT32, 4294967295u);
    put<int64_t>("i64", VT_INT64, INT64_MIN);
    put<uint64_t>("u64", VT_UINT64, UINT64_MAX);
    putBytes("t", VT_UTF8, std::string("abc", 4));
    putBytes("p", VT_STRING, std::string("plain", 6));
    const wchar_t wide[] = L"h\u00e9\u4e2d";
    putBytes("w", VT_WSTRING, std::string(reinterpret_cast<const char*>(wide), sizeof(wide)));
    put<double>("d", VT_DOUBLE, 1.5);

    EXPECT_EQ(documentText(),
              "{\"b\":{\"type\":0,\"value\":true},"
              "\"d\":{\"type\":10,\"value\":1.5},"
              "\"i16\":{\"type\":3,\"value\":-2},"
              "\"i32\":{\"type\":5,\"value\":8080},"
              "\"i64\":{\"type\":7,\"value\":-9223372036854775808},"
              "\"i8\":{\"type\":1,\"value\":-1},"
              "\"p\":{\"type\":15,\"value\":\"plain\"},"
              "\"t\":{\"type\":12,\"value\":\"abc\"},"
              "\"u16\":{\"type\":4,\"value\":65535},"
              "\"u32\":{\"type\":6,\"value\":4294967295},"
              "\"u64\":{\"type\":8,\"value\":18446744073709551615},"
              "\"u8\":{\"type\":2,\"value\":255},"
              "\"w\":{\"type\":13,\"value\":\"h\xc3\xa9\xe4\xb8\xad\"}}");

    SafeJson doc;
    ASSERT_EQ(ser->toJson(user(), bundle.get(), doc.out(), nullptr), ALDRIX_OK);
    Owned<IDataBundle> back;
    ASSERT_EQ(ser->fromJson(user(), doc.get(), back.out()), ALDRIX_OK);
    // The double is written but not read back.
    EXPECT_EQ(test::countOf(back.get()), test::countOf(bundle.get()) - 1);
    const std::pair<const char*, VALUETYPE> keys[] = {
        {"b", VT_BOOL},     {"i8", VT_INT8},   {"u8", VT_UINT8},   {"i16", VT_INT16},
        {"u16", VT_UINT16}, {"i32", VT_INT32}, {"u32", VT_UINT32}, {"i64", VT_INT64},
        {"u64", VT_UINT64}, {"t", VT_UTF8},    {"p", VT_STRING},   {"w", VT_WSTRING}};
    for (const auto& k : keys) {
        EXPECT_EQ(storedBytes(back.get(), k.first, k.second),
                  storedBytes(bundle.get(), k.first, k.second))
            << k.first;
    }
}

TEST_F(BundleSerializer, UnsignedValuesAboveTheSignedRangeComeBackUnchanged) {
    put<uint32_t>("u32", VT_UINT32, 2147483648u);
    put<uint64_t>("u64", VT_UINT64, 9223372036854775808ull);
    SafeJson doc;
    ASSERT_EQ(ser->toJson(user(), bundle.get(), doc.out(), nullptr), ALDRIX_OK);
    EXPECT_EQ(textOf(doc.get()),
              "{\"u32\":{\"type\":6,\"value\":2147483648},"
              "\"u64\":{\"type\":8,\"value\":9223372036854775808}}");
    Owned<IDataBundle> back;
    ASSERT_EQ(ser->fromJson(user(), doc.get(), back.out()), ALDRIX_OK);
    EXPECT_EQ(storedBytes(back.get(), "u32", VT_UINT32), bytesOf<uint32_t>(2147483648u));
    EXPECT_EQ(storedBytes(back.get(), "u64", VT_UINT64), bytesOf<uint64_t>(9223372036854775808ull));
}

TEST_F(BundleSerializer, AnEmptyBundleIsTheNullDocumentWhichDoesNotReadBack) {
    SafeJson doc;
    ASSERT_EQ(ser->toJson(user(), bundle.get(), doc.out(), nullptr), ALDRIX_OK);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->isNull());
    Owned<IDataBundle> back;
    EXPECT_EQ(ser->fromJson(user(), doc.get(), back.out()), ERR_JSON_SHAPE);
    EXPECT_FALSE(back);

    SafeJson empty;
    test::parseInto("{}", empty);
    ASSERT_EQ(ser->fromJson(user(), empty.get(), back.out()), ALDRIX_OK);
    EXPECT_EQ(test::countOf(back.get()), 0u);
}

TEST_F(BundleSerializer, TypesWithoutADefaultKindNeedTheControl) {
    for (int type : {14, 101, 102}) {
        Owned<IDataBundle> b(test::newDataBundle());
        ASSERT_EQ(b->putBundleValue("k", static_cast<VALUETYPE>(type), "{}", 3, true), ALDRIX_OK);
        ASSERT_EQ(b->putBundleValue("n", VT_INT32, "\1\0\0\0", 4, true), ALDRIX_OK);
        auto* untouched = reinterpret_cast<ISafeJsonValue*>(0x10);
        ISafeJsonValue* out = untouched;
        EXPECT_EQ(ser->toJson(user(), b.get(), &out, nullptr), ERR_VALUE_KIND) << type;
        EXPECT_EQ(out, untouched);

        // Given a kind, the key passes the mapping but has no value of that kind: left out.
        TableControl control;
        control.mapped["k"] = {"k", encoding::json::stringValue};
        SafeJson doc;
        ASSERT_EQ(ser->toJson(user(), b.get(), doc.out(), &control), ALDRIX_OK) << type;
        EXPECT_EQ(textOf(doc.get()), "{\"n\":{\"type\":5,\"value\":1}}");
    }
}

TEST_F(BundleSerializer, ControlsSkipRenameAndChooseTheKind) {
    put<int32_t>("a", VT_INT32, -1);
    put<int32_t>("b", VT_INT32, 2);
    put<int32_t>("c", VT_INT32, 3);
    put<int32_t>("d", VT_INT32, 4);
    TableControl control;
    control.skipped = {"c"};
    control.mapped["a"] = {"renamed", encoding::json::uintValue};
    control.mapped["b"] = {"flag", encoding::json::booleanValue};
    control.mapped["d"] = {"text", encoding::json::stringValue};  // no text form: left out
    EXPECT_EQ(documentText(&control),
              "{\"flag\":{\"type\":5,\"value\":true},"
              "\"renamed\":{\"type\":5,\"value\":18446744073709551615}}");
}

TEST_F(BundleSerializer, ControlAnswersThatFailTheWalk) {
    put<int32_t>("a", VT_INT32, 1);
    struct Case {
        const char* what;
        ErrorCode failure;
        std::string name;
        JsonValueType kind;
        ErrorCode expected;
    };
    const Case cases[] = {
        {"control failure", 0xE0012345, "a", encoding::json::intValue, 0xE0012345},
        {"name too long", 0, std::string(5000, 'n'), encoding::json::intValue,
         ERR_BUFFER_TOO_SMALL},
        {"empty name", 0, "", encoding::json::intValue, ERR_EMPTY_MEMBER},
        {"kind left at 0", 0, "a", encoding::json::nullValue, ERR_VALUE_KIND},
        {"array kind", 0, "a", encoding::json::arrayValue, ERR_VALUE_KIND},
    };
    for (const Case& c : cases) {
        TableControl control;
        control.failure = c.failure;
        control.mapped["a"] = {c.name, c.kind};
        ISafeJsonValue* out = nullptr;
        EXPECT_EQ(ser->toJson(user(), bundle.get(), &out, &control), c.expected) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
    }
}

TEST_F(BundleSerializer, InsertReplacesMembersOfTheSameNameAndKeepsTheRest) {
    put<int32_t>("a", VT_INT32, 7);
    SafeJson target;
    test::parseInto("{\"a\":1,\"keep\":true}", target);
    ASSERT_EQ(ser->insertToJson(user(), bundle.get(), target.get(), nullptr), ALDRIX_OK);
    EXPECT_EQ(textOf(target.get()), "{\"a\":{\"type\":5,\"value\":7},\"keep\":true}");
    EXPECT_EQ(ser->insertToJson(user(), nullptr, target.get(), nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(ser->insertToJson(user(), bundle.get(), nullptr, nullptr), ERR_INVALID_ARG);
}

TEST_F(BundleSerializer, AKeyTheKeyListCannotHoldDoesNotDropTheOthers) {
    const std::string longKey(200, 'k');
    put<int32_t>(longKey.c_str(), VT_INT32, 1);
    put<int32_t>("z", VT_INT32, 2);
    EXPECT_EQ(documentText(), "{\"z\":{\"type\":5,\"value\":2}}");
}

TEST_F(BundleSerializer, ReadingConvertsByTypeAndLeavesOutWhatDoesNotFit) {
    SafeJson doc;
    test::parseInto(
        "{\"byte\":{\"type\":1,\"value\":300},"
        "\"real\":{\"type\":5,\"value\":5.0},"
        "\"wide\":{\"type\":5,\"value\":3000000000},"
        "\"u32\":{\"type\":6,\"value\":3000000000},"
        "\"obj\":{\"type\":101,\"value\":{\"b\":[1,2]}},"
        "\"arr\":{\"type\":102,\"value\":\"[1]\"},"
        "\"num\":{\"type\":101,\"value\":5},"
        "\"dbl\":{\"type\":10,\"value\":1.5},"
        "\"wch\":{\"type\":11,\"value\":65},"
        "\"ws\":{\"type\":13,\"value\":\"\xe4\xb8\xad\"},"
        "\"nul\":{\"type\":12,\"value\":null},"
        "\"more\":{\"type\":5,\"value\":1,\"extra\":true},"
        "\"\":{\"type\":5,\"value\":1}}",
        doc);
    Owned<IDataBundle> back;
    ASSERT_EQ(ser->fromJson(user(), doc.get(), back.out()), ALDRIX_OK);
    EXPECT_EQ(storedBytes(back.get(), "byte", VT_INT8), std::string(1, char(44)));
    // A number the signed 32-bit reading cannot hold is stored as 0.
    EXPECT_EQ(storedBytes(back.get(), "wide", VT_INT32), bytesOf<int32_t>(0));
    EXPECT_EQ(storedBytes(back.get(), "u32", VT_UINT32), bytesOf<uint32_t>(3000000000u));
    EXPECT_EQ(storedBytes(back.get(), "obj", VT_JSON_OBJECT), std::string("{\"b\":[1,2]}", 12));
    EXPECT_EQ(storedBytes(back.get(), "arr", VT_JSON_ARRAY), std::string("[1]", 4));
    const wchar_t zhong[] = L"\u4e2d";
    EXPECT_EQ(storedBytes(back.get(), "ws", VT_WSTRING),
              std::string(reinterpret_cast<const char*>(zhong), sizeof(zhong)));
    EXPECT_EQ(storedBytes(back.get(), "more", VT_INT32), bytesOf<int32_t>(1));
    // The member-name list of a document never holds the empty name.
    EXPECT_EQ(test::countOf(back.get()), 7u);
    bool present = true;
    for (const char* left : {"real", "num", "dbl", "wch", "nul"}) {
        ASSERT_EQ(back->hasBundleValue(left, present), ALDRIX_OK);
        EXPECT_FALSE(present) << left;
    }
}

TEST_F(BundleSerializer, RefusesDocumentsOfTheWrongShape) {
    const std::pair<const char*, ErrorCode> cases[] = {
        {"[1]", ERR_JSON_SHAPE},
        {"\"text\"", ERR_JSON_SHAPE},
        {"{\"a\":1}", ERR_JSON_SHAPE},
        {"{\"a\":{\"type\":5}}", ERR_JSON_SHAPE},
        {"{\"a\":{\"value\":1}}", ERR_JSON_SHAPE},
        {"{\"a\":{\"type\":\"5\",\"value\":1}}", ERR_JSON_SHAPE},
        {"{\"a\":{\"type\":5.5,\"value\":1}}", ERR_JSON_SHAPE},
    };
    for (const auto& c : cases) {
        SafeJson doc;
        test::parseInto(c.first, doc);
        IDataBundle* out = nullptr;
        EXPECT_EQ(ser->fromJson(user(), doc.get(), &out), c.second) << c.first;
        EXPECT_EQ(out, nullptr) << c.first;
    }
}

// A name with a NUL in it stands for the text before the NUL, both as the key and when its
// entry is looked up; a name too long to be listed refuses the document before anything else.
TEST_F(BundleSerializer, MemberNamesWithANulOrTooLongToList) {
    const std::string entry = "\":{\"type\":5,\"value\":1}";
    const std::string unnamed = "{\"" + entry + ",\"\\u0000x" + entry;
    const std::pair<std::string, ErrorCode> cases[] = {
        {"{\"\\u0000x" + entry + "}", ERR_JSON_SHAPE},  // no member of the empty name
        {unnamed + "}", ERR_INVALID_ARG},               // the empty key is refused
        {unnamed + ",\"" + std::string(65535, 'z') + entry + "}", ERR_INVALID_ARG},
        {unnamed + ",\"" + std::string(65536, 'z') + entry + "}", ERR_JSON_SHAPE},
    };
    for (const auto& c : cases) {
        SafeJson doc;
        test::parseInto(c.first, doc);
        IDataBundle* out = nullptr;
        EXPECT_EQ(ser->fromJson(user(), doc.get(), &out), c.second) << c.first.substr(0, 40);
        EXPECT_EQ(out, nullptr);
    }
}

TEST_F(BundleSerializer, TextThatIsNotADocumentIsAGeneralFailure) {
    IDataBundle* out = nullptr;
    for (const char* text : {"", "not json", "null", "{\"a\":"}) {
        EXPECT_EQ(ser->fromJsonString(user(), text, &out), ERR_GENERAL) << text;
    }
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ser->fromJsonString(nullptr, "{}", &out), ERR_INVALID_ARG);
    EXPECT_EQ(ser->fromJsonString(user(), nullptr, &out), ERR_INVALID_ARG);
    EXPECT_EQ(ser->fromJsonString(user(), "{}", nullptr), ERR_INVALID_ARG);
    ISafeJsonValue* json = nullptr;
    EXPECT_EQ(ser->toJson(user(), nullptr, &json, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(ser->toJson(user(), bundle.get(), nullptr, nullptr), ERR_INVALID_ARG);

    Owned<IDataBundle> back;
    ASSERT_EQ(ser->fromJsonString(user(), "{\"a\":{\"type\":12,\"value\":\"x\"}}", back.out()),
              ALDRIX_OK);
    EXPECT_EQ(storedBytes(back.get(), "a", VT_UTF8), std::string("x", 2));
}

}  // namespace
}  // namespace Aldrix
