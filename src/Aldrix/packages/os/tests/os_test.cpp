// The "os.IOS" facts of the running test process and the package's table of objects.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "OsTestSupport.h"
#include "packages/aldrix/CAldrixPackageMgr.h"
#include "packages/os/COSImpl.h"

namespace Aldrix {
namespace os {
namespace {

using test::exeDir;
using test::exePath;
using test::testUser;

TEST(OS, ProcessFactsAndTheBufferProtocol) {
    COSImpl* os = COSImpl::instance();
    EXPECT_EQ(os->getPid(), getpid());
    EXPECT_EQ(os->getTid(), syscall(SYS_gettid));
    EXPECT_EQ(os->getPPid(), 0);

    struct Case {
        ErrorCode (COSImpl::*narrow)(char*, size_t*);
        ErrorCode (COSImpl::*wide)(wchar_t*, size_t*);
        std::string expected;
    };
    const Case cases[] = {
        {&COSImpl::getCurProcessFullPathA, &COSImpl::getCurProcessFullPathW, exePath()},
        {&COSImpl::getCurProcessDirectoryA, &COSImpl::getCurProcessDirectoryW, exeDir()},
        {&COSImpl::getCurProcessNameA, &COSImpl::getCurProcessNameW, "test_os"},
        {&COSImpl::getOSRootDirectoryA, &COSImpl::getOSRootDirectoryW, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        char buf[1024];
        size_t size = sizeof(buf);
        ASSERT_EQ((os->*c.narrow)(buf, &size), ALDRIX_OK);
        EXPECT_EQ(std::string(buf), c.expected);
        EXPECT_EQ(size, c.expected.size() + 1);

        // Exact fit succeeds; one less copies nothing and tells the needed size.
        size = c.expected.size() + 1;
        EXPECT_EQ((os->*c.narrow)(buf, &size), ALDRIX_OK);
        std::memset(buf, 'z', sizeof(buf));
        size = c.expected.size();
        EXPECT_EQ((os->*c.narrow)(buf, &size), ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(size, c.expected.size() + 1);
        EXPECT_EQ(buf[0], 'z');
        size = sizeof(buf);
        EXPECT_EQ((os->*c.narrow)(nullptr, &size), ERR_INVALID_ARG);
        EXPECT_EQ((os->*c.narrow)(buf, nullptr), ERR_INVALID_ARG);

        // The paths here are ASCII, so the wide text has one character per byte.
        const std::wstring wexpected(c.expected.begin(), c.expected.end());
        wchar_t wide[1024];
        size_t wsize = wexpected.size() + 1;
        ASSERT_EQ((os->*c.wide)(wide, &wsize), ALDRIX_OK);
        EXPECT_EQ(std::wstring(wide), wexpected);
        EXPECT_EQ(wsize, wexpected.size() + 1);
        wide[0] = L'z';
        wsize = wexpected.size();
        EXPECT_EQ((os->*c.wide)(wide, &wsize), ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(wsize, wexpected.size() + 1);
        EXPECT_EQ(wide[0], L'z');
        EXPECT_EQ((os->*c.wide)(nullptr, &wsize), ERR_INVALID_ARG);
    }
}

TEST(OS, PackageTableNamesEveryObjectWithItsVersion) {
    IAldrixPackage* pkg = nullptr;
    testUser();
    ASSERT_EQ(CAldrixPackageMgr::get().getPackageByName("os", &pkg), ALDRIX_OK);
    _INTERFACE_NAME records[16] = {};
    size_t count = 16;
    ASSERT_EQ(pkg->getSupporrtedInterfaces(records, &count), ALDRIX_OK);
    std::map<std::string, uint64_t> table;
    for (size_t i = 0; i < count; ++i) {
        table[records[i].name] = records[i].version;
    }
    const std::map<std::string, uint64_t> expected = {
        {"IComputerSystem", 1},
        {"IEnvVariable", 1},
        {"ILoader", 1},
        {"IOS", 1},
        {"IProcessThreadUtils", 1},
        {"IProcessThreadUtilsV2", 3},
        {"IWow64FsRedirection", 1},
    };
    EXPECT_EQ(table, expected);

    void* out = nullptr;
    EXPECT_EQ(pkg->createAldrixInterface(testUser(), "IFilePath", &out), ERR_NO_INTERFACE);
    EXPECT_EQ(pkg->createAldrixInterface(testUser(), "os.IOS", &out), ERR_NO_INTERFACE);
    EXPECT_EQ(pkg->createAldrixInterface(nullptr, "IOS", &out), ERR_INVALID_ARG);
    EXPECT_EQ(out, nullptr);
    pkg->release();
}

TEST(OS, EachObjectAnswersItsOwnNamesOnly) {
    struct Case {
        const char* id;
        const char* shortName;
        bool singleton;
    };
    const Case cases[] = {
        {"os.IOS", "IOS", true},
        {"os.ILoader", "ILoader", true},
        {"os.IEnvVariable", "IEnvVariable", true},
        {"os.IComputerSystem", "IComputerSystem", true},
        {"os.IProcessThreadUtils", "IProcessThreadUtils", true},
        {"os.IProcessThreadUtilsV2", "IProcessThreadUtilsV2", true},
        {"os.IWow64FsRedirection", "IWow64FsRedirection", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto* a = test::createThrough<IAldrixUnknown>(c.id);
        auto* b = test::createThrough<IAldrixUnknown>(c.id);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a == b, c.singleton);
        void* q = nullptr;
        for (const char* name : {c.shortName, c.id, "IAldrixUnknown", "aldrix.IAldrixUnknown"}) {
            EXPECT_EQ(a->queryInterface(name, &q), ALDRIX_OK) << name;
            if (q != nullptr) {
                static_cast<IAldrixUnknown*>(q)->release();
            }
        }
        EXPECT_EQ(a->queryInterface("os.IOSX", &q), ERR_NO_INTERFACE);
        EXPECT_EQ(a->queryInterface("ISignVerify", &q), ERR_NO_INTERFACE);
        if (c.singleton) {
            EXPECT_EQ(a->release(), kSingletonRefCount);
        } else {
            a->release();
        }
        b->release();
    }
}

}  // namespace
}  // namespace os
}  // namespace Aldrix
