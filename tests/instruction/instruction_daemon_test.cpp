// Strategies and tasks through the staged agent. The service daemon runs from a temporary
// install tree with the gateway stand-in (whose "gateway.push" hands instruction lists to the
// subscribed sinks), a stand-in plug-in in the master and one in the system worker, a real
// zqAgent worker; the plug-ins record what each instruction tells. A bare client on the
// instruction server reads exact frames, and a worker's manager in this process lives through
// a restart of the daemon.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CQuorvexImpl.h"
#include "DataFilePack.h"
#include "FrameworkUser.h"
#include "RawRpcClient.h"
#include "StagedDaemon.h"
#include "TestSupport.h"
#include "instruction/CInstructionMgr.h"
#include "misc/CJsonHelper.h"
#include "system/blockedipc.h"

namespace fs = std::filesystem;
using Quorvex::CJsonHelper;

namespace {

constexpr unsigned kExitType = 0x10010002;

std::string styled(const std::string& json) {
    Json::Value v;
    EXPECT_TRUE(CJsonHelper::LoadJson(json, v)) << json;
    return CJsonHelper::styledText(v);
}

// Undoes the plug-in's %XX encoding.
std::string decoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// One instruction as a stand-in plug-in recorded it.
struct Handed {
    std::string plugin;
    std::string type;
    std::string kind;
    std::map<std::string, std::string> values;  // "<VALUETYPE>:<value>" or "-"
};

// A plug-in of module "base" in the master or in the system worker, taking `types`.
std::string pluginXml(const std::string& library, bool inMaster, const std::string& types) {
    return "<?xml version=\"1.0\"?>\n<plugin>\n <common_configs>\n"
           "  <config name=\"path\" value=\"plugins/" +
           library + "\"/>\n  <config name=\"module\" value=\"base\"/>\n" +
           "  <config name=\"runTypeInMaster\" value=\"" + (inMaster ? "1" : "0") +
           "\"/>\n  <config name=\"runTypeInSystem\" value=\"" + (inMaster ? "0" : "1") +
           "\"/>\n  <config name=\"business\" value=\"Instr\"/>\n"
           "  <config name=\"user\" value=\"Instr\"/>\n </common_configs>\n <report_configs/>\n"
           " <instruction_configs>\n  <config name=\"instructionType\" value=\"" +
           types + "\"/>\n </instruction_configs>\n <perform_configs/>\n</plugin>\n";
}

class StagedInstructions : public ::testing::Test {
protected:
    void SetUp() override {
        if (::getuid() != 0) {
            GTEST_SKIP() << "the daemon runs as root only";
        }
        m_exe = gwhost::stageDaemon(m_dir, zqtest::testPath("ZQ_FAKE_GATEWAY_SIGNED"));
    }
    void TearDown() override {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            zqtest::waitExit(m_pid);
        }
        // Workers end when their master is gone; any left is ended here.
        for (pid_t pid : workers()) {
            ::kill(pid, SIGKILL);
        }
    }

