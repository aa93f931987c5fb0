// The instruction manager in this process: instruction data objects and the JSON conversion,
// intake and dispatch to a recording plug-in target, the instruction server spoken to by bare
// clients and by a second manager in the worker role, the strategy cache in a temporary
// program directory, and the waits driven by a clock of the test's own.
//
// Every test makes its own managers (the server name carries the test's name), so the tests
// of one process never meet; a manager, its threads and its server live until the process
// ends.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CQuorvexImpl.h"
#include "FrameworkLogCapture.h"
#include "FrameworkUser.h"
#include "RawRpcClient.h"
#include "TestSupport.h"
#include "instruction/CInstructionDataImpl.h"
#include "instruction/CInstructionMgr.h"
#include "misc/CJsonHelper.h"
#include "system/blockedipc.h"
#include "system/platform/linux/hostpaths_linux.h"

namespace fs = std::filesystem;
using Quorvex::CInstructionMgr;
using Quorvex::CJsonHelper;
using Quorvex::instruction::IInstructionData;

namespace {

constexpr uint32_t kNobody = 65534;

Json::Value parsed(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(CJsonHelper::LoadJson(text, v)) << text;
    return v;
}

// ---------------------------------------------------------------------------------------
// What the plug-ins of a process were handed: each instruction's type, and every value as its
// VALUETYPE and a text.

struct Value {
    int type = -1;
    std::string text;
    bool operator==(const Value& o) const { return type == o.type && text == o.text; }
};

struct Delivery {
    std::string type;  // as getType tells it
    std::map<std::string, Value> values;
    long order = 0;  // across every recorder of the process
};

std::atomic<long> g_order{0};

Value readValue(IInstructionData* data, const std::string& key) {
    Aldrix::VALUETYPE t = static_cast<Aldrix::VALUETYPE>(-1);
    data->getBundleValueType(key.c_str(), t);
    Value v;
    v.type = static_cast<int>(t);
    switch (t) {
        case Aldrix::VT_INT8:
            v.text = std::to_string(
                data->getBundleValueTemplate<int8_t, Aldrix::VT_INT8>(key.c_str(), 0));
            break;
        case Aldrix::VT_INT32:
            v.text = std::to_string(
                data->getBundleValueTemplate<int32_t, Aldrix::VT_INT32>(key.c_str(), 0));
            break;
        case Aldrix::VT_UINT32:
            v.text = std::to_string(
                data->getBundleValueTemplate<uint32_t, Aldrix::VT_UINT32>(key.c_str(), 0));
            break;
        case Aldrix::VT_INT64:
            v.text = std::to_string(
                data->getBundleValueTemplate<int64_t, Aldrix::VT_INT64>(key.c_str(), 0));
            break;
        case Aldrix::VT_UINT64:
            v.text = std::to_string(
                data->getBundleValueTemplate<uint64_t, Aldrix::VT_UINT64>(key.c_str(), 0));
            break;
        case Aldrix::VT_DOUBLE: {
            char buf[64];
            std::snprintf(buf, sizeof(buf), "%.17g",
                          data->getBundleValueTemplate<double, Aldrix::VT_DOUBLE>(key.c_str(), 0));
            v.text = buf;
            break;
        }
        case Aldrix::VT_UTF8: {
            size_t length = 0;
            data->getBundleValue(key.c_str(), Aldrix::VT_UTF8, nullptr, &length);
            std::string raw(length, '\0');
            data->getBundleValue(key.c_str(), Aldrix::VT_UTF8,
                                 reinterpret_cast<unsigned char*>(raw.data()), &length);
            // Stored with its NUL: the text is everything before that last byte.
            v.text = raw.empty() || raw.back() != '\0' ? "<no NUL>" : raw.substr(0, raw.size() - 1);
            break;
        }
        default:
            break;
    }
    return v;
}

Delivery describe(IInstructionData* data) {
    Delivery d;
    unsigned long length = 0;
    data->getType(nullptr, &length);
    std::string type(length, '\0');
    if (data->getType(type.data(), &length) == 0) {
        d.type = type.substr(0, length - 1);
    }
    Aldrix::IBundleKeyList* keys = nullptr;
    if (data->getBundleKeyList(&keys) == 0 && keys != nullptr) {
        for (size_t i = 0; i < keys->getCount(); ++i) {
            Aldrix::_DATA_BUNDLE_KEY_STRING key{};
            if (keys->getKeyStringByIndex(i, key) == 0) {
                d.values[key] = readValue(data, key);
            }
        }
        keys->release();
    }
    return d;
}

class Recorder {
public:
    Aldrix::ErrorCode distribute(std::string& type, IInstructionData* data) {
        Delivery d = describe(data);
        d.order = ++g_order;
        EXPECT_EQ(d.type, type);
        std::lock_guard<std::mutex> hold(m_lock);
        m_got.push_back(std::move(d));
        m_changed.notify_all();
        return 0;
    }
    bool waitCount(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, timeout, [&] { return m_got.size() >= n; });
    }
    std::vector<Delivery> got() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_got;
    }
    std::vector<std::string> types() {
        std::vector<std::string> out;
        for (const Delivery& d : got()) {
            out.push_back(d.type);
        }
        return out;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Delivery> m_got;
};

// ---------------------------------------------------------------------------------------
// The gateway as the manager uses it: subscriptions (failing a given number of times first),
// pulls asked for, and instruction lists handed to the subscribed sink.

class FakeInstruction final : public gateway::IInstruction {
public:
    FakeInstruction(std::string type, std::string content)
        : m_type(std::move(type)), m_content(std::move(content)) {}
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    Aldrix::ErrorCode queryInterface(const char*, void**) override {
        return Aldrix::ERR_NO_INTERFACE;
    }
    Aldrix::ErrorCode getType(char* buffer, size_t* length) override {
        return Aldrix::copyTextOut(m_type, buffer, length);
    }
    Aldrix::ErrorCode getContent(char* buffer, size_t* length) override {
        return Aldrix::copyTextOut(m_content, buffer, length);
    }

private:
    std::string m_type;
    std::string m_content;
};

class FakeGateway : public gateway::IGateway {
public:
    uint32_t addRef() override { return 2; }
    uint32_t release() override { return 1; }
    Aldrix::ErrorCode queryInterface(const char*, void**) override {
        return Aldrix::ERR_NO_INTERFACE;
    }
    Aldrix::ErrorCode subscribeInstructCallback(gateway::IInstructionCallbackSink* sink) override {
        std::lock_guard<std::mutex> hold(lock);
        ++subscribeCalls;
        subscribedAtMs.push_back(clockNow ? clockNow() : 0);
        if (failSubscriptions > 0) {
            --failSubscriptions;
            return Aldrix::ERR_GENERAL;
        }
        this->sink = sink;
        changed.notify_all();
        return 0;
    }
    Aldrix::ErrorCode removeInstructCallback(gateway::IInstructionCallbackSink* s) override {
        std::lock_guard<std::mutex> hold(lock);
        ++removeCalls;
        if (sink == s) {
            sink = nullptr;
        }
        return 0;
    }
    Aldrix::ErrorCode init() override { return 0; }
    Aldrix::ErrorCode uninit() override { return 0; }
    Aldrix::ErrorCode start() override { return 0; }
    Aldrix::ErrorCode stop() override { return 0; }
    Aldrix::ErrorCode reportData(int, const char*) override { return 0; }
    Aldrix::ErrorCode simpleDownloadToFileA(const char*, const char*) override { return 0; }
    Aldrix::ErrorCode simpleUploadFileA(const char*, const char*) override { return 0; }
    Aldrix::ErrorCode indicate(int kind, void*) override {
        std::lock_guard<std::mutex> hold(lock);
        indications.push_back(kind);
        return 0;
    }
    Aldrix::ErrorCode finishTask(long long, long long, const char*) override { return 0; }
    Aldrix::ErrorCode uploadFile(const char*, unsigned int, const Aldrix::IDataBundle*,
                                 unsigned int) override {
        return 0;
    }

