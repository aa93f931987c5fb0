// How the update core starts a run's thread. The product's starter detaches a std::thread;
// tests hand the service one that fails, so a start without a thread is shown on every run
// rather than only when the machine happens to run out of room for one.
#pragma once

#include <functional>

namespace update {

class IPatchCoreThreads {
public:
    // Runs `body` on a detached thread of its own; throws std::system_error, as std::thread
    // does, when no thread can be started.
    virtual void startDetached(std::function<void()> body) = 0;

protected:
    ~IPatchCoreThreads() = default;
};

}  // namespace update
