// The pauses of the update core (the one-second wait before an index or a file is fetched
// again). The product's clock sleeps through the framework's "time.ITime" of the service;
// tests hand the service their own, so no test waits the pauses out.
#pragma once

#include <cstdint>

namespace update {

class IPatchCoreClock {
public:
    // Pauses the calling thread for `ms` milliseconds.
    virtual void sleepMs(uint32_t ms) = 0;

protected:
    ~IPatchCoreClock() = default;
};

}  // namespace update
