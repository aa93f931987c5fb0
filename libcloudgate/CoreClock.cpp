// The clock the gateway's threads wait by. Tests put their own in place so a 9000-second
// period or a 10-second retry passes without real waiting.
#include <atomic>
#include <chrono>
#include <thread>

#include "BaseGatewayCore.h"

namespace gateway {

namespace {

int64_t realNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void realSleep(uint64_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::atomic<BaseGatewayCore::NowSeconds> s_now{&realNow};
std::atomic<BaseGatewayCore::SleepMs> s_sleep{&realSleep};

}  // namespace

void BaseGatewayCore::_setPullClockForTest(NowSeconds now, SleepMs sleep) {
    s_now.store(now != nullptr ? now : &realNow);
    s_sleep.store(sleep != nullptr ? sleep : &realSleep);
}

int64_t BaseGatewayCore::_nowSeconds() {
    return s_now.load()();
}

void BaseGatewayCore::_sleepMs(uint64_t milliseconds) {
    s_sleep.load()(milliseconds);
}

}  // namespace gateway
