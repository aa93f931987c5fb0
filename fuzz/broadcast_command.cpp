// Broadcast commands from a peer. Read alone: any bytes parse or are refused without harm, the
// types and the detail decode, and a reply carrying the peer's uuid reads back as the same
// uuid. Then through the real code on both sides of a connection: as a command (of the type
// the first byte picks) sent to a running hub, which answers every command it takes with a
// reply that reads back and keeps serving; and as a frame a hub sends to a running client,
// which takes it or leaves it and keeps serving. Each side is checked with a command of the
// harness's own after the input.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "packages/rpc/BroadcastProtocol.h"
#include "packages/rpc/CSafeRpcManagerImpl.h"
#include "packages/rpc/IBroadcast.h"
#include "packages/rpc/RpcFrame.h"
#include "support/FuzzFramework.h"
#include "system/blockedipc.h"

namespace {

// How long a side may take to answer before it counts as hung: long, because the harness
// may share a loaded machine, and a hung side never answers anyway.
constexpr int kPatienceMs = 60000;

using namespace Aldrix::rpc;

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        std::abort();
    }
    return fd;
}

bool writeFrame(int fd, uint32_t type, const std::string& payload) {
    std::string f(kFrameHeaderSize, '\0');
    const uint32_t words[4] = {0, 1, type, static_cast<uint32_t>(payload.size())};
    std::memcpy(&f[0], words, sizeof(words));
    f += payload;
    size_t done = 0;
    while (done < f.size()) {
        const ssize_t n = ::send(fd, f.data() + done, f.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;  // libFuzzer's timer signals interrupt calls that wait
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, char* out, size_t size) {
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPatienceMs);
        if (ready < 0 && errno == EINTR) {
            continue;  // libFuzzer's timer signals interrupt calls that wait
        }
        if (ready != 1) {
            return false;
        }
        const ssize_t n = ::recv(fd, out, size, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readFrame(int fd, uint32_t* type, std::string* payload) {
    char header[kFrameHeaderSize];
    if (!readAll(fd, header, sizeof(header))) {
        return false;
    }
    uint32_t words[4];
    std::memcpy(words, header, sizeof(words));
    *type = words[2];
    payload->assign(words[3], '\0');
    return words[3] == 0 || readAll(fd, &(*payload)[0], payload->size());
}

// The hub a client of the harness talks to: answers the client's commands, hands it the
// harness's frames, and notes the broadcasts the client acknowledged.
class FakeHub : public ISafeRpcServerCallback {
public:
    void OnAccept(ISafeRpcSessionHandler* session) override {
        session->addRef();
        std::lock_guard<std::mutex> hold(m_lock);
        m_session = session;
    }
    void OnReceiveData(ISafeRpcSessionHandler* session, unsigned type, const void* data,
                       unsigned long length) override {
        const broadcast::Command c = broadcast::parse(data, length);
        if (!c.parsed || !c.hasUuid) {
            return;
        }
        if (type == broadcast::kReply) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_acked.insert(c.uuid);
            m_changed.notify_all();
            return;
        }
        const std::string reply = broadcast::withNul(broadcast::reply(c.uuid, 0));
        session->AsyncWrite(broadcast::kReply, reply.data(), reply.size());
    }
    void OnCloseSession(ISafeRpcSessionHandler*, Aldrix::ErrorCode) override { std::abort(); }

    void send(uint32_t type, const std::string& payload) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_session == nullptr || payload.empty()) {
            return;
        }
        m_session->AsyncWrite(type, payload.data(), payload.size());
    }
    bool waitAcked(const std::string& uuid) {
        std::unique_lock<std::mutex> hold(m_lock);
        const bool acked = m_changed.wait_for(hold, std::chrono::milliseconds(kPatienceMs),
                                              [&] { return m_acked.count(uuid) != 0; });
        m_acked.clear();
        return acked;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    ISafeRpcSessionHandler* m_session = nullptr;
    std::set<std::string> m_acked;
};

// Takes every broadcast; the texts are looked at, as a real receiver would.
class Receiver : public IBroadcastReceiver {
public:
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    Aldrix::ErrorCode queryInterface(const char*, void**) override { return 0xE0010002; }
    Aldrix::ErrorCode onMessage(BroadcastType, const char* text) override {
        volatile size_t n = text != nullptr ? std::strlen(text) : 0;
        (void)n;
        return 0;
    }
};

struct Sides {
    std::string hubPath;
    FakeHub* fakeHub = nullptr;
};

Sides start() {
    Aldrix::IAldrixUser* user = zqfuzz::frameworkUser();
    const char* tmp = std::getenv("TMPDIR");
    std::string dir =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/zqfuzz-broadcast-XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr) {
        std::abort();
    }
    static std::string s_dir = dir;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(s_dir, ec);
    });
    sys::systemobj::setSocketDirectories(dir + "/", dir + "/fb/");
    Sides sides;
    void* p = nullptr;
    if (user->createAldrixInterface("rpc.IBroadcastMessageCenter", &p) != 0 ||
        static_cast<IBroadcastMessageCenter*>(p)->start(user, "fuzzhub") != 0) {
        std::abort();
    }
    sides.hubPath = sys::systemobj::socketDirectory() + "BROADCAST_fuzzhub";
    sides.fakeHub = new FakeHub();  // a server's callback lives as long as the process
    if (CSafeRpcManagerImpl::instance()->CreateRpcServer("BROADCAST_fuzzclient", sides.fakeHub) !=
            0 ||
        user->createAldrixInterface("rpc.IBroadcastManager", &p) != 0) {
        std::abort();
    }
    auto* client = static_cast<IBroadcastManager*>(p);
    static Receiver s_receiver;
    BroadcastType all[] = {static_cast<BroadcastType>(0), static_cast<BroadcastType>(1),
                           static_cast<BroadcastType>(2), static_cast<BroadcastType>(3),
                           static_cast<BroadcastType>(4), static_cast<BroadcastType>(5)};
    if (client->init(user, false, "fuzzclient") != 0 ||
        client->registerReceiver(user, all, 6, &s_receiver) != 0) {
        std::abort();
    }
    return sides;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    broadcast::Command c = broadcast::parse(data, size);
    if (c.parsed) {
        std::vector<int32_t> types = broadcast::splitTypes(c.types);
        (void)types;
        std::string text = broadcast::decodeDetail(c.detail);
        (void)text;
        if (c.hasUuid && c.uuid.find('\0') == std::string::npos) {
            std::string r = broadcast::withNul(broadcast::reply(c.uuid, -536805364));
            broadcast::Command back = broadcast::parse(r.data(), r.size());
            if (!back.parsed || back.uuid != c.uuid)
                std::abort();
        }
    }
    if (size == 0) {
        return 0;
    }
    static const Sides s_sides = start();
    static unsigned s_round = 0;
    const std::string sync = "sync-" + std::to_string(++s_round);
    const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);

    // The hub: the input as a command on the harness's connection, then a registration and
    // an unregistration of the harness's own, which must be answered in turn; every frame
    // before them is an answer that reads (or a broadcast the input had the hub send). The
    // connection is kept: a session ending after each input would race the leak check with
    // its reader thread's last steps.
    static int s_hub = connectTo(s_sides.hubPath);
    const std::string unregister = "unreg-" + std::to_string(s_round);
    if (!writeFrame(s_hub, data[0] % 4, payload) ||
        !writeFrame(s_hub, broadcast::kRegister,
                    broadcast::withNul(broadcast::registerCommand(sync, {}))) ||
        !writeFrame(s_hub, broadcast::kUnregister,
                    broadcast::withNul(broadcast::unregisterCommand(unregister))))
        std::abort();
    for (const std::string& awaited : {sync, unregister}) {
        for (;;) {
            uint32_t type = 99;
            std::string frame;
            if (!readFrame(s_hub, &type, &frame))
                std::abort();
            const broadcast::Command answer = broadcast::parse(frame.data(), frame.size());
            if (type == broadcast::kBroadcast)
                continue;
            if (type != broadcast::kReply || !answer.parsed || !answer.hasUuid)
                std::abort();
            if (answer.uuid == awaited)
                break;
        }
    }

    // The client: the input as a frame from its hub, then a broadcast the client must
    // acknowledge.
    s_sides.fakeHub->send((data[0] >> 2) % 2 == 0 ? broadcast::kBroadcast : broadcast::kReply,
                          payload);
    s_sides.fakeHub->send(broadcast::kBroadcast,
                          broadcast::withNul(broadcast::broadcastCommand(sync, 4)));
    if (!s_sides.fakeHub->waitAcked(sync))
        std::abort();
    return 0;
}
