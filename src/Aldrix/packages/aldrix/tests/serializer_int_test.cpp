// The integer-keyed bundle serializer: decimal member names (negative ones included),
// embedded JSON text, the text form in a caller's buffer and its control.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "SerializerTestUtil.h"
#include "packages/aldrix/bundle/BundleCommonText.h"
#include "packages/aldrix/bundle/CIntDataBundleSerializerImpl.h"

namespace Aldrix {
namespace {

using encoding::json::ISafeJsonValue;
using encoding::json::JsonValueType;
using test::bytesOf;
using test::Owned;
using test::SafeJson;
using test::storedBytes;
using test::textOf;

class IntSerializer : public test::UserFixture {
protected:
    const IIntDataBundleSerializer* ser = CIntDataBundleSerializerImpl::instance();
    Owned<IIntDataBundle> bundle{test::newIntBundle()};

    template <class T>
    void put(long long key, VALUETYPE type, T v) {
        ASSERT_EQ(bundle->putBundleValue(key, type, &v, sizeof(v), true), ALDRIX_OK) << key;
    }
    void putText(long long key, VALUETYPE type, const std::string& text) {
        ASSERT_EQ(bundle->putBundleValue(key, type, text.c_str(), text.size() + 1, true),
                  ALDRIX_OK);
    }
    std::string text(const IntBundleSerializeControl* control = nullptr) {
        size_t len = 0;
        EXPECT_EQ(ser->toJsonString(user(), bundle.get(), nullptr, &len, control),
                  ERR_BUFFER_TOO_SMALL);
        std::string out(len, '\0');
        EXPECT_EQ(ser->toJsonString(user(), bundle.get(), &out[0], &len, control), ALDRIX_OK);
        return out.c_str();
    }
    ErrorCode readBack(const std::string& document, Owned<IIntDataBundle>& out) {
        return ser->fromJsonString(user(), document.c_str(), out.out());
    }
};

TEST_F(IntSerializer, AnEmptyBundleIsAnEmptyObjectInThreeBytes) {
    size_t len = 0;
    EXPECT_EQ(ser->toJsonString(user(), bundle.get(), nullptr, &len, nullptr),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 3u);
    char buf[8] = "xxxxxxx";
    len = 2;
    EXPECT_EQ(ser->toJsonString(user(), bundle.get(), buf, &len, nullptr), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 3u);
    ASSERT_EQ(ser->toJsonString(user(), bundle.get(), buf, &len, nullptr), ALDRIX_OK);
    EXPECT_STREQ(buf, "{}");
    EXPECT_EQ(len, 3u);
    len = sizeof(buf);
    ASSERT_EQ(ser->toJsonString(user(), bundle.get(), buf, &len, nullptr), ALDRIX_OK);
    EXPECT_EQ(len, sizeof(buf));  // left as the caller gave it
}

TEST_F(IntSerializer, NegativeAndExtremeKeysRoundTrip) {
    const long long keys[] = {5, -3, 0, LLONG_MIN, LLONG_MAX};
    for (long long k : keys) {
        put<int64_t>(k, VT_INT64, k);
    }
    const std::string doc = text();
    EXPECT_EQ(doc,
              "{\"-3\":{\"type\":7,\"value\":-3},"
              "\"-9223372036854775808\":{\"type\":7,\"value\":-9223372036854775808},"
              "\"0\":{\"type\":7,\"value\":0},"
              "\"5\":{\"type\":7,\"value\":5},"
              "\"9223372036854775807\":{\"type\":7,\"value\":9223372036854775807}}");
    Owned<IIntDataBundle> back;
    ASSERT_EQ(readBack(doc, back), ALDRIX_OK);
    EXPECT_EQ(test::countOf(back.get()), 5u);
    for (long long k : keys) {
        EXPECT_EQ(storedBytes(back.get(), k, VT_INT64), bytesOf<int64_t>(k)) << k;
    }
}

TEST_F(IntSerializer, MemberNamesAreReadAsDecimalKeys) {
    const std::pair<const char*, long long> good[] = {
        {"007", 7},
        {"-0", 0},
        {"9223372036854775807", LLONG_MAX},
        {"-9223372036854775808", LLONG_MIN},
    };
    for (const auto& c : good) {
        Owned<IIntDataBundle> back;
        ASSERT_EQ(readBack("{\"" + std::string(c.first) + "\":{\"type\":5,\"value\":1}}", back),
                  ALDRIX_OK)
            << c.first;
        EXPECT_EQ(storedBytes(back.get(), c.second, VT_INT32), bytesOf<int32_t>(1)) << c.first;
    }
    // Keys outside 64 bits would otherwise be clamped onto the largest key.
    for (const char* bad :
         {"-", "--1", "+1", " 1", "1 ", "1a", "1-", "0x10", "\xd9\xa1", "9223372036854775808",
          "-9223372036854775809", "99999999999999999999"}) {
        Owned<IIntDataBundle> back;
        EXPECT_EQ(readBack("{\"" + std::string(bad) + "\":{\"type\":5,\"value\":1}}", back),
                  ERR_JSON_SHAPE)
            << bad;
        EXPECT_FALSE(back);
    }
    // The member-name list of a document never holds the empty name: that member is left out.
    Owned<IIntDataBundle> unnamed;
    ASSERT_EQ(readBack("{\"\":{\"type\":5,\"value\":1},\"1\":{\"type\":5,\"value\":1}}", unnamed),
              ALDRIX_OK);
    EXPECT_EQ(test::countOf(unnamed.get()), 1u);
    Owned<IIntDataBundle> back;
    EXPECT_EQ(readBack("{\"007\":{\"type\":5,\"value\":1},\"7\":{\"type\":5,\"value\":2}}", back),
              ERR_KEY_EXISTS);
    EXPECT_FALSE(back);
}

// Text in the form the serializer writes is read in one pass; what that pass reads is what
// the general reader reads from the same text, and text of any other form is left to it.
TEST_F(IntSerializer, TheWrittenFormIsReadInOnePassAsTheGeneralReaderReadsIt) {
    struct Case {
        const char* text;
        bool onePass;
    } cases[] = {
        {"{}", true},
        {" { \"-5\" : { \"value\" : \"t\\t q\\\" b\\\\ s\\/ \xe6\x96\x87\" , \"type\" : 12 } } \n",
         true},
        {"{\"-9223372036854775808\":{\"type\":7,\"value\":-9223372036854775808},"
         "\"0\":{\"type\":8,\"value\":18446744073709551615},"
         "\"1\":{\"type\":5,\"value\":3000000000},\"2\":{\"type\":6,\"value\":-1},"
         "\"3\":{\"type\":1,\"value\":300},\"4\":{\"type\":4,\"value\":-2},"
         "\"5\":{\"type\":7,\"value\":9223372036854775808},\"6\":{\"type\":0,\"value\":1},"
         "\"7\":{\"type\":12,\"value\":null},\"8\":{\"type\":0,\"value\":false}}",
         true},
        {"{\"1\":{\"type\":101,\"value\":{\"b\":[1,{\"c\":\"d\"}],\"a\":{},\"b\":true}},"
         "\"2\":{\"type\":102,\"value\":\"[1, 2]\"},\"3\":{\"type\":11,\"value\":[[]]},"
         "\"4\":{\"type\":999,\"value\":\"x\"},\"5\":{\"type\":-1,\"value\":{}}}",
         true},
        // Left to the general reader, which reads some and refuses others.
        {"{\"2\":{\"type\":5,\"value\":1},\"10\":{\"type\":5,\"value\":2}}", false},
        {"{\"1\":{\"type\":5,\"value\":1},\"1\":{\"type\":5,\"value\":2}}", false},
        {"{\"01\":{\"type\":5,\"value\":1}}", false},
        {"{\"-0\":{\"type\":5,\"value\":1}}", false},
        {"{\"9223372036854775808\":{\"type\":5,\"value\":1}}", false},
        {"{\"\":{\"type\":5,\"value\":1}}", false},
        {"{\"1\":{\"type\":12,\"value\":\"\\u00e9\"}}", false},
        {"{\"1\":{\"type\":12,\"value\":\"\\x\"}}", false},
        {"{\"1\":{\"type\":10,\"value\":0.5}}", false},
        {"{\"1\":{\"type\":7,\"value\":1e3}}", false},
        {"{\"1\":{\"type\":7,\"value\":007}}", false},
        {"{\"1\":{\"type\":13,\"value\":\"wide\"}}", false},
        {"{\"1\":{\"type\":5,\"value\":1,\"x\":2}}", false},
        {"{\"1\":{\"type\":5}}", false},
        {"{\"1\":{\"type\":5.0,\"value\":1}}", false},
        {"{\"1\":{\"type\":5,\"value\":1}} trailing", false},
        {"/* note */ {\"1\":{\"type\":5,\"value\":1}}", false},
        {"{\"1\":{\"type\":5,\"value\":1},}", false},
        {"{\"1\":{\"type\":101,\"value\":[1,]}}", false},
        {"{\"1\":{\"type\":5,\"value\":1}", false},
        {"[]", false},
    };
    auto textOfBundle = [&](IIntDataBundle* b) {
        size_t len = 0;
        EXPECT_EQ(ser->toJsonString(user(), b, nullptr, &len, nullptr), ERR_BUFFER_TOO_SMALL);
        std::string out(len, '\0');
        EXPECT_EQ(ser->toJsonString(user(), b, &out[0], &len, nullptr), ALDRIX_OK);
        return std::to_string(test::countOf(b)) + " " + out.c_str();
    };
    for (const Case& c : cases) {
        Owned<IIntDataBundle> onePass(test::newIntBundle());
        EXPECT_EQ(bundlejson::readCommonIntBundleText(c.text, *onePass.get()), c.onePass) << c.text;
        Owned<IIntDataBundle> viaText;
        const ErrorCode rc = readBack(c.text, viaText);
        SafeJson json;
        Owned<IIntDataBundle> viaValue;
        ErrorCode general = ERR_GENERAL;
        if (encoding::json::CJsonReaderImpl::instance()->loadFromJsonString(
                user(), c.text, json.out()) == ALDRIX_OK) {
            general = ser->fromJson(user(), json.get(), viaValue.out());
        }
        ASSERT_EQ(rc, general) << c.text;
        if (rc != ALDRIX_OK) {
            continue;
        }
        const std::string expected = textOfBundle(viaValue.get());
        EXPECT_EQ(textOfBundle(viaText.get()), expected) << c.text;
        if (c.onePass) {
            EXPECT_EQ(textOfBundle(onePass.get()), expected) << c.text;
        }
    }
}

TEST_F(IntSerializer, JsonTextValuesAreEmbeddedWhenTheyParse) {
    putText(1, VT_JSON_OBJECT, "{\"a\":[1,2]}");
    putText(2, VT_JSON_OBJECT, "not json");
    putText(3, VT_JSON_ARRAY, " [1, 2] ");
    putText(4, VT_UTF8, "plain");
    const std::string doc = text();
    EXPECT_EQ(doc,
              "{\"1\":{\"type\":101,\"value\":{\"a\":[1,2]}},"
              "\"2\":{\"type\":101,\"value\":\"not json\"},"
              "\"3\":{\"type\":102,\"value\":[1,2]},"
              "\"4\":{\"type\":12,\"value\":\"plain\"}}");
    Owned<IIntDataBundle> back;
    ASSERT_EQ(readBack(doc, back), ALDRIX_OK);
    EXPECT_EQ(storedBytes(back.get(), 1, VT_JSON_OBJECT), std::string("{\"a\":[1,2]}", 12));
    EXPECT_EQ(storedBytes(back.get(), 2, VT_JSON_OBJECT), std::string("not json", 9));
    EXPECT_EQ(storedBytes(back.get(), 3, VT_JSON_ARRAY), std::string("[1,2]", 6));
    EXPECT_EQ(storedBytes(back.get(), 4, VT_UTF8), std::string("plain", 6));
}

TEST_F(IntSerializer, LargeUnsignedValuesRoundTrip) {
    put<uint32_t>(1, VT_UINT32, 4294967295u);
    put<uint32_t>(2, VT_UINT32, 2147483648u);
    put<uint64_t>(3, VT_UINT64, 9223372036854775808ull);
    put<uint64_t>(4, VT_UINT64, UINT64_MAX);
    Owned<IIntDataBundle> back;
    ASSERT_EQ(readBack(text(), back), ALDRIX_OK);
    EXPECT_EQ(storedBytes(back.get(), 1, VT_UINT32), bytesOf<uint32_t>(4294967295u));
    EXPECT_EQ(storedBytes(back.get(), 2, VT_UINT32), bytesOf<uint32_t>(2147483648u));
    EXPECT_EQ(storedBytes(back.get(), 3, VT_UINT64), bytesOf<uint64_t>(9223372036854775808ull));
    EXPECT_EQ(storedBytes(back.get(), 4, VT_UINT64), bytesOf<uint64_t>(UINT64_MAX));
}

// Names keys "k<key>" and answers with the kinds of a table; 0 keeps the default.
struct IntControl : IntBundleSerializeControl {
    std::map<long long, JsonValueType> kinds;
    std::set<long long> skipped;
    size_t nameLength = 0;  // 0: "k<key>"; otherwise a name of that many letters
    bool emptyName = false;
    mutable std::vector<size_t> offered;

