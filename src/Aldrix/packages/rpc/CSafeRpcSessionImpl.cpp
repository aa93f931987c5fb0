#include "CSafeRpcSessionImpl.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "CSafeRpcManagerImpl.h"
#include "RpcFrame.h"
#include "RpcSocketWatcher.h"
#include "ThreadGuard.h"
#include "packages/aldrix/AldrixKernel.h"
#include "system/fdio.h"

namespace Aldrix {
namespace rpc {

namespace {

// Frames from this size on are worth keeping for reuse; at most this many are kept, while
// the writer runs.
constexpr size_t kSpareMinimum = 64 * 1024;
constexpr size_t kMaxSpares = 4;

// Frames up to this size (header included) are sent from a copy on the sender's stack.
constexpr size_t kSmallFrame = 1024;

// What an unprivileged peer may leave unread: four of the largest frames. A peer that reads
// no further is hung up on, so that it cannot make a root server hold its frames for ever.
constexpr size_t kUnreadCap = 4 * kFrameCap;

}  // namespace

void sizeSocketBuffers(int fd) {
    const int size = static_cast<int>(kFrameCap);
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof(size)) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    }
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }
}

// A session's lines, left out for a quiet one.
#define SESSION_LOG(LEVEL) \
    if (m_quiet) {         \
    } else                 \
        ALDRIX_LOG_##LEVEL

// The session's socket as the frame reader's source. Inside a frame it waits as long as the
// peer takes (the receive time-out, when set, bounds only the wait for a next frame); as the
// wait for a next frame it answers -1 with timedOut() once the time-out has passed, or at
// once with `dontWait`.
class CSafeRpcSessionImpl::SocketSource final : public FrameSource {
public:
    enum Use { kInsideFrame, kNextFrame };
    SocketSource(int fd, bool quiet, Use use, bool dontWait)
        : m_fd(fd), m_quiet(quiet), m_use(use), m_flags(dontWait ? MSG_DONTWAIT : 0) {}
    long receive(void* buffer, size_t capacity) override {
        m_timedOut = false;
        for (;;) {
            ssize_t n = ::recv(m_fd, buffer, capacity, m_flags);
            if (n >= 0) {
                return static_cast<long>(n);
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (m_use == kInsideFrame) {
                    continue;
                }
                m_timedOut = true;
                return -1;
            }
            int e = errno;
            SESSION_LOG(ERROR) << "Socket recv失败！错误码[" << e << "]";
            return -1;
        }
    }
    bool timedOut() const { return m_timedOut; }

private:
    int m_fd;
    bool m_quiet;
    Use m_use;
    int m_flags;
    bool m_timedOut = false;
};

CSafeRpcSessionImpl::CSafeRpcSessionImpl(bool serverSide, int64_t id,
                                         sys::systemobj::BlockedIPC&& connection,
                                         ISafeRpcSessionCallback callbacks)
    : m_callbacks(std::move(callbacks)),
      m_serverSide(serverSide),
      m_id(id),
      m_connection(std::move(connection)),
      m_peer(m_connection.peer()),
      m_wakeable(this) {
    sizeSocketBuffers(m_connection.getIPCHandle());
}

CSafeRpcSessionImpl::~CSafeRpcSessionImpl() {
    // A writer still running here would mean StopSession never ran (the reader never
    // started); it ends once it sees the flag.
    m_closing.store(true);
    m_connection.shutdown();
    { std::lock_guard<std::mutex> hold(m_queueLock); }
    m_queueChanged.notify_all();
    if (m_writer.joinable()) {
        m_writer.join();
    }
}

ErrorCode CSafeRpcSessionImpl::Create(bool serverSide, int64_t id,
                                      sys::systemobj::BlockedIPC&& connection,
                                      const ISafeRpcSessionCallback& callbacks,
                                      CSafeRpcSessionImpl** out) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        IAldrixUnknown* unknown = nullptr;
        ErrorCode rc =
            InternalCreateInstance(&unknown, serverSide, id, std::move(connection), callbacks);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        *out = static_cast<CSafeRpcSessionImpl*>(static_cast<ISafeRpcSessionHandler*>(unknown));
        return ALDRIX_OK;
    });
}