    // Hands the subscribed sink one list of (type, content).
    Aldrix::ErrorCode push(const std::vector<std::pair<std::string, std::string>>& list) {
        std::vector<FakeInstruction> made;
        for (const auto& entry : list) {
            made.emplace_back(entry.first, entry.second);
        }
        std::vector<gateway::IInstruction*> pointers;
        for (FakeInstruction& f : made) {
            pointers.push_back(&f);
        }
        gateway::IInstructionCallbackSink* to = nullptr;
        {
            std::lock_guard<std::mutex> hold(lock);
            to = sink;
        }
        return to != nullptr ? to->indicate(pointers.size(), pointers.data()) : 0xE0010017;
    }
    bool waitSubscribed(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, timeout, [&] { return sink != nullptr; });
    }
    int calls() {
        std::lock_guard<std::mutex> hold(lock);
        return subscribeCalls;
    }
    size_t pulls() {
        std::lock_guard<std::mutex> hold(lock);
        size_t n = 0;
        for (int k : indications) {
            n += k == gateway::INDICATE_PULL_STRATEGY ? 1 : 0;
        }
        return n;
    }

    std::mutex lock;
    std::condition_variable changed;
    gateway::IInstructionCallbackSink* sink = nullptr;
    int failSubscriptions = 0;
    int subscribeCalls = 0;
    int removeCalls = 0;
    std::vector<int> indications;
    std::vector<int64_t> subscribedAtMs;
    std::function<int64_t()> clockNow;
};

// ---------------------------------------------------------------------------------------
// A clock of the test's own: pauses pass at once and move the time on, except the pauses of
// one length, which wait until the test lets them pass.

class TestClock final : public Quorvex::IHostClock {
public:
    int64_t nowMs() override { return m_now.load(); }
    void waitFor(std::condition_variable&, std::unique_lock<std::mutex>& lock,
                 uint32_t ms) override {
        lock.unlock();
        pass(ms);
        lock.lock();
    }
    void sleepMs(uint32_t ms) override { pass(ms); }

    // Pauses of `ms` wait for release() (or 60 s of real time).
    void holdPausesOf(uint32_t ms) { m_held = ms; }
    void release() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    bool waitHeld(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, timeout, [&] { return m_waiting > 0; });
    }
    std::vector<uint32_t> pauses() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_pauses;
    }
    size_t count(uint32_t ms) {
        size_t n = 0;
        for (uint32_t p : pauses()) {
            n += p == ms ? 1 : 0;
        }
        return n;
    }

private:
    void pass(uint32_t ms) {
        std::unique_lock<std::mutex> hold(m_lock);
        m_pauses.push_back(ms);
        if (m_held != 0 && ms == m_held) {
            ++m_waiting;
            m_changed.notify_all();
            m_changed.wait_for(hold, std::chrono::seconds(60), [&] { return m_released; });
            --m_waiting;
        }
        m_now += ms;
        hold.unlock();
        std::this_thread::yield();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<uint32_t> m_pauses;
    std::atomic<int64_t> m_now{0};
    uint32_t m_held = 0;
    bool m_released = false;
    int m_waiting = 0;
};

