// Stand-ins a plug-in's tests hand it through its framework user: a user that answers chosen
// identifiers itself and forwards every other one, recording what was asked; recording
// instruction and report services behind the plug-in host's public interfaces; a clock whose
// pauses return at once; an install directory of the test's choosing; and instruction data over
// a real bundle.
//
// The service stand-ins count no references and live as long as the process, like the host's
// own services, because a plug-in keeps what it was given.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "AldrixObject.h"
#include "IAldrix.h"
#include "IDataBundle.h"
#include "IInstruction.h"
#include "IPlugin.h"
#include "IQuorvex.h"
#include "IReport.h"
#include "packages/os/IEnvVariable.h"
#include "packages/os/IOS.h"
#include "packages/time/ITime.h"

namespace plugtest {

using Aldrix::ErrorCode;

// The nine bundle operations forwarded to an inner bundle (0xE0010000 without one).
#define PLUGTEST_FORWARD_BUNDLE(inner)                                                            \
    ErrorCode clearBundle() override {                                                            \
        return inner ? inner->clearBundle() : 0xE0010000;                                         \
    }                                                                                             \
    ErrorCode cloneBundle(Aldrix::IDataBundleBase* t, bool o) override {                          \
        return inner ? inner->cloneBundle(t, o) : 0xE0010000;                                     \
    }                                                                                             \
    ErrorCode hasBundleValue(const char* k, bool& p) override {                                   \
        return inner ? inner->hasBundleValue(k, p) : 0xE0010000;                                  \
    }                                                                                             \
    ErrorCode eraseBundleValue(const char* k) override {                                          \
        return inner ? inner->eraseBundleValue(k) : 0xE0010000;                                   \
    }                                                                                             \
    ErrorCode getBundleValueType(const char* k, Aldrix::VALUETYPE& t) override {                  \
        return inner ? inner->getBundleValueType(k, t) : 0xE0010000;                              \
    }                                                                                             \
    ErrorCode putBundleValue(const char* k, Aldrix::VALUETYPE t, const void* d, size_t n, bool o) \
        override {                                                                                \
        return inner ? inner->putBundleValue(k, t, d, n, o) : 0xE0010000;                         \
    }                                                                                             \
    ErrorCode getBundleValue(const char* k, Aldrix::VALUETYPE t, unsigned char* b, size_t* n)     \
        override {                                                                                \
        return inner ? inner->getBundleValue(k, t, b, n) : 0xE0010000;                            \
    }                                                                                             \
    ErrorCode getBundleValueCount(size_t& c) override {                                           \
        return inner ? inner->getBundleValueCount(c) : 0xE0010000;                                \
    }                                                                                             \
    ErrorCode getBundleKeyList(Aldrix::IBundleKeyList** l) override {                             \
        return inner ? inner->getBundleKeyList(l) : 0xE0010000;                                   \
    }

// A new "aldrix.IDataBundle" through `user` (one reference for the caller), or null.
inline Aldrix::IDataBundle* newBundle(const Aldrix::IAldrixUser* user) {
    void* p = nullptr;
    if (user->createAldrixInterface(Aldrix::ALDRIXInterface_package_IDataBundle, &p) != 0) {
        return nullptr;
    }
    return static_cast<Aldrix::IDataBundle*>(p);
}

// Matches a name against an interface's three identifier forms.
template <class I>
bool answersTo(const char* name) {
    constexpr Aldrix::InterfaceIdSet ids = Aldrix::interfaceIds<I>();
    return std::strcmp(name, ids.shortId) == 0 ||
           (ids.subId[0] != '\0' && std::strcmp(name, ids.subId) == 0) ||
           std::strcmp(name, ids.fullId) == 0;
}

// One instruction as the host hands it over: values put by the test into a real bundle.
class TestInstruction final : public Quorvex::instruction::IInstructionData {
public:
    explicit TestInstruction(const Aldrix::IAldrixUser* user) : m_inner(newBundle(user)) {}

