// What the update core's tests share: the framework of the test process with the plug-in
// host's staged package as "quorvex" (its module service over a settings section in a
// temporary directory, with module actions run by the signed action program), the update
// service made through createPackage with a work directory of the test's own, the service's
// log lines, a clock that does not sleep, the update-server stand-in and index cabinets.
#pragma once

#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CPatchCoreServiceImpl.h"
#include "CUpdateWorker.h"
#include "DataFilePack.h"
#include "FrameworkUser.h"
#include "HttpsStandin.h"
#include "IModule.h"
#include "PatchCoreLog.h"
#include "TestSupport.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/aldrix/CAldrixPackageMgr.h"
#include "packages/rpc/IBroadcast.h"
#include "system/blockedipc.h"

extern "C" Aldrix::ErrorCode createPackage(const char* name, Aldrix::IAldrixPackage** out,
                                           Aldrix::IAldrixUser* user, const char* workdir);

namespace update {

// Puts a worker into a phase of a run without running one.
struct CUpdateWorkerTestAccess {
    static void setPhase(CUpdateWorker& worker, uint32_t phase) { worker.m_phase.store(phase); }
};

}  // namespace update

namespace pctest {

namespace fs = std::filesystem;

// `path` relative to the running test program's directory (createPackage's work directory is
// taken relative to it).
inline std::string relativeToExe(const std::string& path) {
    const fs::path exeDir = fs::read_symlink("/proc/self/exe").parent_path();
    return fs::relative(path, exeDir).string();
}

inline std::string exeDir() {
    return fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

// The module configuration of the plug-in host: channel "program" forced, "virus" not; module
// "base" whose actions succeed and record themselves, "edr" whose update action fails (an
// unsigned program), and "pchcore" without actions.
inline std::string hostConfig(const std::string& root) {
    // The host takes only action paths that begin with a variable.
    const std::string prog = "%ZQPCTEST%/act/signed_prog";
    const std::string bad = "%ZQPCTEST%/act/unsigned_prog";
    auto act = [&](const std::string& program, const std::string& record) {
        return "   <act type=\"runexe\" path=\"" + program + "\" param=\"" + root + "/" + record +
               " - ran\" wait=\"1\"/>\n";
    };
    return "<?xml version=\"1.0\"?>\n<quorvex>\n<configs/>\n<channel_configs>\n"
           " <channel name=\"program\" desp=\"p\" forceUpd=\"1\"/>\n"
           " <channel name=\"virus\" desp=\"v\" forceUpd=\"0\"/>\n"
           "</channel_configs>\n<mod_configs>\n"
           " <mod name=\"base\" desp=\"b\" depends=\"\">\n  <post_install>\n" +
           act(prog, "base.post_install") + "  </post_install>\n  <post_update>\n" +
           act(prog, "base.post_update") +
           "  </post_update>\n </mod>\n"
           " <mod name=\"edr\" desp=\"e\" depends=\"base\">\n  <post_install>\n" +
           act(prog, "edr.post_install") + "  </post_install>\n  <post_update>\n" +
           act(bad, "edr.post_update") +
           "  </post_update>\n </mod>\n"
           " <mod name=\"pchcore\" desp=\"u\" depends=\"\"/>\n"
           "</mod_configs>\n<report_configs/>\n</quorvex>\n";
}

// The test process's framework, with "quorvex" served by the staged plug-in host.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_NE(zqtest::frameworkUser(), nullptr);
        Aldrix::CAldrix::instance()->m_bundleDir = root().file("bundle/");
        // The plug-in host's clients make their socket directory; not beside this program.
        sys::systemobj::setSocketDirectories(root().file("exe/"), root().file("fallback/"));
        // The hub the module service's host joins, so that it does not wait for one.
        auto* hub = zqtest::createThrough<Aldrix::rpc::IBroadcastMessageCenter>(
            "rpc.IBroadcastMessageCenter");
        ASSERT_NE(hub, nullptr);
        ASSERT_EQ(hub->start(zqtest::frameworkUser(), "zqagent"), 0u);
        fs::create_directories(root().file("act"));
        ::chmod(root().file("act").c_str(), 0755);
        const std::pair<std::string, const char*> copies[] = {
            {zqtest::testPath("ZQ_ACTION_PROG_SIGNED"), "signed_prog"},
            {zqtest::testPath("ZQ_ACTION_PROG_UNSIGNED"), "unsigned_prog"},
        };
        for (const auto& c : copies) {
            const std::string to = root().file("act/") + c.second;
            zqtest::writeFile(to, zqtest::readFile(c.first));
            ::chmod(to.c_str(), 0755);
        }
        ::setenv("ZQPCTEST", root().path().c_str(), 1);
        fs::create_directories(root().file("quorvex"));
        ASSERT_EQ(zqtest::packDataFile(root().file("host.plain.xml"), hostConfig(root().path()),
                                       root().file("quorvex/libzqQuorvex.xml"), 1)
                      .exitCode,
                  0);
        const std::string quorvex = zqtest::testPath("ZQ_STAGED_QUORVEX");
        Aldrix::CAldrixPackageMgr::get()._addPackagePath(
            "quorvex", quorvex.c_str(), relativeToExe(root().file("quorvex")).c_str());
    }
    static zqtest::TempDir& root() {
        static zqtest::TempDir s_root;
        return s_root;
    }
};

