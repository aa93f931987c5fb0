#include "task/HostClock.h"

#include <chrono>
#include <thread>

namespace Quorvex {

namespace {

class SteadyHostClock final : public IHostClock {
public:
    int64_t nowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 uint32_t ms) override {
        cv.wait_for(lock, std::chrono::milliseconds(ms));
    }
    void sleepMs(uint32_t ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

}  // namespace

std::shared_ptr<IHostClock> productHostClock() {
    static const std::shared_ptr<IHostClock> clock = std::make_shared<SteadyHostClock>();
    return clock;
}

}  // namespace Quorvex
