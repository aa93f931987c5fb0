// Package "compress": its names with their versions in lookup order, one object per service
// class for the whole process, and the names each service answers.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "AldrixPackageImpl.h"
#include "FrameworkUser.h"
#include "packages/aldrix/CAldrixPackageMgr.h"
#include "packages/compress/IZipCompress.h"
#include "packages/compress/IZipExtract.h"
#include "packages/compress/IZlibCompress.h"
#include "packages/compress/cab/ICabExtract.h"

namespace Aldrix::compress {
namespace {

// Turns the untyped pointer from a create call into the common base. It must first be cast to the
// interface it was created as; the second step is then an ordinary base conversion, which adjusts
// the address if needed. Going from void* straight to the base would be wrong wherever the base is
// not at the start.
template <class I>
IAldrixUnknown* unknownOf(void* p) {
    return static_cast<I*>(p);
}

// One expected name with its version and the conversion that fits it. The conversion has to belong
// to the same interface as the name, because void* carries no type to check.
struct Entry {
    const char* name;
    uint32_t version;
    IAldrixUnknown* (*unknown)(void*);
};

// The lookup order of the package.
const Entry kTable[] = {
    {"IGzipCompress", 1, &unknownOf<IGzipCompress>},
    {"IZlibCompress", 1, &unknownOf<IZlibCompress>},
    {"ICabExtract", 1, &unknownOf<ICabExtract>},
    {"ICabExtractEx", 2, &unknownOf<ICabExtractEx>},
    {"IZipExtract", 1, &unknownOf<IZipExtract>},
    {"IZipCompress", 1, &unknownOf<IZipCompress>},
};

// The result of frameworkUser is dropped: it is called for its effect, before the manager is asked
// for the package. If the lookup fails, the test is marked failed and null is returned, so callers
// check the pointer before use.
IAldrixPackage* compressPackage() {
    zqtest::frameworkUser();
    IAldrixPackage* pkg = nullptr;
    EXPECT_EQ(CAldrixPackageMgr::get().getPackageByName("compress", &pkg), ALDRIX_OK);
    return pkg;
}

TEST(CompressPackage, NamesWithTheirVersionsInLookupOrder) {
    const auto& creators = PackageCreatorRegistry::get().creators(PACKAGE_NAME_COMPRESS);
    // A different count has to stop the test here, as the loop uses one index for both tables.
    ASSERT_EQ(creators.size(), std::size(kTable));
    for (size_t i = 0; i < creators.size(); ++i) {
        EXPECT_STREQ(creators[i].name, kTable[i].name) << i;
        EXPECT_EQ(creators[i].version, kTable[i].version) << creators[i].name;
    }

    IAldrixPackage* pkg = compressPackage();
    ASSERT_NE(pkg, nullptr);
    char name[16];
    size_t len = sizeof(name);
    ASSERT_EQ(pkg->getPackageName(name, &len), ALDRIX_OK);
    EXPECT_STREQ(name, "compress");
    size_t count = 0;
    // The first call passes no buffer and learns the number of records; the second passes room for
    // exactly that many.
    ASSERT_EQ(pkg->getSupporrtedInterfaces(nullptr, &count), ERR_BUFFER_TOO_SMALL);
    ASSERT_EQ(count, std::size(kTable));
    std::vector<_INTERFACE_NAME> records(count);
    ASSERT_EQ(pkg->getSupporrtedInterfaces(records.data(), &count), ALDRIX_OK);
    // Records are looked up by name, so their order does not matter here; the order was checked
    // above on the registry. As the count equals the table size and each table name must be found,
    // there can be no extra or repeated name.
    std::map<std::string, uint32_t> listed;
    for (const auto& r : records) {
        listed[r.name] = r.version;
    }
    for (const Entry& e : kTable) {
        // Checked before indexing, because operator[] would add a missing name with version 0.
        ASSERT_EQ(listed.count(e.name), 1u) << e.name;
        EXPECT_EQ(listed[e.name], e.version) << e.name;
        EXPECT_TRUE(pkg->isSupporttedInterface(e.name)) << e.name;
    }
    // Taking and giving back a reference both return the same fixed count.
    EXPECT_EQ(pkg->addRef(), kSingletonRefCount);
    EXPECT_EQ(pkg->release(), kSingletonRefCount);
}

TEST(CompressPackage, EveryServiceIsOneObjectThatStays) {
    IAldrixUser* user = zqtest::frameworkUser();
    std::map<std::string, IAldrixUnknown*> objects;
    for (const Entry& e : kTable) {
        const std::string id = std::string("compress.") + e.name;
        void* first = nullptr;
        void* second = nullptr;
        ASSERT_EQ(user->createAldrixInterface(id.c_str(), &first), ALDRIX_OK) << id;
        ASSERT_EQ(user->createAldrixInterface(id.c_str(), &second), ALDRIX_OK) << id;
        ASSERT_NE(first, nullptr) << id;
        EXPECT_EQ(first, second) << id;
        IAldrixUnknown* unknown = e.unknown(first);
        // Two releases and one addRef do not balance, and need not: the count stays fixed, and the
        // object is still queried afterwards.
        EXPECT_EQ(unknown->release(), kSingletonRefCount) << id;
        EXPECT_EQ(unknown->release(), kSingletonRefCount) << id;
        EXPECT_EQ(unknown->addRef(), kSingletonRefCount) << id;

        // Its answers: the short name, the package form, and the two unknown names.
        for (const std::string& asked : {std::string(e.name), id, std::string("IAldrixUnknown"),
                                         std::string("aldrix.IAldrixUnknown")}) {
            void* p = nullptr;
            EXPECT_EQ(unknown->queryInterface(asked.c_str(), &p), ALDRIX_OK) << id << " " << asked;
            EXPECT_NE(p, nullptr) << id << " " << asked;
        }
        void* p = nullptr;
        EXPECT_EQ(unknown->queryInterface(e.name, &p), ALDRIX_OK);
        // The short name gives back the very pointer that creation gave, not just another pointer
        // to the same object.
        EXPECT_EQ(p, first) << id;
        // The package prefix must be the right one for the name: IAldrixUnknown is answered under
        // "aldrix." but not under "compress.".
        for (const char* other :
             {"IAldrixPackage", "compress.IAldrixUnknown", "net.IZipExtract", "compress.", ""}) {
            p = reinterpret_cast<void*>(0x9);
            EXPECT_EQ(unknown->queryInterface(other, &p), ERR_NO_INTERFACE) << id << " " << other;
        }
        // The pointer for IAldrixUnknown serves as the object's identity: pointers obtained under
        // different interface names can be compared once both are taken to this one type.
        void* again = nullptr;
        ASSERT_EQ(unknown->queryInterface("IAldrixUnknown", &again), ALDRIX_OK);
        objects[e.name] = static_cast<IAldrixUnknown*>(again);
    }
    // The two cabinet names lead to one object; every other class has its own.
    EXPECT_EQ(objects["ICabExtract"], objects["ICabExtractEx"]);
    EXPECT_NE(objects["IGzipCompress"], objects["IZlibCompress"]);
    EXPECT_NE(objects["IZlibCompress"], objects["ICabExtract"]);
    EXPECT_NE(objects["ICabExtract"], objects["IZipExtract"]);
    EXPECT_NE(objects["IGzipCompress"], objects["IZipExtract"]);
    EXPECT_NE(objects["IZipExtract"], objects["IZipCompress"]);
}

TEST(CompressPackage, OtherNamesAndArguments) {
    IAldrixUser* user = zqtest::frameworkUser();
    IAldrixPackage* pkg = compressPackage();
    ASSERT_NE(pkg, nullptr);
    // Names must match exactly: a suffix, another case, a second prefix, an added digit, a
    // trailing space and an empty name are all refused.
    for (const char* name : {"IZipCompressEx", "izlibcompress", "compress.IZlibCompress",
                             "ICabExtractEx2", "IZipExtract ", ""}) {
        const std::string id = std::string("compress.") + name;
        void* p = reinterpret_cast<void*>(0x9);
        EXPECT_EQ(user->createAldrixInterface(id.c_str(), &p), ERR_NO_INTERFACE) << id;
        // The odd start value shows that a failed creation leaves the caller's pointer untouched.
        EXPECT_EQ(p, reinterpret_cast<void*>(0x9)) << id;
        // The package takes the name without its prefix, whereas the user above takes "compress."
        // and the name together.
        EXPECT_EQ(pkg->createAldrixInterface(user, name, &p), ERR_NO_INTERFACE) << name;
    }
    void* p = nullptr;
    // Each call leaves out one argument and keeps the other two valid, so each check is tested on
    // its own.
    EXPECT_EQ(pkg->createAldrixInterface(nullptr, "IZlibCompress", &p), ERR_INVALID_ARG);
    EXPECT_EQ(pkg->createAldrixInterface(user, nullptr, &p), ERR_INVALID_ARG);
    EXPECT_EQ(pkg->createAldrixInterface(user, "IZlibCompress", static_cast<void**>(nullptr)),
              ERR_INVALID_ARG);
}

}  // namespace
}  // namespace Aldrix::compress