// The dispatch queue's pauses, shortened so an instruction is handed out at once.
class QuickQueueClock : public Quorvex::ITaskQueueClock {
public:
    void pause(uint32_t, const std::atomic<bool>& stop) override {
        if (!stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

// Managers live as long as the process: their threads and servers do.
CInstructionMgr* kept(CInstructionMgr* mgr) {
    static std::vector<CInstructionMgr*>* s_kept = new std::vector<CInstructionMgr*>;
    s_kept->push_back(mgr);
    return mgr;
}

// ---------------------------------------------------------------------------------------

class Instructions : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The framework's log, where the RPC server tells of the peers it refuses.
        zqtest::FrameworkLogCapture::get().bind();
        Quorvex::CQuorvexImpl::instance()->setAldrixUser(zqtest::frameworkUser());
    }
    void SetUp() override {
        fs::create_directories(m_dir.file("exe"));
        sys::systemobj::setSocketDirectories(m_dir.file("exe/"), m_dir.file("fb/"));
    }
    void TearDown() override {
        {
            std::lock_guard<std::recursive_mutex> hold(m_gate->lock);
            m_gate->open = false;
        }
        sys::systemobj::setSocketDirectories("", "");
    }

    std::string serverName() const {
        return std::string("Instr.") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    std::string socketPath() const { return sys::systemobj::socketDirectory() + serverName(); }

    // A manager in `role` whose plug-ins are `recorder`, whose program directory is the test's
    // "exe/" and whose gateway is `gateway`. Kept for the process.
    CInstructionMgr* manager(int32_t role, Recorder& recorder, FakeGateway* gateway = nullptr,
                             std::shared_ptr<TestClock> clock = nullptr,
                             const std::string& nameSuffix = "") {
        CInstructionMgr* mgr = kept(new CInstructionMgr);
        CInstructionMgr::Host h;
        h.role = role;
        h.user = zqtest::frameworkUser();
        h.programDir = m_dir.file("exe/");
        h.serverName = serverName() + nameSuffix;
        // The managers outlive their test (a worker keeps reconnecting to its master), so
        // every call into the test's objects passes the gate, which closes at tear-down.
        const std::shared_ptr<Gate> gate = m_gate;
        h.gateway = [gate, gateway]() -> gateway::IGateway* {
            std::lock_guard<std::recursive_mutex> hold(gate->lock);
            return gate->open ? gateway : nullptr;
        };
        h.gatewayStarted = [gate, this] {
            std::lock_guard<std::recursive_mutex> hold(gate->lock);
            if (!gate->open) {
                return false;
            }
            ++m_startedAsked;
            return m_gatewayStarted.load();
        };
        h.distribute = [gate, &recorder](std::string& type, IInstructionData* data) {
            std::lock_guard<std::recursive_mutex> hold(gate->lock);
            return gate->open ? recorder.distribute(type, data) : Aldrix::ErrorCode(0);
        };
        h.workerCount = [gate, this](unsigned long& n) {
            std::lock_guard<std::recursive_mutex> hold(gate->lock);
            n = gate->open ? m_workers.load() : 0;
            return Aldrix::ErrorCode(0);
        };
        h.agentEnabled = [gate, this] {
            std::lock_guard<std::recursive_mutex> hold(gate->lock);
            return gate->open ? m_enabled.load() : 0;
        };
        mgr->setHost(h);
        mgr->setQueueClock(std::make_shared<QuickQueueClock>());
        if (clock != nullptr) {
            mgr->setHostClock(clock);
        }
        return mgr;
    }
    std::string cacheFile() const { return m_dir.file("exe/framework/strategy/agent_strategy"); }
    std::string log() { return zqtest::FrameworkLogCapture::get().text(); }

    struct Gate {
        std::recursive_mutex lock;
        bool open = true;
    };
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
    zqtest::TempDir m_dir;
    std::atomic<bool> m_gatewayStarted{true};
    // How often a manager asked whether the gateway runs.
    std::atomic<int> m_startedAsked{0};
    std::atomic<unsigned long> m_workers{0};
    std::atomic<int32_t> m_enabled{1};
};

// Waits for one frame; its "type|content" text without the final NUL ("" when none came or
// the frame is not an instruction with one NUL at its end).
std::string nextInstruction(zqtest::RawRpcClient& client,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    unsigned type = 0;
    std::string payload;
    if (!client.receive(&type, &payload, timeout) || type != Quorvex::kInstructionMessage ||
        payload.empty() || payload.back() != '\0') {
        return std::string();
    }
    return payload.substr(0, payload.size() - 1);
}

// ---------------------------------------------------------------------------------------
// Instruction data objects and the conversion

TEST_F(Instructions, DataObjectTypeAndInterfaces) {
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    IInstructionData* data = nullptr;
    ASSERT_EQ(Quorvex::instruction::jsonObjectToInstruction(user, parsed("{}"), "base", &data), 0u);
    char buffer[16] = {};
    unsigned long length = 4;  // exactly the text's length: no room for the NUL
    EXPECT_EQ(data->getType(buffer, &length), 0xE0010005u);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(data->getType(nullptr, &length), 0xE0010005u);
    length = sizeof(buffer);
    EXPECT_EQ(data->getType(buffer, &length), 0u);
    EXPECT_STREQ(buffer, "base");
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(data->getType(buffer, nullptr), 0xE0010004u);
    for (const char* id :
         {"IInstructionData", "quorvex.IInstructionData", "quorvex.instruction.IInstructionData"}) {
        void* p = nullptr;
        EXPECT_EQ(data->queryInterface(id, &p), 0u) << id;
        EXPECT_EQ(p, data);
        static_cast<IInstructionData*>(p)->release();
    }
    void* p = nullptr;
    EXPECT_EQ(data->queryInterface("aldrix.IAldrixUnknown", &p), 0u);
    static_cast<Aldrix::IAldrixUnknown*>(p)->release();
    EXPECT_EQ(data->queryInterface("IDataBundle", &p), 0xE0010002u);
    data->release();

    // An empty type reads back as "default"; without an inner bundle the values are refused
    // and the type still answers.
    const char* empty = "";
    Aldrix::IAldrixUnknown* unknown = nullptr;
    ASSERT_EQ(Quorvex::instruction::CInstructionDataImpl::InternalCreateInstance(&unknown, empty,
                                                                                 nullptr),
              0u);
    ASSERT_EQ(unknown->queryInterface("IInstructionData", &p), 0u);
    unknown->release();
    data = static_cast<IInstructionData*>(p);
    length = sizeof(buffer);
    EXPECT_EQ(data->getType(buffer, &length), 0u);
    EXPECT_STREQ(buffer, "default");
    const int32_t one = 1;
    EXPECT_EQ(data->putBundleValue("k", Aldrix::VT_INT32, &one, 4, true), 0xE0010000u);
    size_t count = 0;
    EXPECT_EQ(data->getBundleValueCount(count), 0xE0010000u);
    data->release();
    EXPECT_EQ(Quorvex::instruction::jsonObjectToInstruction(user, parsed("[1]"), "t", &data),
              0xE0010004u);
    EXPECT_EQ(Quorvex::instruction::jsonObjectToInstruction(user, parsed("{}"), "", &data),
              0xE0010004u);
}

TEST_F(Instructions, ConversionKeysAndValueTypes) {
    const Json::Value task = parsed(R"({
        "task_id": 7, "task_type": 10030,
        "task_content": {
            "a": {"b": "{\"c\":1}", "e": ""},
            "arr": ["x", "y"], "none": [], "mixed": ["x", 1],
            "big": 3000000000, "huge": 5000000000, "neg": -5000000000, "small": -2147483648,
            "d": 1.5, "flag": true, "off": false, "nil": null,
            "inner": "[\"p\",\"q\"]", "plain": "not json", "num": "12",
            "deep": {"x": {"y": "{\"z\":{\"w\":\"v\"}}"}}
        },
        "top": "{\"c\":1}", "list": "[1,2]"
    })");
    IInstructionData* data = nullptr;
    ASSERT_EQ(Quorvex::instruction::jsonObjectToInstruction(zqtest::frameworkUser(), task, "10030",
                                                            &data),
              0u);
    const Delivery d = describe(data);
    data->release();
    const std::map<std::string, Value> expected = {
        {"task_id", {5, "7"}},
        {"task_type", {5, "10030"}},
        {"task_content.a.b.c", {5, "1"}},
        {"task_content.a.e", {12, ""}},
        {"task_content.arr", {12, "x,y,"}},
        {"task_content.none", {12, ""}},
        {"task_content.mixed", {12, CJsonHelper::styledText(parsed(R"(["x",1])"))}},
        {"task_content.big", {6, "3000000000"}},
        {"task_content.huge", {8, "5000000000"}},
        {"task_content.neg", {7, "-5000000000"}},
        {"task_content.small", {5, "-2147483648"}},
        {"task_content.d", {10, "1.5"}},
        {"task_content.flag", {1, "1"}},
        {"task_content.off", {1, "0"}},
        {"task_content.inner", {12, "p,q,"}},
        {"task_content.plain", {12, "not json"}},
        {"task_content.num", {12, "12"}},
        {"task_content.deep.x.y.z.w", {12, "v"}},
        {"top", {12, "{\"c\":1}"}},
        {"list", {12, "[1,2]"}},
    };
    EXPECT_EQ(d.values, expected);
}

TEST_F(Instructions, NestingBeyondTheCapIsMalformedAndTheRestGoesOn) {
    Recorder got;
    CInstructionMgr* mgr = manager(Aldrix::ProcessRole_Worker, got);
    ASSERT_EQ(mgr->init(), 0u);
    const unsigned cap = CJsonHelper::kMaxJsonNesting;
    // A whole text nested past the cap is not parsed at all.
    const std::string tooDeep = "{\"s\":" + std::string(cap, '[') + std::string(cap, ']') + "}";
    EXPECT_EQ(mgr->distributeInstructionInThisProcess("agent_strategy", tooDeep.c_str()),
              0xE0010004u);
    // A text inside a section holding JSON that, with the nesting it sits at in the section,
    // goes past the cap: that section is malformed, the next one is handed out.
    std::string inner = std::string(cap - 1, '[') + std::string(cap - 1, ']');
    const std::string nested =
        "{\"a\":{\"t\":{\"x\":" + Json::valueToQuotedString(inner.c_str()) + "}},\"b\":{\"k\":1}}";
    EXPECT_EQ(mgr->distributeInstructionInThisProcess("agent_strategy", nested.c_str()), 0u);
    EXPECT_EQ(got.types(), std::vector<std::string>{"b"});
}

// ---------------------------------------------------------------------------------------
// Dispatch in this process

TEST_F(Instructions, StrategySectionsInByteOrderAsClassOne) {
    Recorder got;
    CInstructionMgr* mgr = manager(Aldrix::ProcessRole_Worker, got);
    ASSERT_EQ(mgr->init(), 0u);
    const std::string strategy =
        R"({"b":{"k":1},"a":{"pw":"p"},"num":5,"B":{"instructionClass":7},"t":"x"})";
    EXPECT_EQ(mgr->distributeInstructionInThisProcess("agent_strategy", strategy.c_str()), 0u);
    ASSERT_EQ(got.types(), (std::vector<std::string>{"B", "a", "b"}));
    const std::vector<Delivery> d = got.got();
    // A member of that name keeps its own value.
    EXPECT_EQ(d[0].values.at("instructionClass"), (Value{5, "7"}));
    EXPECT_EQ(d[1].values.at("instructionClass"), (Value{5, "1"}));
    EXPECT_EQ(d[1].values.at("pw"), (Value{12, "p"}));
    EXPECT_EQ(d[2].values.count("rawContent"), 0u);

    // Neither JSON nor members: nothing is handed out.
    for (const char* content : {"{}", "[]", "null", "not json"}) {
        EXPECT_EQ(mgr->distributeInstructionInThisProcess("agent_strategy", content), 0xE0010004u)
            << content;
    }
    EXPECT_EQ(mgr->distributeInstructionInThisProcess("agent_strategy", ""), 0xE0010004u);
    EXPECT_EQ(mgr->distributeInstructionInThisProcess(nullptr, "{}"), 0xE0010004u);
    // Another type: logged, handed to no plug-in.
    EXPECT_EQ(mgr->distributeInstructionInThisProcess("agent_other", R"({"s":{"k":1}})"), 0u);
    EXPECT_EQ(got.got().size(), 3u);
    // A worker never sends on.
    EXPECT_EQ(mgr->distributeInstructionByRpcInMaster("agent_task", "[]", nullptr, false),
              0xE0011307u);
}

TEST_F(Instructions, TasksAndMalformedOnes) {
    Recorder got;
    CInstructionMgr* mgr = manager(Aldrix::ProcessRole_Worker, got);
    ASSERT_EQ(mgr->init(), 0u);
    const std::string good =
        R"({"task_id":11,"task_type":10030,"task_content":{"a":{"b":"{\"c\":1}"}}})";
    const std::string bigId =
        R"({"task_id":9007199254740993,"task_type":10290,"task_content":{"dir":"/tmp"}})";
    const std::string tasks = "[" + std::string(R"({"task_id":1,"task_type":10030})") + "," +
                              R"({"task_id":2,"task_type":"10030","task_content":{}})" + "," +
                              R"({"task_id":3,"task_type":10030,"task_content":[]})" + ",5," +
                              R"({"task_id":4,"task_type":9999999999,"task_content":{}})" + "," +
                              good + "," + bigId + "]";
    EXPECT_EQ(mgr->distributeInstructionInThisProcess("agent_task", tasks.c_str()), 0u);
    ASSERT_EQ(got.types(), (std::vector<std::string>{"10030", "10290"}));
    const std::vector<Delivery> d = got.got();
    EXPECT_EQ(d[0].values.at("instructionClass"), (Value{5, "2"}));
    EXPECT_EQ(d[0].values.at("rawContent"), (Value{12, CJsonHelper::styledText(parsed(good))}));
    EXPECT_EQ(d[0].values.at("task_content.a.b.c"), (Value{5, "1"}));
    EXPECT_EQ(d[1].values.at("task_id"), (Value{8, "9007199254740993"}));
    EXPECT_EQ(mgr->distributeInstructionInThisProcess("agent_task", R"({"a":{}})"), 0u);
    EXPECT_EQ(got.got().size(), 2u);
}