    // A task of `type` with `id` (each left out when nullopt-like INT32_MIN).
    static TestInstruction* task(const Aldrix::IAldrixUser* user, int32_t type, int32_t id) {
        auto* t = new TestInstruction(user);
        t->putInt("instructionClass", 2);
        if (type != INT32_MIN) {
            t->putInt("task_type", type);
        }
        if (id != INT32_MIN) {
            t->putInt("task_id", id);
        }
        return t;
    }

    void putInt(const char* key, int32_t v) {
        m_inner->putBundleValue(key, Aldrix::VT_INT32, &v, sizeof(v), true);
    }
    void putText(const char* key, const std::string& v) {
        m_inner->putBundleValue(key, Aldrix::VT_UTF8, v.c_str(), v.size() + 1, true);
    }

    PLUGTEST_FORWARD_BUNDLE(m_inner)

    // The instruction's type text ("default" unless set): a strategy's name.
    void setType(const std::string& type) { m_type = type; }
    ErrorCode getType(char* buffer, unsigned long* length) override {
        if (length == nullptr) {
            return Aldrix::ERR_INVALID_ARG;
        }
        const bool fits = buffer != nullptr && *length > m_type.size();
        *length = m_type.size() + 1;
        if (!fits) {
            return 0xE0010005;
        }
        std::memcpy(buffer, m_type.c_str(), m_type.size() + 1);
        return 0;
    }

    uint32_t addRef() override { return ++m_refs; }
    uint32_t release() override {
        const uint32_t now = --m_refs;
        if (now == 0) {
            m_inner->release();
            delete this;
        }
        return now;
    }
    ErrorCode queryInterface(const char* name, void** out) override {
        if (answersTo<Quorvex::instruction::IInstructionData>(name)) {
            *out = static_cast<Quorvex::instruction::IInstructionData*>(this);
        } else if (answersTo<Aldrix::IAldrixUnknown>(name)) {
            *out = static_cast<Aldrix::IAldrixUnknown*>(this);
        } else {
            return Aldrix::ERR_NO_INTERFACE;
        }
        addRef();
        return 0;
    }
    // Live references (the test's one included).
    uint32_t refs() const { return m_refs.load(); }

private:
    ~TestInstruction() = default;
    Aldrix::IDataBundle* m_inner;
    std::string m_type = "default";
    std::atomic<uint32_t> m_refs{1};
};

// Counts no references: lives as long as the process.
#define PLUGTEST_UNCOUNTED()                                          \
    uint32_t addRef() override {                                      \
        return Aldrix::kSingletonRefCount;                            \
    }                                                                 \
    uint32_t release() override {                                     \
        return Aldrix::kSingletonRefCount;                            \
    }                                                                 \
    ErrorCode queryInterface(const char* name, void** out) override { \
        if (name == nullptr || out == nullptr) {                      \
            return Aldrix::ERR_INVALID_ARG;                           \
        }                                                             \
        void* found = answer(name);                                   \
        if (found == nullptr) {                                       \
            return Aldrix::ERR_NO_INTERFACE;                          \
        }                                                             \
        *out = found;                                                 \
        return 0;                                                     \
    }

// One task result the plug-in gave.
struct Feedback {
    long long taskId;
    long long status;
    std::string detail;
};

class RecordingInstruction : public Quorvex::instruction::IInstructionEx {
public:
    PLUGTEST_UNCOUNTED()

    ErrorCode finishInstruction(Aldrix::IAldrixUser*, int, const char*) override { return 0; }
    ErrorCode getInstructionFile(Aldrix::IAldrixUser*, const char*, const char*) override {
        return 0;
    }
    ErrorCode finishInstructionEx(Aldrix::IAldrixUser*, Quorvex::instruction::IInstructionData*,
                                  int, int) override {
        return 0;
    }
    ErrorCode finishTask(Aldrix::IAldrixUser* user, long long taskId, long long status,
                         const char* detail) override {
        if (user == nullptr || detail == nullptr) {
            return Aldrix::ERR_INVALID_ARG;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_feedback.push_back(Feedback{taskId, status, detail});
        m_changed.notify_all();
        return 0;
    }
    ErrorCode getInstructionFileByDownloadId(Aldrix::IAldrixUser*, const char*,
                                             const char*) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    ErrorCode interfaceVersion(Aldrix::IAldrixUser*) override { return 2; }
    ErrorCode finishTaskToLocalDB(Aldrix::IAldrixUser*, long long, long long,
                                  const char*) override {
        return 0;
    }

    std::vector<Feedback> feedback() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_feedback;
    }
    // Waits until `count` results were given; whether they were.
    bool waitForFeedback(size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return m_feedback.size() >= count; });
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_feedback.clear();
    }

