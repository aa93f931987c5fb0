// zqHelper for the channel run's tests: the program's own entry and process life in the Helper
// role, whose update jobs ("-update", "-manualUpdate", "-taskUpdate") each run one CUpdateImpl
// under the job lock. What the case wants is read from "driver.json" beside the executable:
//   "ids": {"uuid", "umid"}         stored in the settings before the run
//   "channels": {"name": "version"}  channel versions recorded before the run
//   "modules": {"name": "version"}   installed modules (state 1) recorded before the run
//   "realClock": true                the product's clock (default: a recording one that
//                                    passes a hundredth of each wait)
//   "secondStage": "relative path"   the program a second stage starts
//   "bodies": true                   also writes the request bodies of every kind
//   "fakeCore": {...}                a scripted update core in place of the real one
//   "moduleStates": {"name": state}  module states recorded before the run (after "modules")
//   "jobs": true                     the product's jobs (UpdateMethodHandler) run instead of
//                                    one bare CUpdateImpl; their events go to the listener
//   "holdLock": family               another process holds that job lock during the job
//   "stealLock": true                a second stage never starts, and while this process
//                                    tries to start it another one takes the job lock
//   "holdReportLock": true           from before the framework starts until the job's first
//                                    10 s pause another process holds the report cache's lock
// The module install ("-modinstall") is always the product's own job. What happened goes to
// "outcome.json": the result, the waits asked for, the manual-update events handed over,
// whether the job lock was free during each 2 s wait and held after the run, what "bodies"
// asked for, and after a module install the stored module states and channel versions.
#include <json/json.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "AldrixClient.h"
#include "AldrixObject.h"
#include "BundleRead.h"
#include "CHelperImpl.h"
#include "CRequestParamMaker.h"
#include "CUpdateImpl.h"
#include "DriverSupport.h"
#include "HelperEntry.h"
#include "HelperProcess.h"
#include "IModule.h"
#include "ISettingStrorage.h"
#include "InstallMethodHandler.h"
#include "NamedMutex.h"
#include "UpdateMethodHandler.h"
#include "packages/os/IComputerSystem.h"
#include "packages/os/IProcessThreadUtils.h"

