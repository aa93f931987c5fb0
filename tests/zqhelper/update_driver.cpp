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
//   "jobs": true                     the product's jobs (UpdateMethodHandler) run instead of
//                                    one bare CUpdateImpl; their events go to the listener
//   "holdLock": family               another process holds that job lock during the job
// What happened goes to "outcome.json": the result, the waits asked for, the manual-update
// events handed over, whether the job lock was free during each 2 s wait and held after the
// run, and what "bodies" asked for.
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
#include "CHelperImpl.h"
#include "CRequestParamMaker.h"
#include "CUpdateImpl.h"
#include "DriverSupport.h"
#include "HelperEntry.h"
#include "HelperProcess.h"
#include "IModule.h"
#include "ISettingStrorage.h"
#include "NamedMutex.h"
#include "UpdateMethodHandler.h"
#include "packages/os/IComputerSystem.h"

namespace {

using namespace zqhelper;
using zqhdriver::exeDir;
using zqhdriver::make;
using zqhdriver::putText;

std::mutex g_lock;
Json::Value g_scenario;
Json::Value g_outcome(Json::objectValue);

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
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms / 100));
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

// Makes the object of one identifier (the macOS double, the scripted update core); false
// for identifiers it leaves to the real user.
using Override = std::function<bool(const char* id, void** out, Aldrix::ErrorCode* rc)>;

// The helper's user, with some identifiers answered by the case.
class OverridingUser : public Aldrix::IAldrixUser {
public:
    OverridingUser(Aldrix::IAldrixUser* real, Override override)
        : m_real(real), m_override(std::move(override)) {}
    uint32_t addRef() override { return 20000; }
    uint32_t release() override { return 20000; }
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
        if (m_override(id, out, &rc)) {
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
bool scriptedCore(const char* id, void** out, Aldrix::ErrorCode* rc) {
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

bool macSystem(const char* id, void** out, Aldrix::ErrorCode* rc) {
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

// Another process that took the family's job lock and holds it until killed.
pid_t holdLock(int family) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const char c =
            CHelperImpl::ProcLock(static_cast<zqhelper::update::HelperInstanceType>(family)) ? '1'
                                                                                             : '0';
        if (::write(fds[1], &c, 1) != 1) {
            ::_exit(3);
        }
        for (;;) {
            ::pause();
        }
    }
    ::close(fds[1]);
    char c = 0;
    const bool took = ::read(fds[0], &c, 1) == 1 && c == '1';
    ::close(fds[0]);
    g_outcome["otherHeldLock"] = took;
    return pid;
}

pid_t g_holder = -1;

// Before a product job: the case's records, the seams, the other lock holder.
void beforeProductJob() {
    prepare();
    productJobSeams();
    if (g_scenario.isMember("holdLock")) {
        g_holder = holdLock(g_scenario["holdLock"].asInt());
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    zqhelper::life::begin();
    {
        std::ifstream in(exeDir() + "driver.json");
        std::stringstream text;
        text << in.rdbuf();
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream stream(text.str());
        Json::parseFromStream(builder, stream, &g_scenario, &errors);
    }
    g_outcome["sleeps"] = Json::Value(Json::arrayValue);
    g_outcome["events"] = Json::Value(Json::arrayValue);
    g_outcome["freeDuringWait"] = Json::Value(Json::arrayValue);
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
    bool started = false;
    const int32_t result = zqhelper::runHelper(
        argc, argv,
        [&started](Aldrix::ErrorCode* error) {
            Aldrix::IAldrixUser* user =
                Aldrix::_createAldrixDynamic(Aldrix::ProcessRole_Helper, error);
            started = user != nullptr;
            return user;
        },
        [] { zqhelper::life::settle(); });
    if (g_holder > 0) {
        ::kill(g_holder, SIGKILL);
        ::waitpid(g_holder, nullptr, 0);
    }
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_outcome["result"] = result;
        std::ofstream(exeDir() + "outcome.json")
            << Json::writeString(Json::StreamWriterBuilder(), g_outcome);
    }
    zqhelper::life::end(result, started);
}