private:
    void* answer(const char* name) {
        if (answersTo<Quorvex::instruction::IInstructionEx>(name) ||
            answersTo<Quorvex::instruction::IInstruction>(name) ||
            answersTo<Aldrix::IAldrixUnknown>(name)) {
            return static_cast<Quorvex::instruction::IInstructionEx*>(this);
        }
        return nullptr;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Feedback> m_feedback;
};

// One file the plug-in handed over.
struct Upload {
    std::string path;
    unsigned id = 0;
    int32_t taskId = 0;
    std::string md5;
    std::string bytes;  // the file as it was when handed over
};

class RecordingReport : public Quorvex::report::IReportEx {
public:
    PLUGTEST_UNCOUNTED()

    ErrorCode send(Aldrix::IAldrixUser*, Quorvex::report::IReportData*, unsigned) override {
        return 0;
    }
    ErrorCode sendRawData(Aldrix::IAldrixUser*, const char*, unsigned) override { return 0; }
    ErrorCode sendJsonData(Aldrix::IAldrixUser*, Aldrix::encoding::json::ISafeJsonValue*,
                           unsigned) override {
        return 0;
    }
    ErrorCode interfaceVersion(Aldrix::IAldrixUser*) override { return 4; }
    ErrorCode sendFileData(Aldrix::IAldrixUser* user, const char* path, Aldrix::IDataBundle* params,
                           unsigned id) override {
        if (user == nullptr || path == nullptr) {
            return Aldrix::ERR_INVALID_ARG;
        }
        Upload u;
        u.path = path;
        u.id = id;
        if (params != nullptr) {
            u.taskId = params->getBundleValueTemplate<int32_t, Aldrix::VT_INT32>("task_id", -1);
            u.md5 = params->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>("md5", "");
        }
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        u.bytes = bytes.str();
        std::lock_guard<std::mutex> lock(m_lock);
        m_uploads.push_back(u);
        if (m_onUpload) {
            m_onUpload(u);
        }
        return m_result;
    }
    ErrorCode sendEx(Aldrix::IAldrixUser*, Quorvex::report::IReportData*,
                     Quorvex::report::IReportData*, unsigned) override {
        return 0;
    }
    ErrorCode sendRawDataEx(Aldrix::IAldrixUser*, Quorvex::report::IReportData*, const char*,
                            unsigned) override {
        return 0;
    }
    ErrorCode sendJsonDataEx(Aldrix::IAldrixUser*, Quorvex::report::IReportData*,
                             Aldrix::encoding::json::ISafeJsonValue*, unsigned) override {
        return 0;
    }
    ErrorCode sendFileDataEx(Aldrix::IAldrixUser* user, const char* path,
                             Aldrix::IDataBundle* params, unsigned, unsigned id) override {
        return sendFileData(user, path, params, id);
    }

    std::vector<Upload> uploads() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_uploads;
    }
    // What sendFileData answers from now on.
    void respondWith(ErrorCode rc) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_result = rc;
    }
    // Called with each upload, under the recorder's lock.
    void onUpload(std::function<void(const Upload&)> hook) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_onUpload = std::move(hook);
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_uploads.clear();
        m_result = 0;
        m_onUpload = nullptr;
    }

private:
    void* answer(const char* name) {
        if (answersTo<Quorvex::report::IReportEx>(name) ||
            answersTo<Quorvex::report::IReport>(name) || answersTo<Aldrix::IAldrixUnknown>(name)) {
            return static_cast<Quorvex::report::IReportEx*>(this);
        }
        return nullptr;
    }

    std::mutex m_lock;
    std::vector<Upload> m_uploads;
    ErrorCode m_result = 0;
    std::function<void(const Upload&)> m_onUpload;
};

