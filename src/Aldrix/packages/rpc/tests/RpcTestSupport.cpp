/*
 * Gives RPC tests their fixtures: recorders that log callbacks from a server or client, raw socket
 * helpers that speak the frame format by hand, a capture of the framework's log, and two kinds of
 * child process. Callbacks arrive on RPC threads and are stored under the recorder's lock, while
 * the test thread polls copies through waitUntil(). Both ends must agree on the socket
 * directories, so they are set before the manager is used, and a spawned child gets the same root
 * through its environment. That child is this same binary, which turns into a server in
 * runChildModeIfAsked() and reports readiness with a file.
 */
#include "RpcTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "FrameworkUser.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/aldrix/CAldrixUser.h"
#include "packages/log/CLoggerImpl.h"
#include "packages/log/StreamLoggerEx.h"
#include "packages/rpc/CSafeRpcManagerImpl.h"
#include "packages/rpc/IBroadcast.h"
#include "system/blockedipc.h"

extern char** environ;

namespace rpctest {

namespace {

template <class F>
bool waitOn(std::mutex& lock, std::condition_variable& cv, std::chrono::milliseconds timeout,
            F&& done) {
    std::unique_lock<std::mutex> hold(lock);
    return cv.wait_for(hold, timeout, done);
}

}  // namespace

const SocketDirs& socketDirs() {
    // The lambda runs once even when several threads ask first. The inner object is a plain
    // static, not a heap object, so its temp dir is destroyed at process exit. The "/exe/" and
    // "/fb/" suffixes must match those in runChildModeIfAsked(), or a child would listen where the
    // parent never looks.
    static SocketDirs* s = [] {
        static SocketDirs dirs;
        dirs.exeDir = dirs.tmp.path() + "/exe/";
        dirs.fallbackDir = dirs.tmp.path() + "/fb/";
        std::filesystem::create_directories(dirs.exeDir);
        sys::systemobj::setSocketDirectories(dirs.exeDir, dirs.fallbackDir);
        return &dirs;
    }();
    return *s;
}

// The pid keeps test processes running side by side apart, the atomic counter keeps calls within
// one process apart: the first call with "echo" in process 4242 gives "echo.4242.1".
std::string uniqueName(const std::string& stem) {
    static std::atomic<int> counter{0};
    return stem + "." + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

void ServerRecorder::OnAccept(ISafeRpcSessionHandler* session) {
    {
        // The lock covers only the record and is released before the hook runs, since a hook may
        // call events() or received(), which take the same non-recursive mutex.
        std::lock_guard<std::mutex> hold(m_lock);
        m_events.push_back("accept");
        m_accepted.push_back(session);
    }
    if (onAccept) {
        onAccept(session);
    }
    notifyChanged();
}

void ServerRecorder::OnReceiveData(ISafeRpcSessionHandler* session, unsigned type, const void* data,
                                   unsigned long length) {
    // Copied by length, so NUL bytes inside the payload survive. The record and the hook both use
    // the copy. Type 3 with 5 bytes is logged as "recv:3:5".
    std::string bytes(static_cast<const char*>(data), length);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_events.push_back("recv:" + std::to_string(type) + ":" + std::to_string(length));
        m_received.push_back(Received{session, type, bytes});
    }
    if (onReceive) {
        onReceive(session, type, bytes);
    }
    notifyChanged();
}

void ServerRecorder::OnCloseSession(ISafeRpcSessionHandler*, ErrorCode error) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_events.push_back("close:" + std::to_string(error));
        ++m_closes;
    }
    notifyChanged();
}

// `done` is called without the lock, so it may use the recorder's own getters. It is checked
// before the deadline, so it runs at least once even with a zero time-out.
bool ServerRecorder::waitUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::unique_lock<std::mutex> hold(m_lock);
        // The short wait bounds the cost of a notification that falls between done() and this
        // line: the condition is looked at again after about 20 ms. It also lets `done` depend on
        // things that never notify this recorder.
        m_changed.wait_for(hold, std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<std::string> ServerRecorder::events() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_events;
}

// Returns a copy, so the test can walk it while callbacks go on adding entries.
std::vector<Received> ServerRecorder::received() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_received;
}

