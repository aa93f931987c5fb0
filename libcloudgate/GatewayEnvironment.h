// What the gateway's parts take from the process around them, held in one place: the clock
// their threads wait through, the install directory, where the machine-identifier file lives,
// how an agent status is posted and how its thread pauses, who hears of pulls, the server API
// table and the module service. The core, the machine identifier, the host record and the
// security gateway are each made over one environment (the process's); the product's defaults
// are chosen here and nowhere else, so no part keeps a setter of its own for tests. Reachable
// only inside the library (only its two entry points leave it): the shipped product always
// runs on the defaults, the identifier file at its absolute path included.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AldrixDefs.h"

namespace Quorvex::module {
class IModule;
}  // namespace Quorvex::module

namespace gateway {

class GatewayClock;
class NetConfigMgr;

// Each member left at its default value stands for the product's choice.
struct GatewaySeams {
    // The clock of the register, heartbeat and periodic strategy threads, of start's wait for
    // the first registration and of the strategy pull's retry (null: the wall clock).
    GatewayClock* clock = nullptr;
    // The directory that stands for the install directory, ending in "/" (empty: the running
    // executable's).
    std::string installDir;
    // Put before the identifier file's absolute path (empty: the path as it stands).
    std::string identifierRoot;
    // How a status text of broadcast 5 is posted (null: the facade's report of type 12) and
    // how the status thread waits between looks (null: a plain sleep).
    Aldrix::ErrorCode (*statusPoster)(const char* text) = nullptr;
    void (*statusSleeper)(unsigned long milliseconds) = nullptr;
    // Told "strategy" / "task" as a heartbeat reply starts a pull (null: nobody).
    void (*pullObserver)(const char* what) = nullptr;
    // The server API table (null: the process-wide one). Not owned.
    NetConfigMgr* netConfig = nullptr;
    // The module service the host record asks (null: the package's, made on first need). The
    // record takes its own reference while it uses one.
    Quorvex::module::IModule* moduleService = nullptr;
};

class GatewayEnvironment {
public:
    // The environment the product's parts are made over; it lives as long as the process.
    static GatewayEnvironment& process();

    GatewayEnvironment() = default;
    GatewayEnvironment(const GatewayEnvironment&) = delete;
    GatewayEnvironment& operator=(const GatewayEnvironment&) = delete;

    // A copy of the seams in force.
    GatewaySeams seams() const;
    // Puts `seams` in force for whatever asks from now on; the parts keep their state.
    void use(const GatewaySeams& seams);
    // Puts `seams` in force and brings every part made over this environment back to its
    // state at construction, as a new process would find it (threads already started keep
    // running). Tests call it before each case.
    void reset(const GatewaySeams& seams = GatewaySeams());
    // A part's way back to its state at construction, run by reset (parts live as long as the
    // process, so the hooks are never removed).
    void onReset(std::function<void()> hook);

    // The seams as the parts use them, each resolved to the product's default when unset.
    GatewayClock* clock() const;
    std::string installDir() const;
    std::string identifierRoot() const;
    Aldrix::ErrorCode postStatus(const char* text) const;
    void pauseStatus(unsigned long milliseconds) const;
    void notePull(const char* what) const;
    NetConfigMgr* netConfig() const;
    // Null when none was injected (the host record makes the package's then).
    Quorvex::module::IModule* moduleService() const;

private:
    // One seam as set, read under the lock (the default is resolved by the caller, outside it).
    template <typename T>
    T seam(T GatewaySeams::*member) const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_seams.*member;
    }

    mutable std::mutex m_lock;
    GatewaySeams m_seams;
    std::vector<std::function<void()>> m_resetHooks;
};

}  // namespace gateway