class StandinReportData : public Quorvex::report::IReportData {
public:
    explicit StandinReportData(const Aldrix::IAldrixUser* user) : m_inner(newBundle(user)) {}
    PLUGTEST_UNCOUNTED()
    PLUGTEST_FORWARD_BUNDLE(m_inner)
    ErrorCode setReportMethod(Quorvex::report::ReportMethod method) override {
        m_method = method;
        return 0;
    }
    Quorvex::report::ReportMethod getReportMethod() override { return m_method; }

private:
    void* answer(const char* name) {
        if (answersTo<Quorvex::report::IReportData>(name)) {
            return static_cast<Quorvex::report::IReportData*>(this);
        }
        if (answersTo<Aldrix::IAldrixUnknown>(name)) {
            return static_cast<Aldrix::IAldrixUnknown*>(this);
        }
        return nullptr;
    }
    Aldrix::IDataBundle* m_inner;
    Quorvex::report::ReportMethod m_method = 0;
};

class StandinQuorvex : public Quorvex::IQuorvex {
public:
    PLUGTEST_UNCOUNTED()
    ErrorCode init(Aldrix::IAldrixUser*, Aldrix::ProcessRole, const char*) override { return 0; }
    ErrorCode unInit(Aldrix::IAldrixUser*) override { return 0; }
    ErrorCode startRun(Aldrix::IAldrixUser*) override { return 0; }
    ErrorCode stopRun(Aldrix::IAldrixUser*) override { return 0; }
    ErrorCode restart(Aldrix::IAldrixUser*) override { return 0; }
    ErrorCode indicate(Aldrix::IAldrixUser*, int, void*) override { return 0; }

private:
    void* answer(const char* name) {
        return answersTo<Quorvex::IQuorvex>(name) || answersTo<Aldrix::IAldrixUnknown>(name)
                   ? static_cast<Quorvex::IQuorvex*>(this)
                   : nullptr;
    }
};

// Pauses that return at once, recorded; or, with `realPauses`, the framework's own.
class FakeTime : public Aldrix::time::ITime {
public:
    PLUGTEST_UNCOUNTED()
    ErrorCode sleepForMilliseconds(Aldrix::IAldrixUser* user, uint32_t ms) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_pauses.push_back(ms);
        }
        Aldrix::time::ITime* real = m_real.load();
        if (real != nullptr) {
            return real->sleepForMilliseconds(user, ms);
        }
        if (user == nullptr) {
            return Aldrix::ERR_INVALID_ARG;
        }
        return 0;
    }
    std::vector<uint32_t> pauses() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_pauses;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pauses.clear();
    }
    // Pauses really wait, through `real` (null: they return at once again).
    void realPauses(Aldrix::time::ITime* real) { m_real = real; }

private:
    void* answer(const char* name) {
        return answersTo<Aldrix::time::ITime>(name) || answersTo<Aldrix::IAldrixUnknown>(name)
                   ? static_cast<Aldrix::time::ITime*>(this)
                   : nullptr;
    }
    std::mutex m_lock;
    std::vector<uint32_t> m_pauses;
    std::atomic<Aldrix::time::ITime*> m_real{nullptr};
};

// "%basedir%", and the running executable's directory, as an install directory of the test's
// choosing (ending in "/"); everything else as the framework answers it.
class InstallDir : public Aldrix::os::IEnvVariable, public Aldrix::os::IOS {
public:
    InstallDir(Aldrix::os::IEnvVariable* env, Aldrix::os::IOS* os) : m_env(env), m_os(os) {}

    uint32_t addRef() override { return Aldrix::kSingletonRefCount; }
    uint32_t release() override { return Aldrix::kSingletonRefCount; }
    ErrorCode queryInterface(const char* name, void** out) override {
        if (answersTo<Aldrix::os::IEnvVariable>(name)) {
            *out = static_cast<Aldrix::os::IEnvVariable*>(this);
        } else if (answersTo<Aldrix::os::IOS>(name)) {
            *out = static_cast<Aldrix::os::IOS*>(this);
        } else {
            return Aldrix::ERR_NO_INTERFACE;
        }
        return 0;
    }