std::vector<ISafeRpcSessionHandler*> ServerRecorder::accepted() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_accepted;
}

size_t ServerRecorder::closes() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_closes;
}

// Taking the lock lets a notifyChanged() still in progress on another thread finish before the
// mutex and the condition variable go away. The release pairs with the addRef in OnConnect().
ClientRecorder::~ClientRecorder() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_session != nullptr) {
        m_session->release();
    }
}

void ClientRecorder::OnConnect(ISafeRpcSessionHandler* session) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_events.push_back("connect");
        session->addRef();
        m_session = session;
    }
    if (onConnect) {
        onConnect(session);
    }
    notifyChanged();
}

void ClientRecorder::OnReceiveData(unsigned type, const void* data, unsigned long length) {
    std::string bytes(static_cast<const char*>(data), length);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_events.push_back("recv:" + std::to_string(type) + ":" + std::to_string(length));
        // The client callback is not told a session, so the field stays null here; session() gives
        // the connection's one.
        m_received.push_back(Received{nullptr, type, bytes});
    }
    if (onReceive) {
        onReceive(type, bytes);
    }
    notifyChanged();
}

// Leaves m_session alone: the reference lasts until the destructor, so the pointer from session()
// can still be used after the close.
void ClientRecorder::OnClose(ErrorCode error) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_events.push_back("close:" + std::to_string(error));
        ++m_closes;
    }
    notifyChanged();
}

bool ClientRecorder::waitUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_for(hold, std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<std::string> ClientRecorder::events() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_events;
}

std::vector<Received> ClientRecorder::received() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_received;
}

size_t ClientRecorder::closes() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_closes;
}

// Null until OnConnect() has run. The caller gets no reference of its own, so the pointer is good
// only as long as the recorder lives, unless the caller adds one.
ISafeRpcSessionHandler* ClientRecorder::session() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_session;
}

Aldrix::rpc::ISafeRpcManager* manager() {
    // Called for its side effect: the directories must be in place before the manager opens a
    // socket.
    socketDirs();
    return Aldrix::rpc::CSafeRpcManagerImpl::instance();
}

LogCapture& LogCapture::get() {
    static LogCapture s;
    return s;
}

LogCapture::LogCapture() {
    zqtest::frameworkUser();  // the logger binds through the started framework
    Aldrix::CAldrix* root = Aldrix::CAldrix::instance();
    root->m_loggerDir = m_tmp.file("logs/");
    root->m_productName = "Prod";
    zqtest::writeFile(m_tmp.file("exe/logger.dat"), "is_sync_write=1\n");
    Aldrix::log::CLoggerImpl::overrideSettingsDirectory(m_tmp.file("exe"));
    Aldrix::CAldrixDefaultUser::instance()->setPermittedInterface("log.ILogger");
}

bool LogCapture::bind() {
    if (m_bound) {
        return true;
    }
    // Each try writes another probe line and then searches the files, so the log may hold several
    // of them before the logger is seen to work.
    bool bound = zqtest::waitFor([&] {
        ALDRIX_LOG_TRACE << "probe";
        return text().find("probe") != std::string::npos;
    });
    Aldrix::log::ILogger* lg = Aldrix::FrameworkStreamLogger::get(LOG_LEVEL_TRACE)->logger();
    // Only success is remembered; after a failure the next bind() goes through the whole attempt
    // again.
    m_bound = bound && lg != nullptr && lg->setLevel(LOG_LEVEL_DIAGNOSE) == Aldrix::ALDRIX_OK;
    return m_bound;
}

std::string LogCapture::text() {
    std::string all;
    std::error_code ec;
    // With the error code, a log directory that does not exist yet gives an empty text instead of
    // an exception. Files come in no fixed order, so the text is not sorted by time across files.
    for (const auto& e : std::filesystem::recursive_directory_iterator(m_tmp.file("logs"), ec)) {
        if (e.is_regular_file()) {
            all += zqtest::readFile(e.path().string());
        }
    }
    return all;
}

bool LogCapture::waitForLine(const std::string& part, std::chrono::milliseconds timeout) {
    // Searches everything written so far, so a line left by an earlier test also matches; use a
    // part that is unique to the test.
    return zqtest::waitFor([&] { return text().find(part) != std::string::npos; }, timeout);
}

