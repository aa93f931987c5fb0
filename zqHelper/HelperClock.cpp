#include "HelperClock.h"

#include <chrono>
#include <thread>

#include "packages/time/ITime.h"

namespace zqhelper {
namespace {

class TimeClock : public HelperClock {
public:
    TimeClock(Aldrix::IAldrixUser* user, Aldrix::time::ITime* timer)
        : m_user(user), m_timer(timer) {
        if (m_user != nullptr) {
            m_user->addRef();
        }
        if (m_timer != nullptr) {
            m_timer->addRef();
        }
    }
    ~TimeClock() override {
        if (m_timer != nullptr) {
            m_timer->release();
        }
        if (m_user != nullptr) {
            m_user->release();
        }
    }
    TimeClock(const TimeClock&) = delete;
    TimeClock& operator=(const TimeClock&) = delete;

    void sleepMs(uint32_t ms) override {
        if (ms == 0) {
            return;
        }
        if (m_timer != nullptr) {
            m_timer->sleepForMilliseconds(m_user, ms);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    int64_t nowSeconds() override {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

private:
    Aldrix::IAldrixUser* m_user;
    Aldrix::time::ITime* m_timer;
};

}  // namespace

std::shared_ptr<HelperClock> makeHelperClock(Aldrix::IAldrixUser* user,
                                             Aldrix::time::ITime* timer) {
    return std::make_shared<TimeClock>(user, timer);
}

}  // namespace zqhelper
