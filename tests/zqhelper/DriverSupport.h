// What the helper's test drivers (programs running zqHelper's entry in a staged tree) share:
// their own directory, the case they read and the outcome they write there, the framework's
// user with some identifiers answered by the case, objects made through the helper's user, and
// another process holding a job lock.
#pragma once

#include <json/json.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "AldrixClient.h"
#include "CHelperImpl.h"

namespace zqhdriver {

// The directory of the running driver, with its trailing '/'.
inline std::string exeDir() {
    char exe[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    const std::string path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    return path.substr(0, path.rfind('/') + 1);
}

// What the case wants: "driver.json" beside the driver (null when there is none).
inline Json::Value readScenario() {
    Json::Value scenario;
    std::ifstream in(exeDir() + "driver.json");
    Json::CharReaderBuilder builder;
    std::string errors;
    Json::parseFromStream(builder, in, &scenario, &errors);
    return scenario;
}

// What happened, as "outcome.json" beside the driver.
inline void writeOutcome(const Json::Value& outcome) {
    std::ofstream(exeDir() + "outcome.json")
        << Json::writeString(Json::StreamWriterBuilder(), outcome);
}

// An object of interface `id` made through the helper's user; null when refused.
template <class I>
I* make(const char* id) {
    void* p = nullptr;
    if (zqhelper::CHelperImpl::instance()->user()->createAldrixInterface(id, &p) != 0) {
        return nullptr;
    }
    return static_cast<I*>(p);
}

// A new object of class `C` as interface `id`.
template <class C>
Aldrix::ErrorCode makeObject(const char* id, void** out) {
    Aldrix::IAldrixUnknown* made = nullptr;
    const Aldrix::ErrorCode rc = C::InternalCreateInstance(&made);
    if (rc != 0) {
        return rc;
    }
    const Aldrix::ErrorCode q = made->queryInterface(id, out);
    made->release();
    return q;
}

inline void putText(Aldrix::IDataBundleBase* bundle, const char* key, const std::string& text) {
    bundle->putBundleValue(key, Aldrix::VT_UTF8, text.c_str(), text.size() + 1, true);
}

// Makes the object of one identifier in place of `real` (which it may use to make what it
// wraps); false for identifiers it leaves to `real`.
using Override = std::function<bool(Aldrix::IAldrixUser* real, const char* id, void** out,
                                    Aldrix::ErrorCode* rc)>;

// A user that is `real` but for the identifiers `override` answers.
class OverridingUser : public Aldrix::IAldrixUser {
public:
    OverridingUser(Aldrix::IAldrixUser* real, Override override)
        : m_real(real), m_override(std::move(override)) {}
    uint32_t addRef() override { return m_real->addRef(); }
    uint32_t release() override { return m_real->release(); }
    Aldrix::ErrorCode queryInterface(const char* name, void** out) override {
        return m_real->queryInterface(name, out);
    }
    Aldrix::ErrorCode getBusinessName(char* buf, size_t* len) const override {
        return m_real->getBusinessName(buf, len);
    }
    Aldrix::ErrorCode getUserName(char* buf, size_t* len) const override {
        return m_real->getUserName(buf, len);
    }
    Aldrix::ErrorCode createAldrixInterface(const char* id, void** out) const override {
        Aldrix::ErrorCode rc = 0;
        if (m_override(m_real, id, out, &rc)) {
            return rc;
        }
        return m_real->createAldrixInterface(id, out);
    }
    Aldrix::ErrorCode createAldrixUser(const char* business, const char* name,
                                       Aldrix::IAldrixUser** out) const override {
        return m_real->createAldrixUser(business, name, out);
    }

private:
    Aldrix::IAldrixUser* m_real;
    Override m_override;
};

// The framework started in the Helper role, as runHelper asks for it: its user, wrapped so
// that `override` answers what it takes when one is given; `started` says whether it started.
inline Aldrix::IAldrixUser* startFramework(Aldrix::ErrorCode* error, bool* started,
                                           Override override) {
    Aldrix::IAldrixUser* user = Aldrix::_createAldrixDynamic(Aldrix::ProcessRole_Helper, error);
    *started = user != nullptr;
    if (user == nullptr || !override) {
        return user;
    }
    // The wrapper lives as long as the process; it holds the caller's reference.
    return new OverridingUser(user, std::move(override));
}

// Another process that runs `take` (a lock it tries to take) and, whatever that answers, holds
// on until endHolder; whether it took the lock goes to *took. -1 when no process could be made.
inline pid_t holdInOtherProcess(const std::function<bool()>& take, bool* took) {
    *took = false;
    int fds[2];
    if (::pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const char c = take() ? '1' : '0';
        if (::write(fds[1], &c, 1) != 1) {
            ::_exit(3);
        }
        for (;;) {
            ::pause();
        }
    }
    ::close(fds[1]);
    char c = 0;
    *took = ::read(fds[0], &c, 1) == 1 && c == '1';
    ::close(fds[0]);
    return pid;
}

// Another process that took the job lock of `family` and holds it until endHolder; whether it
// took it goes to outcome["otherHeldLock"].
inline pid_t holdLock(int family, Json::Value& outcome) {
    bool took = false;
    const pid_t pid = holdInOtherProcess(
        [family] {
            return zqhelper::CHelperImpl::ProcLock(
                static_cast<zqhelper::update::HelperInstanceType>(family));
        },
        &took);
    outcome["otherHeldLock"] = took;
    return pid;
}

inline void endHolder(pid_t holder) {
    if (holder > 0) {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    }
}

}  // namespace zqhdriver
