// One thread of the process waits on every RPC socket that has nothing to do: the sockets of
// idle sessions and the listening sockets of named servers. When one becomes readable the
// watcher hands it to a thread that woke an earlier socket and waits for more, or starts one,
// so an idle process holds one thread for all of them instead of one or two for each.
#pragma once

#include <chrono>

namespace Aldrix {
namespace rpc {

// Something the watcher wakes: a session with input, or a server with a client waiting.
class IWatchedSocket {
public:
    // Keeps the object alive while a thread woken for it runs.
    virtual void holdForWake() = 0;
    virtual void releaseAfterWake() = 0;
    // Runs on a thread of the watcher's making once the socket is readable (or has ended).
    // The socket is armed for one wake-up at a time, so this never runs twice at once for
    // one object; it arms the socket again itself when it wants the next one.
    virtual void wake() = 0;
    // The watched descriptor; it stays open while the object is armed or being woken.
    virtual int watchedHandle() const = 0;

protected:
    ~IWatchedSocket() = default;
};

class RpcSocketWatcher {
public:
    static RpcSocketWatcher& instance();

    // Arms `fd` for one wake-up of `target` (adding it first when `add`); false when it
    // cannot be watched (no epoll, the watcher's thread cannot start, or epoll_ctl failed).
    // Level-triggered: bytes that came before the arming wake it at once.
    bool arm(IWatchedSocket* target, int fd, bool add);
    // Stops watching `fd` (before the descriptor is closed).
    void forget(int fd);

private:
    RpcSocketWatcher();
    bool started();
    void loop();
    // Gives `target` to a thread waiting after an earlier wake; false when none waits.
    bool handOver(IWatchedSocket* target);
    // A woken thread's body: wakes `target`, then waits a while for another target.
    void runWakes(IWatchedSocket* target);

    struct State;
    State* m_state;
};

// Threads that woke a socket and wait for the next one, at most: a burst of many sessions
// leaves no more than these waiting.
inline constexpr size_t kMaxWaitingWakeThreads = 2;

// How long a privileged session's reader and writer wait for more work before they end and
// leave the session to the watcher: back-to-back traffic then pays no thread start per frame.
// On a loaded machine a new thread may wait many milliseconds for a processor, so lingers of
// a few or tens of milliseconds still restarted threads inside a bulk transfer; a second
// rides out such pauses and costs an idle process nothing but a short-lived thread.
inline constexpr std::chrono::milliseconds kPrivilegedLinger(1000);

}  // namespace rpc
}  // namespace Aldrix