    void set(const std::string& dir) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_dir = dir;
    }
    std::string get() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_dir;
    }

    ErrorCode parseVariableStringA(const char* text, char* buffer, size_t* size,
                                   bool& expanded) override {
        static constexpr char kBase[] = "%basedir%";
        if (text != nullptr && std::strncmp(text, kBase, sizeof(kBase) - 1) == 0) {
            if (size == nullptr) {
                return Aldrix::ERR_INVALID_ARG;
            }
            const std::string out = get() + (text + sizeof(kBase) - 1);
            const ErrorCode rc = Aldrix::copyTextOut(out, buffer, size);
            if (rc == 0) {
                expanded = true;
            }
            return rc;
        }
        return m_env->parseVariableStringA(text, buffer, size, expanded);
    }
    ErrorCode parseVariableStringW(const wchar_t* text, wchar_t* buffer, size_t* size,
                                   bool& expanded) override {
        return m_env->parseVariableStringW(text, buffer, size, expanded);
    }
    ErrorCode addCustomVariableA(Aldrix::IAldrixUser* user, const char* token,
                                 const char* value) override {
        return m_env->addCustomVariableA(user, token, value);
    }
    ErrorCode addCustomVariableW(Aldrix::IAldrixUser* user, const wchar_t* token,
                                 const wchar_t* value) override {
        return m_env->addCustomVariableW(user, token, value);
    }

    int64_t getPid() override { return m_os->getPid(); }
    int64_t getPPid() override { return m_os->getPPid(); }
    int64_t getTid() override { return m_os->getTid(); }
    ErrorCode getCurProcessFullPathA(char* b, size_t* n) override {
        return m_os->getCurProcessFullPathA(b, n);
    }
    ErrorCode getCurProcessFullPathW(wchar_t* b, size_t* n) override {
        return m_os->getCurProcessFullPathW(b, n);
    }
    ErrorCode getCurProcessDirectoryA(char* b, size_t* n) override {
        if (b == nullptr || n == nullptr) {
            return Aldrix::ERR_INVALID_ARG;
        }
        return Aldrix::copyTextOut(get(), b, n);
    }
    ErrorCode getCurProcessDirectoryW(wchar_t* b, size_t* n) override {
        return m_os->getCurProcessDirectoryW(b, n);
    }
    ErrorCode getCurProcessNameA(char* b, size_t* n) override {
        return m_os->getCurProcessNameA(b, n);
    }
    ErrorCode getCurProcessNameW(wchar_t* b, size_t* n) override {
        return m_os->getCurProcessNameW(b, n);
    }
    ErrorCode getOSRootDirectoryA(char* b, size_t* n) override {
        return m_os->getOSRootDirectoryA(b, n);
    }
    ErrorCode getOSRootDirectoryW(wchar_t* b, size_t* n) override {
        return m_os->getOSRootDirectoryW(b, n);
    }

private:
    Aldrix::os::IEnvVariable* m_env;
    Aldrix::os::IOS* m_os;
    std::mutex m_lock;
    std::string m_dir;
};

// A framework user that answers chosen identifiers itself (an object, or a failure code) and
// forwards every other one to the user it wraps; every identifier asked for is recorded.
class DecoratedUser : public Aldrix::IAldrixUser {
public:
    explicit DecoratedUser(Aldrix::IAldrixUser* inner) : m_inner(inner) {}