    // zqAgent and the two plug-ins: one in the master, one in the system worker; both record
    // the keys listed. Their names are the test process's own: a worker's liveness lock is
    // named by its plug-ins and is seen by every process of the machine.
    void addPlugins(const std::string& keys) {
        fs::copy_file(zqtest::testPath("ZQ_STAGED_AGENT"), m_dir.file("zqAgent"));
        for (const auto& [name, inMaster] : std::vector<std::pair<std::string, bool>>{
                 {"InMaster" + m_tag, true}, {"InWorker" + m_tag, false}}) {
            const std::string library = "lib" + name + ".dylib";
            fs::copy_file(zqtest::testPath("ZQ_TEST_PLUGIN_SIGNED"),
                          m_dir.file("plugins/" + library));
            zqtest::writeFile(m_dir.file("plugins/" + library + ".keys"), keys);
            ASSERT_EQ(zqtest::packDataFile(m_dir.file("plain.xml"),
                                           pluginXml(library, inMaster, "base;policy;later;10030"),
                                           m_dir.file("plugins/conf/conf." + name + ".xml"), 1)
                          .exitCode,
                      0);
        }
    }
    void start() { m_pid = zqtest::startProcess({m_exe, "Korvane"}); }
    int stop() {
        zqtest::RawRpcClient c(m_dir.file("data/rpc/pipe.process.agent.srv"));
        c.send(kExitType, std::string("exit\0", 5));
        const int status = zqtest::waitExit(m_pid);
        m_pid = -1;
        return status;
    }
    std::vector<pid_t> workers() const {
        std::vector<pid_t> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc", ec)) {
            std::error_code ignored;
            if (fs::read_symlink(e.path() / "exe", ignored).string() == m_dir.file("zqAgent")) {
                found.push_back(static_cast<pid_t>(std::stol(e.path().filename().string())));
            }
        }
        return found;
    }

    std::string calls() const { return zqtest::readFile(m_dir.file("framework/gateway.calls")); }
    std::string logs() const { return gwhost::logs(m_dir); }
    std::string socket() const {
        return m_dir.file(std::string("data/rpc/") + Quorvex::kInstructionServerName);
    }
    std::string cacheFile() const { return m_dir.file("framework/strategy/agent_strategy"); }

    // Hands one list to the gateway's sinks and waits until the stand-in has handed it.
    void push(const std::vector<std::pair<std::string, std::string>>& list) {
        std::string data;
        for (const auto& [type, content] : list) {
            data += std::to_string(type.size()) + " " + std::to_string(content.size()) + "\n" +
                    type + content;
        }
        const size_t pushed = count(calls(), "pushed ");
        zqtest::writeFile(m_dir.file("framework/gateway.push.new"), data);
        ASSERT_EQ(::rename(m_dir.file("framework/gateway.push.new").c_str(),
                           m_dir.file("framework/gateway.push").c_str()),
                  0);
        ASSERT_TRUE(zqtest::waitFor([&] { return count(calls(), "pushed ") > pushed; })) << calls();
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + what.size())) {
            ++n;
        }
        return n;
    }

    // The instructions the plug-ins recorded, in the order they were recorded.
    std::vector<Handed> handed() const {
        std::vector<Handed> out;
        std::istringstream in(zqtest::readFile(m_dir.file("plugins/calls.log")));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string library;
            std::string call;
            words >> library >> call;
            if (call != "instruction") {
                continue;
            }
            Handed h;
            h.plugin = library;
            std::string type;
            words >> type >> h.kind;
            h.type = decoded(type);
            std::string word;
            while (words >> word) {
                const size_t eq = word.find('=');
                if (eq != std::string::npos) {
                    h.values[word.substr(0, eq)] = decoded(word.substr(eq + 1));
                }
            }
            out.push_back(h);
        }
        return out;
    }
    std::vector<Handed> handedTo(const std::string& library) const {
        std::vector<Handed> out;
        for (const Handed& h : handed()) {
            if (h.plugin == library) {
                out.push_back(h);
            }
        }
        return out;
    }
    std::vector<std::string> typesOf(const std::string& library) const {
        std::vector<std::string> out;
        for (const Handed& h : handedTo(library)) {
            out.push_back(h.type);
        }
        return out;
    }

    zqtest::TempDir m_dir;
    std::string m_exe;
    pid_t m_pid = -1;
    const std::string m_tag = std::to_string(::getpid());
    const std::string m_master = "libInMaster" + m_tag + ".dylib";
    const std::string m_worker = "libInWorker" + m_tag + ".dylib";
};

