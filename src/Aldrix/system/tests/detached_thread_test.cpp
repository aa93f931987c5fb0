// Threads started detached: the body runs on a thread of its own, nobody can join it, and a
// thread that cannot be made throws without running or keeping the body.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <system_error>

#include "DetachedThread.h"
#include "TestSupport.h"

namespace {

TEST(DetachedThread, BodyRunsOnADetachedThreadAndIsFreedAfterIt) {
    zqtest::Gate ran;
    std::atomic<int> detachState{-1};
    pthread_t starter = pthread_self();
    std::atomic<bool> otherThread{false};
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    Aldrix::startDetachedThread(
        [&, token = std::move(token)] {
            pthread_attr_t attr;
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                int state = 0;
                pthread_attr_getdetachstate(&attr, &state);
                detachState = state;
                pthread_attr_destroy(&attr);
            }
            otherThread = !pthread_equal(pthread_self(), starter);
            ran.open();
        },
        256 * 1024);
    ASSERT_TRUE(ran.wait());
    EXPECT_TRUE(otherThread);
    EXPECT_EQ(detachState, PTHREAD_CREATE_DETACHED);
    // The thread drops the body (and what it holds) once it has run.
    EXPECT_TRUE(zqtest::waitFor([&] { return watch.expired(); }));
}

TEST(DetachedThread, AThreadThatCannotBeMadeThrowsAndDropsTheBody) {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    std::atomic<bool> ran{false};
    // No machine maps a stack of 64 TiB.
    EXPECT_THROW(Aldrix::startDetachedThread([&ran, token] { ran = true; }, size_t{1} << 46),
                 std::system_error);
    token.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(ran);
}

}  // namespace
