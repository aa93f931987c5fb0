#include "RunScenario.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "ISettingStrorage.h"
#include "RecordingSink.h"

namespace pctest {

namespace {

namespace fs = std::filesystem;

constexpr char kSteps[] = "steps.json";
constexpr char kOutcome[] = "outcome.json";

Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

}  // namespace

void RunScenario::SetUp() {
    ASSERT_TRUE(server().reset());
    ASSERT_TRUE(server().serveFiles(served.path()));
    fs::create_directories(served.file("f"));
    fs::create_directories(served.file("idx"));
    fs::create_directories(tree.file("update"));
    fs::create_directories(root.file("tmp"));
    // A second name of this program is enough (the link's own path is the install directory).
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    exe = tree.file(fs::path(self).filename().string());
    std::error_code ec;
    fs::create_hard_link(self, exe, ec);
    if (ec) {
        fs::copy_file(self, exe);
    }
}

void RunScenario::TearDown() {
    server().serveFiles("");
}

Json::Value RunScenario::fileEntry(const std::string& cab, const ServedFile& file) {
    EXPECT_TRUE(gcabOne(served.file("f/" + cab), file.name, file.content));
    zqtest::writeFile(root.file("plain"), file.content);
    Json::Value e(Json::objectValue);
    e["ver"] = file.ver;
    e["url"] = server().url("http", "/f/" + cab);
    e["md5"] = digestHex(root.file("plain"), "md5");
    e["sha1"] = digestHex(root.file("plain"), "sha1");
    e["path"] = "%basedir%" + file.dir;
    if (file.size != 0) {
        e["size"] = Json::UInt64(file.size == ServedFile::kCabinetSize
                                     ? fs::file_size(served.file("f/" + cab))
                                     : file.size);
    }
    return e;
}

Json::Value RunScenario::module(const std::string& module, const std::string& version,
                                const std::vector<ServedFile>& files) {
    Json::Value index(Json::objectValue);
    Json::Value& entries = index[module]["files"];
    entries = Json::Value(Json::objectValue);
    for (const ServedFile& f : files) {
        entries[f.name] = fileEntry(module + "-" + f.name + ".cab", f);
    }
    const std::string cab = served.file("idx/" + module + ".cab");
    EXPECT_TRUE(gcabOne(cab, "index.json", Json::FastWriter().write(index)));
    Json::Value m(Json::objectValue);
    m["version"] = version;
    m["md5"] = digestHex(cab, "md5");
    m["sha1"] = digestHex(cab, "sha1");
    m["url"] = server().url("http", "/idx/" + module + ".cab");
    return m;
}

std::string RunScenario::config(const std::string& channel, const std::string& batch,
                                const Json::Value& modules) {
    Json::Value c(Json::objectValue);
    if (!channel.empty()) {
        c["update_channel"] = channel;
    }
    if (!batch.empty()) {
        c["update_batch"] = batch;
    }
    c["modules"] = modules;
    return Json::FastWriter().write(c);
}

Json::Value RunScenario::run(const Json::Value& steps, const std::vector<std::string>& env,
                             int* exitCode) {
    zqtest::writeFile(tree.file(kSteps), Json::FastWriter().write(steps));
    fs::remove(tree.file(kOutcome));
    std::vector<std::string> argv{"/usr/bin/env", "TMPDIR=" + root.file("tmp")};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {exe, "--gtest_also_run_disabled_tests",
                             "--gtest_filter=StagedRun.DISABLED_Steps"});
    const zqtest::ProcessResult r = zqtest::runProcess(argv, std::chrono::seconds(240));
    if (exitCode != nullptr) {
        *exitCode = r.exitCode;
    } else {
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
    // The child's temporary directories, once it is gone.
    for (const auto& e : fs::directory_iterator(root.file("tmp"))) {
        fs::remove_all(e.path());
    }
    return parse(zqtest::readFile(tree.file(kOutcome)));
}

Json::Value RunScenario::moduleStep(const std::string& name, int state,
                                    const std::string& version) {
    Json::Value s;
    s["op"] = "module";
    s["name"] = name;
    s["state"] = state;
    s["version"] = version;
    return s;
}

Json::Value RunScenario::channelStep(const std::string& name, const std::string& version) {
    Json::Value s;
    s["op"] = "channel";
    s["name"] = name;
    s["version"] = version;
    return s;
}

Json::Value RunScenario::runStep(const std::string& json, const char* cmdLine) {
    Json::Value s;
    s["op"] = "run";
    s["config"] = json;
    if (cmdLine != nullptr) {
        s["cmdLine"] = cmdLine;
    }
    return s;
}

Json::Value RunScenario::initStep(const std::string& json) {
    Json::Value s;
    s["op"] = "init";
    s["config"] = json;
    return s;
}

Json::Value RunScenario::settingStep(const std::string& section, const std::string& key,
                                     uint64_t value) {
    Json::Value s;
    s["op"] = "setting";
    s["section"] = section;
    s["key"] = key;
    s["value"] = Json::UInt64(value);
    return s;
}

Json::Value RunScenario::versionsStep() {
    Json::Value s;
    s["op"] = "versions";
    return s;
}

std::string RunScenario::content(const std::string& relative) const {
    return fs::exists(tree.file(relative)) ? zqtest::readFile(tree.file(relative))
                                           : std::string("<missing>");
}

std::vector<std::string> RunScenario::shim(const std::string& ops, const std::string& action,
                                           const std::vector<std::string>& paths, long at,
                                           long times) const {
    std::string joined;
    for (const std::string& p : paths) {
        joined += (joined.empty() ? "" : ":") + tree.file(p);
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {
        "LD_PRELOAD=" + zqtest::testPath("ZQ_FSFAULT_SHIM"), "ZQ_FSFAULT_PATHS=" + joined,
        "ZQ_FSFAULT_OPS=" + ops, "ZQ_FSFAULT_ACTION=" + action,
        "ZQ_FSFAULT_AT=" + std::to_string(at), "ZQ_FSFAULT_TIMES=" + std::to_string(times),
        // The shim comes before the sanitizer's runtime in a sanitized build.
        std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0"};
}

std::vector<std::string> RunScenario::strings(const Json::Value& list) {
    std::vector<std::string> out;
    for (const Json::Value& v : list) {
        out.push_back(v.asString());
    }
    return out;
}

// --- The staged side ---------------------------------------------------------------------

namespace {

update::CPatchCoreServiceImpl* stagedService() {
    fs::create_directories(exeDir() + "update");
    Aldrix::IAldrixPackage* package = nullptr;
    if (createPackage("update", &package, zqtest::frameworkUser(), "update") != 0) {
        return nullptr;
    }
    return update::CPatchCoreServiceImpl::instance();
}

std::string versionOf(Quorvex::module::IModuleDataArray* list, const char* key,
                      const std::string& name, const char* versionKey) {
    for (unsigned long i = 0; list != nullptr && i < list->size(); ++i) {
        Quorvex::module::IModuleData* r = nullptr;
        if (list->get(i, &r) == 0 &&
            r->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(key, "") == name) {
            return r->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(versionKey, "");
        }
    }
    return "<none>";
}

class NoThreads : public update::IPatchCoreThreads {
public:
    void startDetached(std::function<void()>) override {
        throw std::system_error(EAGAIN, std::generic_category(), "no thread");
    }
};

// The sinks outlive the runs: the service keeps the last one for good.
std::vector<std::unique_ptr<RecordingSink>>& sinks() {
    static std::vector<std::unique_ptr<RecordingSink>> s_sinks;
    return s_sinks;
}

Json::Value runOne(update::CPatchCoreServiceImpl* service, const Json::Value& step) {
    Json::Value out(Json::objectValue);
    Log log;
    FakeClock clock;
    service->setClock(step["fakeClock"].asBool() ? &clock : nullptr);
    sinks().push_back(std::make_unique<RecordingSink>(service));
    RecordingSink* sink = step["noSink"].asBool() ? nullptr : sinks().back().get();
    if (sink != nullptr && step["hold"].asBool()) {
        sink->hold();
    }
    Aldrix::IDataBundle* bundle = nullptr;
    const std::string json = step["config"].asString();
    if (step.isMember("cmdLine")) {
        bundle = zqtest::createThrough<Aldrix::IDataBundle>("aldrix.IDataBundle");
        const std::string line = step["cmdLine"].asString();
        bundle->putBundleValue(update::UPDATE_BUNDLE_CMDLINE, Aldrix::VT_STRING, line.c_str(),
                               line.size() + 1, true);
        out["initRc"] = service->initEx(zqtest::frameworkUser(), json.c_str(), sink, bundle);
    } else {
        out["initRc"] = service->init(json.c_str(), sink);
    }
    if (out["initRc"].asUInt() == 0) {
        if (step["noThread"].asBool()) {
            // The system refuses the run its thread.
            NoThreads none;
            service->setThreads(&none);
            out["startRc"] = service->startUpdate();
            service->setThreads(nullptr);
            out["inUpdateAfter"] = service->isInUpdate();
        } else {
            out["startRc"] = service->startUpdate();
            if (sink != nullptr && step["hold"].asBool()) {
                out["secondStartRc"] = service->startUpdate();
                sink->letGo();
            }
        }
        // The result read the moment the run is over must already be the final one.
        int32_t firstIdle = -1;
        zqtest::waitFor(
            [&] {
                if (service->isInUpdate()) {
                    return false;
                }
                firstIdle = service->getUpdateErrorCode();
                return true;
            },
            std::chrono::seconds(200), std::chrono::milliseconds(1));
        out["firstIdleResult"] = firstIdle;
        out["result"] = service->getUpdateErrorCode();
    }
    if (sink != nullptr) {
        Json::Value calls(Json::arrayValue);
        for (const std::string& c : sink->calls()) {
            calls.append(c);
        }
        out["calls"] = calls;
        out["inUpdateAtEnd"] = sink->inUpdateAtEnd();
    }
    if (bundle != nullptr) {
        out["secondStage"] = bundle->getBundleValueTemplate<std::string, Aldrix::VT_STRING>(
            update::UPDATE_BUNDLE_SECOND_STAGE_CMDLINE, "<none>");
        bundle->release();
    }
    Json::Value pauses(Json::arrayValue);
    for (uint32_t p : clock.pauses()) {
        pauses.append(p);
    }
    out["pauses"] = pauses;
    Json::Value lines(Json::arrayValue);
    for (const std::string& l : log.all()) {
        lines.append(l);
    }
    out["log"] = lines;
    service->setClock(nullptr);
    return out;
}

}  // namespace

TEST(StagedRun, DISABLED_Steps) {
    const Json::Value steps = parse(zqtest::readFile(exeDir() + kSteps));
    update::CPatchCoreServiceImpl* service = stagedService();
    ASSERT_NE(service, nullptr);
    Json::Value outcome(Json::arrayValue);
    for (const Json::Value& step : steps) {
        const std::string op = step["op"].asString();
        Json::Value out(Json::objectValue);
        if (op == "module") {
            out["rc"] = setModule(step["name"].asString(), step["state"].asInt(),
                                  step["version"].asString());
        } else if (op == "channel") {
            out["rc"] = setChannel(step["name"].asString(), step["version"].asString());
        } else if (op == "init") {
            Log log;
            out["initRc"] = service->init(step["config"].asString().c_str(), nullptr);
            Json::Value lines(Json::arrayValue);
            for (const std::string& l : log.all()) {
                lines.append(l);
            }
            out["log"] = lines;
        } else if (op == "run") {
            out = runOne(service, step);
        } else if (op == "setting") {
            auto* store =
                zqtest::createThrough<Aldrix::ISettingStrorage>("aldrix.ISettingStrorage");
            ASSERT_NE(store, nullptr);
            const uint64_t value = step["value"].asUInt64();
            out["rc"] = store->openStrorage(step["section"].asString().c_str());
            if (out["rc"].asUInt() == 0) {
                out["rc"] = store->putBundleValue(step["key"].asString().c_str(), Aldrix::VT_UINT64,
                                                  &value, sizeof(value), true);
            }
            store->release();
        } else if (op == "versions") {
            auto* modules =
                zqtest::createThrough<Quorvex::module::IModule>("quorvex.module.IModule");
            ASSERT_NE(modules, nullptr);
            Quorvex::module::IModuleDataArray* list = nullptr;
            modules->getModulesInfo(&list);
            for (const char* m : {"base", "edr", "pchcore"}) {
                out["modules"][m] = versionOf(list, "name", m, "version");
            }
            modules->getChannelsInfo(&list);
            out["channel"] = versionOf(list, "channel_name", "program", "channel_version");
            modules->release();
        }
        outcome.append(out);
        zqtest::writeFile(exeDir() + kOutcome, Json::StyledWriter().write(outcome));
    }
}

}  // namespace pctest
