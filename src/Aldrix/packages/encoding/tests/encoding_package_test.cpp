// The text services as the package "encoding" hands them out.
#include <gtest/gtest.h>
#include "FrameworkUser.h"

#include "packages/aldrix/CAldrix.h"
#include "packages/aldrix/CAldrixPackageMgr.h"
#include "packages/encoding/CConverterImpl.h"
#include "packages/encoding/IBase64Encoding.h"

namespace Aldrix {
namespace encoding {
namespace {

// Gets the converter and the Base64 service by name and checks that the names lead to the expected
// objects. The user takes an identifier with the package name in front, the package itself only
// the bare interface name. Both hand out an untyped pointer, which is cast to the interface that
// was asked for before use. Repeated requests for the converter yield one shared object, so its
// identity is compared by address.
TEST(EncodingPackage, HandsOutTheSingleTextServicesAndRefusesOtherNames) {
    IAldrixUser* user = zqtest::frameworkUser();
    ASSERT_NE(user, nullptr);
    void* byId = nullptr;
    ASSERT_EQ(user->createAldrixInterface("encoding.IConverter", &byId), ALDRIX_OK);
    EXPECT_EQ(byId, static_cast<IConverter*>(CConverterImpl::instance()));

    IAldrixPackage* pkg = nullptr;
    ASSERT_EQ(CAldrixPackageMgr::get().getPackageByName("encoding", &pkg), ALDRIX_OK);

    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(pkg->createAldrixInterface(user, "IConverter", &a), ALDRIX_OK);
    ASSERT_EQ(pkg->createAldrixInterface(user, "IConverter", &b), ALDRIX_OK);
    EXPECT_EQ(a, b);
    auto* c = static_cast<IConverter*>(a);
    // Releasing the shared object returns a fixed count and does not end its life, which is why c
    // is still used below.
    EXPECT_EQ(c->release(), kSingletonRefCount);
    void* alias = nullptr;
    ASSERT_EQ(c->queryInterface("encoding.IConverter", &alias), ALDRIX_OK);
    EXPECT_EQ(alias, a);
    EXPECT_EQ(c->utf8ToWideString_inl("ok"), L"ok");

    void* e = nullptr;
    ASSERT_EQ(pkg->createAldrixInterface(user, "IBase64Encoding", &e), ALDRIX_OK);
    auto* enc = static_cast<IBase64Encoding*>(e);
    EXPECT_EQ(enc->base64Encode_inl(reinterpret_cast<const unsigned char*>("abc"), 3,
                                    BASE64_FLAG_NONE, nullptr),
              "YWJj");
    EXPECT_EQ(enc->queryInterface("IConverter", &alias), ERR_NO_INTERFACE);

    void* none = nullptr;
    // Names must match exactly: neither the package prefix nor other letter case is accepted here,
    // and a refusal leaves the pointer null.
    EXPECT_EQ(pkg->createAldrixInterface(user, "encoding.IConverter", &none), ERR_NO_INTERFACE);
    EXPECT_EQ(pkg->createAldrixInterface(user, "iconverter", &none), ERR_NO_INTERFACE);
    EXPECT_EQ(pkg->createAldrixInterface(nullptr, "IConverter", &none), ERR_INVALID_ARG);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(pkg->isSupporttedInterface("IConverter"));
    EXPECT_TRUE(pkg->isSupporttedInterface("IBase64Encoding"));
    pkg->release();
}

}  // namespace
}  // namespace encoding
}  // namespace Aldrix