// The service's log lines while a Log lives.
class Log {
public:
    Log() {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
        update::setPatchCoreLogObserver(&Log::observe);
    }
    ~Log() { update::setPatchCoreLogObserver(nullptr); }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }
    size_t count(const std::string& part) {
        size_t n = 0;
        for (const std::string& line : all()) {
            n += line.find(part) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    std::string text() {
        std::string out;
        for (const std::string& line : all()) {
            out += line + "\n";
        }
        return out;
    }

private:
    static void observe(int, const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex());
        lines().push_back(line);
    }
    static std::mutex& mutex() {
        static std::mutex s_mutex;
        return s_mutex;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> s_lines;
        return s_lines;
    }
};

// Records the pauses asked for and returns at once.
class FakeClock : public update::IPatchCoreClock {
public:
    void sleepMs(uint32_t ms) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pauses.push_back(ms);
    }
    std::vector<uint32_t> pauses() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_pauses;
    }

private:
    std::mutex m_lock;
    std::vector<uint32_t> m_pauses;
};

// The update server: the stand-in in update-server mode, shared by the cases of one program.
inline zqtest::HttpsStandin& server() {
    static zqtest::HttpsStandin s_standin;
    static bool s_started = [] {
        std::string error;
        const bool ok = s_standin.start(&error);
        if (!ok) {
            ADD_FAILURE() << "stand-in: " << error;
        }
        return ok;
    }();
    (void)s_started;
    return s_standin;
}

// The GET requests the stand-in recorded for `path`.
inline size_t getsOf(const std::string& path) {
    size_t n = 0;
    for (const Json::Value& r : server().journal()) {
        n += r["method"].asString() == "GET" && r["path"].asString() == path ? 1 : 0;
    }
    return n;
}

// Hexadecimal MD5 ("md5") or SHA-1 ("sha1") of a file's bytes.
inline std::string digestHex(const std::string& path, const char* kind) {
    const std::string data = zqtest::readFile(path);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out, &length,
               std::string(kind) == "md5" ? EVP_md5() : EVP_sha1(), nullptr);
    static const char* const kHex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[out[i] >> 4];
        text += kHex[out[i] & 15];
    }
    return text;
}

// A digest that differs from `digest` (whatever its first digit: the files' digests change
// with their times, and one in 256 begins with "00").
inline std::string otherDigest(const std::string& digest) {
    return (digest.rfind('0', 0) == 0 ? "1" : "0") + digest.substr(1);
}

// A cabinet made by gcab at `cab` holding one member: `member` with `content`.
inline bool gcabOne(const std::string& cab, const std::string& member, const std::string& content) {
    const fs::path work = fs::path(cab).parent_path() / ("gcab-" + member);
    fs::create_directories(work);
    zqtest::writeFile((work / member).string(), content);
    const zqtest::ProcessResult r =
        zqtest::runProcess({"/usr/bin/gcab", "-c", "-n", cab, (work / member).string()});
    fs::remove_all(work);
    return r.exitCode == 0;
}

// The service made through the package's export, with a work directory in a temporary
// directory of the case's own, its log and a clock that does not sleep.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        user = zqtest::frameworkUser();
        ASSERT_NE(user, nullptr);
        fs::create_directories(work.file("update"));
        ASSERT_EQ(
            createPackage("update", &package, user, relativeToExe(work.file("update")).c_str()),
            0u);
        service = update::CPatchCoreServiceImpl::instance();
        service->setClock(&clock);
    }
    void TearDown() override { service->setClock(nullptr); }

    // As the service spells it (through the running program's directory).
    std::string updateDir() const { return service->workDir() + "zqagent_update/"; }

    Aldrix::IAldrixUser* user = nullptr;
    Aldrix::IAldrixPackage* package = nullptr;
    update::CPatchCoreServiceImpl* service = nullptr;
    zqtest::TempDir work;
    FakeClock clock;
    Log log;
};

// Records, through a module service of its own, a module's state and version or a channel's
// version in the settings every later init reads. 0 or the module service's code.
inline Aldrix::ErrorCode setModuleRecord(
    const std::vector<std::pair<const char*, std::string>>& texts, const int32_t* state,
    bool channel) {
    auto* modules = zqtest::createThrough<Quorvex::module::IModule>("quorvex.module.IModule");
    auto* record =
        zqtest::createThrough<Quorvex::module::IModuleData>("quorvex.module.IModuleData");
    Aldrix::ErrorCode rc = Aldrix::ERR_NO_INTERFACE;
    if (modules != nullptr && record != nullptr) {
        for (const auto& t : texts) {
            record->putBundleValue(t.first, Aldrix::VT_UTF8, t.second.c_str(), t.second.size() + 1,
                                   true);
        }
        if (state != nullptr) {
            record->putBundleValue("state", Aldrix::VT_INT32, state, sizeof(*state), true);
        }
        rc = channel ? modules->setChannelInfo(record) : modules->setModuleInfo(record);
    }
    if (record != nullptr) {
        record->release();
    }
    if (modules != nullptr) {
        modules->release();
    }
    return rc;
}
inline Aldrix::ErrorCode setModule(const std::string& name, int32_t state,
                                   const std::string& version) {
    return setModuleRecord({{"name", name}, {"version", version}}, &state, false);
}
inline Aldrix::ErrorCode setChannel(const std::string& name, const std::string& version) {
    return setModuleRecord({{"channel_name", name}, {"channel_version", version}}, nullptr, true);
}

// Runs the staged copy of this program in `dir` with one disabled case of it; its output.
inline zqtest::ProcessResult runStaged(const zqtest::TempDir& dir, const std::string& test) {
    const std::string exe =
        zqtest::stageCopy(dir.path(), fs::read_symlink("/proc/self/exe").string(), {});
    return zqtest::runProcess({exe, "--gtest_also_run_disabled_tests", "--gtest_filter=" + test},
                              std::chrono::seconds(120));
}

}  // namespace pctest
