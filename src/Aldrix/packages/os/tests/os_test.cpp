// The "os.IOS" facts of the running test process.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "../../aldrix/CAldrix.h"
#include "../COSImpl.h"

namespace Aldrix {
namespace os {
namespace {

std::string exePath() {
    char buf[PATH_MAX + 1] = {0};
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(OS, ProcessFactsAndTheBufferProtocol) {
    COSImpl* os = COSImpl::instance();
    EXPECT_EQ(os->getPid(), getpid());
    EXPECT_EQ(os->getTid(), syscall(SYS_gettid));
    EXPECT_EQ(os->getPPid(), 0);

    const std::string path = exePath();
    const std::string dir = path.substr(0, path.rfind('/') + 1);
    struct Case {
        ErrorCode (COSImpl::*get)(char*, size_t*);
        std::string expected;
    };
    const Case cases[] = {
        {&COSImpl::getCurProcessFullPathA, path},
        {&COSImpl::getCurProcessDirectoryA, dir},
        {&COSImpl::getCurProcessNameA, "test_os"},
        {&COSImpl::getOSRootDirectoryA, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        char buf[1024];
        size_t size = sizeof(buf);
        ASSERT_EQ((os->*c.get)(buf, &size), ALDRIX_OK);
        EXPECT_EQ(std::string(buf), c.expected);
        EXPECT_EQ(size, c.expected.size() + 1);

        // Exact fit succeeds; one byte less copies nothing and tells the needed size.
        size = c.expected.size() + 1;
        EXPECT_EQ((os->*c.get)(buf, &size), ALDRIX_OK);
        std::memset(buf, 'z', sizeof(buf));
        size = c.expected.size();
        EXPECT_EQ((os->*c.get)(buf, &size), ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(size, c.expected.size() + 1);
        EXPECT_EQ(buf[0], 'z');

        size = sizeof(buf);
        EXPECT_EQ((os->*c.get)(nullptr, &size), ERR_INVALID_ARG);
        EXPECT_EQ((os->*c.get)(buf, nullptr), ERR_INVALID_ARG);
    }
    wchar_t wide[64];
    size_t wsize = 64;
    EXPECT_EQ(os->getCurProcessDirectoryW(wide, &wsize), ERR_NOT_IMPL);
    EXPECT_EQ(os->getCurProcessDirectoryW(nullptr, &wsize), ERR_INVALID_ARG);
}

TEST(OS, PackageHandsOutTheOneObject) {
    IAldrixUser* user = nullptr;
    ErrorCode rc = CAldrix::createAldrix(ProcessRole_Tester, &user);
    ASSERT_TRUE(rc == ALDRIX_OK || rc == ERR_GENERAL);
    if (user == nullptr) {
        ASSERT_EQ(CAldrix::instance()->createAldrixUser("tester", "tester", &user), ALDRIX_OK);
    }
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(user->createAldrixInterface("os.IOS", &a), ALDRIX_OK);
    ASSERT_EQ(user->createAldrixInterface("os.IOS", &b), ALDRIX_OK);
    EXPECT_EQ(a, b);
    auto* ios = static_cast<IOS*>(a);
    EXPECT_EQ(ios, static_cast<IOS*>(COSImpl::instance()));
    void* q = nullptr;
    for (const char* name : {"IOS", "os.IOS", "IAldrixUnknown", "aldrix.IAldrixUnknown"}) {
        EXPECT_EQ(ios->queryInterface(name, &q), ALDRIX_OK) << name;
    }
    EXPECT_EQ(ios->queryInterface("os.IEnvVariable", &q), ERR_NO_INTERFACE);
    EXPECT_EQ(ios->release(), kSingletonRefCount);
    user->release();
}

}  // namespace
}  // namespace os
}  // namespace Aldrix
