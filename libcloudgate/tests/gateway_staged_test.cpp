// The staged libcloudgate as the plug-in host loads it: through the framework's loader, which
// takes only the maker's signed libraries, and then by its two exports alone.
#include <dlfcn.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "FrameworkUser.h"
#include "IGateway.h"
#include "TestSupport.h"
#include "packages/os/ILoader.h"

namespace {

namespace fs = std::filesystem;

class StagedGateway : public ::testing::Test {
protected:
    void SetUp() override {
        user = zqtest::frameworkUser();
        ASSERT_NE(user, nullptr);
        void* p = nullptr;
        ASSERT_EQ(user->createAldrixInterface("os.ILoader", &p), 0u);
        loader = static_cast<Aldrix::os::loader::ILoader*>(p);
        staged = zqtest::stageDir() + "/framework/libcloudgate.dylib";
        ASSERT_TRUE(fs::exists(staged)) << staged;
    }
    void TearDown() override {
        if (loader != nullptr) {
            loader->release();
        }
    }

    Aldrix::IAldrixUser* user = nullptr;
    Aldrix::os::loader::ILoader* loader = nullptr;
    std::string staged;
};

TEST_F(StagedGateway, TheSignedLibraryLoadsAndAnswersThroughItsExports) {
    Aldrix::ErrorCode rc = 0x1234;
    void* library = loader->loadByPathA(user, staged.c_str(), true, &rc);
    ASSERT_NE(library, nullptr) << std::hex << rc;
    EXPECT_EQ(rc, 0u);

    rc = 0;
    auto create = reinterpret_cast<gateway::PFN_createGateway>(
        loader->getFuncAddress(user, library, gateway::kCreateGatewayExport, &rc));
    ASSERT_NE(create, nullptr);
    auto createS = reinterpret_cast<gateway::PFN_createSGateway>(
        loader->getFuncAddress(user, library, gateway::kCreateSGatewayExport, &rc));
    ASSERT_NE(createS, nullptr);
    // Nothing else leaves the library.
    EXPECT_EQ(loader->getFuncAddress(user, library, "_ZN7gateway15BaseGatewayImpl8instanceEv", &rc),
              nullptr);
    EXPECT_EQ(::dlsym(library, "_ZN7gateway5CUMid8instanceEv"), nullptr);

    gateway::IGatewayV3* gw = nullptr;
    EXPECT_EQ(create(nullptr, &gw), 0xE0010004u);
    ASSERT_EQ(create(user, &gw), 0u);
    ASSERT_NE(gw, nullptr);
    gateway::IGatewayV3* again = nullptr;
    ASSERT_EQ(create(user, &again), 0u);
    EXPECT_EQ(again, gw);
    void* p = nullptr;
    EXPECT_EQ(gw->queryInterface("IGateway", &p), 0u);
    EXPECT_EQ(p, gw);
    EXPECT_EQ(gw->simpleDownloadToFileA("https://h/x", "/nonexistent/x"), 0xE0010001u);

    // The address table of the library's own, read through the caller's user.
    Aldrix::IIntDataBundle* bundle = nullptr;
    ASSERT_EQ(gw->getNetworkConfigInfos(user, 0x40, &bundle), 0u);
    ASSERT_NE(bundle, nullptr);
    size_t count = 99;
    bundle->getBundleValueCount(count);
    EXPECT_EQ(count, 1u);
    static_cast<Aldrix::IAldrixUnknown*>(bundle)->release();

    gateway::ISecurityGateway* security = nullptr;
    ASSERT_EQ(createS(user, &security), 0u);
    EXPECT_EQ(security->addRef(), 20000u);
}

TEST_F(StagedGateway, AnUnsignedCopyIsRefused) {
    zqtest::TempDir dir;
    // The library as linked, before the stage signs it.
    const std::string built = zqtest::buildDir() + "/libcloudgate/libcloudgate.dylib";
    ASSERT_TRUE(fs::exists(built)) << built;
    const std::string copy = dir.file("libcloudgate.dylib");
    fs::copy_file(built, copy);
    Aldrix::ErrorCode rc = 0;
    EXPECT_EQ(loader->loadByPathA(user, copy.c_str(), true, &rc), nullptr);
    EXPECT_EQ(rc, 0xE0010011u);

    // A signed copy whose bytes were changed afterwards is refused too.
    const std::string tampered = dir.file("tampered.dylib");
    std::string bytes = zqtest::readFile(staged);
    bytes[bytes.size() / 3] ^= 0x20;
    zqtest::writeFile(tampered, bytes);
    EXPECT_EQ(loader->loadByPathA(user, tampered.c_str(), true, &rc), nullptr);
    EXPECT_EQ(rc, 0xE0010011u);
}

}  // namespace
