// Package "aldrix": every object of its table is created through a user with the version the
// table gives, and nothing else is.
#include <gtest/gtest.h>
#include "FrameworkUser.h"

#include <set>
#include <string>

#include "ISettingStrorage.h"
#include "SerializerTestUtil.h"
#include "packages/aldrix/AldrixServices.h"
#include "packages/aldrix/CAldrixPackageMgr.h"

namespace Aldrix {
namespace {

class AldrixPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_user = zqtest::frameworkUser(); }
    static IAldrixUser* s_user;
};
IAldrixUser* AldrixPackage::s_user = nullptr;

template <class I>
void releaseAs(void* p) {
    static_cast<I*>(p)->release();
}

struct Entry {
    const char* name;
    uint64_t version;
    // Null for singletons; otherwise releases a handed-out object.
    void (*release)(void*);
};

const Entry kTable[] = {
    {"IErrors", 1, nullptr},
    {"IAldrixPackageManager", 1, nullptr},
    {"ISignVerify", 1, nullptr},
    {"ISignVerifyEx", 3, nullptr},
    {"IDataFileCrypto", 1, nullptr},
    {"IPermissionChecker", 1, nullptr},
    {"IDataBundle", 1, &releaseAs<IDataBundle>},
    {"IDataBundleV2", 1, &releaseAs<IDataBundleV2>},
    {"IDataBundleList", 1, &releaseAs<IDataBundleList>},
    {"IIntDataBundle", 1, &releaseAs<IIntDataBundle>},
    {"IIntDataBundleV2", 1, &releaseAs<IIntDataBundleV2>},
    {"IIntDataBundleList", 1, &releaseAs<IIntDataBundleList>},
    {"ISwappableBundle", 1, &releaseAs<ISwappableBundle>},
    {"ISettingStrorage", 1, &releaseAs<ISettingStrorage>},
    {"IDataBundleSerializer", 1, nullptr},
    {"IIntDataBundleSerializer", 1, nullptr},
    {"IIntDataBundleListSerializer", 1, nullptr},
};

// Served by units built elsewhere, which test them; absent from a tree without them.
bool builtElsewhere(const std::string& name) {
    return name == "ISignVerify" || name == "ISignVerifyEx" || name == "IDataFileCrypto";
}

TEST_F(AldrixPackage, CreatesEveryObjectOfItsTableWithItsVersion) {
    IAldrixPackage* pkg = nullptr;
    ASSERT_EQ(CAldrixPackageMgr::get().getPackageByName("aldrix", &pkg), ALDRIX_OK);
    void* manager = nullptr;
    ASSERT_EQ(s_user->createAldrixInterface("aldrix.IAldrixPackageManager", &manager), ALDRIX_OK);
    auto* versions = static_cast<IAldrixPackageManager*>(manager);
    for (const Entry& e : kTable) {
        if (!pkg->isSupporttedInterface(e.name)) {
            EXPECT_TRUE(builtElsewhere(e.name)) << e.name;
            continue;
        }
        const std::string id = std::string("aldrix.") + e.name;
        ErrorCode err = 1;
        EXPECT_EQ(versions->getInterfaceVersion(s_user, id.c_str(), &err), e.version) << id;
        EXPECT_EQ(err, ALDRIX_OK) << id;
        void* first = nullptr;
        void* second = nullptr;
        ASSERT_EQ(s_user->createAldrixInterface(id.c_str(), &first), ALDRIX_OK) << id;
        ASSERT_EQ(s_user->createAldrixInterface(id.c_str(), &second), ALDRIX_OK) << id;
        ASSERT_NE(first, nullptr);
        if (e.release == nullptr) {
            EXPECT_EQ(first, second) << id << " is one object per process";
        } else {
            EXPECT_NE(first, second) << id << " is new per request";
            e.release(first);
            e.release(second);
        }
    }
    EXPECT_EQ(pkg->createAldrixInterface(nullptr, "IErrors", &manager), ERR_INVALID_ARG);
    pkg->release();
}