namespace {

using namespace zqhelper;
using zqhdriver::exeDir;
using zqhdriver::make;
using zqhdriver::makeObject;
using zqhdriver::OverridingUser;
using zqhdriver::putText;

std::mutex g_lock;
Json::Value g_scenario;
Json::Value g_outcome(Json::objectValue);
pid_t g_holder = -1;        // another process holding a job lock
pid_t g_reportHolder = -1;  // another process holding the report cache's lock

// Whether nobody holds the update family's job lock now.
bool jobLockFree() {
    Aldrix::NameMutex<1> probe(jobLockName(zqhelper::update::HelperInstance_Update), nullptr);
    if (probe.try_lock()) {
        probe.unlock();
        return true;
    }
    return false;
}

class DriverClock : public HelperClock {
public:
    void sleepMs(uint32_t ms) override {
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_outcome["sleeps"].append(ms);
            if (ms == 2000) {
                g_outcome["freeDuringWait"].append(jobLockFree());
            }
            // A root holder of the report cache's lock lets go at the job's first long pause.
            if (ms == 10000 && g_reportHolder > 0) {
                zqhdriver::endHolder(g_reportHolder);
                g_reportHolder = -1;
            }
        }
        // Pauses pass in a hundredth of their time, but the one-second waits between looks for
        // an answer pass in a tenth: three of them are all a stop request's answer gets from
        // the daemon's stand-in, which a starved machine may not run within 30 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms == 1000 ? ms / 10 : ms / 100));
    }
    int64_t nowSeconds() override {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

// The operating system's facts of a macOS machine.
class MacSystem : public Aldrix::CObjectBaseImpl<MacSystem, Aldrix::os::IComputerSystem> {
public:
    Aldrix::ErrorCode getComputerName(char*, size_t*) override { return Aldrix::ERR_NOT_IMPL; }
    Aldrix::ErrorCode getPlatformType(Aldrix::os::PLATFORM_TYPE& type) override {
        type = Aldrix::os::PLATFORM_TYPE_MACOS;
        return 0;
    }
    Aldrix::ErrorCode getPlatformBitsType(Aldrix::os::PLATFORM_BITS_TYPE& type) override {
        type = Aldrix::os::PLATFORM_BITS_64;
        return 0;
    }
    Aldrix::ErrorCode getPlatformInfo(Aldrix::os::_PLATFORM_INFO& info) override {
        info.majorVersion = 14;
        info.minorVersion = 5;
        info.platformType = Aldrix::os::PLATFORM_TYPE_MACOS;
        info.bitsType = Aldrix::os::PLATFORM_BITS_64;
        std::strcpy(info.version, "14.5.0");
        return 0;
    }
    Aldrix::ErrorCode getLoginUserName(char*, size_t*) override { return Aldrix::ERR_NOT_IMPL; }
    Aldrix::ErrorCode getProcessorName(char*, size_t*) override { return Aldrix::ERR_NOT_IMPL; }
    Aldrix::ErrorCode getProcessorId(char*, size_t*) override { return Aldrix::ERR_NOT_IMPL; }
    Aldrix::ErrorCode getBaseBordInfo(char*, size_t*) override { return Aldrix::ERR_NOT_IMPL; }
};

// An update core whose run ends at once with the case's outcome ("fakeCore": "raw", "succeed",
// "code", "errorRc").
class ScriptedCore : public Aldrix::CObjectBaseImpl<ScriptedCore, ::update::IPatchCoreServiceEx> {
public:
    Aldrix::ErrorCode queryInterface(const char* name, void** out) override {
        if (name != nullptr && out != nullptr && std::strcmp(name, "IPatchCoreService") == 0) {
            *out = static_cast<::update::IPatchCoreService*>(this);
            addRef();
            return 0;
        }
        return CObjectBaseImpl::queryInterface(name, out);
    }
    Aldrix::ErrorCode init(const char*, ::update::IUpdateControl*) override { return 0; }
    Aldrix::ErrorCode startUpdate() override { return 0; }
    bool isInUpdate() override { return false; }
    bool isUpdateSucceed() override { return script()["succeed"].asBool(); }
    Aldrix::ErrorCode getUpdateError(char* code, size_t codeSize, char* text,
                                     size_t textSize) override {
        const Aldrix::ErrorCode rc = script()["errorRc"].asUInt();
        if (rc != 0) {
            return rc;
        }
        std::snprintf(code, codeSize, "%s", script()["code"].asString().c_str());
        std::snprintf(text, textSize, "%s", "scripted");
        return 0;
    }
    uint32_t interfaceVersion(Aldrix::IAldrixUser*) override { return 2; }
    Aldrix::ErrorCode initEx(Aldrix::IAldrixUser*, const char*, ::update::IUpdateControl*,
                             Aldrix::IDataBundle*) override {
        return 0;
    }
    ::update::RawUpdErr getUpdateErrorCode() override {
        return static_cast<::update::RawUpdErr>(script()["raw"].asInt());
    }

private:
    static const Json::Value& script() { return g_scenario["fakeCore"]; }
};

// The scripted core as "update.IPatchCoreServiceEx", or (with "base" true) only as
// "update.IPatchCoreService".
bool scriptedCore(Aldrix::IAldrixUser*, const char* id, void** out, Aldrix::ErrorCode* rc) {
    const bool baseOnly = g_scenario["fakeCore"]["base"].asBool();
    if (std::strcmp(id, "update.IPatchCoreServiceEx") == 0) {
        *rc = baseOnly ? Aldrix::ERR_NO_INTERFACE
                       : makeObject<ScriptedCore>("update.IPatchCoreServiceEx", out);
        return true;
    }
    if (std::strcmp(id, "update.IPatchCoreService") == 0) {
        *rc = makeObject<ScriptedCore>("IPatchCoreService", out);
        return true;
    }
    return false;
}

bool macSystem(Aldrix::IAldrixUser*, const char* id, void** out, Aldrix::ErrorCode* rc) {
    if (std::strcmp(id, "os.IComputerSystem") != 0) {
        return false;
    }
    *rc = makeObject<MacSystem>("os.IComputerSystem", out);
    return true;
}

// The settings and records the case asks for, through the real store and module service.
void prepare() {
    const Json::Value& ids = g_scenario["ids"];
    if (ids.isObject()) {
        Held<Aldrix::ISettingStrorage> store;
        store.reset(make<Aldrix::ISettingStrorage>("aldrix.ISettingStrorage"));
        if (store && store->openStrorage("agent.common.attr") == 0) {
            putText(store.get(), "agent.client.uuid", ids["uuid"].asString());
            putText(store.get(), "agent.client.umid", ids["umid"].asString());
        }
    }
    Quorvex::module::IModule* modules = CHelperImpl::instance()->moduleService();
    for (const std::string& name : g_scenario["channels"].getMemberNames()) {
        Held<Quorvex::module::IModuleData> record;
        record.reset(make<Quorvex::module::IModuleData>("quorvex.module.IModuleData"));
        putText(record.get(), "channel_name", name);
        putText(record.get(), "channel_version", g_scenario["channels"][name].asString());
        g_outcome["prepared"].append(modules->setChannelInfo(record.get()));
    }
    for (const std::string& name : g_scenario["modules"].getMemberNames()) {
        Held<Quorvex::module::IModuleData> record;
        record.reset(make<Quorvex::module::IModuleData>("quorvex.module.IModuleData"));
        putText(record.get(), "name", name);
        putText(record.get(), "version", g_scenario["modules"][name].asString());
        const int32_t state = 1;
        record->putBundleValue("state", Aldrix::VT_INT32, &state, sizeof(state), true);
        g_outcome["prepared"].append(modules->setModuleInfo(record.get()));
    }
    for (const std::string& name : g_scenario["moduleStates"].getMemberNames()) {
        Held<Quorvex::module::IModuleData> record;
        record.reset(make<Quorvex::module::IModuleData>("quorvex.module.IModuleData"));
        putText(record.get(), "name", name);
        const int32_t state = g_scenario["moduleStates"][name].asInt();
        record->putBundleValue("state", Aldrix::VT_INT32, &state, sizeof(state), true);
        g_outcome["prepared"].append(modules->setModuleInfo(record.get()));
    }
}

// The module states and the "program" channel's version as the plug-in host stored them (its
// lists are made once per process, so the store is read rather than the lists).
void readBackModules() {
    Held<Aldrix::ISettingStrorage> store;
    store.reset(make<Aldrix::ISettingStrorage>("aldrix.ISettingStrorage"));
    if (!store || store->openStrorage("agent.module.attr") != 0) {
        return;
    }
    for (const char* name : {"base", "edr", "hips", "tool", "pchcore"}) {
        int32_t state = 0;
        if (readBundleInt32(store.get(), (std::string("mod.") + name + ".state").c_str(), state)) {
            g_outcome["states"][name] = state;
        }
    }
    std::vector<unsigned char> bytes;
    if (readBundleBytes(store.get(), "channel_program_version", Aldrix::VT_UTF8, bytes) == 0) {
        g_outcome["program"] = readBundleText(store.get(), "channel_program_version");
    }
}

void writeBodies() {
    CHelperImpl* helper = CHelperImpl::instance();
    Json::Value& out = g_outcome["bodies"];
    std::string text;
    CRequestParamMaker maker;
    struct Check {
        const char* name;
        zqhelper::update::UpdateType type;
        const char* channel;
    };
    for (const Check& c : {Check{"auto", zqhelper::update::UpdateType_Auto, "program"},
                           Check{"task", zqhelper::update::UpdateType_Task, "program"},
                           Check{"manual", zqhelper::update::UpdateType_Manual, "virus"},
                           Check{"manualUnknown", zqhelper::update::UpdateType_Manual, "nosuch"}}) {
        text = "<none>";
        maker.MakeUpdateCheckParam(text, c.type, c.channel);
        out[c.name] = text;
    }
    maker.MakeUpdateIndexParam(text, "program", "2.1.0.5");
    out["index"] = text;
    SUpdateResult failed{2, "7", "下载失败"};
    maker.MakeUpdateReportParam(text, "program", "2.1.0.5", failed);
    out["reportFailed"] = text;
    SUpdateResult done{1, "x", "y"};
    maker.MakeUpdateReportParam(text, "program", "2.1.0.5", done);
    out["reportDone"] = text;
    OverridingUser mac(helper->user(), macSystem);
    CRequestParamMaker onMac(&mac, helper->moduleService());
    text = "<none>";
    onMac.MakeUpdateCheckParam(text, zqhelper::update::UpdateType_Task, "program");
    out["mac"] = text;
}

int32_t runJob(zqhelper::update::UpdateType type, const std::string& channel) {
    prepare();
    if (g_scenario["bodies"].asBool()) {
        writeBodies();
    }
    if (!CHelperImpl::ProcLock(zqhelper::update::HelperInstance_Update)) {
        return zqhelper::update::UpdateError_Locked;
    }
    Aldrix::IAldrixUnknown* unknown = nullptr;
    if (CUpdateImpl::InternalCreateInstance(&unknown) != 0) {
        return zqhelper::update::UpdateError_Failed;
    }
    void* control = nullptr;
    const Aldrix::ErrorCode q = unknown->queryInterface("IUpdateControl", &control);
    unknown->release();
    if (q != 0) {
        return zqhelper::update::UpdateError_Failed;
    }
    auto* run = static_cast<CUpdateImpl*>(static_cast<::update::IUpdateControl*>(control));
    CUpdateImpl::Seams seams;
    seams.sendEvent = [](zqhelper::update::UpdateEventType t, const std::string& text) {
        Json::Value e;
        e["type"] = static_cast<int32_t>(t);
        e["text"] = text;
        std::lock_guard<std::mutex> hold(g_lock);
        g_outcome["events"].append(e);
        return Aldrix::ErrorCode(0);
    };
    if (g_scenario.isMember("secondStage")) {
        seams.secondStageProgram = exeDir() + g_scenario["secondStage"].asString();
    }
    OverridingUser coreUser(CHelperImpl::instance()->user(), scriptedCore);
    if (g_scenario.isMember("fakeCore")) {
        seams.coreUser = &coreUser;
    }
    run->setSeams(seams);
    int32_t result = static_cast<int32_t>(run->init(type, channel));
    if (result == 0) {
        result = run->startUpdate();
    }
    // A refused event and callback leave no line behind.
    g_outcome["emptyEvent"] =
        run->_sendManualCheckUpdEvent("", zqhelper::update::UpdateEventResult_Success);
    g_outcome["emptyCallback"] = run->OnBeginUpdate("");
    g_outcome["heldAfterRun"] =
        CHelperImpl::m_crossProcMutexPtr && CHelperImpl::m_crossProcMutexPtr->held();
    run->release();
    CHelperImpl::ProcUnLock();
    return result;
}

// The run seams the product's jobs start from: the case's second-stage program and update core.
void productJobSeams() {
    CUpdateImpl::Seams seams;
    if (g_scenario.isMember("secondStage")) {
        seams.secondStageProgram = exeDir() + g_scenario["secondStage"].asString();
    }
    static OverridingUser s_coreUser(CHelperImpl::instance()->user(), scriptedCore);
    if (g_scenario.isMember("fakeCore")) {
        seams.coreUser = &s_coreUser;
    }
    UpdateMethodHandler::instance()->setRunSeams(seams);
}

// The report cache's cross-process lock, as the plug-in host names it.
constexpr char kReportLockName[] = "Global\\81418C91-A3ED-4B19-91DB-04099A70B926_crMutex";

// Another process that holds the report cache's lock until it is killed.
pid_t holdReportLock() {
    bool took = false;
    const pid_t pid = zqhdriver::holdInOtherProcess(
        [] {
            // Lives until the process is killed, so the lock stays taken.
            static Aldrix::NameMutex<1> lock(kReportLockName, nullptr);
            return lock.try_lock();
        },
        &took);
    g_outcome["reportLockHeld"] = took;
    return pid;
}

// A launcher whose every start fails; a start of the second stage first lets another process
// take the update family's job lock, in the gap the failed start leaves.
class LockTakingLauncher
    : public Aldrix::CObjectBaseImpl<LockTakingLauncher, Aldrix::os::IProcessThreadUtilsV2> {
public:
    Aldrix::ErrorCode launchProcess(const char*, const char*, const char*, void**, bool,
                                    int32_t) override {
        return Aldrix::ERR_GENERAL;
    }
    Aldrix::ErrorCode launchProcessInActiveUser(const char*, const char*, const char*, void**, bool,
                                                int32_t) override {
        return Aldrix::ERR_GENERAL;
    }
    Aldrix::ErrorCode launchProcessInLowPrivilege(const char*, const char*, const char*, void**,
                                                  bool, int32_t) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    Aldrix::ErrorCode launchProcessInExplorerA(Aldrix::IAldrixUser*, const char*, const char*,
                                               const char*, const char*, int32_t) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    uint32_t interfaceVersion(Aldrix::IAldrixUser*) override { return 3; }
    Aldrix::ErrorCode launchAgentProcess(const char* path, const char*, const char*, void**, bool,
                                         bool, int32_t) override {
        const std::string program = path != nullptr ? path : "";
        if (program.size() >= 15 &&
            program.compare(program.size() - 15, 15, "second/zqHelper") == 0 && g_holder < 0) {
            std::lock_guard<std::mutex> hold(g_lock);
            g_holder = zqhdriver::holdLock(zqhelper::update::HelperInstance_Update, g_outcome);
        }
        return Aldrix::ERR_GENERAL;
    }
    Aldrix::ErrorCode launchAgentProcessInActiveUser(const char*, const char*, const char*, void**,
                                                     bool, bool, int32_t) override {
        return Aldrix::ERR_GENERAL;
    }
    Aldrix::ErrorCode launchAgentProcessInLowPrivilege(const char*, const char*, const char*,
                                                       void**, bool, bool, int32_t) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    Aldrix::ErrorCode dumpProcess(Aldrix::IAldrixUser*, int64_t, const char*, const char*, uint64_t,
                                  unsigned long long*, uint32_t) override {
        return Aldrix::ERR_NOT_IMPL;
    }
};

// What the case puts in place of the framework's objects: the scripted update core and the
// lock-taking launcher.
zqhdriver::Override driverOverride() {
    const bool core = g_scenario.isMember("fakeCore");
    const bool steal = g_scenario["stealLock"].asBool();
    if (!core && !steal) {
        return zqhdriver::Override();
    }
    return [core, steal](Aldrix::IAldrixUser* real, const char* id, void** out,
                         Aldrix::ErrorCode* rc) {
        if (core && scriptedCore(real, id, out, rc)) {
            return true;
        }
        if (steal && std::strcmp(id, "os.IProcessThreadUtilsV2") == 0) {
            *rc = makeObject<LockTakingLauncher>("os.IProcessThreadUtilsV2", out);
            return true;
        }
        return false;
    };
}

// Before a product job: the case's records, the seams, the other lock holder.
void beforeProductJob() {
    prepare();
    productJobSeams();
    if (g_scenario.isMember("holdLock")) {
        g_holder = zqhdriver::holdLock(g_scenario["holdLock"].asInt(), g_outcome);
    }
}

int32_t runModuleInstall(bool forcedRestart, const std::string& version,
                         const std::string& modules) {
    prepare();
    if (g_scenario.isMember("holdLock")) {
        g_holder = zqhdriver::holdLock(g_scenario["holdLock"].asInt(), g_outcome);
    }
    std::string targetVersion = version;
    std::string list = modules;
    const int32_t result =
        InstallMethodHandler::instance()->ModuleInstall(forcedRestart, targetVersion, list);
    readBackModules();
    return result;
}

}  // namespace

int main(int argc, char* argv[]) {
    zqhelper::life::begin();
    g_scenario = zqhdriver::readScenario();
    g_outcome["sleeps"] = Json::Value(Json::arrayValue);
    g_outcome["events"] = Json::Value(Json::arrayValue);
    g_outcome["freeDuringWait"] = Json::Value(Json::arrayValue);
    // Held before the framework starts: the plug-in host opens the report cache at its start.
    if (g_scenario["holdReportLock"].asBool()) {
        g_reportHolder = holdReportLock();
    }
    CHelperImpl::Seams seams;
    if (!g_scenario["realClock"].asBool()) {
        seams.clock = std::make_shared<DriverClock>();
    }
    CHelperImpl::instance()->setSeams(seams);
    JobHandlers& jobs = CHelperImpl::handlers();
    if (g_scenario["jobs"].asBool()) {
        jobs.autoChannelUpgrade = [](const std::string& c) {
            beforeProductJob();
            return UpdateMethodHandler::instance()->AutoChannelUpgrade(c);
        };
        jobs.manualUpgrade = [](const std::string& c) {
            beforeProductJob();
            return UpdateMethodHandler::instance()->ManualUpgrade(c);
        };
        jobs.taskUpgrade = [](int64_t id, const std::string& c) {
            beforeProductJob();
            return UpdateMethodHandler::instance()->TaskUpgrade(id, c);
        };
    } else {
        jobs.autoChannelUpgrade = [](const std::string& c) {
            return runJob(zqhelper::update::UpdateType_Auto, c);
        };
        jobs.manualUpgrade = [](const std::string& c) {
            return runJob(zqhelper::update::UpdateType_Manual, c);
        };
        jobs.taskUpgrade = [](int64_t, const std::string& c) {
            return runJob(zqhelper::update::UpdateType_Task, c);
        };
    }
    jobs.moduleInstall = runModuleInstall;
    bool started = false;
    const int32_t result = zqhelper::runHelper(
        argc, argv,
        [&started](Aldrix::ErrorCode* error) {
            // A module install makes its update core through the helper's own user.
            return zqhdriver::startFramework(error, &started, driverOverride());
        },
        [] { zqhelper::life::settle(); });
    zqhdriver::endHolder(g_holder);
    zqhdriver::endHolder(g_reportHolder);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_outcome["result"] = result;
        zqhdriver::writeOutcome(g_outcome);
    }
    zqhelper::life::end(result, started);
}
