// zqHelper for the tests of its signature-database and first-install jobs: the program's own
// entry, process life and job handlers in the Helper role, with a recording clock. What the
// case wants is read from "driver.json" beside the executable:
//   "modules":  {"name": state}          module states recorded before the job
//   "channels": {"name": "version"}      channel versions recorded before the job
//   "settings": {"section": {"key": v}}  settings stored before the job (text, or a number
//                                        as a 64-bit value)
//   "bdServer": "url"                    the scan engine's update server (else the gateway's)
//   "now": seconds                       what the clock says (else the wall clock)
//   "failPut": "key"                     the settings store refuses to store that key
//   "holdLock": family                   another process holds that job lock during the job
//   "probe": ["module", ...]             before the job: whether each module counts as
//                                        installed, and the removal of the old copies
//                                        (".updtemp") below the install directory
//   "setChannel": [["name", "version"]]  before the job: channel versions recorded through
//                                        the helper, their codes in order
// What happened goes to "outcome.json": the result, the waits asked for, the probes, and the
// settings and channel versions after the job.
#include <json/json.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "AldrixClient.h"
#include "AldrixObject.h"
#include "BundleRead.h"
#include "CHelperImpl.h"
#include "CUtil.h"
#include "DriverSupport.h"
#include "HelperEntry.h"
#include "HelperProcess.h"
#include "IModule.h"
#include "ISettingStrorage.h"