    bool skipKey(long long key) const override { return skipped.count(key) != 0; }
    ErrorCode getMappedKeyAndType(long long key, char* name, size_t* size,
                                  JsonValueType* kind) const override {
        offered.push_back(*size);
        auto it = kinds.find(key);
        *kind = it != kinds.end() ? it->second : encoding::json::nullValue;
        std::string text = emptyName ? std::string()
                                     : (nameLength != 0 ? std::string(nameLength, 'n')
                                                        : "k" + std::to_string(key));
        return test::answerName(text, name, size);
    }
};

TEST_F(IntSerializer, ControlsRenameKeepDefaultKindsAndGetASecondChance) {
    put<int32_t>(1, VT_INT32, 1);
    put<int32_t>(2, VT_INT32, 2);
    put<int32_t>(3, VT_INT32, 3);
    IntControl control;
    control.skipped = {3};
    control.kinds[2] = encoding::json::booleanValue;
    EXPECT_EQ(text(&control),
              "{\"k1\":{\"type\":5,\"value\":1},\"k2\":{\"type\":5,\"value\":true}}");

    // A name that does not fit the first 128 bytes is asked for again with the size the
    // control reported.
    IntControl longName;
    longName.nameLength = 299;
    longName.skipped = {2, 3};
    const std::string doc = text(&longName);
    EXPECT_EQ(doc, "{\"" + std::string(299, 'n') + "\":{\"type\":5,\"value\":1}}");
    ASSERT_GE(longName.offered.size(), 2u);
    EXPECT_EQ(longName.offered[0], 128u);
    EXPECT_EQ(longName.offered[1], 300u);

    IntControl empty;
    empty.emptyName = true;
    SafeJson out;
    EXPECT_EQ(ser->toJson(user(), bundle.get(), out.out(), &empty), ERR_EMPTY_MEMBER);
    EXPECT_FALSE(out);
}

TEST_F(IntSerializer, TypesWithoutADefaultKindNeedTheControl) {
    ASSERT_EQ(bundle->putBundleValue(1, static_cast<VALUETYPE>(14), "ab", 3, true), ALDRIX_OK);
    put<int32_t>(2, VT_INT32, 2);
    SafeJson out;
    EXPECT_EQ(ser->toJson(user(), bundle.get(), out.out(), nullptr), ERR_VALUE_KIND);
    EXPECT_FALSE(out);
    IntControl control;
    control.kinds[1] = encoding::json::stringValue;
    // Kind 6 is accepted for the integer, which has no array form: left out.
    control.kinds[2] = encoding::json::arrayValue;
    ASSERT_EQ(ser->toJson(user(), bundle.get(), out.out(), &control), ALDRIX_OK);
    EXPECT_EQ(textOf(out.get()), "{}");
}

// Hands every operation to another bundle: a bundle the serializer only knows by its
// interface.
struct ForwardingBundle : IIntDataBundleBase {
    explicit ForwardingBundle(IIntDataBundleBase* to) : inner(to) {}
    ErrorCode clearBundle() override { return inner->clearBundle(); }
    ErrorCode cloneBundle(IIntDataBundleBase* target, bool overwrite) override {
        return inner->cloneBundle(target, overwrite);
    }
    ErrorCode hasBundleValue(long long key, bool& present) override {
        return inner->hasBundleValue(key, present);
    }
    ErrorCode eraseBundleValue(long long key) override { return inner->eraseBundleValue(key); }
    ErrorCode getBundleValueType(long long key, VALUETYPE& type) override {
        return inner->getBundleValueType(key, type);
    }
    ErrorCode putBundleValue(long long key, VALUETYPE type, const void* data, size_t length,
                             bool overwrite) override {
        return inner->putBundleValue(key, type, data, length, overwrite);
    }
    ErrorCode getBundleValue(long long key, VALUETYPE type, unsigned char* buffer,
                             size_t* length) override {
        return inner->getBundleValue(key, type, buffer, length);
    }
    ErrorCode getBundleValueCount(size_t& count) override {
        return inner->getBundleValueCount(count);
    }
    ErrorCode getBundleKeyList(IIntBundleKeyList** list) override {
        return inner->getBundleKeyList(list);
    }
    IIntDataBundleBase* inner;
};

// Names and kinds from a table; other keys keep their decimal name and default kind.
struct NameTable : IntBundleSerializeControl {
    std::map<long long, std::pair<std::string, JsonValueType>> names;
    bool skipKey(long long) const override { return false; }
    ErrorCode getMappedKeyAndType(long long key, char* name, size_t* size,
                                  JsonValueType* kind) const override {
        auto it = names.find(key);
        *kind = it != names.end() ? it->second.second : encoding::json::nullValue;
        return test::answerName(it != names.end() ? it->second.first : std::to_string(key), name,
                                size);
    }
};

// The text form is written from the bundle directly; it is the compact text of the document
// toJson builds, byte for byte: member order, a later member replacing one of the same name,
// members left out, escapes, numbers and embedded JSON.
TEST_F(IntSerializer, TheTextFormIsTheCompactTextOfTheDocument) {
    put<bool>(0, VT_BOOL, true);
    put<int8_t>(-7, VT_INT8, -5);
    put<uint8_t>(12, VT_UINT8, 250);
    put<int16_t>(100, VT_INT16, -300);
    put<uint64_t>(2, VT_UINT64, UINT64_MAX);
    put<int64_t>(LLONG_MIN, VT_INT64, LLONG_MIN);
    put<double>(33, VT_DOUBLE, 0.1);
    put<double>(1000, VT_DOUBLE, 2.5);
    putText(21, VT_UTF8, "tab\t quote\" back\\ \x01 \x7f \xe6\x96\x87");
    putText(3, VT_STRING, "");
    const wchar_t wide[] = L"wide \u6587";
    ASSERT_EQ(bundle->putBundleValue(4, VT_WSTRING, wide, sizeof(wide), true), ALDRIX_OK);
    putText(5, VT_JSON_OBJECT, "{\"b\":1,\"a\":[true,null,\"x\"]} trailing");
    putText(6, VT_JSON_ARRAY, "/* note */ [1.5, {\"k\":\"v\"}]");
    putText(7, VT_JSON_OBJECT, "null");
    putText(8, VT_JSON_ARRAY, "[[[");
    putText(9, VT_JSON_OBJECT, "42");
    putText(10, VT_JSON_OBJECT, "\"\\u0001\"");
    putText(11, VT_JSON_ARRAY, "");

    NameTable table;
    table.names[-7] = {"same", encoding::json::nullValue};
    table.names[12] = {"same", encoding::json::uintValue};  // walked later: replaces -7
    table.names[100] = {"kept", encoding::json::nullValue};
    table.names[1000] = {"kept", encoding::json::objectValue};  // no such form: 100 stays
    table.names[21] = {"\xc3\xa9\x7f", encoding::json::nullValue};
    table.names[3] = {"a\"quote", encoding::json::nullValue};
    table.names[5] = {"b", encoding::json::stringValue};
    table.names[6] = {"B", encoding::json::objectValue};
    table.names[0] = {"0", encoding::json::intValue};
    table.names[2] = {"z", encoding::json::booleanValue};

    ForwardingBundle other(bundle.get());
    const NameTable* const controls[] = {nullptr, &table};
    for (const NameTable* control : controls) {
        SafeJson doc;
        ASSERT_EQ(ser->toJson(user(), bundle.get(), doc.out(), control), ALDRIX_OK);
        const std::string expected = textOf(doc.get());
        ASSERT_NE(expected, "{}");
        EXPECT_EQ(text(control), expected);
        size_t len = 0;
        ASSERT_EQ(ser->toJsonString(user(), &other, nullptr, &len, control), ERR_BUFFER_TOO_SMALL);
        std::string viaInterface(len, '\0');
        ASSERT_EQ(ser->toJsonString(user(), &other, &viaInterface[0], &len, control), ALDRIX_OK);
        EXPECT_EQ(viaInterface.c_str(), expected);
    }
    EXPECT_NE(text(&table).find("\"same\":{\"type\":2,\"value\":250}"), std::string::npos);
    EXPECT_NE(text(&table).find("\"kept\":{\"type\":3,\"value\":-300}"), std::string::npos);
}

// The text asked for after its length is that of the contents when the text is asked for:
// whatever happened to the bundle in between, on this or another thread, shows.
TEST_F(IntSerializer, TheTextIsOfTheContentsWhenItIsAskedFor) {
    struct Change {
        const char* what;
        std::function<void(Owned<IIntDataBundle>&)> apply;
        const char* expected;  // "" where the bundle is another one
    };
    const std::vector<Change> changes = {
        {"put",
         [](Owned<IIntDataBundle>& b) {
             const int32_t v = 5;
             ASSERT_EQ(b->putBundleValue(2, VT_INT32, &v, sizeof(v), true), ALDRIX_OK);
         },
         "{\"1\":{\"type\":5,\"value\":7},\"2\":{\"type\":5,\"value\":5}}"},
        {"overwrite with a value of the same length",
         [](Owned<IIntDataBundle>& b) {
             const int32_t v = 8;
             ASSERT_EQ(b->putBundleValue(1, VT_INT32, &v, sizeof(v), true), ALDRIX_OK);
         },
         "{\"1\":{\"type\":5,\"value\":8}}"},
        {"erase", [](Owned<IIntDataBundle>& b) { ASSERT_EQ(b->eraseBundleValue(1), ALDRIX_OK); },
         "{}"},
        {"clear", [](Owned<IIntDataBundle>& b) { ASSERT_EQ(b->clearBundle(), ALDRIX_OK); }, "{}"},
        {"raw write",
         [](Owned<IIntDataBundle>& b) {
             Owned<IIntDataBundleV2> raw;
             ASSERT_EQ(b->queryInterface(ALDRIXInterface_IIntDataBundleV2,
                                         reinterpret_cast<void**>(raw.out())),
                       ALDRIX_OK);
             ASSERT_EQ(raw->rawBundleValueLock(), ALDRIX_OK);
             void* data = nullptr;
             const long long key = 1;
             const VALUETYPE type = VT_INT32;
             EXPECT_EQ(raw->getRawBundleValueUnsafe(key, type, &data, nullptr), ALDRIX_OK);
             if (data != nullptr) {
                 const int32_t v = 9;
                 std::memcpy(data, &v, sizeof(v));
             }
             ASSERT_EQ(raw->rawBundleValueUnlock(), ALDRIX_OK);
         },
         "{\"1\":{\"type\":5,\"value\":9}}"},
        // A new bundle may take the released one's address; its contents are its own.
        {"another bundle",
         [](Owned<IIntDataBundle>& b) {
             *b.out() = test::newIntBundle();
             const int32_t v = 3;
             ASSERT_EQ(b->putBundleValue(4, VT_INT32, &v, sizeof(v), true), ALDRIX_OK);
         },
         "{\"4\":{\"type\":5,\"value\":3}}"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        Owned<IIntDataBundle> b(test::newIntBundle());
        const int32_t seven = 7;
        ASSERT_EQ(b->putBundleValue(1, VT_INT32, &seven, sizeof(seven), true), ALDRIX_OK);
        size_t len = 0;
        ASSERT_EQ(ser->toJsonString(user(), b.get(), nullptr, &len, nullptr), ERR_BUFFER_TOO_SMALL);
        change.apply(b);
        std::string out(256, '\0');
        len = out.size();
        ASSERT_EQ(ser->toJsonString(user(), b.get(), &out[0], &len, nullptr), ALDRIX_OK);
        EXPECT_STREQ(out.c_str(), change.expected);
    }

    // Asked for on another thread between the two calls: the first thread's text is still
    // the bundle's.
    putText(1, VT_UTF8, "one");
    size_t len = 0;
    ASSERT_EQ(ser->toJsonString(user(), bundle.get(), nullptr, &len, nullptr),
              ERR_BUFFER_TOO_SMALL);
    std::string other;
    std::thread([&] {
        putText(2, VT_UTF8, "two");
        other = text();
    }).join();
    std::string out(len + 64, '\0');
    len = out.size();
    ASSERT_EQ(ser->toJsonString(user(), bundle.get(), &out[0], &len, nullptr), ALDRIX_OK);
    EXPECT_EQ(out.c_str(), other);
    EXPECT_NE(other.find("\"two\""), std::string::npos);
}

// A member name too long to be listed refuses the document before any member is read, so it
// wins over what an earlier member would have failed with.
TEST_F(IntSerializer, ANameTooLongToListWinsOverEveryOtherFailure) {
    const std::string twice = "\"007\":{\"type\":5,\"value\":1},\"7\":{\"type\":5,\"value\":2}";
    Owned<IIntDataBundle> back;
    EXPECT_EQ(readBack("{" + twice + "}", back), ERR_KEY_EXISTS);
    const std::string entry = "\":{\"type\":5,\"value\":3}";
    EXPECT_EQ(readBack("{" + twice + ",\"" + std::string(65536, '7') + entry + "}", back),
              ERR_JSON_SHAPE);
    EXPECT_EQ(readBack("{\"" + std::string(65536, '0') + entry + "," + twice + "}", back),
              ERR_JSON_SHAPE);
    EXPECT_FALSE(back);
}

TEST_F(IntSerializer, InsertAndArgumentChecks) {
    put<int32_t>(9, VT_INT32, 9);
    SafeJson target;
    test::parseInto("{\"9\":0,\"x\":1}", target);
    ASSERT_EQ(ser->insertToJson(user(), bundle.get(), target.get(), nullptr), ALDRIX_OK);
    EXPECT_EQ(textOf(target.get()), "{\"9\":{\"type\":5,\"value\":9},\"x\":1}");

    size_t len = 10;
    char buf[10];
    ISafeJsonValue* json = nullptr;
    IIntDataBundle* back = nullptr;
    EXPECT_EQ(ser->toJson(nullptr, bundle.get(), &json, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(ser->toJsonString(nullptr, bundle.get(), buf, &len, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(ser->toJsonString(user(), bundle.get(), buf, nullptr, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(ser->insertToJson(nullptr, bundle.get(), target.get(), nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(ser->fromJson(nullptr, target.get(), &back), ERR_INVALID_ARG);
    EXPECT_EQ(ser->fromJsonString(user(), "", &back), ERR_GENERAL);
    EXPECT_EQ(ser->fromJsonString(user(), "[]", &back), ERR_JSON_SHAPE);
    EXPECT_EQ(json, nullptr);
    EXPECT_EQ(back, nullptr);
}

}  // namespace
}  // namespace Aldrix
