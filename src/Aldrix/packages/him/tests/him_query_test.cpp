// Ids of the him package, query contexts and the comparisons of constraints.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "him_test_support.h"
#include "packages/him/diskfile/IHimDiskFile.h"
#include "packages/him/user/IHimUser.h"

namespace {
namespace query_cases {

using namespace himtest;

const char kBuilderId[] = "9A43C2BA-E5A3-47AB-A748-D2AAFBF2BA49";
const char kContextId[] = "05E7E87F-E7A1-415F-B8A1-2D98BE555AE5";

HIM_AnonyQueryContextBuilder* builder() {
    static HIM_AnonyQueryContextBuilder* b = create<HIM_AnonyQueryContextBuilder>(kBuilderId);
    return b;
}

IAldrixUser* user() {
    return zqtest::frameworkUser();
}

// An operand or value: bytes with a type.
struct Bytes {
    VALUETYPE type;
    std::vector<unsigned char> data;
};

template <class T>
Bytes num(VALUETYPE type, T v) {
    Bytes b{type, std::vector<unsigned char>(sizeof(T))};
    std::memcpy(b.data.data(), &v, sizeof(T));
    return b;
}

Bytes str(VALUETYPE type, const std::string& s) {
    return Bytes{type, std::vector<unsigned char>(s.c_str(), s.c_str() + s.size() + 1)};
}

Bytes wstr(const std::wstring& s) {
    Bytes b{VT_WSTRING, std::vector<unsigned char>((s.size() + 1) * sizeof(wchar_t))};
    std::memcpy(b.data.data(), s.c_str(), b.data.size());
    return b;
}

_FILTER_ITEM item(long long flag, const Bytes& operand, uint8_t op) {
    return _FILTER_ITEM{flag, static_cast<uint32_t>(operand.type), operand.data.data(),
                        operand.data.size(), op};
}

// A context of the items, or null with the code in *rc.
HIM_AnonyQueryContext* build(std::vector<_FILTER_ITEM> items, ErrorCode* rc = nullptr,
                             int count = -2) {
    HIM_AnonyQueryContext* ctx = nullptr;
    const ErrorCode r =
        builder()->buildFromKVArray(user(), ElementType_DiskFile, 0x1, items.data(),
                                    count == -2 ? static_cast<int>(items.size()) : count, &ctx);
    if (rc != nullptr) {
        *rc = r;
    }
    return ctx;
}

TEST(HimIds, CreatableIdsAndTheirForms) {
    struct Row {
        std::string id;
        std::string alsoAnswers;  // the other id of the same object, or ""
    };
    const Row rows[] = {
        {"34475EEE-8D7B-4AA3-AD2B-91BD4738D8F2", "7DB9913E-1908-4FAB-BDDF-BA4480E580DB"},
        {"7DB9913E-1908-4FAB-BDDF-BA4480E580DB", "34475EEE-8D7B-4AA3-AD2B-91BD4738D8F2"},
        {"41F98889-67E1-4A1F-BDA8-DB79087230EC", ""},
        {"D42ACF0F-C4C6-43D3-AD12-E85FBD2A4EEB", "\"B5AA75EC-760D-41CB-B996-A90337553D61\""},
        {"\"B5AA75EC-760D-41CB-B996-A90337553D61\"", "D42ACF0F-C4C6-43D3-AD12-E85FBD2A4EEB"},
        {kBuilderId, ""},
    };
    for (const Row& r : rows) {
        IAldrixUnknown* obj = create<IAldrixUnknown>(r.id);
        ASSERT_NE(obj, nullptr) << r.id;
        EXPECT_EQ(obj->addRef(), 20000u);
        EXPECT_EQ(obj->release(), 20000u);
        for (const std::string& name : {r.id, "him." + r.id, r.alsoAnswers, "him." + r.alsoAnswers,
                                        std::string("IAldrixUnknown")}) {
            if (name.empty() || name == "him.") {
                continue;
            }
            void* p = nullptr;
            EXPECT_EQ(obj->queryInterface(name.c_str(), &p), 0u) << r.id << " as " << name;
            if (name != "IAldrixUnknown") {
                // Both versions are one interface pointer.
                EXPECT_EQ(p, static_cast<void*>(obj)) << name;
            }
        }
        void* p = nullptr;
        EXPECT_EQ(obj->queryInterface("him.624BF5CE-6225-4E17-A5AF-B3626E962A51", &p), 0xE0010002u);
    }
    EXPECT_EQ(std::strlen(ALDRIXInterface_HIM_UserGenEx), 38u);
    EXPECT_EQ(std::strlen(ALDRIXInterface_package_HIM_UserGenEx), 42u);
    // The qualified form that callers pass reaches the package with its quotes.
    EXPECT_NE(zqtest::createThrough<HIM_UserGenEx>("him.\"B5AA75EC-760D-41CB-B996-A90337553D61\""),
              nullptr);
    EXPECT_EQ(zqtest::createThrough<HIM_UserGenEx>("him.B5AA75EC-760D-41CB-B996-A90337553D61"),
              nullptr);
    // Query contexts are made by the builder only.
    EXPECT_EQ(create<IAldrixUnknown>(kContextId), nullptr);
}

TEST(HimQueryContext, AnswersItsBareAndFilterNamesOnly) {
    HIM_AnonyQueryContext* ctx = nullptr;
    ASSERT_EQ(builder()->buildFromKVBundle(user(), ElementType_User, 0x1, nullptr, &ctx), 0u);
    const std::string bare = kContextId;
    for (const std::string& name :
         {bare, "PACKAGE_RAWNAME_FILTER." + bare, std::string("aldrix.IAldrixUnknown")}) {
        void* p = nullptr;
        EXPECT_EQ(ctx->queryInterface(name.c_str(), &p), 0u) << name;
        if (p != nullptr) {
            static_cast<IAldrixUnknown*>(p)->release();
        }
    }
    void* p = nullptr;
    EXPECT_EQ(ctx->queryInterface(("him." + bare).c_str(), &p), 0xE0010002u);
    EXPECT_EQ(ctx->getElementType(), ElementType_User);
    EXPECT_FALSE(ctx->hasQueryContext(0));
    bool matched = false;
    const long long v = 42;
    EXPECT_EQ(ctx->matches(0x20, VT_INT64, &v, sizeof(v), matched), 0u);
    EXPECT_TRUE(matched);
    IAldrixCommonList<int64>* list = nullptr;
    EXPECT_EQ(ctx->getResultPropFlagsList(&list), 0xE0010001u);
    EXPECT_EQ(ctx->getFilterPropFlagsList(nullptr), 0xE0010004u);
    EXPECT_EQ(ctx->getFilterPropFlagsList(&list), 0u);
    EXPECT_EQ(list, nullptr);
    ctx->release();
}

// One constraint, one value: the comparison, its result and its code.
struct MatchCase {
    const char* name;
    Bytes operand;
    uint8_t op;
    Bytes value;
    bool matched;
    ErrorCode rc;
};

TEST(HimConstraints, ComparisonsByTypeAndOperator) {
    const MatchCase cases[] = {
        {"int64 equal", num<int64_t>(VT_INT64, 5), 2, num<int64_t>(VT_INT64, 5), true, 0},
        {"int64 unequal", num<int64_t>(VT_INT64, 5), 2, num<int64_t>(VT_INT64, 6), false, 0},
        {"greater", num<int64_t>(VT_INT64, 5), 4, num<int64_t>(VT_INT64, 6), true, 0},
        {"not greater", num<int64_t>(VT_INT64, 5), 4, num<int64_t>(VT_INT64, 5), false, 0},
        {"less or equal", num<int64_t>(VT_INT64, 5), 8, num<int64_t>(VT_INT64, 5), true, 0},
        {"not less or equal", num<int64_t>(VT_INT64, 5), 8, num<int64_t>(VT_INT64, 6), false, 0},
        {"less", num<int64_t>(VT_INT64, 5), 16, num<int64_t>(VT_INT64, 4), true, 0},
        {"not less", num<int64_t>(VT_INT64, 5), 16, num<int64_t>(VT_INT64, 5), false, 0},
        {"greater or equal", num<int64_t>(VT_INT64, 5), 32, num<int64_t>(VT_INT64, 5), true, 0},
        {"not greater or equal", num<int64_t>(VT_INT64, 5), 32, num<int64_t>(VT_INT64, 4), false,
         0},
        {"signed int32", num<int32_t>(VT_INT32, 1), 16, num<int32_t>(VT_INT32, -1), true, 0},
        {"unsigned uint32", num<uint32_t>(VT_UINT32, 1), 16, num<uint32_t>(VT_UINT32, 0xFFFFFFFF),
         false, 0},
        {"signed int8", num<int8_t>(VT_INT8, 0), 4, num<int8_t>(VT_INT8, -128), false, 0},
        {"uint16", num<uint16_t>(VT_UINT16, 0x100), 4, num<uint16_t>(VT_UINT16, 0x101), true, 0},
        {"bool", num<uint8_t>(VT_BOOL, 1), 2, num<uint8_t>(VT_BOOL, 1), true, 0},
        {"68 on numbers", num<int64_t>(VT_INT64, 5), 68, num<int64_t>(VT_INT64, 5), false, 0},
        {"64 never", num<int64_t>(VT_INT64, 5), 64, num<int64_t>(VT_INT64, 5), false, 0},
        {"65 never", str(VT_STRING, "a"), 65, str(VT_STRING, "a"), false, 0},
        {"66 never", num<int32_t>(VT_INT32, 5), 66, num<int32_t>(VT_INT32, 5), false, 0},
        {"67 never", str(VT_UTF8, "a"), 67, str(VT_UTF8, "a"), false, 0},
        // An int32 property with an 8-byte operand: the length does not fit, so it matches.
        {"length mismatch", num<int64_t>(VT_INT32, 5), 2, num<int32_t>(VT_INT32, 7), true, 0},
        {"type mismatch", str(VT_STRING, "x"), 2, str(VT_UTF8, "x"), false, 0xE0010001},
        {"text equal", str(VT_STRING, "abc"), 2, str(VT_STRING, "abc"), true, 0},
        {"text case", str(VT_STRING, "ABC"), 2, str(VT_STRING, "abc"), false, 0},
        {"text greater", str(VT_STRING, "a"), 4, str(VT_STRING, "b"), true, 0},
        {"68 narrow 15", str(VT_STRING, "ABC"), 68, str(VT_STRING, "abc"), true, 0},
        {"68 narrow 12", str(VT_UTF8, "ABC"), 68, str(VT_UTF8, "aBc"), true, 0},
        {"68 wide is plain equality", wstr(L"ABC"), 68, wstr(L"abc"), false, 0},
        {"68 wide equal", wstr(L"abc"), 68, wstr(L"abc"), true, 0},
        {"wide less", wstr(L"abc"), 16, wstr(L"abb"), true, 0},
        {"double never", num<double>(VT_DOUBLE, 1.0), 2, num<double>(VT_DOUBLE, 1.0), false, 0},
        // Text ends at its first NUL or its length.
        {"text stops at NUL", Bytes{VT_STRING, {'a', 'b', 0, 'x'}}, 2, Bytes{VT_STRING, {'a', 'b'}},
         true, 0},
    };
    for (const MatchCase& c : cases) {
        HIM_AnonyQueryContext* ctx = build({item(0x1, c.operand, c.op)});
        ASSERT_NE(ctx, nullptr) << c.name;
        bool matched = !c.matched;
        EXPECT_EQ(
            ctx->matches(0x1, c.value.type, c.value.data.data(), c.value.data.size(), matched),
            c.rc)
            << c.name;
        EXPECT_EQ(matched, c.matched) << c.name;
        ctx->release();
    }
}

TEST(HimConstraints, OneFlagOrsItsItemsAndFlagsKeepTheirOwnLists) {
    const Bytes a = str(VT_STRING, "alpha");
    const Bytes b = str(VT_STRING, "beta");
    const Bytes pid = num<int64_t>(VT_INT64, 77);
    HIM_AnonyQueryContext* ctx = build({item(0x2, a, 2), item(0x1, pid, 2), item(0x2, b, 2)});
    ASSERT_NE(ctx, nullptr);
    long long filter = 0;
    ctx->getFilterPropFlags(filter);
    EXPECT_EQ(filter, 0x3);
    EXPECT_TRUE(ctx->hasQueryContext(0));
    EXPECT_TRUE(ctx->hasQueryContext(0x2));
    EXPECT_FALSE(ctx->hasQueryContext(0x4));

    for (const auto& [value, expected] :
         std::vector<std::pair<Bytes, bool>>{{a, true}, {b, true}, {str(VT_STRING, "c"), false}}) {
        bool matched = false;
        EXPECT_EQ(ctx->matches(0x2, VT_STRING, value.data.data(), value.data.size(), matched), 0u);
        EXPECT_EQ(matched, expected);
    }
    // The pid's list never sees the name's operands, and the other way round.
    bool matched = false;
    EXPECT_EQ(ctx->matches(0x1, VT_INT64, pid.data.data(), pid.data.size(), matched), 0u);
    EXPECT_TRUE(matched);

    HIM_ConstraintList* list = nullptr;
    ASSERT_EQ(ctx->getConstraints(0x2, &list), 0u);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->getCount(), 2u);
    HIM_Constraint* second = nullptr;
    ASSERT_EQ(list->getInstanceByIndex(1, &second), 0u);
    EXPECT_EQ(list->getInstanceByIndex(2, &second), 0xE0010004u);
    VALUETYPE type = VT_BOOL;
    size_t length = 0;
    EXPECT_EQ(second->getOperand(type, nullptr, &length), 0xE0010005u);
    EXPECT_EQ(type, VT_STRING);
    EXPECT_EQ(length, b.data.size());
    std::vector<uint8_t> operand(length);
    EXPECT_EQ(second->getOperand(type, operand.data(), &length), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(operand.data())), "beta");
    EXPECT_EQ(second->getOperand(type, operand.data(), nullptr), 0xE0010004u);
    EXPECT_EQ(second->getOperator(), ConstraintOp_Equal);
    EXPECT_EQ(second->matches("beta", matched), 0xE0010001u);
    EXPECT_EQ(second->matches(nullptr, matched), 0xE0010004u);
    second->release();
    list->release();

