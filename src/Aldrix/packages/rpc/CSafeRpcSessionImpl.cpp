#include "CSafeRpcSessionImpl.h"

#include <errno.h>
#include <sys/socket.h>

#include <chrono>
#include <sstream>

#include "CSafeRpcManagerImpl.h"
#include "RpcFrame.h"
#include "packages/log/StreamLoggerEx.h"

namespace Aldrix {
namespace rpc {

namespace {

// The session's socket as the frame reader's source.
class SocketSource : public FrameSource {
public:
    explicit SocketSource(int fd) : m_fd(fd) {}
    long receive(void* buffer, size_t capacity) override {
        for (;;) {
            ssize_t n = ::recv(m_fd, buffer, capacity, 0);
            if (n >= 0) {
                return static_cast<long>(n);
            }
            if (errno == EINTR) {
                continue;
            }
            int e = errno;
            ALDRIX_LOG_ERROR << "Socket recv失败！错误码[" << e << "]";
            return -1;
        }
    }

private:
    int m_fd;
};

// Frames from this size on are worth keeping for reuse; at most this many are kept, until
// the writer has sent nothing for this long.
constexpr size_t kSpareMinimum = 64 * 1024;
constexpr size_t kMaxSpares = 4;
constexpr std::chrono::milliseconds kSpareKeep(1000);

}  // namespace

CSafeRpcSessionImpl::CSafeRpcSessionImpl(bool serverSide, int64_t id,
                                         sys::systemobj::BlockedIPC&& connection,
                                         ISafeRpcSessionCallback callbacks)
    : m_callbacks(std::move(callbacks)),
      m_serverSide(serverSide),
      m_id(id),
      m_connection(std::move(connection)),
      m_peer(m_connection.peer()) {}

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

size_t CSafeRpcSessionImpl::sendNow(const FrameBuffer& frame) {
    // One attempt only: a caller that went on while the peer drains the socket would be
    // paced by the peer (and a reader thread writing here would stop reading meanwhile).
    for (;;) {
        ssize_t n = ::send(m_connection.getIPCHandle(), frame.bytes(), frame.size,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            return static_cast<size_t>(n);
        }
        if (errno != EINTR) {
            return 0;  // full socket or a failure: the writer carries on (and reports a failure)
        }
    }
}

bool CSafeRpcSessionImpl::AsyncWrite(unsigned messageType, const void* data, unsigned long length) {
    if (data == nullptr || length == 0) {
        return false;
    }
    if (length > kMaxPayload) {
        ALDRIX_LOG_ERROR << prefix() << "] 请求发送的数据过长，无法发送！";
        ALDRIX_LOG_DEBUG << "数据长度[" << length << "] 数据内容[" << data << "]";
        return false;
    }
    try {
        FrameBuffer frame;
        std::unique_lock<std::mutex> lock(m_queueLock, std::defer_lock);
        if (length >= kSpareMinimum) {
            lock.lock();
            for (auto it = m_spares.begin(); it != m_spares.end(); ++it) {
                if (it->storage.capacity() >= kFrameHeaderSize + length) {
                    frame = std::move(*it);
                    m_spares.erase(it);
                    break;
                }
            }
            lock.unlock();
        }
        buildFrame(messageType, data, length, frame);
        lock.lock();
        if (m_closing.load()) {
            return false;
        }
        if (!m_writer.joinable()) {
            m_writer = std::thread(&CSafeRpcSessionImpl::writerLoop, this);
        }
        if (m_queue.empty() && !m_sending) {
            // An idle session: the frame leaves from here when the socket takes it.
            m_sending = true;
            lock.unlock();
            size_t sent = sendNow(frame);
            lock.lock();
            m_sending = false;
            if (sent < frame.size) {
                m_queue.push_front(Pending{std::move(frame), sent});
            }
            if (!m_queue.empty() || m_stopperWaiting) {
                m_queueChanged.notify_all();
            }
            return true;
        }
        m_queue.push_back(Pending{std::move(frame), 0});
        m_queueChanged.notify_all();
        return true;
    } catch (...) {
        return false;
    }
}

void CSafeRpcSessionImpl::writerLoop() {
    ALDRIX_LOG_DEBUG << prefix() << "]，AsyncWriteWoker开始运行";
    std::unique_lock<std::mutex> lock(m_queueLock);
    auto ready = [&] { return m_closing.load() || (!m_queue.empty() && !m_sending); };
    // An idle session's writer sleeps until it has work; the only timed wake is the one that
    // gives the spare buffers back, and it is armed only while there are spares to give.
    std::chrono::steady_clock::time_point trimAt;
    for (;;) {
        if (m_spares.empty()) {
            m_queueChanged.wait(lock, ready);
        } else if (!m_queueChanged.wait_until(lock, trimAt, ready)) {
            m_spares.clear();
            continue;
        }
        if (m_closing.load()) {
            ALDRIX_LOG_TRACE << prefix() << "]，AsyncWriteWoker收到结束通知，即将结束运行";
            break;
        }
        Pending next = std::move(m_queue.front());
        m_queue.pop_front();
        m_sending = true;
        lock.unlock();
        uint64_t left = next.frame.size - next.sent;
        bool ok =
            m_connection.write(next.frame.bytes() + next.sent, left) == static_cast<int64_t>(left);
        lock.lock();
        m_sending = false;
        if (next.frame.storage.capacity() >= kSpareMinimum && m_spares.size() < kMaxSpares) {
            m_spares.push_back(std::move(next.frame));
        }
        trimAt = std::chrono::steady_clock::now() + kSpareKeep;
        if (m_stopperWaiting) {
            m_queueChanged.notify_all();
        }
        if (!ok) {
            ALDRIX_LOG_ERROR << prefix() << "]，AsyncWriteWoker写入数据发生异常，将结束会话";
            break;
        }
    }
    lock.unlock();
    ALDRIX_LOG_DEBUG << prefix() << "]，AsyncWriteWoker结束运行";
    AsyncClose();
}

void CSafeRpcSessionImpl::AsyncClose() {
    if (m_closing.exchange(true)) {
        return;
    }
    {
        // Shut down, not closed: the reader and writer still hold the descriptor number,
        // which must not be reused under them. StopSession closes it once both have ended.
        std::lock_guard<std::mutex> hold(m_fdLock);
        m_connection.shutdown();
    }
    { std::lock_guard<std::mutex> hold(m_queueLock); }
    m_queueChanged.notify_all();
}

ErrorCode CSafeRpcSessionImpl::StartSession() {
    bool started = true;
    std::call_once(m_readerOnce, [&] {
        try {
            std::thread(&CSafeRpcSessionImpl::readerLoop, this).detach();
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

void CSafeRpcSessionImpl::readerLoop() {
    ALDRIX_LOG_DEBUG << prefix() << "]，ReadWoker开始运行";
    SocketSource source(m_connection.getIPCHandle());
    try {
        FrameReader reader(source);
        for (;;) {
            if (m_closing.load()) {
                ALDRIX_LOG_TRACE << prefix() << "]，ReadWoker收到结束通知，即将结束运行";
                break;
            }
            FrameReader::Result r = reader.next();
            if (r == FrameReader::kFrame) {
                if (m_closing.load()) {
                    ALDRIX_LOG_TRACE << prefix() << "]，ReadWoker收到结束通知，即将结束运行";
                    break;
                }
                try {
                    m_callbacks.receive(this, reader.type(), reader.data(), reader.length());
                } catch (...) {
                    ALDRIX_LOG_ERROR << prefix() << "]，处理收到的数据时发生异常";
                }
                continue;
            }
            if (r == FrameReader::kBadMarker || r == FrameReader::kTooLong) {
                ALDRIX_LOG_ERROR << prefix()
                                 << "]，ReadWoker收到错误格式信息，会话发生异常，将结束会话！";
                if (r == FrameReader::kTooLong) {
                    ALDRIX_LOG_DEBUG << "数据长度[" << reader.announcedLength() << "]";
                }
                break;
            }
            if (r == FrameReader::kPeerClosed && !m_closing.load()) {
                ALDRIX_LOG_TRACE << prefix() << "]，检测到" << (m_serverSide ? "Client" : "Server")
                                 << "关闭了会话，即将结束本次会话！";
            }
            ALDRIX_LOG_ERROR << prefix() << "]，ReadWoker读取发生异常，将结束会话！";
            break;
        }
    } catch (...) {
        ALDRIX_LOG_ERROR << prefix() << "]，ReadWoker读取发生异常，将结束会话！";
    }
    ALDRIX_LOG_DEBUG << prefix() << "]，ReadWoker结束运行";
    StopSession();
}

ErrorCode CSafeRpcSessionImpl::StopSession() {
    ALDRIX_LOG_DEBUG << prefix() << "] 正在停止！";
    AsyncClose();
    try {
        if (m_callbacks.close) {
            m_callbacks.close(this, ALDRIX_OK);
        }
    } catch (...) {
        ALDRIX_LOG_ERROR << prefix() << "]，处理会话结束时发生异常";
    }
    std::thread writer;
    {
        std::unique_lock<std::mutex> lock(m_queueLock);
        writer = std::move(m_writer);
        m_stopperWaiting = true;
        m_queueChanged.wait(lock, [&] { return !m_sending; });
        m_queue.clear();
    }
    if (writer.joinable()) {
        writer.join();
    }
    {
        std::lock_guard<std::mutex> hold(m_fdLock);
        m_connection.close();
    }
    addRef();
    CSafeRpcManagerImpl::instance()->removeActiveSessionItem(this);
    ALDRIX_LOG_TRACE << prefix() << "] 停止成功！";
    release();
    return ALDRIX_OK;
}

}  // namespace rpc
}  // namespace Aldrix
