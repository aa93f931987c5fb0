// Pauses of the calling thread.
#include <gtest/gtest.h>

#include <chrono>

#include "FrameworkUser.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/time/CTimeImpl.h"

namespace Aldrix {
namespace time {
namespace {

IAldrixUser* testUser() {
    return zqtest::frameworkUser();
}

// Elapsed time is read on the steady clock, which wall-clock changes do not move, and cut to whole
// milliseconds: 40.9 ms counts as 40, so a lower bound of 40 still holds.
std::chrono::milliseconds timed(IAldrixUser* user, uint32_t ms, ErrorCode& rc) {
    const auto start = std::chrono::steady_clock::now();
    rc = CTimeImpl::instance()->sleepForMilliseconds(user, ms);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

TEST(Time, SleepsWhateverTheUser) {
    ErrorCode rc = 1;
    EXPECT_GE(timed(testUser(), 40, rc).count(), 40);
    EXPECT_EQ(rc, ALDRIX_OK);
    // A loop paced with a missing user must not spin: it still sleeps, and is told.
    EXPECT_GE(timed(nullptr, 40, rc).count(), 40);
    EXPECT_EQ(rc, ERR_INVALID_ARG);
    // rc still holds ERR_INVALID_ARG from the null-user call, so the ALDRIX_OK below must come
    // from this one.
    timed(testUser(), 0, rc);
    EXPECT_EQ(rc, ALDRIX_OK);
}

TEST(Time, PackageHandsOutTheSingleton) {
    void* p = nullptr;
    ASSERT_EQ(testUser()->createAldrixInterface("time.ITime", &p), ALDRIX_OK);
    // Compared as ITime*, because with several bases that part's address may differ from the
    // object's own.
    EXPECT_EQ(p, static_cast<ITime*>(CTimeImpl::instance()));
    void* q = nullptr;
    EXPECT_EQ(CTimeImpl::instance()->queryInterface("ITime", &q), ALDRIX_OK);
    EXPECT_EQ(CTimeImpl::instance()->queryInterface("time.IStrings", &q), ERR_NO_INTERFACE);
    EXPECT_EQ(static_cast<ITime*>(p)->release(), kSingletonRefCount);
    void* none = nullptr;
    // The registered name time.ITime is a prefix of this one, so a lookup that matched prefixes
    // would fail here.
    EXPECT_EQ(testUser()->createAldrixInterface("time.ITimer", &none), ERR_NO_INTERFACE);
}

}  // namespace
}  // namespace time
}  // namespace Aldrix