TEST_F(Instructions, IntakeOnlyQueuesAndSkipsEmptyOnes) {
    Recorder got;
    FakeGateway gw;
    CInstructionMgr* mgr = manager(Aldrix::ProcessRole_Master, got, &gw);
    ASSERT_EQ(mgr->init(), 0u);
    ASSERT_EQ(mgr->start(), 0u);
    ASSERT_TRUE(gw.waitSubscribed());
    EXPECT_EQ(mgr->indicate(0, nullptr), 0u);
    // Three at once, the second without content; then a fourth without a type.
    EXPECT_EQ(gw.push({{"agent_task", R"([{"task_id":1,"task_type":101,"task_content":{}}])"},
                       {"agent_task", ""},
                       {"agent_strategy", R"({"third":{"k":1}})"}}),
              0u);
    EXPECT_EQ(gw.push({{"", R"({"s":{}})"}}), 0u);
    EXPECT_EQ(gw.push({{"agent_strategy", R"({"last":{"k":1}})"}}), 0u);
    ASSERT_TRUE(got.waitCount(3));
    EXPECT_EQ(got.types(), (std::vector<std::string>{"101", "third", "last"}));
    // The sink counts nothing and is no interface of its own.
    EXPECT_EQ(mgr->addRef(), 2u);
    EXPECT_EQ(mgr->release(), 1u);
    void* p = nullptr;
    EXPECT_EQ(mgr->queryInterface("IInstructionCallbackSink", &p), 0xE0010002u);
    EXPECT_EQ(mgr->stop(), 0u);
    EXPECT_EQ(gw.removeCalls, 1);
    EXPECT_EQ(gw.push({{"agent_strategy", R"({"gone":{"k":1}})"}}), 0xE0010017u);
}

// ---------------------------------------------------------------------------------------
// The instruction channel

TEST_F(Instructions, FramesReachEveryWorkerAndAClosedOneIsDropped) {
    Recorder got;
    FakeGateway gw;
    m_gatewayStarted = false;
    CInstructionMgr* mgr = manager(Aldrix::ProcessRole_Master, got, &gw);
    ASSERT_EQ(mgr->init(), 0u);
    ASSERT_EQ(mgr->start(), 0u);
    zqtest::RawRpcClient first(socketPath());
    ASSERT_TRUE(first.connected());
    ASSERT_TRUE(zqtest::waitFor([&] { return mgr->sessionCount() == 1; }));
    zqtest::RawRpcClient second(socketPath());
    ASSERT_TRUE(second.connected());
    ASSERT_TRUE(zqtest::waitFor([&] { return mgr->sessionCount() == 2; }));

    // The content is sent on as it came, "|" and all, after the master's own plug-ins had it.
    const std::string content =
        "[{\"task_id\":1,\"task_type\":7,\"task_content\":{\"p\":\"a|b\",\"u\":\"文\"}}]  ";
    ASSERT_EQ(gw.push({{"agent_task", content}}), 0u);
    const std::string expected = "agent_task|" + content;
    EXPECT_EQ(nextInstruction(first), expected);
    EXPECT_EQ(nextInstruction(second), expected);
    ASSERT_EQ(got.got().size(), 1u);

    first.close();
    ASSERT_TRUE(zqtest::waitFor([&] { return mgr->sessionCount() == 1; }));
    ASSERT_EQ(gw.push({{"agent_other", "x"}}), 0u);
    EXPECT_EQ(nextInstruction(second), "agent_other|x");
}

TEST_F(Instructions, MasterPluginsFirstThenTheWorkerWhichNeverForwards) {
    Recorder master;
    Recorder worker;
    FakeGateway gw;
    m_gatewayStarted = false;
    CInstructionMgr* m = manager(Aldrix::ProcessRole_Master, master, &gw);
    ASSERT_EQ(m->init(), 0u);
    m_workers = 1;
    std::thread starting([&] { EXPECT_EQ(m->start(), 0u); });
    CInstructionMgr* w = manager(Aldrix::ProcessRole_Worker, worker);
    ASSERT_EQ(w->init(), 0u);
    EXPECT_EQ(w->start(), 0u);
    starting.join();
    EXPECT_EQ(m->sessionCount(), 1u);
    EXPECT_EQ(w->sessionCount(), 0u);
    ASSERT_EQ(gw.push({{"agent_strategy", R"({"base":{"enable":1},"x":{"a|b":"c|d"}})"}}), 0u);
    ASSERT_TRUE(worker.waitCount(2));
    ASSERT_EQ(master.types(), (std::vector<std::string>{"base", "x"}));
    EXPECT_EQ(worker.types(), (std::vector<std::string>{"base", "x"}));
    EXPECT_LT(master.got().back().order, worker.got().front().order);
    EXPECT_EQ(worker.got()[1].values.at("a|b"), (Value{12, "c|d"}));
}

// A master of the test's own, writing whatever frames it is given to a worker that connects.
class ScriptedMaster : public Aldrix::rpc::ISafeRpcServerCallback {
public:
    explicit ScriptedMaster(std::vector<std::pair<unsigned, std::string>> frames)
        : m_frames(std::move(frames)) {}
    void OnAccept(Aldrix::rpc::ISafeRpcSessionHandler* session) override {
        for (const auto& f : m_frames) {
            session->AsyncWrite(f.first, f.second.data(), f.second.size());
        }
    }
    void OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler*, unsigned, const void*,
                       unsigned long) override {}
    void OnCloseSession(Aldrix::rpc::ISafeRpcSessionHandler*, Aldrix::ErrorCode) override {}