    uint32_t addRef() override { return Aldrix::kSingletonRefCount; }
    uint32_t release() override { return Aldrix::kSingletonRefCount; }
    ErrorCode queryInterface(const char* name, void** out) override {
        if (answersTo<Aldrix::IAldrixUser>(name) || answersTo<Aldrix::IAldrixUnknown>(name)) {
            *out = static_cast<Aldrix::IAldrixUser*>(this);
            return 0;
        }
        return Aldrix::ERR_NO_INTERFACE;
    }
    ErrorCode getBusinessName(char* buf, size_t* len) const override {
        return m_inner->getBusinessName(buf, len);
    }
    ErrorCode getUserName(char* buf, size_t* len) const override {
        return m_inner->getUserName(buf, len);
    }
    ErrorCode createAldrixUser(const char* b, const char* u,
                               Aldrix::IAldrixUser** out) const override {
        return m_inner->createAldrixUser(b, u, out);
    }
    ErrorCode createAldrixInterface(const char* id, void** out) const override {
        if (id == nullptr || out == nullptr) {
            return Aldrix::ERR_INVALID_ARG;
        }
        std::unique_lock<std::mutex> lock(m_lock);
        m_asked.push_back(id);
        auto failed = m_failures.find(id);
        if (failed != m_failures.end()) {
            return failed->second;
        }
        auto own = m_objects.find(id);
        if (own != m_objects.end()) {
            *out = own->second;
            return 0;
        }
        lock.unlock();
        return m_inner->createAldrixInterface(id, out);
    }

    // `id` answers `object` (an interface pointer of the identifier's type, never released).
    void answer(const std::string& id, void* object) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_objects[id] = object;
    }
    // `id` goes to the wrapped user again.
    void forget(const std::string& id) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_objects.erase(id);
    }
    // `id` answers the code `rc` (0: succeeds without an object).
    void fail(const std::string& id, ErrorCode rc) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_failures[id] = rc;
    }
    void clearFailures() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_failures.clear();
    }
    std::vector<std::string> asked() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_asked;
    }
    void clearAsked() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_asked.clear();
    }

private:
    Aldrix::IAldrixUser* m_inner;
    mutable std::mutex m_lock;
    mutable std::vector<std::string> m_asked;
    std::map<std::string, void*> m_objects;
    std::map<std::string, ErrorCode> m_failures;
};

// The host's services and the framework seams a plug-in is given in a test process: one set
// per process, over the framework user `inner`.
class PluginStandins {
public:
    explicit PluginStandins(Aldrix::IAldrixUser* inner)
        : user(inner),
          reportData(inner),
          installDir(create<Aldrix::os::IEnvVariable>(inner), create<Aldrix::os::IOS>(inner)) {
        user.answer(Quorvex::report::ALDRIXInterface_package_IReport,
                    static_cast<Quorvex::report::IReport*>(&report));
        user.answer(Quorvex::report::ALDRIXInterface_package_IReportEx,
                    static_cast<Quorvex::report::IReportEx*>(&report));
        user.answer(Quorvex::report::ALDRIXInterface_package_IReportData,
                    static_cast<Quorvex::report::IReportData*>(&reportData));
        user.answer(Quorvex::instruction::ALDRIXInterface_package_IInstruction,
                    static_cast<Quorvex::instruction::IInstruction*>(&instruction));
        user.answer(Quorvex::instruction::ALDRIXInterface_package_IInstructionEx,
                    static_cast<Quorvex::instruction::IInstructionEx*>(&instruction));
        user.answer(Quorvex::ALDRIXInterface_package_IQuorvex,
                    static_cast<Quorvex::IQuorvex*>(&quorvex));
        user.answer(Aldrix::time::ALDRIXInterface_package_ITime,
                    static_cast<Aldrix::time::ITime*>(&time));
        user.answer(Aldrix::os::ALDRIXInterface_package_IEnvVariable,
                    static_cast<Aldrix::os::IEnvVariable*>(&installDir));
        user.answer(Aldrix::os::ALDRIXInterface_package_IOS,
                    static_cast<Aldrix::os::IOS*>(&installDir));
    }

    DecoratedUser user;
    RecordingInstruction instruction;
    RecordingReport report;
    StandinReportData reportData;
    StandinQuorvex quorvex;
    FakeTime time;
    InstallDir installDir;

private:
    template <class I>
    static I* create(Aldrix::IAldrixUser* inner) {
        void* p = nullptr;
        inner->createAldrixInterface(Aldrix::interfaceIds<I>().fullId, &p);
        return static_cast<I*>(p);
    }
};

}  // namespace plugtest
