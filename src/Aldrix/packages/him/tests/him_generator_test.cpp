// The element generator and the him package.
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "TestSupport.h"
#include "him_test_support.h"
#include "packages/him/IHimElementGen.h"

namespace {
namespace generator_cases {

using namespace himtest;

const char kElementGenId[] = "624BF5CE-6225-4E17-A5AF-B3626E962A51";

HIM_ElementGen* gen() {
    static HIM_ElementGen* g = create<HIM_ElementGen>(kElementGenId);
    return g;
}

HIM_AnonyQueryContextBuilder* builder() {
    static HIM_AnonyQueryContextBuilder* b =
        create<HIM_AnonyQueryContextBuilder>("9A43C2BA-E5A3-47AB-A748-D2AAFBF2BA49");
    return b;
}

IAldrixUser* user() {
    return zqtest::frameworkUser();
}

HIM_AnonyQueryContext* context(ElementType type, long long result,
                               std::vector<_FILTER_ITEM> items) {
    HIM_AnonyQueryContext* ctx = nullptr;
    if (items.empty()) {
        EXPECT_EQ(builder()->buildFromKVBundle(user(), type, result, nullptr, &ctx), 0u);
    } else {
        EXPECT_EQ(builder()->buildFromKVArray(user(), type, result, items.data(),
                                              static_cast<int>(items.size()), &ctx),
                  0u);
    }
    return ctx;
}

TEST(HimElementGen, CreateElementByKind) {
    ASSERT_NE(gen(), nullptr);
    for (ElementType type : {ElementType_Process, ElementType_DiskFile}) {
        HIM_SystemElement* e = nullptr;
        ASSERT_EQ(gen()->createElement(user(), type, &e), 0u) << type;
        EXPECT_EQ(e->getType(), type);
        EXPECT_TRUE(keys(e).empty());
        e->release();
    }
    HIM_SystemElement* e = nullptr;
    for (int type : {7, 50, 2, 255}) {
        EXPECT_EQ(gen()->createElement(user(), static_cast<ElementType>(type), &e), 0xE0010001u);
    }
    for (int type : {0, 256, -1}) {
        EXPECT_EQ(gen()->createElement(user(), static_cast<ElementType>(type), &e), 0xE0010004u);
    }
    EXPECT_EQ(gen()->createElement(nullptr, ElementType_DiskFile, &e), 0xE0010004u);
    EXPECT_EQ(gen()->createElement(user(), ElementType_DiskFile, nullptr), 0xE0010004u);
}

TEST(HimElementGen, QueriesGoToTheirKind) {
    zqtest::TempDir dir;
    zqtest::writeFile(dir.file("one.txt"), "1");
    zqtest::writeFile(dir.file("two.txt"), "22");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    zqtest::writeFile(dir.file("sub/three.txt"), "333");

    const std::string one = dir.file("one.txt");
    HIM_AnonyQueryContext* byPath =
        context(ElementType_DiskFile, 0x2, {{0x2, VT_STRING, one.c_str(), one.size() + 1, 2}});
    HIM_SystemElementList* list = nullptr;
    ASSERT_EQ(gen()->genElements(user(), byPath, &list, 0), 0u);
    {
        Members m(list);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(text(m[0], 0x2), one);
    }
    byPath->release();

    // Files directly in the directory: those of sub have another directory.
    const std::string d = dir.path();
    HIM_AnonyQueryContext* byDir =
        context(ElementType_DiskFile, 0x2, {{0x4, VT_STRING, d.c_str(), d.size() + 1, 2}});
    ASSERT_EQ(gen()->genElements(user(), byDir, &list, 0), 0u);
    std::set<std::string> paths;
    {
        Members m(list);
        for (HIM_SystemElement* e : m.items()) {
            paths.insert(text(e, 0x2));
        }
    }
    EXPECT_EQ(paths, (std::set<std::string>{one, dir.file("two.txt")}));
    byDir->release();

    // Neither path nor directory: 0 and nothing written.
    HIM_AnonyQueryContext* neither = context(ElementType_DiskFile, 0x2, {});
    HIM_SystemElementList* untouched = reinterpret_cast<HIM_SystemElementList*>(0x1);
    list = untouched;
    EXPECT_EQ(gen()->genElements(user(), neither, &list, 0), 0u);
    EXPECT_EQ(list, untouched);
    neither->release();

    // Users, and a user query without result flags.
    const char root[] = "root";
    HIM_AnonyQueryContext* users =
        context(ElementType_User, 0x21, {{0x1, VT_STRING, root, sizeof(root), 2}});
    ASSERT_EQ(gen()->genElements(user(), users, &list, 0), 0u);
    {
        Members m(list);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ((number<int64_t, VT_INT64>(m[0], 0x20)), 0);
    }
    users->release();
    HIM_AnonyQueryContext* noResult = context(ElementType_User, 0, {});
    EXPECT_EQ(gen()->genElements(user(), noResult, &list, 0), 0xE0010004u);
    noResult->release();

    // Processes, through a controller.
    const long long me = getpid();
    HIM_AnonyQueryContext* self =
        context(ElementType_Process, 0x1, {{0x1, VT_INT64, &me, sizeof(me), 2}});
    Controller c;
    std::vector<long long> seen;
    c.post = [&](HIM_SystemElement* e) {
        seen.push_back(number<long long, VT_INT64>(e, 0x1));
        return EnumControl_Continue;
    };
    ASSERT_EQ(gen()->genElementsEx(user(), self, &c), 0u);
    EXPECT_EQ(seen, (std::vector<long long>{me}));
    EXPECT_EQ(c.preCalls, 0u);
    EXPECT_EQ(gen()->genElementsEx(user(), self, nullptr), 0xE0010004u);
    EXPECT_EQ(gen()->genElements(user(), nullptr, &list, 0), 0xE0010004u);
    EXPECT_EQ(gen()->genElements(user(), self, nullptr, 0), 0xE0010004u);
    self->release();

    HIM_AnonyQueryContext* system = context(ElementType_System, 0x1, {});
    EXPECT_EQ(gen()->genElements(user(), system, &list, 0), 0xE0010001u);
    system->release();
}

TEST(HimElementGen, OneSharedObjectWithABundleOfItsOwn) {
    HIM_ElementGen* again = create<HIM_ElementGen>(kElementGenId);
    ASSERT_EQ(again, gen());
    EXPECT_EQ(again->release(), 20000u);
    const long long v = 7;
    ASSERT_EQ(gen()->putBundleValue(0x10, VT_INT64, &v, sizeof(v), true), 0u);
    EXPECT_EQ((number<long long, VT_INT64>(again, 0x10)), 7);
    EXPECT_EQ(again->eraseBundleValue(0x10), 0u);
    void* p = nullptr;
    EXPECT_EQ(gen()->queryInterface("IIntDataBundle", &p), 0xE0010002u);
    EXPECT_EQ(gen()->queryInterface(ALDRIXInterface_package_HIM_ElementGen, &p), 0u);
    EXPECT_EQ(p, static_cast<void*>(gen()));
    EXPECT_EQ(gen()->queryInterface("aldrix.IAldrixUnknown", &p), 0u);
    EXPECT_EQ(p, static_cast<void*>(static_cast<IAldrixUnknown*>(gen())));
}

TEST(HimPackage, EveryFactoryOnceAndNeverFreed) {
    const char* ids[] = {
        "624BF5CE-6225-4E17-A5AF-B3626E962A51",     "FFAC0CF5-1E08-44DA-9868-402F1CD5F5A1",
        "6A85BE70-CDAF-47A9-8E0A-A24854C9ED34",     "34475EEE-8D7B-4AA3-AD2B-91BD4738D8F2",
        "7DB9913E-1908-4FAB-BDDF-BA4480E580DB",     "D42ACF0F-C4C6-43D3-AD12-E85FBD2A4EEB",
        "\"B5AA75EC-760D-41CB-B996-A90337553D61\"", "41F98889-67E1-4A1F-BDA8-DB79087230EC",
        "9A43C2BA-E5A3-47AB-A748-D2AAFBF2BA49",     "5218FF6E-DE95-4D12-9441-283A72BC9EA7",
    };
    // The element generator's IAldrixUnknown is its second base; the others' their first.
    auto unknownOf = [](const char* id) -> IAldrixUnknown* {
        if (std::string(id) == kElementGenId) {
            return static_cast<IAldrixUnknown*>(create<HIM_ElementGen>(id));
        }
        return create<IAldrixUnknown>(id);
    };
    for (const char* id : ids) {
        IAldrixUnknown* first = unknownOf(id);
        IAldrixUnknown* second = unknownOf(id);
        ASSERT_NE(first, nullptr) << id;
        EXPECT_EQ(first, second) << id;
        EXPECT_EQ(first->release(), 20000u);
        EXPECT_EQ(second->release(), 20000u);
        void* p = nullptr;
        EXPECT_EQ(first->queryInterface(id, &p), 0u) << "still usable";
    }
    EXPECT_EQ(create<IAldrixUnknown>("B5AA75EC-760D-41CB-B996-A90337553D61"), nullptr);
    EXPECT_EQ(create<IAldrixUnknown>("67117995-0070-41C7-BC3A-36BC5A7839BF"), nullptr);
}

}  // namespace generator_cases
}  // namespace