NobodyPeer::NobodyPeer(const std::function<int(NobodyPeer&)>& body) {
    // Made before the fork so that both processes hold the ends. Neither closes the ends it does
    // not use, so a peer that died shows up as a time-out in fromChild() or fromParent(), not as
    // an end of file. If this fails, m_pid stays -1 and wait() answers -1.
    if (::pipe2(m_up, O_CLOEXEC) != 0 || ::pipe2(m_down, O_CLOEXEC) != 0) {
        return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        // The group goes first: once the user is no longer root, the process may not change its
        // group. Setting the real, effective and saved ids leaves no way back to root. A failure
        // ends the child with status 120. Both exits use _exit, so the forked copy never returns
        // into the test runner or runs its exit handlers.
        if (::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
            ::_exit(120);
        }
        ::_exit(body(*this));
    }
}

NobodyPeer::~NobodyPeer() {
    // A child still running is killed here instead of waited for; after an earlier wait() this
    // does nothing.
    wait(std::chrono::milliseconds(0));
    for (int fd : {m_up[0], m_up[1], m_down[0], m_down[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

namespace {

bool readByte(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    char c;
    // A hang-up also makes poll return 1, but then read gives 0 and the result is false. The
    // byte's value is dropped: only its arrival is the signal.
    return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1 && ::read(fd, &c, 1) == 1;
}

bool writeByte(int fd) {
    const char c = 1;
    return ::write(fd, &c, 1) == 1;
}

}  // namespace

bool NobodyPeer::toParent() {
    return writeByte(m_up[1]);
}
bool NobodyPeer::fromParent(std::chrono::milliseconds timeout) {
    return readByte(m_down[0], timeout);
}
bool NobodyPeer::toChild() {
    return writeByte(m_down[1]);
}
bool NobodyPeer::fromChild(std::chrono::milliseconds timeout) {
    return readByte(m_up[0], timeout);
}

int NobodyPeer::wait(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) {
        return -1;
    }
    int status = 0;
    const bool ended =
        zqtest::waitFor([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeout);
    if (!ended) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }
    // The pid is reaped and may be reused by the system, so it is forgotten. A second wait()
    // returns -1, and the destructor cannot signal a stranger.
    m_pid = -1;
    // A body that returned 3 gives 3; a child ended by a signal, or killed above after the
    // time-out, gives -1.
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t threadCount() {
    size_t n = 0;
    // The kernel lists one entry per thread, the caller's included. It is a snapshot, so threads
    // that are just ending may still count.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

int rawConnect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed struct and the size less one keep the path NUL-terminated: 108 bytes on Linux
    // leave 107 for the path.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool rawWrite(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would end the test process. One send may take only part of the data, hence the loop.
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool rawRead(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        pollfd pfd{fd, POLLIN, 0};
        // The ten seconds apply to each wait for more bytes, not to the whole read. After a
        // failure the bytes already taken are gone from the stream.
        if (::poll(&pfd, 1, 10000) != 1) {
            return false;
        }
        ssize_t n = ::recv(fd, p, size, 0);
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool rawWaitClosed(int fd, std::chrono::milliseconds timeout) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) != 1) {
        return false;
    }
    char c;
    // Only an orderly end of stream gives 0. Waiting data gives 1 and is consumed by this call,
    // and a reset gives -1; both count as not closed.
    return ::recv(fd, &c, 1, 0) == 0;
}

// The header is 56 bytes, with the type at offset 8 and the payload length at 12, in the machine's
// byte order. The markers in the first 8 bytes are not checked, and `type` is set even when
// reading the payload then fails.
bool rawReadFrame(int fd, uint32_t* type, std::string* payload) {
    char h[56];
    if (!rawRead(fd, h, sizeof(h))) {
        return false;
    }
    uint32_t length = 0;
    std::memcpy(type, h + 8, 4);
    std::memcpy(&length, h + 12, 4);
    payload->assign(length, '\0');
    return length == 0 || rawRead(fd, &(*payload)[0], length);
}

bool rawWriteFrame(int fd, uint32_t type, const std::string& payload) {
    // Header and payload go out as one buffer: 5 bytes of payload make a 61-byte frame. Tests that
    // want other markers or a length that does not match build theirs with header().
    std::string frame = header(0, 1, type, static_cast<uint32_t>(payload.size())) + payload;
    return rawWrite(fd, frame.data(), frame.size());
}

std::string header(uint32_t marker0, uint32_t marker1, uint32_t type, uint32_t length) {
    // The four fields fill bytes 0 to 15; the other 40 stay zero.
    std::string h(56, '\0');
    std::memcpy(&h[0], &marker0, 4);
    std::memcpy(&h[4], &marker1, 4);
    std::memcpy(&h[8], &type, 4);
    std::memcpy(&h[12], &length, 4);
    return h;
}

ChildServer::ChildServer(const std::string& name, bool hub) : m_name(name), m_hub(hub) {}

ChildServer::~ChildServer() {
    stop();
}

bool ChildServer::start() {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // These three variables are the child's whole environment; nothing of the test's own is passed
    // on. The vector must not change once envp points into its strings.
    std::vector<std::string> env = {"ZQ_RPC_CHILD=" + m_name,
                                    "ZQ_RPC_DIR=" + socketDirs().tmp.path(),
                                    std::string("ZQ_RPC_KIND=") + (m_hub ? "hub" : "echo")};
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> argv = {self.data(), nullptr};
    if (::posix_spawn(&m_pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
        // posix_spawn leaves the pid unspecified on failure, and stop() would otherwise signal
        // whatever number is there.
        m_pid = -1;
        return false;
    }
    // The child's pid is part of the name, so a server started again under the same name is not
    // taken as ready because of its predecessor's file. If the wait runs out, m_pid stays set and
    // stop() still ends the child.
    std::string ready = socketDirs().tmp.file("ready." + m_name + "." + std::to_string(m_pid));
    return zqtest::waitFor([&] { return ::access(ready.c_str(), F_OK) == 0; });
}

// SIGKILL gives the child no chance to clean up, so clients see a crash, not a shutdown. waitpid
// returns once the process is gone, and the reset pid makes a second stop() harmless.
void ChildServer::stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

namespace {

// The child's server: every message goes back to its sender unchanged.
class EchoServer : public ISafeRpcServerCallback {
public:
    void OnAccept(ISafeRpcSessionHandler*) override {}
    void OnReceiveData(ISafeRpcSessionHandler* session, unsigned type, const void* data,
                       unsigned long length) override {
        session->AsyncWrite(type, data, length);
    }
    void OnCloseSession(ISafeRpcSessionHandler*, ErrorCode) override {}
};

}  // namespace

// Returns only when either variable is missing, which is the normal test run; otherwise the
// process ends here or serves until it is killed.
void runChildModeIfAsked() {
    const char* name = std::getenv("ZQ_RPC_CHILD");
    const char* dir = std::getenv("ZQ_RPC_DIR");
    if (name == nullptr || dir == nullptr) {
        return;
    }
    // Uses the parent's directories. Going through socketDirs() or manager() would make a new temp
    // dir in this process, and the parent could not reach the server.
    sys::systemobj::setSocketDirectories(std::string(dir) + "/exe/", std::string(dir) + "/fb/");
    static EchoServer echo;
    int rc = 0;
    const char* kind = std::getenv("ZQ_RPC_KIND");
    if (kind != nullptr && std::string(kind) == "hub") {
        auto* hub = zqtest::createThrough<Aldrix::rpc::IBroadcastMessageCenter>(
            "rpc.IBroadcastMessageCenter");
        rc = hub == nullptr ? 1 : hub->start(zqtest::frameworkUser(), name);
    } else {
        rc = Aldrix::rpc::CSafeRpcManagerImpl::instance()->CreateRpcServer(name, &echo);
    }
    if (rc != 0) {
        // No ready file is written in this case, so the parent's start() runs into its time-out
        // and returns false.
        std::_Exit(3);
    }
    // Written only once the server has been created, since the parent connects as soon as the file
    // exists. Its name must match the one start() builds; its content does not matter.
    zqtest::writeFile(std::string(dir) + "/ready." + name + "." + std::to_string(::getpid()), "");
    for (;;) {
        ::pause();
    }
}

}  // namespace rpctest