std::string CSafeRpcSessionImpl::prefix() const {
    return std::string("RPC ") + (m_serverSide ? "Server" : "Client") + " Session[" +
           std::to_string(m_id);
}

namespace {

// A send that failed for good: the peer hung up or the socket broke, so nothing more can
// reach it. A full socket or a short lack of kernel memory is left to the writer.
bool sendBroken(int error) {
    return error != EAGAIN && error != EWOULDBLOCK && error != ENOBUFS && error != ENOMEM;
}

}  // namespace

size_t CSafeRpcSessionImpl::sendNow(const void* bytes, size_t size, bool* broken) {
    // One attempt only: a caller that went on while the peer drains the socket would be
    // paced by the peer (and a reader thread writing here would stop reading meanwhile).
    for (;;) {
        ssize_t n = ::send(m_connection.getIPCHandle(), bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            return static_cast<size_t>(n);
        }
        if (errno != EINTR) {
            *broken = sendBroken(errno);
            return 0;
        }
    }
}

size_t CSafeRpcSessionImpl::sendNow(const FrameHeader& header, const void* data, size_t length,
                                    bool* broken) {
    iovec parts[2];
    parts[0].iov_base = const_cast<FrameHeader*>(&header);
    parts[0].iov_len = sizeof(header);
    parts[1].iov_base = const_cast<void*>(data);
    parts[1].iov_len = length;
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    for (;;) {
        ssize_t n = ::sendmsg(m_connection.getIPCHandle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            return static_cast<size_t>(n);
        }
        if (errno != EINTR) {
            *broken = sendBroken(errno);
            return 0;
        }
    }
}

FrameBuffer CSafeRpcSessionImpl::takeStorage(size_t size) {
    FrameBuffer frame;
    if (size >= kSpareMinimum) {
        std::lock_guard<std::mutex> hold(m_queueLock);
        for (auto it = m_spares.begin(); it != m_spares.end(); ++it) {
            if (it->storage.capacity() >= size) {
                frame = std::move(*it);
                m_spares.erase(it);
                break;
            }
        }
    }
    frame.storage.reserve(size);
    frame.size = size;
    return frame;
}

bool CSafeRpcSessionImpl::sendDirect(unsigned messageType, const void* data, size_t length) {
    // The frame leaves from the caller's buffer; only what the socket did not take is copied
    // (m_sending is ours until then, so no other frame can overtake the tail).
    const FrameHeader header = makeFrameHeader(messageType, length);
    const size_t total = kFrameHeaderSize + length;
    bool broken = false;
    const size_t sent = sendNow(header, data, length, &broken);
    FrameBuffer tail;
    bool stored = !broken;
    if (!broken && sent < total) {
        try {
            tail = takeStorage(total - sent);
            uint8_t* out = tail.storage.get();
            if (sent < kFrameHeaderSize) {
                std::memcpy(out, reinterpret_cast<const uint8_t*>(&header) + sent,
                            kFrameHeaderSize - sent);
                std::memcpy(out + kFrameHeaderSize - sent, data, length);
            } else {
                std::memcpy(out, static_cast<const uint8_t*>(data) + (sent - kFrameHeaderSize),
                            total - sent);
            }
        } catch (...) {
            stored = false;
        }
    }
    std::unique_lock<std::mutex> lock(m_queueLock);
    m_sending = false;
    if (!stored) {
        m_queueChanged.notify_all();
        lock.unlock();
        if (broken) {
            peerGone();
        } else if (sent > 0) {
            // Part of a frame is out and the rest is lost: the stream cannot go on.
            SESSION_LOG(ERROR) << prefix() << "] 无法保存待发送的数据，将结束会话";
            AsyncClose();
        }
        return false;
    }
    if (tail.size > 0) {
        m_unreadBytes += tail.size;
        m_queue.push_front(Pending{std::move(tail), 0});
    }
    return afterDirectSend(lock);
}

