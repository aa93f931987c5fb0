// One RPC session: a connected socket whose frames are delivered to the owner by a reader,
// and a writer for frames that cannot leave at once. An idle session keeps no thread: the
// process's socket watcher wakes a reader for it when something arrives, and its writer
// lives only while frames wait. A privileged peer's reader and writer linger briefly for
// more work first, so back-to-back traffic keeps its threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AldrixObject.h"
#include "ISafeRpc.h"
#include "RpcFrame.h"
#include "RpcSocketWatcher.h"
#include "system/blockedipc.h"

namespace Aldrix {
namespace rpc {

// The two functions a session reports to (copied into the session).
struct ISafeRpcSessionCallback {
    std::function<void(ISafeRpcSessionHandler*, uint32_t, const void*, uint64_t)> receive;
    std::function<void(ISafeRpcSessionHandler*, ErrorCode)> close;
};

class CSafeRpcSessionImpl
    : public CObjectBaseImpl<CSafeRpcSessionImpl, ISafeRpcSessionHandler, ISafeRpcSessionPeer> {
public:
    CSafeRpcSessionImpl(bool serverSide, int64_t id, sys::systemobj::BlockedIPC&& connection,
                        ISafeRpcSessionCallback callbacks);
    ~CSafeRpcSessionImpl() override;

    // A new session with one reference in *out (0xE0010004 for a null out-pointer).
    static ErrorCode Create(bool serverSide, int64_t id, sys::systemobj::BlockedIPC&& connection,
                            const ISafeRpcSessionCallback& callbacks, CSafeRpcSessionImpl** out);

    bool AsyncWrite(unsigned messageType, const void* data, unsigned long length) override;
    void AsyncClose() override;
    int64_t GetPeerUid() override { return m_peer.uid; }
    int64_t GetPeerPid() override { return m_peer.pid; }

    // Before StartSession: the peer is neither root nor this process's user. Its reader and
    // writer then end as soon as they have nothing to do, what it leaves unread is bounded,
    // and with `quiet` it writes no log lines of its own (a user can open sessions as fast
    // as it likes).
    void setUnprivilegedPeer(bool quiet);
    bool unprivilegedPeer() const { return m_pooled; }

    // Hands the session to the socket watcher (once). 0xE0010000 when it cannot be watched:
    // the session has then been stopped on the caller's thread (close function called, out
    // of the active list).
    ErrorCode StartSession();
    // The session has something to read: delivers what arrived until the socket is drained,
    // then waits to be woken again (or ends the session). Runs on a thread of the watcher's
    // making, never two at once for one session.
    void readBurst();
    // The end of the session, run by the reader as its last act.
    ErrorCode StopSession();

    ISafeRpcSessionHandler* handler() { return this; }
    const sys::systemobj::PeerCredentials& peer() const { return m_peer; }
    int64_t id() const { return m_id; }
    int connectionHandle() const { return m_connection.getIPCHandle(); }

private:
    struct Pending {
        FrameBuffer frame;
        size_t sent;
    };

    class SocketSource;

    // The session as the watcher sees it.
    class Wakeable : public IWatchedSocket {
    public:
        explicit Wakeable(CSafeRpcSessionImpl* owner) : m_owner(owner) {}
        void holdForWake() override { m_owner->addRef(); }
        void releaseAfterWake() override { m_owner->release(); }
        void wake() override { m_owner->readBurst(); }
        int watchedHandle() const override { return m_owner->connectionHandle(); }

    private:
        CSafeRpcSessionImpl* m_owner;
    };

    // Handles one result of the frame reader; false when the session must end.
    bool deliver(FrameReader::Result r, FrameReader& reader);
    void writerLoop();
    // The writer thread's body: a failure inside ends the session.
    void writerEntry();
    // Starts a writer when frames wait and none runs (m_queueLock held); false when its
    // thread cannot start.
    bool ensureWriter();
    // After a sender put its frame out itself (m_queueLock held through `lock`): a writer
    // for the tail it left, and a word to whoever waits for it. False when the tail has no
    // writer (the session is then closing, `lock` released).
    bool afterDirectSend(std::unique_lock<std::mutex>& lock);
    // Ends the session whose queued frames no writer can send (m_queueLock not held).
    void writerFailed();
    // Sends what the socket takes at once, in one attempt; the number of bytes sent.
    // *broken is set when the socket can take nothing more (the peer hung up).
    size_t sendNow(const void* bytes, size_t size, bool* broken);
    size_t sendNow(const FrameHeader& header, const void* data, size_t length, bool* broken);
    // Ends the session whose peer can no longer be written to (m_queueLock not held).
    void peerGone();
    // An idle session's small frame, sent under the queue lock (held through `lock`); the
    // unsent tail queued first.
    bool sendSmall(std::unique_lock<std::mutex>& lock, unsigned messageType, const void* data,
                   size_t length);
    // An idle session's frame (m_sending taken by the caller): sent from the caller's buffer,
    // the unsent tail queued first.
    bool sendDirect(unsigned messageType, const void* data, size_t length);
    // Storage for `size` bytes, a spare one when there is one.
    FrameBuffer takeStorage(size_t size);
    std::string prefix() const;

    ISafeRpcSessionCallback m_callbacks;
    bool m_serverSide;
    int64_t m_id;
    sys::systemobj::BlockedIPC m_connection;
    sys::systemobj::PeerCredentials m_peer;
    std::once_flag m_readerOnce;
    bool m_pooled = false;  // read by the watcher's readers, written before the first
    Wakeable m_wakeable;
    bool m_quiet = false;
    std::unique_ptr<SocketSource> m_source;     // kept between the watcher's readers
    std::unique_ptr<SocketSource> m_nextFrame;  // the same socket, waiting for a next frame
    bool m_lingerInReceive = false;             // the socket's receive time-out is the linger
    std::unique_ptr<FrameReader> m_reader;
    std::mutex m_burstLock;  // held by the reader of the moment (see readBurst)
    std::atomic<bool> m_closing{false};
    std::mutex m_fdLock;  // shutdown against the final close of the descriptor

    std::mutex m_queueLock;
    std::condition_variable m_queueChanged;
    std::thread m_writer;
    std::deque<Pending> m_queue;
    size_t m_unreadBytes = 0;  // of the frames in m_queue, what is left to send
    // Storage of large frames already sent, reused while more are queued (a bulk transfer
    // then neither allocates nor faults pages in for every frame).
    std::vector<FrameBuffer> m_spares;
    bool m_sending = false;             // one thread sends at a time, so frames keep their order
    bool m_stopperWaiting = false;      // StopSession waits for the last sender
    bool m_writerRunning = false;       // the writer has not ended yet
    bool m_writerAwaitsSender = false;  // the writer waits for m_sending to clear
};

}  // namespace rpc
}  // namespace Aldrix