private:
    std::vector<std::pair<unsigned, std::string>> m_frames;
};

TEST_F(Instructions, WorkerSplitsAtTheFirstBarAndDropsFramesWithoutOne) {
    struct Split {
        std::string frame;
        bool ok;
        std::string type;
        std::string content;
    } cases[] = {
        {std::string("agent_task|[1]|x\0", 17), true, "agent_task", "[1]|x"},
        {std::string("t|", 2), true, "t", ""},
        {std::string("|c\0", 3), true, "", "c"},
        {std::string("t|ab\0cd", 7), true, "t", "ab"},
        {std::string("no bar\0|x", 9), false, "", ""},
        {std::string(), false, "", ""},
    };
    for (const Split& c : cases) {
        std::string type;
        std::string content;
        EXPECT_EQ(Quorvex::splitInstructionMessage(c.frame.data(), c.frame.size(), type, content),
                  c.ok)
            << c.frame;
        if (c.ok) {
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(content, c.content);
        }
    }

    auto nul = [](std::string text) {
        text.push_back('\0');
        return text;
    };
    auto* scripted = new ScriptedMaster({{2, nul(R"(agent_strategy|{"s|1":{"k":"a|b"}})")},
                                         {2, nul("garbage without a bar")},
                                         {3, nul(R"(agent_strategy|{"n":{"k":1}})")},
                                         {2, nul(R"(agent_strategy|{"last":{"k":1}})")}});
    auto* rpc = zqtest::createThrough<Aldrix::rpc::ISafeRpcManager>("rpc.ISafeRpcManager");
    ASSERT_NE(rpc, nullptr);
    ASSERT_EQ(rpc->CreateRpcServer(serverName().c_str(), scripted), 0u);
    Recorder worker;
    CInstructionMgr* w = manager(Aldrix::ProcessRole_Worker, worker);
    ASSERT_EQ(w->init(), 0u);
    ASSERT_EQ(w->start(), 0u);
    ASSERT_TRUE(worker.waitCount(2));
    EXPECT_EQ(worker.types(), (std::vector<std::string>{"s|1", "last"}));
    EXPECT_EQ(worker.got()[0].values.at("k"), (Value{12, "a|b"}));
}

TEST_F(Instructions, RefusedWhileDisabledTheSessionIsClosed) {
    Recorder got;
    m_enabled = 0;
    CInstructionMgr* mgr = manager(Aldrix::ProcessRole_Master, got);
    ASSERT_EQ(mgr->init(), 0u);
    zqtest::RawRpcClient refused(socketPath());
    ASSERT_TRUE(refused.connected());
    EXPECT_TRUE(refused.closedByServer());
    EXPECT_EQ(mgr->sessionCount(), 0u);
    m_enabled = 1;
    zqtest::RawRpcClient accepted(socketPath());
    ASSERT_TRUE(accepted.connected());
    ASSERT_TRUE(zqtest::waitFor([&] { return mgr->sessionCount() == 1; }));
}

TEST_F(Instructions, AFrameOverTheLimitReachesNoWorkerAndTheNextOneDoes) {
    Recorder got;
    CInstructionMgr* mgr = manager(Aldrix::ProcessRole_Master, got);
    ASSERT_EQ(mgr->init(), 0u);
    zqtest::RawRpcClient client(socketPath());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(zqtest::waitFor([&] { return mgr->sessionCount() == 1; }));
    // The largest payload: 2 MiB less the 56-byte header, the NUL included.
    const size_t largest = 2 * 1024 * 1024 - 56;
    const std::string type = "agent_task";
    const std::string fits(largest - type.size() - 2, 'f');
    const std::string over(fits.size() + 1, 'o');
    EXPECT_EQ(mgr->distributeInstructionByRpcInMaster(type.c_str(), fits.c_str(), nullptr, false),
              0u);
    EXPECT_EQ(mgr->distributeInstructionByRpcInMaster(type.c_str(), over.c_str(), nullptr, false),
              0u);
    EXPECT_EQ(mgr->distributeInstructionByRpcInMaster("agent_other", "", nullptr, false), 0u);
    EXPECT_EQ(nextInstruction(client), type + "|" + fits);
    EXPECT_EQ(nextInstruction(client), "agent_other|");
    EXPECT_EQ(mgr->distributeInstructionByRpcInMaster("", "x", nullptr, false), 0xE0010004u);
    EXPECT_EQ(mgr->distributeInstructionByRpcInMaster("t", nullptr, nullptr, false), 0xE0010004u);
}

// Runs `body` in a child process as user `uid`; its exit status (-1 when it did not end).
int asUser(uint32_t uid, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
            ::_exit(100);
        }
        ::_exit(body());
    }
    int status = 0;
    if (!zqtest::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                         std::chrono::seconds(20))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The product's server name: root and the console user's worker may connect, nobody else.
