// GBK log text converted through the converter that the default user hands out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "TestSupport.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/aldrix/CAldrixUser.h"
#include "packages/log/StreamLoggerExConverter.h"

namespace Aldrix {
namespace {

TEST(StreamLoggerExConverter, ConvertsOnceTheDefaultUserMayCreateTheConverter) {
    IAldrixUser* user = nullptr;
    ErrorCode started = CAldrix::createAldrix(ProcessRole_Tester, &user);
    ASSERT_TRUE(started == ALDRIX_OK || started == ERR_GENERAL);
    if (user != nullptr) {
        user->release();
    }
    StreamLoggerExConverter* conv = static_single_instance<StreamLoggerExConverter, 0>::get();

    // Before the configuration permits the converter, messages convert to nothing ...
    EXPECT_EQ(conv->convertToSString("\xc4\xe3\xba\xc3", false), "");
    ASSERT_EQ(CAldrixDefaultUser::instance()->setPermittedInterface("encoding.IConverter"),
              ALDRIX_OK);
    // ... and once it does, a later message binds it (retried at most once a second).
    std::string converted;
    zqtest::waitFor(
        [&] {
            converted = conv->convertToSString("\xc4\xe3\xba\xc3", false);
            return !converted.empty();
        },
        std::chrono::seconds(30), std::chrono::milliseconds(100));
    EXPECT_EQ(converted, "\xe4\xbd\xa0\xe5\xa5\xbd");

    EXPECT_EQ(conv->convertToSString("\xff\xfe", true), "\xff\xfe") << "UTF-8 is copied as is";
    EXPECT_EQ(conv->convertToSString("\xff\xfe", false), "");
    EXPECT_EQ(conv->convertToSString("", false), "");
    EXPECT_EQ(conv->convertToSString(nullptr, true), "");

    // Longer than the first buffer: converted through the second one.
    std::string gbk;
    std::string utf8;
    for (int i = 0; i < 6000; ++i) {
        gbk += "\xc4\xe3";
        utf8 += "\xe4\xbd\xa0";
    }
    EXPECT_EQ(conv->convertToSString(gbk.c_str(), false), utf8);
}

}  // namespace
}  // namespace Aldrix
