#include "core/GatewaySchedule.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace gateway {

uint64_t nextRegisterWait(bool success, uint64_t& failures, uint64_t interval,
                          uint64_t intervalOnFail, uint64_t retriesOnFail, uint64_t randomOnFail,
                          const std::function<uint64_t()>& randomValue) {
    if (success) {
        failures = 0;
        return interval;
    }
    ++failures;
    if (failures < retriesOnFail) {
        return intervalOnFail;
    }
    failures = 0;
    const uint64_t spread = randomOnFail == 0 ? 0 : randomValue() % randomOnFail;
    return intervalOnFail + spread;
}

uint64_t heartbeatPauseAfterFailures(uint64_t failures, uint64_t interval, uint64_t increase,
                                     uint64_t maximum) {
    uint64_t pause = interval + increase * failures;
    if (pause > maximum) {
        pause = maximum;
    }
    return pause < 30 ? 30 : pause;
}

int heartbeatStatusToPublish(bool registered, bool success, uint64_t failuresInARow) {
    if (!registered) {
        return 0;
    }
    if (success) {
        return 1;
    }
    return failuresInARow == 3 ? 0 : -1;
}

namespace {

class SystemClock : public GatewayClock {
public:
    int64_t nowSeconds() override { return static_cast<int64_t>(std::time(nullptr)); }
    void waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 uint64_t seconds) override {
        cv.wait_for(lock, std::chrono::seconds(seconds));
    }
    void sleepSeconds(uint64_t seconds) override {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
    bool running() override { return true; }
};

}  // namespace

GatewayClock* systemGatewayClock() {
    static SystemClock s_clock;
    return &s_clock;
}

}  // namespace gateway
