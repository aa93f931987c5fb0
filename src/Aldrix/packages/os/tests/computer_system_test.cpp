// Computer facts, the platform record and the redirection stub.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstring>
#include <string>

#include "OsTestSupport.h"
#include "packages/os/CComputerSystemImpl.h"
#include "packages/os/Wow64FsRedirectionImpl.h"
#include "system/osinfo.h"
#include "system/userinfo.h"

namespace Aldrix {
namespace os {
namespace {

// Runs one set of size checks over five getters, called through member pointers. Each getter must
// follow the same rule: the size changes only when the text does not fit.
TEST(ComputerSystem, TextsKeepTheCallersSizeWhenTheyFit) {
    CComputerSystemImpl* cs = CComputerSystemImpl::instance();
    struct Case {
        ErrorCode (CComputerSystemImpl::*get)(char*, size_t*);
        std::string expected;
    };
    // Two getters are expected to succeed with an empty text, which still needs a buffer of 1 for
    // the terminator.
    const Case cases[] = {
        {&CComputerSystemImpl::getComputerName, sys::getHostName_inl()},
        {&CComputerSystemImpl::getProcessorName, sys::getCpuName_inl()},
        {&CComputerSystemImpl::getProcessorId, ""},
        {&CComputerSystemImpl::getBaseBordInfo, ""},
        {&CComputerSystemImpl::getLoginUserName, sys::getActiveUserName_inl()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        char buf[512];
        // An exact fit, terminator included. Here an unchanged size and the needed size are the
        // same number, so this call cannot tell them apart; the next one, with all 512 bytes
        // offered, can.
        size_t size = c.expected.size() + 1;
        ASSERT_EQ((cs->*c.get)(buf, &size), ALDRIX_OK);
        EXPECT_EQ(std::string(buf), c.expected);
        EXPECT_EQ(size, c.expected.size() + 1);
        size = sizeof(buf);
        ASSERT_EQ((cs->*c.get)(buf, &size), ALDRIX_OK);
        EXPECT_EQ(size, sizeof(buf));  // unchanged on success

        // One byte short, which is 0 for the empty texts. The 'z' fill shows that a refused call
        // writes nothing, not even a terminator.
        size = c.expected.size();
        std::memset(buf, 'z', sizeof(buf));
        EXPECT_EQ((cs->*c.get)(buf, &size), ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(size, c.expected.size() + 1);
        EXPECT_EQ(buf[0], 'z');
        // With no buffer the claimed 100 must not count as room, even where the text would fit in
        // it.
        size = 100;
        EXPECT_EQ((cs->*c.get)(nullptr, &size), ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(size, c.expected.size() + 1);
        EXPECT_EQ((cs->*c.get)(buf, nullptr), ERR_INVALID_ARG);
    }
}

TEST(ComputerSystem, PlatformRecordDescribesThisSystem) {
    CComputerSystemImpl* cs = CComputerSystemImpl::instance();
    PLATFORM_TYPE type = PLATFORM_TYPE_OTHER;
    ASSERT_EQ(cs->getPlatformType(type), ALDRIX_OK);
    EXPECT_EQ(type, PLATFORM_TYPE_LINUX);
    PLATFORM_BITS_TYPE bits = PLATFORM_BITS_OTHER;
    ASSERT_EQ(cs->getPlatformBitsType(bits), ALDRIX_OK);
    EXPECT_EQ(bits, sys::getOSBitSize_inl() == 64 ? PLATFORM_BITS_64 : PLATFORM_BITS_32);

    _PLATFORM_INFO info;
    // The fill makes a field that the call skips visible: `reserved` reads 0 only if it was
    // written.
    std::memset(&info, 0x5a, sizeof(info));
    ASSERT_EQ(cs->getPlatformInfo(info), ALDRIX_OK);
    EXPECT_EQ(info.platformType, PLATFORM_TYPE_LINUX);
    EXPECT_EQ(info.bitsType, bits);
    EXPECT_EQ(info.reserved, 0);
    // Longer texts are expected to be cut, to 255 bytes here and to 63 for the version.
    EXPECT_EQ(std::string(info.description), sys::getOSDescription_inl().substr(0, 255));
    EXPECT_EQ(std::string(info.version), sys::getOSVersion_inl().substr(0, 63));
    // -7 marks a number that was not found: if it is still there after the call, the record must
    // hold 0 instead.
    LowNumOutput major{-7, 0}, minor{-7, 0};
    sys::getOSVersionNumber(&major, &minor);
    EXPECT_EQ(info.majorVersion, major.value == -7 ? 0 : major.value);
    EXPECT_EQ(info.minorVersion, minor.value == -7 ? 0 : minor.value);
}

TEST(ComputerSystem, PlatformTypeFromTheOSTypeText) {
    // Case is ignored but the whole text must match, so "LINUX" is accepted and "linuxes" is not.
    const std::pair<const char*, PLATFORM_TYPE> cases[] = {
        {"Linux", PLATFORM_TYPE_LINUX},     {"LINUX", PLATFORM_TYPE_LINUX},
        {"windows", PLATFORM_TYPE_WINDOWS}, {"macOS", PLATFORM_TYPE_MACOS},
        {"MACOS", PLATFORM_TYPE_MACOS},     {"Darwin", PLATFORM_TYPE_OTHER},
        {"linuxes", PLATFORM_TYPE_OTHER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CComputerSystemImpl::platformTypeOf(c.first), c.second) << c.first;
    }
}

TEST(Wow64FsRedirection, EveryRequestIsANewObjectThatControlsNothing) {
    // Both objects are alive when compared; releasing the first earlier could let the second reuse
    // its address.
    auto* a = test::createThrough<IWow64FsRedirection>("os.IWow64FsRedirection");
    auto* b = test::createThrough<IWow64FsRedirection>("os.IWow64FsRedirection");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->disable(test::testUser()), ERR_NOT_IMPL);
    EXPECT_EQ(a->revert(test::testUser()), ERR_NOT_IMPL);
    EXPECT_EQ(a->disable(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(a->revert(nullptr), ERR_INVALID_ARG);
    ErrorCode err = 0x1234;
    EXPECT_TRUE(a->isDisabled(test::testUser(), &err));
    EXPECT_TRUE(a->isWow64Process(nullptr, &err));
    EXPECT_EQ(err, 0x1234u);
    // A count of 0 shows that the caller held the only reference, so neither pointer may be used
    // afterwards.
    EXPECT_EQ(a->release(), 0u);
    EXPECT_EQ(b->release(), 0u);
}

}  // namespace
}  // namespace os
}  // namespace Aldrix
