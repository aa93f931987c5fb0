// The timing of the register and heartbeat threads as plain functions, and the one clock
// every gateway thread and the strategy pull's retry wait through (tests put a clock of their
// own in its place).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace gateway {

// The wait before the next registration. `failures` is the thread's count of failed attempts
// in a row: a success clears it; a failure adds one, and when it reaches `retriesOnFail` it
// starts again at 0 and the wait gets a random part (`randomValue` modulo `randomOnFail`).
uint64_t nextRegisterWait(bool success, uint64_t& failures, uint64_t interval,
                          uint64_t intervalOnFail, uint64_t retriesOnFail, uint64_t randomOnFail,
                          const std::function<uint64_t()>& randomValue);

// The pause after `failures` (at least 1) heartbeats failed in a row: the interval grown by
// `increase` per failure, capped at `maximum`, never below 30 seconds.
uint64_t heartbeatPauseAfterFailures(uint64_t failures, uint64_t interval, uint64_t increase,
                                     uint64_t maximum);

// The "heartbeat_status" a heartbeat round publishes: 1 after a success, 0 while not
// registered and when the failure count has just become 3; -1 when nothing is published.
int heartbeatStatusToPublish(bool registered, bool success, uint64_t failuresInARow);

// Wall-clock seconds and timed waits for the gateway's threads.
class GatewayClock {
public:
    virtual int64_t nowSeconds() = 0;
    // Waits on `cv` for at most `seconds` (the lock is held on entry and on return).
    virtual void waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         uint64_t seconds) = 0;
    virtual void sleepSeconds(uint64_t seconds) = 0;
    // The threads' loops run while this is true; the product's clock never ends them.
    virtual bool running() = 0;

protected:
    ~GatewayClock() = default;
};

// The real clock.
GatewayClock* systemGatewayClock();

}  // namespace gateway