// Every worker runs as root: the console user, like any other user, gets neither the cached
// strategy (it holds the password hashes) nor any later instruction.
TEST_F(Instructions, ServerAdmitsRootOnly) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as other users";
    }
    // The test's host with the product's server name; every admitted worker gets the cache.
    CInstructionMgr* mgr = kept(new CInstructionMgr);
    CInstructionMgr::Host host;
    host.role = Aldrix::ProcessRole_Master;
    host.user = zqtest::frameworkUser();
    host.programDir = m_dir.file("exe/");
    host.agentEnabled = [] { return 1; };
    mgr->setHost(host);
    mgr->setQueueClock(std::make_shared<QuickQueueClock>());
    ASSERT_EQ(mgr->init(), 0u);
    zqtest::writeFile(cacheFile(), R"({"s":{"k":1}})");
    const std::string socket = sys::systemobj::socketDirectory() + Quorvex::kInstructionServerName;
    struct stat st {};
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The file's mode is not the gate: opened to everyone, the server still drops them.
    ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
    for (const std::string& d :
         {m_dir.path(), m_dir.file("exe"), m_dir.file("exe/data"), m_dir.file("exe/data/rpc")}) {
        ::chmod(d.c_str(), 0755);
    }
    // 0: admitted (the cached strategy came); 1: no connection; 2: dropped by the server.
    auto attempt = [&socket] {
        zqtest::RawRpcClient client(socket);
        if (!client.connected()) {
            return 1;
        }
        unsigned type = 0;
        std::string payload;
        return client.receive(&type, &payload) && type == 2 ? 0 : 2;
    };
    sys::hostpaths::ConsoleUser console;
    console.name = "console";
    console.uid = 1000;
    console.gid = 1000;
    sys::hostpaths::setConsoleUser(&console);
    EXPECT_EQ(asUser(kNobody, attempt), 2);
    EXPECT_EQ(asUser(1000, attempt), 2);
    EXPECT_EQ(asUser(0, attempt), 0);
    sys::hostpaths::setConsoleUser(nullptr);
    EXPECT_NE(log().find("拒绝了连接请求：对端进程pid"), std::string::npos);
    EXPECT_NE(log().find("uid[65534]不在允许范围内"), std::string::npos);
    EXPECT_NE(log().find("uid[1000]不在允许范围内"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Waits, retries and reconnection on the test's clock

TEST_F(Instructions, MasterSubscribesAfterTheLastStartUpTickWhenAWorkerNeverComes) {
    Recorder got;
    FakeGateway gw;
    auto clock = std::make_shared<TestClock>();
    gw.clockNow = [clock] { return clock->nowMs(); };
    m_gatewayStarted = false;
    m_workers = 2;
    CInstructionMgr* mgr = manager(Aldrix::ProcessRole_Master, got, &gw, clock);
    ASSERT_EQ(mgr->init(), 0u);
    zqtest::RawRpcClient only(socketPath());
    ASSERT_TRUE(zqtest::waitFor([&] { return mgr->readySessionCount() == 1; }));
    EXPECT_EQ(mgr->start(), 0u);
    EXPECT_EQ(clock->count(50), 600u);
    ASSERT_EQ(gw.subscribedAtMs.size(), 1u);
    EXPECT_EQ(gw.subscribedAtMs[0], 30000);

    // With every worker there, one tick.
    Recorder other;
    FakeGateway gw2;
    auto clock2 = std::make_shared<TestClock>();
    gw2.clockNow = [clock2] { return clock2->nowMs(); };
    m_workers = 1;
    CInstructionMgr* quick = manager(Aldrix::ProcessRole_Master, other, &gw2, clock2, ".2");
    ASSERT_EQ(quick->init(), 0u);
    zqtest::RawRpcClient one(socketPath() + ".2");
    ASSERT_TRUE(zqtest::waitFor([&] { return quick->readySessionCount() == 1; }));
    EXPECT_EQ(quick->start(), 0u);
    EXPECT_EQ(clock2->count(50), 1u);
    ASSERT_EQ(gw2.subscribedAtMs.size(), 1u);
    EXPECT_EQ(gw2.subscribedAtMs[0], 50);
}

TEST_F(Instructions, AFailedSubscriptionIsRetriedEveryFiveMinutes) {
    Recorder got;
    FakeGateway gw;
    gw.failSubscriptions = 2;
    auto clock = std::make_shared<TestClock>();
    m_gatewayStarted = false;
    CInstructionMgr* mgr = manager(Aldrix::ProcessRole_Master, got, &gw, clock);
    ASSERT_EQ(mgr->init(), 0u);
    EXPECT_EQ(mgr->start(), 0xE0010000u);
    ASSERT_TRUE(gw.waitSubscribed());
    EXPECT_EQ(gw.calls(), 3);
    EXPECT_EQ(clock->count(300000), 2u);
    EXPECT_EQ(clock->count(50), 1u);
    ASSERT_EQ(gw.push({{"agent_strategy", R"({"s":{"k":1}})"}}), 0u);
    EXPECT_TRUE(got.waitCount(1));
    EXPECT_EQ(mgr->stop(), 0u);
    EXPECT_EQ(gw.removeCalls, 1);
}

TEST_F(Instructions, WorkerWithoutItsMasterKeepsTryingEveryMinute) {
    Recorder worker;
    auto clock = std::make_shared<TestClock>();
    clock->holdPausesOf(60000);
    CInstructionMgr* w = manager(Aldrix::ProcessRole_Worker, worker, nullptr, clock);
    ASSERT_EQ(w->init(), 0u);
    // No master yet: the start still succeeds, and the reconnection waits out its minute.
    EXPECT_EQ(w->start(), 0u);
    ASSERT_TRUE(clock->waitHeld());

    // The master comes, with a cached strategy for every worker that connects.
    Recorder master;
    m_gatewayStarted = false;
    CInstructionMgr* m = manager(Aldrix::ProcessRole_Master, master);
    ASSERT_EQ(m->init(), 0u);
    zqtest::writeFile(cacheFile(), R"({"cached":{"k":1}})");
    clock->release();
    ASSERT_TRUE(worker.waitCount(1));
    EXPECT_EQ(worker.types(), std::vector<std::string>{"cached"});
    EXPECT_EQ(clock->count(60000), 1u);
    EXPECT_EQ(m->sessionCount(), 1u);
}

// ---------------------------------------------------------------------------------------
// The strategy cache

TEST_F(Instructions, StrategyIsCachedStyledAndSentOnceToAWorkerThatComesLater) {
    Recorder got;
    m_gatewayStarted = false;
    CInstructionMgr* mgr = manager(Aldrix::ProcessRole_Master, got);
    ASSERT_EQ(mgr->init(), 0u);
    EXPECT_EQ(mgr->strategyDirectory(), m_dir.file("exe/framework/strategy/"));
    const std::string strategy = R"({"base":{"enable":1,"pw":"秘密"},"z":{"k":[1,2]},"n":3})";
    EXPECT_EQ(mgr->distributeInstructionInThisProcess("agent_strategy", strategy.c_str()), 0u);
    const std::string styled = CJsonHelper::styledText(parsed(strategy));
    EXPECT_EQ(zqtest::readFile(cacheFile()), styled);
    struct stat st {};
    ASSERT_EQ(::stat(cacheFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    zqtest::RawRpcClient later(socketPath());
    ASSERT_TRUE(later.connected());
    EXPECT_EQ(nextInstruction(later), "agent_strategy|" + styled);
    ASSERT_TRUE(zqtest::waitFor([&] { return mgr->sessionCount() == 1; }));
    EXPECT_EQ(mgr->distributeInstructionByRpcInMaster("agent_other", "marker", nullptr, false), 0u);
    EXPECT_EQ(nextInstruction(later), "agent_other|marker");

    // An empty object replaces the cache and reaches no plug-in.
    const size_t before = got.got().size();
    EXPECT_EQ(mgr->distributeInstructionInThisProcess("agent_strategy", "{}"), 0xE0010004u);
    EXPECT_EQ(zqtest::readFile(cacheFile()), "{}\n");
    EXPECT_EQ(got.got().size(), before);
    // Text that is not JSON leaves the cache as it is.
    EXPECT_EQ(mgr->distributeInstructionInThisProcess("agent_strategy", "{broken"), 0xE0010004u);
    EXPECT_EQ(zqtest::readFile(cacheFile()), "{}\n");
}

TEST_F(Instructions, ReplayAtStartOrOnePullWhenNothingUsableIsCached) {
    const std::string strategy = R"({"cached":{"k":1}})";
    struct Case {
        const char* name;
        const char* at;  // below the strategy directory; null: no file
        std::string text;
        size_t pulls;
        std::vector<std::string> handed;
    } cases[] = {
        {"none", nullptr, "", 1, {}},
        {"unparsable", "agent_strategy", "not json {", 1, {}},
        {"in a subdirectory", "sub/deeper/agent_strategy", strategy, 0, {"cached"}},
        {"beside other files", "agent_strategy", strategy, 0, {"cached"}},
        {"another name", "agent_strategy.bak", strategy, 1, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zqtest::TempDir program;
        Recorder got;
        FakeGateway gw;
        CInstructionMgr* mgr = kept(new CInstructionMgr);
        CInstructionMgr::Host h;
        h.role = Aldrix::ProcessRole_Master;
        h.user = zqtest::frameworkUser();
        h.programDir = program.path();
        h.serverName = serverName() + std::to_string(++n);
        h.gateway = [&gw]() -> gateway::IGateway* { return &gw; };
        h.gatewayStarted = [] { return true; };
        h.distribute = [&got](std::string& type, IInstructionData* data) {
            return got.distribute(type, data);
        };
        mgr->setHost(h);
        mgr->setQueueClock(std::make_shared<QuickQueueClock>());
        ASSERT_EQ(mgr->init(), 0u);
        zqtest::writeFile(program.file("framework/strategy/other.json"), "{}");
        if (c.at != nullptr) {
            fs::create_directories(
                fs::path(program.file(std::string("framework/strategy/") + c.at)).parent_path());
            zqtest::writeFile(program.file(std::string("framework/strategy/") + c.at), c.text);
        }
        EXPECT_EQ(mgr->dispatchCacheStategyInMaster(), 0u);
        EXPECT_EQ(gw.pulls(), c.pulls);
        EXPECT_EQ(got.types(), c.handed);
    }
    // Outside the master nothing is replayed.
    Recorder none;
    CInstructionMgr* worker = manager(Aldrix::ProcessRole_Worker, none);
    ASSERT_EQ(worker->init(), 0u);
    EXPECT_EQ(worker->dispatchCacheStategyInMaster(), 0xE0011307u);
}

TEST_F(Instructions, AWorkerBeforeTheGatewayStartsGetsNothingAndAsksForNoPull) {
    Recorder got;
    FakeGateway gw;
    m_gatewayStarted = false;
    CInstructionMgr* mgr = manager(Aldrix::ProcessRole_Master, got, &gw);
    ASSERT_EQ(mgr->init(), 0u);
    zqtest::RawRpcClient early(socketPath());
    ASSERT_TRUE(early.connected());
    ASSERT_TRUE(zqtest::waitFor([&] { return mgr->sessionCount() == 1; }));
    EXPECT_EQ(mgr->distributeInstructionByRpcInMaster("agent_other", "marker", nullptr, false), 0u);
    EXPECT_EQ(nextInstruction(early), "agent_other|marker");
    // The accept's replay has looked at the gateway before it is said to run.
    ASSERT_TRUE(zqtest::waitFor([&] { return m_startedAsked.load() >= 1; }));
    EXPECT_EQ(gw.pulls(), 0u);
    // Once the gateway runs, the start's replay asks for one pull.
    m_gatewayStarted = true;
    EXPECT_EQ(mgr->dispatchCacheStategyInMaster(), 0u);
    EXPECT_EQ(gw.pulls(), 1u);
}

TEST_F(Instructions, ACacheThatCannotBeWrittenLeavesItsPlaceAndTheStrategyStillGoesOut) {
    Recorder got;
    m_gatewayStarted = false;
    CInstructionMgr* mgr = manager(Aldrix::ProcessRole_Master, got);
    ASSERT_EQ(mgr->init(), 0u);
    fs::create_directories(cacheFile());  // a directory where the file belongs
    EXPECT_EQ(mgr->distributeInstructionInThisProcess("agent_strategy", R"({"s":{"k":1}})"), 0u);
    EXPECT_EQ(got.types(), std::vector<std::string>{"s"});
    EXPECT_TRUE(fs::is_directory(cacheFile()));
}

// ---------------------------------------------------------------------------------------
// Module installs and uninstalls by strategy

// The module thread's clock: its 300 s waits pass one per turn the test grants; every other
// pause passes at once.
class TurnClock final : public Quorvex::IHostClock {
public:
    static constexpr uint32_t kTurnMs = 300000;
    int64_t nowMs() override { return m_now.load(); }
    void waitFor(std::condition_variable&, std::unique_lock<std::mutex>& lock,
                 uint32_t ms) override {
        lock.unlock();
        sleepMs(ms);
        lock.lock();
    }
    void sleepMs(uint32_t ms) override {
        if (ms == kTurnMs) {
            std::unique_lock<std::mutex> hold(m_lock);
            ++m_waiting;
            m_changed.notify_all();
            m_changed.wait(hold, [&] { return m_granted > 0; });
            --m_granted;
            --m_waiting;
        }
        m_now += ms;
    }
    // Lets one wait pass, then waits until the thread waits again (its turn is over).
    bool turn() {
        std::unique_lock<std::mutex> hold(m_lock);
        if (!m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return m_waiting > 0; })) {
            return false;
        }
        ++m_granted;
        m_changed.notify_all();
        // The turn is over once the thread took the grant and waits anew.
        return m_changed.wait_for(hold, std::chrono::seconds(10),
                                  [&] { return m_granted == 0 && m_waiting > 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::atomic<int64_t> m_now{0};
    int m_waiting = 0;
    int m_granted = 0;
};

class Modules : public Instructions {
protected:
    struct State {
        int32_t state;
        std::string depends;
        std::string version;
    };

    CInstructionMgr* moduleManager(std::shared_ptr<Quorvex::IHostClock> clock) {
        CInstructionMgr* mgr = manager(Aldrix::ProcessRole_Master, m_got, &m_gw, nullptr);
        CInstructionMgr::Host h;
        h.role = Aldrix::ProcessRole_Master;
        h.user = zqtest::frameworkUser();
        h.programDir = m_dir.file("exe/");
        h.serverName = serverName();
        h.gateway = [this]() -> gateway::IGateway* { return &m_gw; };
        h.gatewayStarted = [] { return true; };
        h.distribute = [this](std::string& type, IInstructionData* data) {
            return m_got.distribute(type, data);
        };
        h.workerCount = [](unsigned long& n) {
            n = 0;
            return Aldrix::ErrorCode(0);
        };
        h.agentEnabled = [] { return 1; };
        h.moduleState = [this](const char* name, int32_t& state, std::string& depends,
                               std::string& version) -> Aldrix::ErrorCode {
            std::lock_guard<std::mutex> hold(m_lock);
            auto it = m_states.find(name);
            if (it == m_states.end()) {
                state = -11;
                return 0;
            }
            state = it->second.state;
            depends = it->second.depends;
            version = it->second.version;
            return 0;
        };
        h.moduleJobRunning = [this] { return m_jobRunning.load(); };
        h.stopHost = [this] { record("stop"); };
        h.restartHost = [this] { record("restart"); };
        h.markUninstalled = [this](const std::string& name) {
            record("mark " + name);
            return m_markResult.load();
        };
        h.moduleAction = [this](const std::string& name, const char* act) {
            record("act " + name + " " + act);
        };
        h.launchHelper = [this](const std::string& path, const std::string& line) {
            record("launch " + path + " " + line);
            return m_launchResult.load();
        };
        mgr->setHost(h);
        if (clock != nullptr) {
            mgr->setHostClock(clock);
        }
        return mgr;
    }
    void record(const std::string& call) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back(call);
    }
    std::vector<std::string> takeCalls() {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<std::string> out;
        out.swap(m_calls);
        return out;
    }
    // The calls so far, once the install a round handed off (if any) has ended.
    std::vector<std::string> installCalls(CInstructionMgr* mgr) {
        EXPECT_TRUE(zqtest::waitFor([&] { return !mgr->moduleInstallRunning(); }));
        return takeCalls();
    }
    void setStates(std::map<std::string, State> states) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_states = std::move(states);
    }

    Recorder m_got;
    FakeGateway m_gw;
    std::mutex m_lock;
    std::map<std::string, State> m_states;
    std::vector<std::string> m_calls;
    std::atomic<bool> m_jobRunning{false};
    std::atomic<Aldrix::ErrorCode> m_markResult{0};
    std::atomic<Aldrix::ErrorCode> m_launchResult{0};
};

TEST_F(Modules, StrategySectionsBecomeInstallAndUninstallLists) {
    CInstructionMgr* mgr = moduleManager(nullptr);
    using Lists = std::pair<std::vector<std::string>, std::vector<std::string>>;
    struct Case {
        const char* name;
        std::map<std::string, State> states;
        const char* strategy;
        Lists lists;
    } cases[] = {
        {"dependencies first",
         {{"A", {0, "B;C", ""}}},
         R"({"A":{"enable":1}})",
         {{"base", "B", "C", "A"}, {}}},
        {"installed with a version",
         {{"A", {1, "", "1.2"}}},
         R"({"A":{"enable":1}})",
         {{"base"}, {}}},
        {"installed without a version",
         {{"A", {1, "", ""}}},
         R"({"A":{"enable":1}})",
         {{"base", "A"}, {}}},
        {"unknown module", {}, R"({"N":{"enable":1}})", {{"base", "N"}, {}}},
        {"uninstall", {{"X", {1, "", "1"}}}, R"({"X":{"enable":0}})", {{"base"}, {"X"}}},
        {"not installed, not to be", {{"X", {0, "", ""}}}, R"({"X":{"enable":0}})", {{"base"}, {}}},
        {"values that ask for nothing",
         {},
         R"({"a":{"enable":2},"b":{"enable":true},"c":{"enable":"1"},"d":{"enable":1.5},
             "e":{"enable":4294967297},"f":{"enabled":1},"g":1,"base":{"enable":0}})",
         {{"base"}, {}}},
        {"shared dependency once, in the order found",
         {{"A", {0, "C;base", ""}}, {"B", {0, ";C;;D", ""}}},
         R"({"B":{"enable":1},"A":{"enable":1}})",
         {{"base", "C", "A", "D", "B"}, {}}},
        // A name that could add an option to the helper's command line goes nowhere.
        {"names that could carry options",
         {{"A", {0, "B;-ProgramVersion:9;x -ForcedRestart;C", ""}}},
         R"({"x -ForcedRestart":{"enable":1},"A":{"enable":1},"y\"z":{"enable":0}})",
         {{"base", "B", "C", "A"}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setStates(c.states);
        EXPECT_EQ(mgr->_handleModularizeStrategyInMaster(parsed(c.strategy)), 0u);
        EXPECT_EQ(mgr->pendingModuleLists(), c.lists);
    }
    // A newer strategy replaces what was pending.
    setStates({{"A", {0, "", ""}}});
    mgr->_handleModularizeStrategyInMaster(parsed(R"({"A":{"enable":1}})"));
    mgr->_handleModularizeStrategyInMaster(parsed(R"({})"));
    EXPECT_EQ(mgr->pendingModuleLists(), (Lists{{"base"}, {}}));

    Recorder other;
    CInstructionMgr* worker = manager(Aldrix::ProcessRole_Worker, other);
    EXPECT_EQ(worker->_handleModularizeStrategyInMaster(parsed(R"({"A":{"enable":1}})")),
              0xE0011307u);
}

TEST_F(Modules, TheModuleThreadInstallsUninstallsAndStopsTheHostOnlyForARecordedUninstall) {
    auto clock = std::make_shared<TurnClock>();
    CInstructionMgr* mgr = moduleManager(clock);
    ASSERT_EQ(mgr->init(), 0u);
    ASSERT_EQ(mgr->start(), 0u);
    const std::string launch = "launch " + m_dir.file("exe/") + "zqHelper ";
    // A strategy that is dispatched reaches the module step after the plug-ins.
    setStates({{"A", {0, "B;C", ""}}});
    ASSERT_EQ(mgr->distributeInstructionInThisProcess("agent_strategy", R"({"A":{"enable":1}})"),
              0u);
    ASSERT_TRUE(clock->turn());
    EXPECT_EQ(installCalls(mgr), std::vector<std::string>{launch + "-modinstall base;B;C;A;"});
    // Nothing pending: a turn does nothing.
    ASSERT_TRUE(clock->turn());
    EXPECT_TRUE(installCalls(mgr).empty());

    struct Case {
        const char* name;
        std::map<std::string, State> states;
        const char* strategy;
        Aldrix::ErrorCode mark;
        Aldrix::ErrorCode launched;
        std::vector<std::string> calls;
    } cases[] = {
        {"uninstall alone restarts",
         {{"X", {1, "", "1"}}},
         R"({"X":{"enable":0}})",
         0,
         0,
         {"mark X", "stop", "act X post_uninstall", "restart"}},
        {"uninstall and install: the helper restarts",
         {{"X", {1, "", "1"}}, {"B", {0, "", ""}}},
         R"({"X":{"enable":0},"B":{"enable":1}})",
         0,
         0,
         {"mark X", "stop", "act X post_uninstall", launch + "-modinstall base;B; -ForcedRestart"}},
        // The cached strategy asks for the same uninstall at every start: one that cannot be
        // recorded must neither stop nor restart the agent.
        {"nothing marked and nothing to install: no stop, no restart",
         {{"X", {1, "", "1"}}},
         R"({"X":{"enable":0}})",
         0xE0010000,
         0,
         {"mark X"}},
        {"nothing marked with an install: the helper alone, no forced restart",
         {{"X", {1, "", "1"}}, {"B", {0, "", ""}}},
         R"({"X":{"enable":0},"B":{"enable":1}})",
         0xE0010000,
         0,
         {"mark X", launch + "-modinstall base;B;"}},
        {"a helper that cannot start after the stop restarts",
         {{"X", {1, "", "1"}}, {"B", {0, "", ""}}},
         R"({"X":{"enable":0},"B":{"enable":1}})",
         0,
         0xE00110DB,
         {"mark X", "stop", "act X post_uninstall", launch + "-modinstall base;B; -ForcedRestart",
          "restart"}},
        {"a helper that cannot start without a stop changes nothing",
         {{"B", {0, "", ""}}},
         R"({"B":{"enable":1}})",
         0,
         0xE00110DB,
         {launch + "-modinstall base;B;"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setStates(c.states);
        m_markResult = c.mark;
        m_launchResult = c.launched;
        ASSERT_EQ(mgr->_handleModularizeStrategyInMaster(parsed(c.strategy)), 0u);
        ASSERT_TRUE(clock->turn());
        EXPECT_EQ(installCalls(mgr), c.calls);
        EXPECT_EQ(mgr->pendingModuleLists().first, std::vector<std::string>{});
    }
    m_markResult = 0;
    m_launchResult = 0;

    // While a helper job holds its lock the lists wait for the next turn; a newer strategy
    // replaces them in the meantime.
    m_jobRunning = true;
    setStates({{"A", {0, "", ""}}, {"B", {0, "", ""}}});
    mgr->_handleModularizeStrategyInMaster(parsed(R"({"A":{"enable":1}})"));
    ASSERT_TRUE(clock->turn());
    EXPECT_TRUE(installCalls(mgr).empty());
    mgr->_handleModularizeStrategyInMaster(parsed(R"({"B":{"enable":1}})"));
    ASSERT_TRUE(clock->turn());
    EXPECT_TRUE(installCalls(mgr).empty());
    m_jobRunning = false;
    ASSERT_TRUE(clock->turn());
    EXPECT_EQ(installCalls(mgr), std::vector<std::string>{launch + "-modinstall base;B;"});
}

// The product's helper launch: the program must carry the product's signature; a missing or
// unsigned helper is an error for the run, never a crash.
TEST_F(Modules, TheHelperStartsOnlyWhenSigned) {
    const CInstructionMgr::Host product = CInstructionMgr::hostOfQuorvex();
    ASSERT_TRUE(product.launchHelper);
    const std::string helper = m_dir.file("exe/zqHelper");
    const std::string out = m_dir.file("recorded");
    // The recorder writes to its first argument, which a real helper reads as its job.
    const std::string line = out + " -modinstall base;B; -ForcedRestart";
    EXPECT_EQ(product.launchHelper(helper, line), 0xE00110DBu);
    fs::copy_file(zqtest::testPath("ZQ_FIXTURE_PROG_UNSIGNED"), helper);
    EXPECT_EQ(product.launchHelper(helper, line), 0xE00110DBu);
    EXPECT_FALSE(fs::exists(out));
    if (!ZQ_FIXTURES_SIGNED) {
        GTEST_SKIP() << "the build has no signing key: the recorder is unsigned";
    }
    fs::remove(helper);
    fs::copy_file(zqtest::testPath("ZQ_FIXTURE_PROG_SIGNED"), helper);
    ASSERT_EQ(product.launchHelper(helper, line), 0u);
    ASSERT_TRUE(zqtest::waitFor([&] { return fs::exists(out); }));
    const std::string recorded = zqtest::readFile(out);
    EXPECT_EQ(recorded.substr(recorded.find('\n') + 1),
              out + "\n-modinstall\nbase;B;\n-ForcedRestart\n");
}

}  // namespace
