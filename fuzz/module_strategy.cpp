// Module sections of a strategy as the master reads them: the server's JSON text, with each
// section's "depends" text standing for the dependency text the module's configuration holds.
// Whatever the bytes, the install list starts with "base", names nothing twice, and neither
// list holds a name that could add an option to the helper's command line.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "instruction/CInstructionMgr.h"
#include "report/ReportJson.h"
#include "support/FuzzFramework.h"

namespace {

Json::Value g_strategy;

Quorvex::CInstructionMgr* master() {
    static Quorvex::CInstructionMgr* s_master = [] {
        auto* mgr = new Quorvex::CInstructionMgr;
        Quorvex::CInstructionMgr::Host host;
        host.role = Aldrix::ProcessRole_Master;
        host.user = zqfuzz::frameworkUser();
        host.moduleState = [](const char* name, int32_t& state, std::string& depends,
                              std::string& version) -> Aldrix::ErrorCode {
            const Json::Value& section = g_strategy[name];
            state = section.isMember("state") && section["state"].isInt() ? section["state"].asInt()
                                                                          : -11;
            depends = section["depends"].isString() ? section["depends"].asString() : "";
            version = section["version"].isString() ? section["version"].asString() : "";
            return 0;
        };
        mgr->setHost(host);
        return mgr;
    }();
    return s_master;
}

void check(const std::vector<std::string>& list) {
    std::set<std::string> seen;
    for (const std::string& name : list) {
        if (!Quorvex::CInstructionMgr::isModuleNameAcceptable(name) || !seen.insert(name).second) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    g_strategy = Json::Value();
    if (!Quorvex::report::loadJson(text, g_strategy) || !g_strategy.isObject()) {
        return 0;
    }
    if (master()->_handleModularizeStrategyInMaster(g_strategy) != 0) {
        std::abort();
    }
    const auto lists = master()->pendingModuleLists();
    if (lists.first.empty() || lists.first.front() != "base") {
        std::abort();
    }
    check(lists.first);
    check(lists.second);
    return 0;
}