bool CSafeRpcSessionImpl::sendSmall(std::unique_lock<std::mutex>& lock, unsigned messageType,
                                    const void* data, size_t length) {
    // One buffer and a plain send: for a small frame the kernel's import of a message header
    // and vector costs more than the copy. The send never waits, so the queue lock is kept
    // through it instead of being taken a second time to end the send; a sender that comes
    // meanwhile waits that moment rather than queueing its frame for a writer thread.
    uint8_t frame[kSmallFrame];
    const size_t total = kFrameHeaderSize + length;
    const FrameHeader header = makeFrameHeader(messageType, length);
    std::memcpy(frame, &header, kFrameHeaderSize);
    std::memcpy(frame + kFrameHeaderSize, data, length);
    bool broken = false;
    const size_t sent = sendNow(frame, total, &broken);
    if (broken) {
        lock.unlock();
        peerGone();
        return false;
    }
    if (sent < total) {
        FrameBuffer tail;
        try {
            tail.storage.reserve(total - sent);
        } catch (...) {
            lock.unlock();
            if (sent > 0) {
                // Part of a frame is out and the rest is lost: the stream cannot go on.
                SESSION_LOG(ERROR) << prefix() << "] 无法保存待发送的数据，将结束会话";
                AsyncClose();
            }
            return false;
        }
        std::memcpy(tail.storage.get(), frame + sent, total - sent);
        tail.size = total - sent;
        m_unreadBytes += tail.size;
        m_queue.push_front(Pending{std::move(tail), 0});
    }
    return afterDirectSend(lock);
}

bool CSafeRpcSessionImpl::afterDirectSend(std::unique_lock<std::mutex>& lock) {
    // Closing since the caller's check: StopSession may have taken the writer already.
    const bool writerMissing = !m_queue.empty() && !m_closing.load() && !ensureWriter();
    // A writer that lingers with nothing queued needs no word of a frame that left whole.
    if (!m_queue.empty() || m_stopperWaiting || m_writerAwaitsSender) {
        m_queueChanged.notify_all();
    }
    if (writerMissing) {
        lock.unlock();
        writerFailed();
        return false;
    }
    return true;
}

void CSafeRpcSessionImpl::peerGone() {
    // No writer is started only to find the same failure again.
    SESSION_LOG(ERROR) << prefix() << "] 对端已不可达，数据未能发送，将结束会话";
    AsyncClose();
}

void CSafeRpcSessionImpl::writerFailed() {
    // Frames wait that nobody would send: the peer is told by the end of the session
    // rather than left waiting for them.
    ALDRIX_LOG_ERROR << prefix() << "]，AsyncWriteWoker无法启动，将结束会话！";
    AsyncClose();
}

