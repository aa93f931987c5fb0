// The system element against the host's own facts.
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "TestSupport.h"
#include "him_test_support.h"
#include "packages/him/system/IHimSystem.h"
#include "system/platform/linux/hostpaths_linux.h"

namespace {
namespace system_cases {

using namespace himtest;

HIM_SystemGen* gen() {
    static HIM_SystemGen* g = create<HIM_SystemGen>("5218FF6E-DE95-4D12-9441-283A72BC9EA7");
    return g;
}

struct SystemElement {
    HIM_System* e = nullptr;
    ErrorCode rc = 0;
    SystemElement(long long flags, long long flags2 = 0) {
        rc = gen()->genSystemInfo(zqtest::frameworkUser(), &e, flags, flags2);
    }
    ~SystemElement() {
        if (e != nullptr) {
            e->release();
        }
    }
};

long long btime() {
    const std::string stat = zqtest::readFile("/proc/stat");
    const size_t at = stat.find("\nbtime ");
    return at == std::string::npos ? -1 : std::stoll(stat.substr(at + 7));
}

TEST(HimSystem, FactsOfTheHost) {
    SystemElement s(0x1 | 0x400 | 0x800 | 0x200000);
    ASSERT_EQ(s.rc, 0u);
    EXPECT_EQ(s.e->getType(), ElementType_System);
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(gethostname(host, sizeof(host)), 0);
    EXPECT_EQ(text(s.e, 0x1), host);

    unsigned char buf[16];
    size_t len = sizeof(buf);
    ASSERT_EQ(s.e->getBundleValue(0x200000, VT_INT32, buf, &len), 0u);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ((number<int32_t, VT_INT32>(s.e, 0x200000)), sysconf(_SC_NPROCESSORS_CONF));
    len = sizeof(buf);
    ASSERT_EQ(s.e->getBundleValue(0x400, VT_INT64, buf, &len), 0u);
    EXPECT_EQ(len, 8u);
    EXPECT_EQ((number<int64_t, VT_INT64>(s.e, 0x400)), btime());
    EXPECT_TRUE(has(s.e, 0x800));

    SystemElement again(0x400);
    EXPECT_EQ((number<int64_t, VT_INT64>(again.e, 0x400)), (number<int64_t, VT_INT64>(s.e, 0x400)));
    EXPECT_EQ(keys(again.e), (std::vector<long long>{0x400}));

    SystemElement unfilled(0x400000);
    ASSERT_EQ(unfilled.rc, 0u);
    EXPECT_TRUE(keys(unfilled.e).empty());
    SystemElement bare(0, 0x1);
    ASSERT_EQ(bare.rc, 0u);
    EXPECT_TRUE(keys(bare.e).empty());
    EXPECT_EQ(SystemElement(0, 0).rc, 0xE0010004u);
    HIM_System* out = nullptr;
    EXPECT_EQ(gen()->genSystemInfo(nullptr, &out, 0x1, 0), 0xE0010004u);
    EXPECT_EQ(gen()->genSystemInfo(zqtest::frameworkUser(), nullptr, 0x1, 0), 0xE0010004u);

    IIntDataBundle* extend = nullptr;
    EXPECT_EQ(s.e->getExtendPropBundle(&extend), 0xE0010001u);
    void* p = nullptr;
    EXPECT_EQ(s.e->queryInterface(ALDRIXInterface_package_HIM_System, &p), 0u);
    static_cast<HIM_SystemElement*>(p)->release();
}

// Exits 0 when the system element of a fresh process gives the shutdown time 0.
void shutdownTimeWithoutHistory() {
    sys::hostpaths::setWtmpPath("/proc/zq-no-login-history");
    SystemElement s(0x800);
    const bool zero = s.rc == 0 && number<int64_t, VT_INT64>(s.e, 0x800) == 0;
    std::exit(zero ? 0 : 1);
}

// The facts are read once per process, so the history without records is named in a fresh one.
TEST(HimSystemDeathTest, NoShutdownRecordGivesZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(shutdownTimeWithoutHistory(), ::testing::ExitedWithCode(0), "");
}

}  // namespace system_cases
}  // namespace
