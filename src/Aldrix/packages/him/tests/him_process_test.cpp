// Process elements of children of this test, process queries and ending processes.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "SignTestSupport.h"
#include "TestSupport.h"
#include "him_test_support.h"
#include "packages/him/process/HIM_ProcessImpl.h"
#include "packages/him/process/HimProcessProps.h"
#include "system/userinfo_internal.h"

namespace {
namespace process_cases {

using namespace himtest;

HIM_ProcessGen* gen() {
    static HIM_ProcessGen* g = create<HIM_ProcessGen>("FFAC0CF5-1E08-44DA-9868-402F1CD5F5A1");
    return g;
}

HIM_ProcessOper* oper() {
    static HIM_ProcessOper* o = create<HIM_ProcessOper>("6A85BE70-CDAF-47A9-8E0A-A24854C9ED34");
    return o;
}

IAldrixUser* user() {
    return zqtest::frameworkUser();
}

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string readLink(const std::string& path) {
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// A unique program name per child, so name queries find only it.
std::string uniqueName() {
    static std::atomic<int> counter{0};
    return "zqsleep-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// A copy of sleep under a unique name, started in `cwd` with "<copy> 30"; killed and reaped on
// destruction. With `asUid` the child first drops to that user.
class SleepChild {
public:
    SleepChild(const zqtest::TempDir& dir, const std::string& cwd, uid_t asUid = 0, gid_t asGid = 0,
               const std::string& signer = "")
        : name(uniqueName()), program(dir.file(name)) {
        zqtest::writeFile(program, zqtest::readFile("/bin/sleep"));
        chmod(program.c_str(), 0755);
        if (!signer.empty()) {
            signtest::sign(program, signer, "com.zq.sleep");
        }
        chmod(dir.path().c_str(), 0755);
        startedMs = nowMs();
        pid = fork();
        if (pid == 0) {
            if (asUid != 0 && (setgid(asGid) != 0 || setuid(asUid) != 0)) {
                _exit(126);
            }
            if (chdir(cwd.c_str()) != 0) {
                _exit(125);
            }
            execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Running once its image is the copy and its arguments are in place: execve switches
        // the image before it sets up the argument area.
        const std::string proc = "/proc/" + std::to_string(pid);
        const std::string args = program + std::string(
                                               "\0"
                                               "30\0",
                                               4);
        EXPECT_TRUE(zqtest::waitFor([&] {
            return readLink(proc + "/exe") == program &&
                   zqtest::readFile(proc + "/cmdline") == args;
        }));
    }
    ~SleepChild() { stop(); }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

    std::string name;
    std::string program;
    pid_t pid = -1;
    int64_t startedMs = 0;
};

struct ProcElement {
    HIM_Process* e = nullptr;
    ErrorCode rc = 0;
    ProcElement(int64_t pid, long long flags, long long flags2 = 0) {
        rc = gen()->getProcessById(user(), pid, &e, flags, flags2);
    }
    ~ProcElement() {
        if (e != nullptr) {
            e->release();
        }
    }
};

std::string digestBy(const char* tool, const std::string& path) {
    zqtest::ProcessResult r = zqtest::runProcess({tool, path});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output.substr(0, r.output.find(' '));
}

// The pids of a process list.
std::vector<long long> pidsOf(HIM_ProcessList* list) {
    std::vector<long long> pids;
    if (list == nullptr) {
        return pids;
    }
    for (size_t i = 0; i < list->getCount(); ++i) {
        HIM_Process* p = nullptr;
        EXPECT_EQ(list->getInstanceByIndex(i, &p), 0u);
        pids.push_back(number<long long, VT_INT64>(p, 0x1));
        p->release();
    }
    list->release();
    return pids;
}

std::vector<long long> pidsOf(HIM_SystemElementList* list) {
    Members m(list);
    std::vector<long long> pids;
    for (HIM_SystemElement* e : m.items()) {
        pids.push_back(number<long long, VT_INT64>(e, 0x1));
    }
    return pids;
}

bool contains(const std::vector<long long>& pids, pid_t pid) {
    return std::find(pids.begin(), pids.end(), static_cast<long long>(pid)) != pids.end();
}

TEST(HimProcess, OwnFactsOfAChild) {
    zqtest::TempDir dir;
    const std::string cwd = dir.file("work");
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    SleepChild child(dir, cwd);
    const long long kOwn = 0x1 | 0x2 | 0x8 | 0x20 | 0x400 | 0x8000 | 0x100000000000LL |
                           0x200000000000LL | 0x20000000000000LL;
    ProcElement p(child.pid, kOwn);
    ASSERT_EQ(p.rc, 0u);
    EXPECT_EQ(p.e->getType(), ElementType_Process);
    EXPECT_EQ((number<int64_t, VT_INT64>(p.e, 0x1)), child.pid);
    EXPECT_EQ(text(p.e, 0x2), child.name);
    EXPECT_EQ(text(p.e, 0x400), child.program);
    EXPECT_EQ(text(p.e, 0x20), cwd);
    EXPECT_EQ(text(p.e, 0x8000), child.program + " 30");
    EXPECT_EQ((number<int64_t, VT_INT64>(p.e, 0x8)), getpid());
    EXPECT_EQ((number<int64_t, VT_INT64>(p.e, 0x100000000000LL)), geteuid());
    sys::detail::PasswdRecord me;
    ASSERT_TRUE(me.lookupByUid(geteuid()));
    EXPECT_EQ(text(p.e, 0x200000000000LL), me.get()->pw_name);
    const int64_t start = number<int64_t, VT_INT64>(p.e, 0x20000000000000LL);
    // The kernel gives the boot time in whole seconds, so the start may read up to a second early.
    EXPECT_LE(std::llabs(start - child.startedMs), 1500) << "start time within a second";
    EXPECT_EQ(keys(p.e).size(), 9u);
    IIntDataBundle* extend = nullptr;
    EXPECT_EQ(p.e->getExtendPropBundle(&extend), 0u);
    EXPECT_EQ(extend, nullptr);

    // The executable's digests equal the tools'.
    ProcElement digests(child.pid, 0x20000000000LL | 0x40000000000LL);
    EXPECT_EQ(text(digests.e, 0x20000000000LL), digestBy("/usr/bin/md5sum", child.program));
    EXPECT_EQ(text(digests.e, 0x40000000000LL), digestBy("/usr/bin/sha256sum", child.program));
    EXPECT_EQ(keys(digests.e).size(), 2u) << "the path is read, not stored";

    // The name alone reads the path but stores only the name.
    ProcElement nameOnly(child.pid, 0x2);
    EXPECT_EQ(keys(nameOnly.e), (std::vector<long long>{0x2}));
    EXPECT_EQ(text(nameOnly.e, 0x2), child.name);

    // An unsigned program: the signature status of an unsigned file; no signer.
    ProcElement sign(child.pid, 0x80000000LL | 0x200000000LL);
    EXPECT_TRUE(has(sign.e, 0x200000000LL));
}

TEST(HimProcess, SignerOfASignedExecutable) {
    ZQ_REQUIRE_TEST_PKI();
    zqtest::TempDir dir;
    SleepChild child(dir, "/", 0, 0, "identity-one");
    const long long kSign = 0x80000000LL | 0x100000000LL | 0x200000000LL | 0x400000000LL;
    ProcElement p(child.pid, kSign);
    ASSERT_EQ(p.rc, 0u);
    const signtest::Facts facts = signtest::readFacts(child.program);
    EXPECT_EQ(text(p.e, 0x80000000LL), signtest::kIdentityOne);
    EXPECT_EQ((number<int32_t, VT_INT32>(p.e, 0x200000000LL)), facts.status);
    EXPECT_EQ((number<int32_t, VT_INT32>(p.e, 0x100000000LL)), facts.signType);
    EXPECT_EQ(text(p.e, 0x400000000LL), facts.chain);
}

TEST(HimProcess, OwnerOfAChildOfAnotherUser) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a child as nobody";
    }
    sys::detail::PasswdRecord nobody;
    ASSERT_TRUE(nobody.lookupByName("nobody"));
    zqtest::TempDir dir;
    SleepChild child(dir, "/", nobody.get()->pw_uid, nobody.get()->pw_gid);
    ProcElement p(child.pid, 0x100000000000LL | 0x200000000000LL);
    ASSERT_EQ(p.rc, 0u);
    EXPECT_EQ((number<int64_t, VT_INT64>(p.e, 0x100000000000LL)),
              static_cast<int64_t>(nobody.get()->pw_uid));
    EXPECT_EQ(text(p.e, 0x200000000000LL), "nobody");
}

TEST(HimProcess, EndedAndZombieProcessesAndArguments) {
    const pid_t exited = fork();
    if (exited == 0) {
        _exit(0);
    }
    ASSERT_EQ(waitpid(exited, nullptr, 0), exited);
    ProcElement gone(exited, 0x1);
    EXPECT_EQ(gone.rc, 0xE0010020u);
    EXPECT_EQ(gone.e, nullptr);

    const pid_t zombie = fork();
    if (zombie == 0) {
        _exit(0);
    }
    const std::string stat = "/proc/" + std::to_string(zombie) + "/stat";
    ASSERT_TRUE(zqtest::waitFor([&] {
        const std::string s = zqtest::readFile(stat);
        const size_t close = s.rfind(')');
        return close != std::string::npos && s.size() > close + 2 && s[close + 2] == 'Z';
    }));
    ProcElement z(zombie, 0x1);
    EXPECT_EQ(z.rc, 0xE0010020u);
    waitpid(zombie, nullptr, 0);

    HIM_Process* out = nullptr;
    EXPECT_EQ(gen()->getProcessById(user(), -1, &out, 0x1, 0), 0xE0010004u);
    EXPECT_EQ(gen()->getProcessById(nullptr, getpid(), &out, 0x1, 0), 0xE0010004u);
    EXPECT_EQ(gen()->getProcessById(user(), getpid(), nullptr, 0x1, 0), 0xE0010004u);
    EXPECT_EQ(gen()->getProcessById(user(), getpid(), &out, 0, 0), 0xE0010004u);
    ProcElement bare(getpid(), 0, 0x1);
    ASSERT_EQ(bare.rc, 0u);
    EXPECT_TRUE(keys(bare.e).empty());
    HIM_ProcessList* list = nullptr;
    EXPECT_EQ(gen()->getProcessByNameOrPath(user(), nullptr, nullptr, &list, 0x1, 0), 0xE0010004u);
    EXPECT_EQ(gen()->getProcessByNameOrPath(user(), "x", nullptr, nullptr, 0x1, 0), 0xE0010004u);
    EXPECT_EQ(gen()->getProcessByNameOrPath(user(), "x", nullptr, &list, 0, 0), 0xE0010004u);
}

TEST(HimProcess, ByNameOrPath) {
    zqtest::TempDir dir;
    SleepChild a(dir, "/");
    SleepChild b(dir, "/");
    zqtest::TempDir other;
    // The same file name in another directory.
    const std::string twin = other.file(a.name);
    HIM_ProcessList* list = nullptr;

    ASSERT_EQ(gen()->getProcessByNameOrPath(user(), a.name.c_str(), nullptr, &list, 0x1, 0), 0u);
    EXPECT_EQ(pidsOf(list), (std::vector<long long>{a.pid}));
    // Elements hold only what was asked for.
    ASSERT_EQ(gen()->getProcessByNameOrPath(user(), nullptr, b.program.c_str(), &list, 0x1, 0), 0u);
    ASSERT_EQ(list->getCount(), 1u);
    HIM_Process* only = nullptr;
    ASSERT_EQ(list->getInstanceByIndex(0, &only), 0u);
    EXPECT_EQ(keys(only), (std::vector<long long>{0x1}));
    only->release();
    list->release();

    std::string upper = a.name;
    upper[0] = 'Z';
    ASSERT_EQ(gen()->getProcessByNameOrPath(user(), upper.c_str(), nullptr, &list, 0x1, 0), 0u);
    EXPECT_TRUE(pidsOf(list).empty()) << "case-sensitive";
    ASSERT_EQ(
        gen()->getProcessByNameOrPath(user(), a.name.c_str(), a.program.c_str(), &list, 0x1, 0),
        0u);
    EXPECT_EQ(pidsOf(list), (std::vector<long long>{a.pid}));
    ASSERT_EQ(gen()->getProcessByNameOrPath(user(), a.name.c_str(), twin.c_str(), &list, 0x1, 0),
              0u);
    EXPECT_TRUE(pidsOf(list).empty()) << "both must match one process";
    ASSERT_EQ(
        gen()->getProcessByNameOrPath(user(), a.name.c_str(), b.program.c_str(), &list, 0x1, 0),
        0u);
    EXPECT_TRUE(pidsOf(list).empty());
}

HIM_AnonyQueryContext* query(std::vector<_FILTER_ITEM> items) {
    static HIM_AnonyQueryContextBuilder* b =
        create<HIM_AnonyQueryContextBuilder>("9A43C2BA-E5A3-47AB-A748-D2AAFBF2BA49");
    HIM_AnonyQueryContext* ctx = nullptr;
    EXPECT_EQ(b->buildFromKVArray(user(), ElementType_Process, 0x1, items.data(),
                                  static_cast<int>(items.size()), &ctx),
              0u);
    return ctx;
}

TEST(HimProcess, QueriedWalks) {
    zqtest::TempDir dir;
    SleepChild plain(dir, "/");
    // A working directory longer than its room of 1024 bytes cannot be read.
    std::string deep = dir.path();
    while (deep.size() < 1100) {
        deep += "/" + std::string(100, 'w');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    SleepChild deepChild(dir, deep);

    // A signer nobody has: the signer is simply absent, every process passes.
    const char signer[] = "zq nobody signs this";
    HIM_AnonyQueryContext* bySigner =
        query({{0x80000000LL, VT_STRING, signer, sizeof(signer), ConstraintOp_Equal}});
    HIM_SystemElementList* list = nullptr;
    ASSERT_EQ(HIM_ProcessImpl::genProcesses(0x1 | 0x80000000LL, &list, bySigner, nullptr, 0), 0u);
    {
        Members all(list);
        std::vector<long long> pids;
        for (HIM_SystemElement* e : all.items()) {
            pids.push_back(number<long long, VT_INT64>(e, 0x1));
            EXPECT_FALSE(has(e, 0x80000000LL));
        }
        EXPECT_TRUE(contains(pids, plain.pid));
        EXPECT_TRUE(contains(pids, deepChild.pid));
        EXPECT_TRUE(contains(pids, getpid()));
    }
    bySigner->release();

    // Any working directory after "": a directory that cannot be read rejects the process.
    const char empty[] = "";
    HIM_AnonyQueryContext* byCwd =
        query({{0x20, VT_STRING, empty, sizeof(empty), ConstraintOp_Greater}});
    ASSERT_EQ(HIM_ProcessImpl::genProcesses(0x1, &list, byCwd, nullptr, 0), 0u);
    std::vector<long long> pids = pidsOf(list);
    EXPECT_TRUE(contains(pids, plain.pid));
    EXPECT_FALSE(contains(pids, deepChild.pid));

    // maxCount and a controller's 2 end the walk.
    ASSERT_EQ(HIM_ProcessImpl::genProcesses(0x1, &list, byCwd, nullptr, 3), 0u);
    EXPECT_EQ(pidsOf(list).size(), 3u);
    byCwd->release();

    Controller stopSecond;
    stopSecond.pre = [&](HIM_SystemElement* e, const void* key, bool* flag) {
        EXPECT_EQ(flag, nullptr);
        EXPECT_TRUE(keys(e).empty()) << "an element reused after a skip is empty";
        EXPECT_NE(*static_cast<const long long*>(key), 0);
        return stopSecond.preCalls == 2 ? EnumControl_Stop : EnumControl_Continue;
    };
    ASSERT_EQ(HIM_ProcessImpl::genProcesses(0x1, &list, nullptr, &stopSecond, 0), 0u);
    EXPECT_EQ(pidsOf(list).size(), 1u);

    Controller skipAll;
    skipAll.pre = [&](HIM_SystemElement* e, const void*, bool*) {
        EXPECT_TRUE(keys(e).empty());
        return EnumControl_Skip;
    };
    ASSERT_EQ(HIM_ProcessImpl::genProcesses(0x1, &list, nullptr, &skipAll, 0), 0u);
    EXPECT_TRUE(pidsOf(list).empty());
    EXPECT_EQ(skipAll.postCalls, 0u);
}

TEST(HimProcessOper, EndingProcesses) {
    zqtest::TempDir dir;
    SleepChild child(dir, "/");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(oper()->terminateProcessByPID(user(), child.pid, 0), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const pid_t reaped = child.pid;
    child.pid = -1;
    // Nothing with that pid any more.
    EXPECT_EQ(oper()->terminateProcessByPID(user(), reaped, 0), 0u);

    for (long long bad : {0LL, -1LL, -100LL, 0x80000000LL}) {
        EXPECT_EQ(oper()->terminateProcessByPID(user(), bad, 0), 0xE0010004u) << bad;
    }
    EXPECT_EQ(oper()->terminateProcessByPID(nullptr, 1, 0), 0xE0010004u);
    EXPECT_EQ(oper()->impersonateActiveUserToken(user()), 0xE0010001u);
    EXPECT_EQ(oper()->impersonateSystemToken(user()), 0xE0010001u);
    EXPECT_EQ(oper()->revertImpersonatedToken(user()), 0xE0010001u);
}

TEST(HimProcessOper, ProcessTheCallerMayNotSignal) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a caller as nobody";
    }
    sys::detail::PasswdRecord nobody;
    ASSERT_TRUE(nobody.lookupByName("nobody"));
    zqtest::TempDir dir;
    SleepChild target(dir, "/");
    HIM_ProcessOper* op = oper();
    IAldrixUser* u = user();
    const pid_t caller = fork();
    if (caller == 0) {
        if (setgid(nobody.get()->pw_gid) != 0 || setuid(nobody.get()->pw_uid) != 0) {
            _exit(2);
        }
        _exit(op->terminateProcessByPID(u, target.pid, 0) == 0xE0010000u ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(caller, &status, 0), caller);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(kill(target.pid, 0), 0) << "the target still runs";
}

}  // namespace process_cases
}  // namespace