bool CSafeRpcSessionImpl::AsyncWrite(unsigned messageType, const void* data, unsigned long length) {
    if (data == nullptr || length == 0) {
        return false;
    }
    if (length > kMaxPayload) {
        SESSION_LOG(ERROR) << prefix() << "] 请求发送的数据过长，无法发送！";
        SESSION_LOG(DEBUG) << "数据长度[" << length << "] 数据内容[" << data << "]";
        return false;
    }
    try {
        std::unique_lock<std::mutex> lock(m_queueLock);
        if (m_closing.load()) {
            return false;
        }
        if (m_queue.empty() && !m_sending) {
            if (kFrameHeaderSize + length <= kSmallFrame) {
                return sendSmall(lock, messageType, data, length);
            }
            m_sending = true;
            lock.unlock();
            return sendDirect(messageType, data, length);
        }
        lock.unlock();
        // Frames wait already: this one is copied and queued behind them.
        FrameBuffer frame = takeStorage(kFrameHeaderSize + length);
        buildFrame(messageType, data, length, frame);
        lock.lock();
        if (m_closing.load()) {
            return false;
        }
        if (m_queue.empty() && !m_sending) {
            // An idle session: the frame leaves from here when the socket takes it.
            m_sending = true;
            lock.unlock();
            bool broken = false;
            size_t sent = sendNow(frame.bytes(), frame.size, &broken);
            lock.lock();
            m_sending = false;
            if (broken) {
                m_queueChanged.notify_all();
                lock.unlock();
                peerGone();
                return false;
            }
            if (sent < frame.size) {
                m_unreadBytes += frame.size - sent;
                m_queue.push_front(Pending{std::move(frame), sent});
            }
            return afterDirectSend(lock);
        }
        if (m_pooled && m_unreadBytes + frame.size > kUnreadCap) {
            lock.unlock();
            SESSION_LOG(ERROR) << prefix() << "] 对端未读取的数据已达上限[" << kUnreadCap
                               << "]字节，将结束会话";
            AsyncClose();
            return false;
        }
        m_unreadBytes += frame.size;
        m_queue.push_back(Pending{std::move(frame), 0});
        const bool writer = ensureWriter();
        m_queueChanged.notify_all();
        if (!writer) {
            lock.unlock();
            writerFailed();
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool CSafeRpcSessionImpl::ensureWriter() {
    if (m_writerRunning) {
        return true;
    }
    try {
        if (m_writer.joinable()) {
            m_writer.join();  // ended already: it cleared the flag as its last step under the lock
        }
        m_writer = std::thread(&CSafeRpcSessionImpl::writerEntry, this);
    } catch (...) {
        return false;
    }
    m_writerRunning = true;
    return true;
}

void CSafeRpcSessionImpl::writerEntry() {
    if (!runCatching([this] { writerLoop(); }, [](const char*) {})) {
        // Closing first: see the end of writerLoop.
        AsyncClose();
        std::lock_guard<std::mutex> hold(m_queueLock);
        m_writerRunning = false;
    }
}

void CSafeRpcSessionImpl::writerLoop() {
    SESSION_LOG(DEBUG) << prefix() << "]，AsyncWriteWoker开始运行";
    // The writer lives while frames wait; an unprivileged peer's ends at once when none do,
    // a privileged peer's waits a little for the next one of a burst.
    const std::chrono::milliseconds linger =
        m_pooled ? std::chrono::milliseconds(0) : kPrivilegedLinger;
    std::unique_lock<std::mutex> lock(m_queueLock);
    auto lingerUntil = std::chrono::steady_clock::now() + linger;
    for (;;) {
        // A sender putting its frame out itself may leave the tail to this writer.
        m_writerAwaitsSender = true;
        m_queueChanged.wait(lock, [&] { return m_closing.load() || !m_sending; });
        m_writerAwaitsSender = false;
        if (m_closing.load()) {
            SESSION_LOG(TRACE) << prefix() << "]，AsyncWriteWoker收到结束通知，即将结束运行";
            break;
        }
        if (m_queue.empty()) {
            if (std::chrono::steady_clock::now() >= lingerUntil) {
                // The next frame that cannot leave at once starts a writer again.
                m_spares.clear();
                m_writerRunning = false;
                return;
            }
            m_queueChanged.wait_until(lock, lingerUntil,
                                      [&] { return m_closing.load() || !m_queue.empty(); });
            continue;
        }
        Pending next = std::move(m_queue.front());
        m_queue.pop_front();
        m_unreadBytes -= next.frame.size - next.sent;
        m_sending = true;
        lock.unlock();
        uint64_t left = next.frame.size - next.sent;
        bool ok =
            m_connection.write(next.frame.bytes() + next.sent, left) == static_cast<int64_t>(left);
        lock.lock();
        m_sending = false;
        if (next.frame.storage.capacity() >= kSpareMinimum && m_spares.size() < kMaxSpares &&
            !m_pooled) {
            m_spares.push_back(std::move(next.frame));
        }
        lingerUntil = std::chrono::steady_clock::now() + linger;
        if (m_stopperWaiting) {
            m_queueChanged.notify_all();
        }
        if (!ok) {
            SESSION_LOG(ERROR) << prefix() << "]，AsyncWriteWoker写入数据发生异常，将结束会话";
            // The session is closing before the flag clears: a sender that then finds no
            // writer sees it closing and starts none, instead of joining this thread while it
            // holds the lock that this thread's close still has to take.
            lock.unlock();
            AsyncClose();
            lock.lock();
            break;
        }
    }
    m_writerRunning = false;
    lock.unlock();
    SESSION_LOG(DEBUG) << prefix() << "]，AsyncWriteWoker结束运行";
    AsyncClose();
}

void CSafeRpcSessionImpl::AsyncClose() {
    if (m_closing.exchange(true)) {
        return;
    }
    // Once the socket is shut down the reader may end the session at any moment; a caller
    // without a reference of its own must not see it destroyed under this call.
    addRef();
    {
        // Shut down, not closed: the reader and writer still hold the descriptor number,
        // which must not be reused under them. StopSession closes it once both have ended.
        std::lock_guard<std::mutex> hold(m_fdLock);
        m_connection.shutdown();
    }
    { std::lock_guard<std::mutex> hold(m_queueLock); }
    m_queueChanged.notify_all();
    release();
}

void CSafeRpcSessionImpl::setUnprivilegedPeer(bool quiet) {
    m_pooled = true;
    m_quiet = quiet;
}

ErrorCode CSafeRpcSessionImpl::StartSession() {
    bool started = true;
    std::call_once(m_readerOnce, [&] {
        try {
            const int fd = m_connection.getIPCHandle();
            // A privileged peer's reader waits for the next frame in the receive that reads
            // it, for as long as it lingers: a poll before each receive doubled the system
            // calls of every message.
            bool waitInReceive = false;
            if (!m_pooled) {
                const auto seconds =
                    std::chrono::duration_cast<std::chrono::seconds>(kPrivilegedLinger);
                timeval linger{};
                linger.tv_sec = static_cast<time_t>(seconds.count());
                linger.tv_usec =
                    static_cast<suseconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                 kPrivilegedLinger - seconds)
                                                 .count());
                waitInReceive =
                    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &linger, sizeof(linger)) == 0;
            }
            m_lingerInReceive = waitInReceive;
            m_source.reset(new SocketSource(fd, m_quiet, SocketSource::kInsideFrame, false));
            m_nextFrame.reset(
                new SocketSource(fd, m_quiet, SocketSource::kNextFrame, !waitInReceive));
            m_reader.reset(new FrameReader(*m_source));
            SESSION_LOG(DEBUG) << prefix() << "]，ReadWoker开始运行";
            started =
                RpcSocketWatcher::instance().arm(&m_wakeable, m_connection.getIPCHandle(), true);
        } catch (...) {
            started = false;
        }
    });
    if (!started) {
        ALDRIX_LOG_ERROR << prefix() << "]，ReadWoker无法启动，将结束会话！";
        StopSession();
        return ERR_GENERAL;
    }
    return ALDRIX_OK;
}