namespace {

using namespace zqhelper;
using zqhdriver::make;
using zqhdriver::putText;

std::mutex g_lock;
bool g_prepared = false;  // the case's settings are in place: refusals may begin
Json::Value g_scenario;
Json::Value g_outcome(Json::objectValue);

class DriverClock : public HelperClock {
public:
    void sleepMs(uint32_t ms) override {
        std::lock_guard<std::mutex> hold(g_lock);
        g_outcome["sleeps"].append(ms);
    }
    int64_t nowSeconds() override {
        if (g_scenario.isMember("now")) {
            return g_scenario["now"].asInt64();
        }
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

// A settings store that passes everything to the real one but refuses to store one key.
class RefusingStore : public Aldrix::CObjectBaseImpl<RefusingStore, Aldrix::ISettingStrorage> {
public:
    void wrap(Aldrix::ISettingStrorage* real) { m_real = real; }
    ~RefusingStore() override {
        if (m_real != nullptr) {
            m_real->release();
        }
    }
    Aldrix::ErrorCode clearBundle() override { return m_real->clearBundle(); }
    Aldrix::ErrorCode cloneBundle(Aldrix::IDataBundleBase* t, bool o) override {
        return m_real->cloneBundle(t, o);
    }
    Aldrix::ErrorCode hasBundleValue(const char* k, bool& p) override {
        return m_real->hasBundleValue(k, p);
    }
    Aldrix::ErrorCode eraseBundleValue(const char* k) override {
        return m_real->eraseBundleValue(k);
    }
    Aldrix::ErrorCode getBundleValueType(const char* k, Aldrix::VALUETYPE& t) override {
        return m_real->getBundleValueType(k, t);
    }
    Aldrix::ErrorCode putBundleValue(const char* k, Aldrix::VALUETYPE t, const void* d, size_t l,
                                     bool o) override {
        if (g_prepared && k != nullptr && g_scenario["failPut"].asString() == k) {
            return 0xE0011099u;
        }
        return m_real->putBundleValue(k, t, d, l, o);
    }
    Aldrix::ErrorCode getBundleValue(const char* k, Aldrix::VALUETYPE t, unsigned char* b,
                                     size_t* l) override {
        return m_real->getBundleValue(k, t, b, l);
    }
    Aldrix::ErrorCode getBundleValueCount(size_t& c) override {
        return m_real->getBundleValueCount(c);
    }
    Aldrix::ErrorCode getBundleKeyList(Aldrix::IBundleKeyList** l) override {
        return m_real->getBundleKeyList(l);
    }
    Aldrix::ErrorCode openStrorage(const char* n) override { return m_real->openStrorage(n); }

private:
    Aldrix::ISettingStrorage* m_real = nullptr;
};

// The settings store wrapped in a refusing one when the case asks for it.
bool refusingStore(Aldrix::IAldrixUser* real, const char* id, void** out, Aldrix::ErrorCode* rc) {
    if (std::strcmp(id, "aldrix.ISettingStrorage") != 0 || !g_scenario.isMember("failPut")) {
        return false;
    }
    *rc = real->createAldrixInterface(id, out);
    if (*rc != 0) {
        return true;
    }
    void* store = nullptr;
    zqhdriver::makeObject<RefusingStore>("aldrix.ISettingStrorage", &store);
    static_cast<RefusingStore*>(static_cast<Aldrix::ISettingStrorage*>(store))
        ->wrap(static_cast<Aldrix::ISettingStrorage*>(*out));
    *out = store;
    return true;
}

void prepare() {
    CHelperImpl* helper = CHelperImpl::instance();
    if (g_scenario.isMember("bdServer")) {
        helper->m_strBdServerAv64bitCatUrl = g_scenario["bdServer"].asString();
    }
    for (const std::string& section : g_scenario["settings"].getMemberNames()) {
        Held<Aldrix::ISettingStrorage> store;
        store.reset(make<Aldrix::ISettingStrorage>("aldrix.ISettingStrorage"));
        if (!store || store->openStrorage(section.c_str()) != 0) {
            continue;
        }
        const Json::Value& values = g_scenario["settings"][section];
        for (const std::string& key : values.getMemberNames()) {
            if (values[key].isString()) {
                putText(store.get(), key.c_str(), values[key].asString());
            } else {
                const int64_t v = values[key].asInt64();
                store->putBundleValue(key.c_str(), Aldrix::VT_INT64, &v, sizeof(v), true);
            }
        }
    }
    Quorvex::module::IModule* modules = helper->moduleService();
    for (const std::string& name : g_scenario["channels"].getMemberNames()) {
        Held<Quorvex::module::IModuleData> record;
        record.reset(make<Quorvex::module::IModuleData>("quorvex.module.IModuleData"));
        putText(record.get(), "channel_name", name);
        putText(record.get(), "channel_version", g_scenario["channels"][name].asString());
        modules->setChannelInfo(record.get());
    }
    for (const std::string& name : g_scenario["modules"].getMemberNames()) {
        Held<Quorvex::module::IModuleData> record;
        record.reset(make<Quorvex::module::IModuleData>("quorvex.module.IModuleData"));
        putText(record.get(), "name", name);
        putText(record.get(), "version", "1.0");
        const int32_t state = g_scenario["modules"][name].asInt();
        record->putBundleValue("state", Aldrix::VT_INT32, &state, sizeof(state), true);
        modules->setModuleInfo(record.get());
    }
}

void probe() {
    if (!g_scenario.isMember("probe")) {
        return;
    }
    for (const Json::Value& name : g_scenario["probe"]) {
        g_outcome["installed"][name.asString()] =
            CHelperImpl::instance()->IsModuleInstalled(name.asString().c_str());
    }
    g_outcome["cleaned"] = CUtil::CleanAgentTempFiles();
    for (const Json::Value& pair : g_scenario["setChannel"]) {
        std::string version = pair[1].asString();
        g_outcome["setChannel"].append(static_cast<Json::UInt>(
            CHelperImpl::instance()->setChannelVersion(pair[0].asString(), version)));
    }
}

// What the store holds after the job: texts as text, 64-bit values as numbers; and the
// channel versions as the plug-in host stored them (its lists are made once per process, so
// the store is read rather than the list), "program" and "virus", null when not stored.
void readBack() {
    {
        Held<Aldrix::ISettingStrorage> store;
        store.reset(make<Aldrix::ISettingStrorage>("aldrix.ISettingStrorage"));
        if (store && store->openStrorage("agent.module.attr") == 0) {
            for (const char* name : {"program", "virus"}) {
                const std::string key = std::string("channel_") + name + "_version";
                std::vector<unsigned char> bytes;
                if (readBundleBytes(store.get(), key.c_str(), Aldrix::VT_UTF8, bytes) == 0) {
                    g_outcome["channels"][name] = readBundleText(store.get(), key.c_str());
                }
            }
        }
    }
    struct Key {
        const char* section;
        const char* key;
        bool text;
    };
    for (const Key& k :
         {Key{"bdsetting", "BD_dbpath", true}, Key{"product", "first_install_time", false}}) {
        Held<Aldrix::ISettingStrorage> store;
        store.reset(make<Aldrix::ISettingStrorage>("aldrix.ISettingStrorage"));
        if (!store || store->openStrorage(k.section) != 0) {
            continue;
        }
        std::vector<unsigned char> bytes;
        if (k.text) {
            if (readBundleBytes(store.get(), k.key, Aldrix::VT_UTF8, bytes) == 0) {
                // The stored bytes, their NUL included.
                g_outcome["settings"][k.key] = std::string(bytes.begin(), bytes.end());
            }
        } else {
            int64_t v = 0;
            if (readBundleInt64(store.get(), k.key, v)) {
                g_outcome["settings"][k.key] = static_cast<Json::Int64>(v);
            }
        }
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    zqhelper::life::begin();
    g_scenario = zqhdriver::readScenario();
    g_outcome["sleeps"] = Json::Value(Json::arrayValue);
    CHelperImpl::Seams seams;
    seams.clock = std::make_shared<DriverClock>();
    CHelperImpl::instance()->setSeams(seams);
    pid_t holder = -1;
    bool started = false;
    const int32_t result = zqhelper::runHelper(
        argc, argv,
        [&started](Aldrix::ErrorCode* error) {
            return zqhdriver::startFramework(error, &started, refusingStore);
        },
        [&holder] {
            zqhelper::life::settle();
            prepare();
            g_prepared = true;
            probe();
            if (g_scenario.isMember("holdLock")) {
                holder = zqhdriver::holdLock(g_scenario["holdLock"].asInt(), g_outcome);
            }
        });
    zqhdriver::endHolder(holder);
    if (started) {
        readBack();
    }
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_outcome["result"] = result;
        zqhdriver::writeOutcome(g_outcome);
    }
    zqhelper::life::end(result, started);
}