TEST_F(StagedInstructions, StrategiesAndTasksReachThePluginsOfTheMasterAndTheWorker) {
    addPlugins(
        "instructionClass\nrawContent\ntask_id\ntask_content.a.b.c\ntask_content.arr\n"
        "task_content.big\nenable\npw\n");
    start();
    // The master waits for its worker, subscribes, starts the gateway and, with nothing
    // cached, asks for one pull.
    ASSERT_TRUE(zqtest::waitFor([&] { return calls() == "init\nsubscribe\nstart\nindicate 2\n"; },
                                std::chrono::seconds(60)))
        << calls() << logs();
    const std::string accepted = "收到Worker进程连接Rpc指令服务的请求！";
    EXPECT_LT(logs().find(accepted), logs().find("-- 向网关注册指令回调成功 --")) << logs();

    const std::string secret = "9f2c-exit-hash-S3cret";
    const std::string strategy =
        R"({"base":{"enable":1,"pw":")" + secret + R"("},"policy":{"k":"v"},"n":5})";
    push({{"agent_strategy", strategy}});
    ASSERT_TRUE(
        zqtest::waitFor([&] { return typesOf(m_worker).size() == 2; }, std::chrono::seconds(30)))
        << zqtest::readFile(m_dir.file("plugins/calls.log")) << logs();
    // The master's plug-in has each section before the worker's.
    const std::vector<Handed> all = handed();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].plugin, m_master);
    EXPECT_EQ(all[1].plugin, m_master);
    for (const std::string& library : {m_master, m_worker}) {
        const std::vector<Handed> got = handedTo(library);
        ASSERT_EQ(got.size(), 2u) << library;
        EXPECT_EQ(got[0].type, "base");
        EXPECT_EQ(got[0].kind, "1");
        EXPECT_EQ(got[0].values.at("enable"), "5:1");
        EXPECT_EQ(got[0].values.at("pw"), "12:" + secret);
        EXPECT_EQ(got[0].values.at("rawContent"), "-");
        EXPECT_EQ(got[1].type, "policy");
    }
    EXPECT_EQ(zqtest::readFile(cacheFile()), styled(strategy));
    struct stat st {};
    ASSERT_EQ(::stat(cacheFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A batch of three, the second without content: the first and the third go out. The
    // task list's first task is malformed; the next one still goes out.
    const std::string task =
        R"({"task_content":{"a":{"b":"{\"c\":1}"},"arr":["x","y"],"big":3000000000},)"
        R"("task_id":77,"task_type":10030})";
    push({{"agent_task", R"([{"task_id":1,"task_type":10030},)" + task + "]"},
          {"agent_task", ""},
          {"agent_strategy", R"({"later":{"k":1}})"}});
    ASSERT_TRUE(
        zqtest::waitFor([&] { return typesOf(m_worker).size() == 4; }, std::chrono::seconds(30)))
        << zqtest::readFile(m_dir.file("plugins/calls.log")) << logs();
    for (const std::string& library : {m_master, m_worker}) {
        const std::vector<Handed> got = handedTo(library);
        ASSERT_EQ(got.size(), 4u) << library;
        EXPECT_EQ(got[2].type, "10030");
        EXPECT_EQ(got[2].kind, "2");
        EXPECT_EQ(got[2].values.at("task_id"), "5:77");
        EXPECT_EQ(got[2].values.at("task_content.a.b.c"), "5:1");
        EXPECT_EQ(got[2].values.at("task_content.arr"), "12:x,y,");
        EXPECT_EQ(got[2].values.at("task_content.big"), "6:3000000000");
        EXPECT_EQ(got[2].values.at("rawContent"), "12:" + styled(task));
        EXPECT_EQ(got[3].type, "later");
    }

    // A worker's session as the bare client sees it: the cached strategy once, then each
    // instruction as it came.
    zqtest::RawRpcClient client(socket());
    ASSERT_TRUE(client.connected());
    unsigned type = 0;
    std::string payload;
    ASSERT_TRUE(client.receive(&type, &payload));
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(payload, "agent_strategy|" + styled(R"({"later":{"k":1}})") + std::string(1, '\0'));
    const std::string content =
        "[{\"task_id\":2,\"task_type\":5,\"task_content\":{\"x\":\"a|b\"}}]";
    push({{"agent_task", content}});
    ASSERT_TRUE(client.receive(&type, &payload));
    EXPECT_EQ(payload, "agent_task|" + content + std::string(1, '\0'));

    // Strategies hold secrets: no log of any process of the tree shows one.
    EXPECT_EQ(logs().find(secret), std::string::npos);
    EXPECT_EQ(stop(), 255);
    const std::string ended = calls();
    EXPECT_EQ(ended.substr(ended.size() - 12), "remove\nstop\n") << ended;
}