bool CSafeRpcSessionImpl::deliver(FrameReader::Result r, FrameReader& reader) {
    if (r == FrameReader::kFrame) {
        if (m_closing.load()) {
            SESSION_LOG(TRACE) << prefix() << "]，ReadWoker收到结束通知，即将结束运行";
            return false;
        }
        try {
            m_callbacks.receive(this, reader.type(), reader.data(), reader.length());
        } catch (...) {
            SESSION_LOG(ERROR) << prefix() << "]，处理收到的数据时发生异常";
        }
        return true;
    }
    if (r == FrameReader::kBadMarker || r == FrameReader::kTooLong) {
        SESSION_LOG(ERROR) << prefix()
                           << "]，ReadWoker收到错误格式信息，会话发生异常，将结束会话！";
        if (r == FrameReader::kTooLong) {
            SESSION_LOG(DEBUG) << "数据长度[" << reader.announcedLength() << "]";
        }
        return false;
    }
    if (r == FrameReader::kPeerClosed && !m_closing.load()) {
        SESSION_LOG(TRACE) << prefix() << "]，检测到" << (m_serverSide ? "Client" : "Server")
                           << "关闭了会话，即将结束本次会话！";
    }
    SESSION_LOG(ERROR) << prefix() << "]，ReadWoker读取发生异常，将结束会话！";
    return false;
}

