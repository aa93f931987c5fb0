// Package "net": its six names with version 1 in lookup order, which of them give one object
// per process and which a new one per request, and the objects only operations hand out.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "AldrixPackageImpl.h"
#include "FrameworkUser.h"
#include "packages/aldrix/CAldrixPackageMgr.h"
#include "packages/net/INetAdapter.h"
#include "packages/net/download/ILibCurl.h"
#include "packages/net/download/INetDownloader.h"
#include "packages/net/http/INetUploader.h"

namespace Aldrix::net {
namespace {

template <class I>
uint32_t releaseAs(void* p) {
    return static_cast<I*>(p)->release();
}

template <class I>
void* answerOf(void* p, const char* name) {
    void* answer = nullptr;
    if (static_cast<I*>(p)->queryInterface(name, &answer) != ALDRIX_OK) {
        return nullptr;
    }
    static_cast<I*>(p)->release();
    return answer;
}

struct Entry {
    const char* name;
    bool perProcess;
    uint32_t (*release)(void*);
    void* (*answer)(void*, const char*);
};

template <class I>
constexpr Entry entry(const char* name, bool perProcess) {
    return {name, perProcess, &releaseAs<I>, &answerOf<I>};
}

// The lookup order of the package.
const Entry kTable[] = {
    entry<INetAdapterEnum>("INetAdapterEnum", true),
    entry<download::ILibCurl>("download.ILibCurl", true),
    entry<download::INetDownloader>("download.INetDownloader", false),
    entry<download::INetDownloadTask>("download.INetDownloadTask", false),
    entry<http::INetUploader>("http.INetUploader", false),
    entry<http::INetUploaderV2>("http.INetUploaderV2", false),
};

IAldrixPackage* netPackage() {
    zqtest::frameworkUser();
    IAldrixPackage* pkg = nullptr;
    EXPECT_EQ(CAldrixPackageMgr::get().getPackageByName("net", &pkg), ALDRIX_OK);
    return pkg;
}

TEST(NetPackage, SixNamesWithVersionOneInLookupOrder) {
    const auto& creators = PackageCreatorRegistry::get().creators(PACKAGE_NAME_NET);
    ASSERT_EQ(creators.size(), std::size(kTable));
    for (size_t i = 0; i < creators.size(); ++i) {
        EXPECT_STREQ(creators[i].name, kTable[i].name) << i;
        EXPECT_EQ(creators[i].version, 1u) << creators[i].name;
    }

    IAldrixPackage* pkg = netPackage();
    ASSERT_NE(pkg, nullptr);
    char name[8];
    size_t len = sizeof(name);
    ASSERT_EQ(pkg->getPackageName(name, &len), ALDRIX_OK);
    EXPECT_STREQ(name, "net");
    size_t count = 0;
    ASSERT_EQ(pkg->getSupporrtedInterfaces(nullptr, &count), ERR_BUFFER_TOO_SMALL);
    ASSERT_EQ(count, std::size(kTable));
    std::vector<_INTERFACE_NAME> records(count);
    ASSERT_EQ(pkg->getSupporrtedInterfaces(records.data(), &count), ALDRIX_OK);
    std::set<std::string> listed;
    for (const auto& r : records) {
        EXPECT_EQ(r.version, 1u) << r.name;
        listed.insert(r.name);
    }
    for (const Entry& e : kTable) {
        EXPECT_EQ(listed.count(e.name), 1u) << e.name;
        EXPECT_TRUE(pkg->isSupporttedInterface(e.name)) << e.name;
    }
    EXPECT_EQ(pkg->addRef(), kSingletonRefCount);
    EXPECT_EQ(pkg->release(), kSingletonRefCount);
}

TEST(NetPackage, OneObjectPerProcessOrANewOnePerRequest) {
    IAldrixUser* user = zqtest::frameworkUser();
    for (const Entry& e : kTable) {
        const std::string id = std::string("net.") + e.name;
        void* first = nullptr;
        void* second = nullptr;
        ASSERT_EQ(user->createAldrixInterface(id.c_str(), &first), ALDRIX_OK) << id;
        ASSERT_EQ(user->createAldrixInterface(id.c_str(), &second), ALDRIX_OK) << id;
        ASSERT_NE(first, nullptr) << id;
        // What the caller gets is the object's own answer for the name it asked.
        EXPECT_EQ(e.answer(first, e.name), first) << id;
        if (e.perProcess) {
            EXPECT_EQ(first, second) << id << " is one object per process";
            EXPECT_EQ(e.release(first), kSingletonRefCount) << id;
            EXPECT_EQ(e.release(second), kSingletonRefCount) << id;
        } else {
            EXPECT_NE(first, second) << id << " is new per request";
            EXPECT_EQ(e.release(first), 0u) << id;
            EXPECT_EQ(e.release(second), 0u) << id;
        }
    }
}

TEST(NetPackage, ObjectsOnlyOperationsHandOutAreNotCreatable) {
    IAldrixUser* user = zqtest::frameworkUser();
    IAldrixPackage* pkg = netPackage();
    ASSERT_NE(pkg, nullptr);
    for (const char* name : {"INetAdapterList", "INetAdapter", "IIpV4AddressList",
                             "http.INetUploadTask", "download.ilibcurl", "ILibCurl", ""}) {
        const std::string id = std::string("net.") + name;
        void* p = reinterpret_cast<void*>(0x9);
        EXPECT_EQ(user->createAldrixInterface(id.c_str(), &p), ERR_NO_INTERFACE) << id;
        EXPECT_EQ(p, reinterpret_cast<void*>(0x9)) << id;
        EXPECT_EQ(pkg->createAldrixInterface(user, name, &p), ERR_NO_INTERFACE) << name;
        EXPECT_FALSE(pkg->isSupporttedInterface(name)) << name;
    }
    void* p = nullptr;
    EXPECT_EQ(pkg->createAldrixInterface(nullptr, "download.ILibCurl", &p), ERR_INVALID_ARG);
    EXPECT_EQ(pkg->createAldrixInterface(user, nullptr, &p), ERR_INVALID_ARG);
    EXPECT_EQ(pkg->createAldrixInterface(user, "download.ILibCurl", static_cast<void**>(nullptr)),
              ERR_INVALID_ARG);
}

}  // namespace
}  // namespace Aldrix::net