TEST_F(StagedInstructions, ACachedStrategyIsReplayedAtStartAndNoPullIsAskedFor) {
    addPlugins("instructionClass\n");
    zqtest::writeFile(m_dir.file("framework/strategy/sub/agent_strategy"),
                      R"({"base":{"k":1},"later":{"k":2}})");
    start();
    ASSERT_TRUE(
        zqtest::waitFor([&] { return typesOf(m_master).size() == 2; }, std::chrono::seconds(60)))
        << calls() << logs();
    EXPECT_EQ(typesOf(m_master), (std::vector<std::string>{"base", "later"}));
    // The worker had it when it connected.
    ASSERT_TRUE(
        zqtest::waitFor([&] { return typesOf(m_worker).size() == 2; }, std::chrono::seconds(30)))
        << logs();
    EXPECT_EQ(calls(), "init\nsubscribe\nstart\n");
}

// The handles logged after `prefix` (hexadecimal, up to the next ','), in log order.
std::vector<std::string> handlesAfter(const std::string& log, const std::string& prefix) {
    std::vector<std::string> out;
    for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
        const size_t begin = at + prefix.size();
        out.push_back(log.substr(begin, log.find(',', begin) - begin));
    }
    return out;
}

// The master's side of the channel with two bare workers: writes in the order they connected,
// a strategy exactly at the largest message and one byte over it, and a cache file that cannot
// be written.
TEST_F(StagedInstructions, TheMastersSideOfTheChannel) {
    fs::create_directories(cacheFile());  // a directory where the cache file belongs
    start();
    // The directory is no cache: one pull.
    ASSERT_TRUE(zqtest::waitFor([&] { return calls() == "init\nsubscribe\nstart\nindicate 2\n"; },
                                std::chrono::seconds(60)))
        << calls() << logs();
    zqtest::RawRpcClient first(socket());
    ASSERT_TRUE(first.connected());
    const std::string accepted = "收到Worker进程连接Rpc指令服务的请求！本次Session: 0x";
    ASSERT_TRUE(zqtest::waitFor([&] { return count(logs(), accepted) == 1; })) << logs();
    zqtest::RawRpcClient second(socket());
    ASSERT_TRUE(second.connected());
    ASSERT_TRUE(zqtest::waitFor([&] { return count(logs(), accepted) == 2; })) << logs();

    // "agent_strategy|" + content + NUL: exactly the largest payload (2 MiB less the header).
    const size_t largest = 2 * 1024 * 1024 - 56;
    auto strategyOf = [](size_t pad) {
        return R"({"s":{"p":")" + std::string(pad, 'p') + R"("}})";
    };
    const std::string fits = strategyOf(largest - 16 - 14);
    ASSERT_EQ(std::string("agent_strategy|").size() + fits.size() + 1, largest);
    push({{"agent_strategy", fits}});
    unsigned type = 0;
    std::string payload;
    for (zqtest::RawRpcClient* c : {&first, &second}) {
        ASSERT_TRUE(c->receive(&type, &payload, std::chrono::seconds(30)));
        EXPECT_EQ(payload.size(), largest);
        EXPECT_EQ(payload, "agent_strategy|" + fits + std::string(1, '\0'));
    }
    const std::string sent = "通过RPC将指令派发给Worker进程, rpc session: 0x";
    ASSERT_TRUE(zqtest::waitFor([&] { return count(logs(), sent) == 2; })) << logs();
    EXPECT_EQ(handlesAfter(logs(), sent), handlesAfter(logs(), accepted));

    // One byte more reaches no worker, and says so with its length for each; the next
    // instruction reaches both.
    push({{"agent_strategy", strategyOf(largest - 16 - 14 + 1)}});
    push({{"agent_task", "[]"}});
    for (zqtest::RawRpcClient* c : {&first, &second}) {
        ASSERT_TRUE(c->receive(&type, &payload, std::chrono::seconds(30)));
        EXPECT_EQ(payload, std::string("agent_task|[]\0", 14));
    }
    const std::string refused = "[assert] 通过RPC将指令派发给Worker进程失败！rpc session: 0x";
    EXPECT_EQ(count(logs(), refused), 2u) << logs();
    EXPECT_EQ(count(logs(), "指令类型: agent_strategy, 指令长度: " + std::to_string(largest)), 2u);

    // The cache could not be written: said, and the directory is left as it was.
    EXPECT_NE(logs().find("[assert] 策略缓存文件写入失败！文件: " + cacheFile() + "，错误码: [21]"),
              std::string::npos)
        << logs();
    EXPECT_TRUE(fs::is_directory(cacheFile()));
}