void CSafeRpcSessionImpl::readBurst() {
    try {
        // One burst after the other, each on its own thread, and the kernel orders them (the
        // next wake-up comes only after this one re-armed the socket); the lock says so in
        // the language's terms, so the reader state, the descriptor and everything the last
        // burst left pass to the next one and to the close below. Never contended.
        std::lock_guard<std::mutex> burst(m_burstLock);
        for (;;) {
            if (m_closing.load()) {
                SESSION_LOG(TRACE) << prefix() << "]，ReadWoker收到结束通知，即将结束运行";
                break;
            }
            if (!m_reader->buffered() && m_reader->readAhead(*m_nextFrame) < 0) {
                if (!m_nextFrame->timedOut()) {
                    SESSION_LOG(ERROR) << prefix() << "]，ReadWoker读取发生异常，将结束会话！";
                    break;
                }
                if (!m_pooled && !m_lingerInReceive &&
                    sys::waitReadable(m_connection.getIPCHandle(), kPrivilegedLinger)) {
                    continue;
                }
                // Drained: no thread waits for this session until it has more to read.
                if (RpcSocketWatcher::instance().arm(&m_wakeable, m_connection.getIPCHandle(),
                                                     false)) {
                    return;
                }
                SESSION_LOG(ERROR) << prefix() << "]，ReadWoker读取发生异常，将结束会话！";
                break;
            }
            if (!deliver(m_reader->next(), *m_reader)) {
                break;
            }
        }
    } catch (...) {
        SESSION_LOG(ERROR) << prefix() << "]，ReadWoker读取发生异常，将结束会话！";
    }
    SESSION_LOG(DEBUG) << prefix() << "]，ReadWoker结束运行";
    StopSession();
}

ErrorCode CSafeRpcSessionImpl::StopSession() {
    SESSION_LOG(DEBUG) << prefix() << "] 正在停止！";
    AsyncClose();
    try {
        if (m_callbacks.close) {
            m_callbacks.close(this, ALDRIX_OK);
        }
    } catch (...) {
        SESSION_LOG(ERROR) << prefix() << "]，处理会话结束时发生异常";
    }
    std::thread writer;
    {
        std::unique_lock<std::mutex> lock(m_queueLock);
        writer = std::move(m_writer);
        m_stopperWaiting = true;
        m_queueChanged.wait(lock, [&] { return !m_sending; });
        m_queue.clear();
        m_unreadBytes = 0;
    }
    if (writer.joinable()) {
        writer.join();
    }
    {
        std::lock_guard<std::mutex> hold(m_fdLock);
        RpcSocketWatcher::instance().forget(m_connection.getIPCHandle());
        m_connection.close();
    }
    addRef();
    CSafeRpcManagerImpl::instance()->removeActiveSessionItem(this);
    SESSION_LOG(TRACE) << prefix() << "] 停止成功！";
    release();
    return ALDRIX_OK;
}

#undef SESSION_LOG

}  // namespace rpc
}  // namespace Aldrix
