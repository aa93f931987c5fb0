// Local sockets by name: one blocking Unix-domain stream socket end (BlockedIPC) and the
// process-wide table of listening sockets. A name maps to "<exe dir>/data/rpc/<name>", or to
// "/tmp/zqagent/<name>" when that path would not fit the 104-byte socket address of the
// platforms the agent ships on.
#pragma once

#include <sys/un.h>

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>

#include "AldrixObject.h"
#include "fileutil.h"

namespace sys {
namespace systemobj {

// Socket paths must stay below this many bytes (the terminating NUL needs the last one).
inline constexpr size_t kSocketPathLimit = 104;

enum : ErrorCode {
    ERR_SOCKET_PATH_TOO_LONG = 0xE001002D,  // no socket path of the name fits
    ERR_NOT_LISTENING = 0xE0010017,         // no listening socket of the name in this process
};

// Where socket paths are made. Defaults: the running executable's directory (its
// "data/rpc/" below it) and "/tmp/zqagent/". A seam for tests, which must not write beside
// the binary or into the shared temp directory; an empty text restores the default.
void setSocketDirectories(const std::string& exeDir, const std::string& fallbackDir);
// The directory of sockets that fit ("<exe dir>/data/rpc/") and the fallback directory,
// both ending in '/'.
std::string socketDirectory();
std::string socketFallbackDirectory();

// Identity of the process at the other end, read from the kernel when the connection is
// made; -1 when unknown.
struct PeerCredentials {
    int64_t pid = -1;
    int64_t uid = -1;
    int64_t gid = -1;
};

// Builds the socket path of `name` into `address` and opens an unconnected socket into
// `fd`. `pathOut` (optional) receives the path. Errors: 0xE001002D the path is too long even
// in the fallback directory (nothing opened); 0xE0010013 the fallback directory is not a
// private directory of this user or root; errno of socket (0xE0010000 without one).
ErrorCode _initBlockedIPC(const char* name, Aldrix::FileHandle& fd, sockaddr_un& address,
                          std::string* pathOut = nullptr);

// One connected socket end. Moved into a session, which then owns the descriptor.
class BlockedIPC {
public:
    BlockedIPC();
    BlockedIPC(BlockedIPC&& other) noexcept;
    BlockedIPC& operator=(BlockedIPC&& other) noexcept;
    BlockedIPC(const BlockedIPC&) = delete;
    BlockedIPC& operator=(const BlockedIPC&) = delete;
    ~BlockedIPC() = default;

    // Sets the name's listening socket up once per process; later calls answer 0 at once.
    // The socket file gets `socketMode` between bind and listen, so no peer can connect
    // before it has its final mode. Only a socket left at the path is replaced. A failure
    // closes the entry's descriptor, so a later call starts afresh.
    // Errors: those of _initBlockedIPC; EEXIST something other than a socket is at the path;
    // errno of unlink, bind, chmod or listen (0xE0010000 without one).
    static ErrorCode ServerInit(const char* name, uint32_t socketMode = 0600);

    // Waits for one client on the name's listening socket; this object then owns the
    // connection and knows the peer's credentials. Errors: 0xE0010017 no listening socket
    // for the name in this process; errno of accept (0xE0010000 without one).
    ErrorCode serverCreate(const char* name);
    // The name's listening socket in this process, or -1 without one; once set up it stays
    // open for the life of the process. For waiting on it without accepting.
    static int ServerHandle(const char* name);

    // Connects to the named server. `seconds` 0: one blocking attempt; N: attempts every
    // 100 ms for N seconds. Errors: those of _initBlockedIPC; errno of connect (time-out 0);
    // 0xE0010016 not connected within the time-out; errno of fcntl.
    ErrorCode clientConnect(const char* name, uint64_t seconds);

    // Receives exactly `length` bytes: `length` on success, 0 when the peer closed first
    // (even part-way), negative on a failure (errno, or 0xE0010000 without one, in `err`).
    int64_t read(void* buffer, uint64_t length, ErrorCode* err = nullptr);
    // Sends exactly `length` bytes without raising SIGPIPE: `length` on success, negative on
    // a failure (errno in `err`).
    int64_t write(const void* data, uint64_t length, ErrorCode* err = nullptr);

    // Closes the descriptor (when open).
    void close();
    // Stops both directions without giving the descriptor number up: threads blocked on it
    // return, and the number cannot be reused while they still hold it.
    void shutdown();

    int getIPCHandle() const { return m_fd.get(); }
    // The peer's process id, or -1 when it is not known.
    int64_t getPid() const { return m_peer.pid; }
    const PeerCredentials& peer() const { return m_peer; }

private:
    void readPeer();

    Aldrix::FileHandle m_fd;
    sockaddr_un m_address;
    PeerCredentials m_peer;
};

// The listening sockets of this process by server name.
class ServerSocketList {
public:
    struct doaminSocket {
        doaminSocket();
        sockaddr_un address;
        Aldrix::FileHandle listening;
    };

    std::shared_mutex lock;
    std::map<std::string, doaminSocket> sockets;
};

// The kernel's record of who is at the other end of the connected socket `fd`.
PeerCredentials readPeerCredentials(int fd);

}  // namespace systemobj
}  // namespace sys