    ASSERT_EQ(ctx->getConstraints(0x8, &list), 0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(ctx->getConstraints(0x2, nullptr), 0xE0010004u);
    // Text-form matching: accepted without constraints, not supported with them.
    matched = false;
    EXPECT_EQ(ctx->matches(0x8, "x", matched), 0u);
    EXPECT_TRUE(matched);
    EXPECT_EQ(ctx->matches(0x2, "alpha", matched), 0xE0010001u);
    EXPECT_FALSE(matched);
    EXPECT_EQ(ctx->matches(0, "x", matched), 0xE0010004u);
    ctx->release();
}

TEST(HimConstraints, MatchingArgumentsAndJsonTypes) {
    const Bytes n = num<int64_t>(VT_INT64, 1);
    HIM_AnonyQueryContext* ctx = build({item(0x1, n, 2)});
    ASSERT_NE(ctx, nullptr);
    const char json[] = "{}";
    bool matched = false;
    EXPECT_EQ(ctx->matches(0x2, static_cast<VALUETYPE>(101), json, sizeof(json), matched), 0u);
    EXPECT_TRUE(matched);
    for (int t : {101, 102, 103}) {
        matched = true;
        EXPECT_EQ(ctx->matches(0x1, static_cast<VALUETYPE>(t), json, sizeof(json), matched),
                  0xE0010004u)
            << t;
    }
    struct Bad {
        long long flag;
        int type;
        const void* value;
        size_t length;
    };
    for (const Bad& bad : {Bad{0, VT_INT64, n.data.data(), 8}, Bad{0x1, VT_INT64, nullptr, 8},
                           Bad{0x1, VT_INT64, n.data.data(), 0}, Bad{0x1, 16, n.data.data(), 8},
                           Bad{0x1, 104, n.data.data(), 8}, Bad{0x1, -1, n.data.data(), 8}}) {
        matched = true;
        EXPECT_EQ(ctx->matches(bad.flag, static_cast<VALUETYPE>(bad.type), bad.value, bad.length,
                               matched),
                  0xE0010004u);
        EXPECT_TRUE(matched) << "untouched on a refused call";
    }
    ctx->release();
}

TEST(HimQueryBuilder, ArrayArgumentsAndItemsRefused) {
    const Bytes n = num<int64_t>(VT_INT64, 1);
    _FILTER_ITEM good = item(0x1, n, 2);
    HIM_AnonyQueryContext* untouched = reinterpret_cast<HIM_AnonyQueryContext*>(0x1);
    HIM_AnonyQueryContext* out = untouched;
    auto array = [&](IAldrixUser* u, int type, long long result, _FILTER_ITEM* items, int count) {
        out = untouched;
        return builder()->buildFromKVArray(u, static_cast<ElementType>(type), result, items, count,
                                           &out);
    };
    EXPECT_EQ(array(nullptr, 3, 1, &good, 1), 0xE0010004u);
    EXPECT_EQ(array(user(), 3, 1, nullptr, 1), 0xE0010004u);
    EXPECT_EQ(array(user(), 3, 0, &good, 1), 0xE0010004u);
    EXPECT_EQ(array(user(), 0, 1, &good, 1), 0xE0010004u);
    EXPECT_EQ(array(user(), 256, 1, &good, 1), 0xE0010004u);
    EXPECT_EQ(array(user(), 3, 1, &good, 0), 0xE0010004u);
    EXPECT_EQ(builder()->buildFromKVArray(user(), ElementType_DiskFile, 1, &good, 1, nullptr),
              0xE0010004u);

    _FILTER_ITEM badItems[] = {
        item(0, n, 2),
        item(-1, n, 2),
        _FILTER_ITEM{0x1, 16, n.data.data(), 8, 2},
        _FILTER_ITEM{0x1, VT_INT64, n.data.data(), 0, 2},
        _FILTER_ITEM{0x1, VT_INT64, nullptr, 8, 2},
        item(0x1, n, 3),
        item(0x1, n, 0),
        item(0x1, n, 69),
        item(0x1, n, 1),
    };
    for (_FILTER_ITEM& bad : badItems) {
        _FILTER_ITEM pair[] = {good, bad};
        EXPECT_EQ(array(user(), 3, 1, pair, 2), 0xE0010004u) << int(bad.op);
        EXPECT_EQ(out, untouched);
    }
    // A negative count: a context without constraints.
    EXPECT_EQ(array(user(), 3, 0x7, &good, -1), 0u);
    ASSERT_NE(out, untouched);
    EXPECT_FALSE(out->hasQueryContext(0));
    long long result = 0;
    out->getResultPropFlags(result);
    EXPECT_EQ(result, 0x7);
    EXPECT_EQ(out->getElementType(), ElementType_DiskFile);
    out->release();
}

TEST(HimQueryBuilder, FromBundleEqualityOnEveryKey) {
    IIntDataBundle* bundle = zqtest::createThrough<IIntDataBundle>("aldrix.IIntDataBundle");
    ASSERT_NE(bundle, nullptr);
    const char name[] = "report.txt";
    const long long size = 12;
    ASSERT_EQ(bundle->putBundleValue(0x1, VT_STRING, name, sizeof(name), true), 0u);
    ASSERT_EQ(bundle->putBundleValue(0x8, VT_INT64, &size, sizeof(size), true), 0u);

    HIM_AnonyQueryContext* ctx = nullptr;
    EXPECT_EQ(builder()->buildFromKVBundle(user(), ElementType_DiskFile, 0, bundle, nullptr),
              0xE0010004u);
    EXPECT_EQ(builder()->buildFromKVBundle(nullptr, ElementType_DiskFile, 0, bundle, &ctx),
              0xE0010004u);
    EXPECT_EQ(builder()->buildFromKVBundle(user(), static_cast<ElementType>(0), 0, bundle, &ctx),
              0xE0010004u);
    ASSERT_EQ(builder()->buildFromKVBundle(user(), ElementType_DiskFile, 0, bundle, &ctx), 0u);
    long long filter = 0;
    ctx->getFilterPropFlags(filter);
    EXPECT_EQ(filter, 0x9);
    bool matched = false;
    EXPECT_EQ(ctx->matches(0x1, VT_STRING, name, sizeof(name), matched), 0u);
    EXPECT_TRUE(matched);
    const long long other = 13;
    EXPECT_EQ(ctx->matches(0x8, VT_INT64, &other, sizeof(other), matched), 0u);
    EXPECT_FALSE(matched);
    // The operand carries the bundle's type: a value of the property's own type 15 compared
    // with a type-12 operand is an error, which rejects every candidate.
    ctx->release();
    ASSERT_EQ(bundle->putBundleValue(0x1, VT_UTF8, name, sizeof(name), true), 0u);
    ASSERT_EQ(builder()->buildFromKVBundle(user(), ElementType_DiskFile, 0, bundle, &ctx), 0u);
    EXPECT_EQ(ctx->matches(0x1, VT_STRING, name, sizeof(name), matched), 0xE0010001u);
    ctx->release();
    // A value no constraint may hold (JSON) makes the build fail and gives no context.
    const char json[] = "{}";
    ASSERT_EQ(bundle->putBundleValue(0x40, static_cast<VALUETYPE>(101), json, sizeof(json), true),
              0u);
    HIM_AnonyQueryContext* untouched = reinterpret_cast<HIM_AnonyQueryContext*>(0x1);
    ctx = untouched;
    EXPECT_EQ(builder()->buildFromKVBundle(user(), ElementType_DiskFile, 0, bundle, &ctx),
              0xE0010004u);
    EXPECT_EQ(ctx, untouched);
    bundle->release();
}

}  // namespace query_cases
}  // namespace