TEST_F(AldrixPackage, CreatesNothingElse) {
    IAldrixPackage* pkg = nullptr;
    ASSERT_EQ(CAldrixPackageMgr::get().getPackageByName("aldrix", &pkg), ALDRIX_OK);
    size_t count = 0;
    ASSERT_EQ(pkg->getSupporrtedInterfaces(nullptr, &count), ERR_BUFFER_TOO_SMALL);
    std::vector<_INTERFACE_NAME> records(count);
    ASSERT_EQ(pkg->getSupporrtedInterfaces(records.data(), &count), ALDRIX_OK);
    std::set<std::string> table;
    for (const Entry& e : kTable) {
        table.insert(e.name);
    }
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(table.count(records[i].name), 1u) << records[i].name;
    }
    pkg->release();
    for (const char* id : {"aldrix.IAldrix", "aldrix.IAldrixUser", "aldrix.IAldrixPackage",
                           "aldrix.IBundleKeyList", "aldrix.ISettingStorage"}) {
        void* p = reinterpret_cast<void*>(0x9);
        EXPECT_EQ(s_user->createAldrixInterface(id, &p), ERR_NO_INTERFACE) << id;
        EXPECT_EQ(p, reinterpret_cast<void*>(0x9)) << id;
    }
}

TEST_F(AldrixPackage, NewObjectsAnswerOnlyTheirOwnNames) {
    struct Case {
        const char* id;
        std::set<std::string> answered;
    };
    const Case cases[] = {
        {"aldrix.ISettingStrorage", {"ISettingStrorage", "aldrix.ISettingStrorage"}},
        {"aldrix.IDataBundleSerializer", {"IDataBundleSerializer", "aldrix.IDataBundleSerializer"}},
        {"aldrix.IIntDataBundleSerializer",
         {"IIntDataBundleSerializer", "aldrix.IIntDataBundleSerializer"}},
        {"aldrix.IIntDataBundleListSerializer",
         {"IIntDataBundleListSerializer", "aldrix.IIntDataBundleListSerializer"}},
    };
    const char* probes[] = {"ISettingStrorage",
                            "aldrix.ISettingStrorage",
                            "IDataBundleSerializer",
                            "aldrix.IDataBundleSerializer",
                            "IIntDataBundleSerializer",
                            "aldrix.IIntDataBundleSerializer",
                            "IIntDataBundleListSerializer",
                            "aldrix.IIntDataBundleListSerializer",
                            "IDataBundle",
                            "aldrix.IDataBundle"};
    for (const Case& c : cases) {
        void* p = nullptr;
        ASSERT_EQ(s_user->createAldrixInterface(c.id, &p), ALDRIX_OK) << c.id;
        IAldrixUnknown* unk = nullptr;
        if (std::string(c.id) == "aldrix.ISettingStrorage") {
            // Its IAldrixUnknown part sits behind the bundle operations.
            auto* store = static_cast<ISettingStrorage*>(p);
            size_t n = 0;
            EXPECT_EQ(store->getBundleValueCount(n), ERR_GENERAL);  // unbound
            void* generic = nullptr;
            ASSERT_EQ(store->queryInterface("aldrix.IAldrixUnknown", &generic), ALDRIX_OK);
            store->release();
            unk = static_cast<IAldrixUnknown*>(generic);
        } else {
            unk = static_cast<IAldrixUnknown*>(p);
        }
        for (const char* probe : probes) {
            void* q = nullptr;
            const bool expected = c.answered.count(probe) != 0;
            EXPECT_EQ(unk->queryInterface(probe, &q), expected ? ALDRIX_OK : ERR_NO_INTERFACE)
                << c.id << " asked for " << probe;
            if (q != nullptr) {
                unk->release();
            }
        }
        unk->release();
    }
}

}  // namespace
}  // namespace Aldrix