// A clock whose one-minute pauses wait until the test lets them pass.
class HeldMinuteClock final : public Quorvex::IHostClock {
public:
    int64_t nowMs() override { return 0; }
    void waitFor(std::condition_variable&, std::unique_lock<std::mutex>&, uint32_t) override {}
    void sleepMs(uint32_t ms) override {
        std::unique_lock<std::mutex> hold(m_lock);
        ++m_pauses[ms];
        if (ms == 60000) {
            ++m_waiting;
            m_changed.notify_all();
            m_changed.wait_for(hold, std::chrono::seconds(90), [&] { return m_released; });
            --m_waiting;
        }
    }
    bool waitHeld() {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::seconds(30), [&] { return m_waiting > 0; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    int pauses(uint32_t ms) {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_pauses[ms];
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<uint32_t, int> m_pauses;
    bool m_released = false;
    int m_waiting = 0;
};

// Instruction types the worker's manager handed out, in order.
struct Handout {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> types;
    bool waitCount(size_t n) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(30), [&] { return types.size() >= n; });
    }
};

class QuickQueue : public Quorvex::ITaskQueueClock {
public:
    void pause(uint32_t, const std::atomic<bool>& stop) override {
        if (!stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

TEST_F(StagedInstructions, AWorkerReconnectsAfterTheMasterRestartsAndGetsTheCacheOnce) {
    zqtest::writeFile(cacheFile(), R"({"cached":{"k":1}})");
    start();
    ASSERT_TRUE(zqtest::waitFor([&] { return calls() == "init\nsubscribe\nstart\n"; },
                                std::chrono::seconds(60)))
        << calls() << logs();

    // A worker's manager in this process, on the daemon's sockets.
    sys::systemobj::setSocketDirectories(m_dir.path() + "/", m_dir.file("fb/"));
    Handout out;
    auto clock = std::make_shared<HeldMinuteClock>();
    // Kept for the process: its threads outlive the test.
    static std::vector<Quorvex::CInstructionMgr*>* s_kept =
        new std::vector<Quorvex::CInstructionMgr*>;
    auto* worker = new Quorvex::CInstructionMgr;
    s_kept->push_back(worker);
    Quorvex::CInstructionMgr::Host h;
    h.role = Aldrix::ProcessRole_Worker;
    h.user = zqtest::frameworkUser();
    h.programDir = m_dir.file("here/");
    h.distribute = [&out](std::string& type, Quorvex::instruction::IInstructionData*) {
        std::lock_guard<std::mutex> hold(out.lock);
        out.types.push_back(type);
        out.changed.notify_all();
        return Aldrix::ErrorCode(0);
    };
    worker->setHost(h);
    worker->setHostClock(clock);
    worker->setQueueClock(std::make_shared<QuickQueue>());
    ASSERT_EQ(worker->init(), 0u);
    ASSERT_EQ(worker->start(), 0u);
    ASSERT_TRUE(out.waitCount(1));

    // The master goes away at once; the worker tries again, then waits out its minute.
    ::kill(m_pid, SIGKILL);
    EXPECT_EQ(zqtest::waitExit(m_pid), 128 + SIGKILL);
    m_pid = -1;
    ASSERT_TRUE(clock->waitHeld());
    start();
    ASSERT_TRUE(
        zqtest::waitFor([&] { return count(calls(), "subscribe") == 2; }, std::chrono::seconds(60)))
        << calls() << logs();
    clock->release();
    ASSERT_TRUE(out.waitCount(2));
    // A marker pushed afterwards is the next thing the worker hands out: the cache came once.
    push({{"agent_strategy", R"({"marker":{"k":1}})"}});
    ASSERT_TRUE(out.waitCount(3));
    {
        std::lock_guard<std::mutex> hold(out.lock);
        EXPECT_EQ(out.types, (std::vector<std::string>{"cached", "cached", "marker"}));
    }
    EXPECT_EQ(clock->pauses(60000), 1);
    sys::systemobj::setSocketDirectories("", "");
}

}  // namespace
