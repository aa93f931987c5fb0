#include "ConnectPool.h"

#include <algorithm>
#include <ctime>
#include <new>

#include "GatewayLog.h"
#include "GlobalHelper.h"

namespace gateway {

using Aldrix::ErrorCode;

std::atomic<int64_t> CurlConnect::s_lConnectId{0};

// ---- one connection -------------------------------------------------------------------------

CurlConnect::CurlConnect() : lConnectId(s_lConnectId.fetch_add(1)) {}

bool CurlConnect::init(Aldrix::IAldrixUser* user) {
    if (m_initialized) {
        return true;
    }
    std::shared_ptr<CCurlEngine> engine(new (std::nothrow) CCurlEngine());
    if (engine == nullptr || !engine->init(user)) {
        return false;
    }
    m_engine = std::move(engine);
    m_initialized = true;
    return true;
}

bool CurlConnect::sendData(const NetDataItem& request, NetDataOut& result) {
    const ErrorCode rc =
        m_engine != nullptr ? m_engine->sendData(request, result) : Aldrix::ERR_GENERAL;
    if (rc != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "CURL CONNECT ID[" << std::dec << lConnectId << "]发送数据给["
                     << request.strUrl << "]失败。CURL错误码:[" << result.nCurlCode
                     << "], HTTP状态码:[" << result.lHttpCode << "]";
    }
    return rc == Aldrix::ALDRIX_OK;
}

std::string CurlConnect::getLastConnectUrl() {
    return m_engine != nullptr ? m_engine->lastUrl() : std::string();
}

ConnectItem::ConnectItem(const std::string& url) : connect(new (std::nothrow) CurlConnect()) {
    (void)url;
}

// ---- the pool -------------------------------------------------------------------------------

ConnectPool* ConnectPool::instance() {
    static ConnectPool* s_pool = new ConnectPool();
    return s_pool;
}

ConnectPool::ConnectPool(Clock clock, Aldrix::IAldrixUser* user)
    : m_clock(std::move(clock)), m_user(user) {}

int64_t ConnectPool::now() const {
    return m_clock ? m_clock() : static_cast<int64_t>(std::time(nullptr));
}

Aldrix::IAldrixUser* ConnectPool::user() const {
    return m_user != nullptr ? m_user : GlobalHelper::instance()->user();
}

size_t ConnectPool::busyCount() {
    std::lock_guard<std::mutex> lock(m_busyLock);
    return m_busy.size();
}

size_t ConnectPool::idleCount() {
    std::lock_guard<std::mutex> lock(m_idleLock);
    return m_idle.size();
}

ErrorCode ConnectPool::sendRequest(const NetDataItem& request, NetDataOut& result) {
    std::shared_ptr<ConnectItem> entry = _tryGetIdleConnect(request.strUrl);
    if (entry == nullptr) {
        return Aldrix::ERR_OUT_OF_MEMORY;
    }
    const int64_t id = entry->connect->getConnectId();
    GW_LOG_DIAGNOSE << "获取到可用的连接，CONNECT ID:[" << std::dec << id << "]";
    if (!_moveConnectToBusy(entry)) {
        GW_LOG_ERROR << "将CONNECT ID为[" << std::dec << id
                     << "]的连接移入Busy队列失败！将加入空闲队列";
        _moveConnectToIdle(entry);
        return Aldrix::ERR_GENERAL;
    }
    const bool sent = entry->connect->sendData(request, result);
    if (_moveConnectToIdle(entry)) {
        GW_LOG_DEBUG << "连接发送完成，将CONNECT ID为[" << std::dec << id
                     << "]的连接成功移入Idle队列";
    }
    return sent ? Aldrix::ALDRIX_OK : Aldrix::ERR_GENERAL;
}

std::shared_ptr<ConnectItem> ConnectPool::_tryGetIdleConnect(const std::string& url) {
    if (url.empty()) {
        return nullptr;
    }
    const int64_t current = now();
    {
        std::lock_guard<std::mutex> lock(m_idleLock);
        std::shared_ptr<ConnectItem> timedOut;
        for (const auto& entry : m_idle) {
            const std::string last = entry->connect->getLastConnectUrl();
            const int64_t id = entry->connect->getConnectId();
            if (last == url) {
                GW_LOG_DEBUG << "找到上一次的连接，CONNECT ID: [" << std::dec << id << "]-[" << last
                             << "], 复用它！";
                return entry;
            }
            if (current - entry->tLastUsed > m_idleTimeout) {
                GW_LOG_DEBUG << "找到一个超时的连接，CONNECT ID:[" << std::dec << id << "]-["
                             << last << "]，放入超时连接列表";
                if (timedOut == nullptr) {
                    timedOut = entry;
                }
            }
        }
        if (timedOut != nullptr) {
            return timedOut;
        }
    }

    // Counting and creating under one lock, and the new connection counted (busy) before the
    // lock is left: concurrent callers never make more than the maximum.
    std::lock_guard<std::mutex> create(m_createLock);
    const size_t busy = busyCount();
    const size_t idle = idleCount();
    const int32_t max = m_maxConnectCnt.load();
    if (busy + idle >= static_cast<size_t>(max)) {
        GW_LOG_ERROR << "已经达到连接数上限, busyConnectCnt:[" << std::dec << busy
                     << "], idleConnectCnt:[" << idle << "], maxConnectCnt:[" << max
                     << "]，无法再创建新的连接！";
        return nullptr;
    }
    std::shared_ptr<ConnectItem> entry(new (std::nothrow) ConnectItem(url));
    if (entry == nullptr || entry->connect == nullptr) {
        GW_LOG_ERROR << "给URL[" << url << "]创建新连接失败，可能是因为内存分配问题";
        return nullptr;
    }
    entry->tLastUsed = 0;
    Aldrix::IAldrixUser* owner = user();
    if (owner != nullptr) {
        owner->addRef();
    }
    const bool ready = owner != nullptr && entry->connect->init(owner);
    if (owner != nullptr) {
        owner->release();
    }
    if (!ready) {
        GW_LOG_ERROR << "给URL[" << url << "创建的新连接初始化失败";
        return nullptr;
    }
    GW_LOG_TRACE << "创建新的HTTP连接，URL[" << url << "]，CONNECT ID:[" << std::dec
                 << entry->connect->getConnectId() << "]";
    {
        std::lock_guard<std::mutex> lock(m_busyLock);
        m_busy.push_back(entry);
    }
    return entry;
}

bool ConnectPool::_moveConnectToBusy(const std::shared_ptr<ConnectItem>& entry) {
    if (entry == nullptr) {
        return false;
    }
    entry->tLastUsed = 0;
    {
        std::lock_guard<std::mutex> lock(m_busyLock);
        const bool present = std::find(m_busy.begin(), m_busy.end(), entry) != m_busy.end();
        if (!present) {
            if (m_busy.size() >= static_cast<size_t>(m_maxConnectCnt.load())) {
                GW_LOG_ERROR << "Busy队列大小[" << std::dec << m_busy.size()
                             << "]已经大于等于最大的连接数[" << m_maxConnectCnt.load()
                             << "]，因此本次连接将无法放入Busy队列.";
                return false;
            }
            m_busy.push_back(entry);
        }
        GW_LOG_DEBUG << "将连接CONNECT ID[" << std::dec << entry->connect->getConnectId()
                     << "]放入Busy队列成功，将开始使用它发送请求";
    }
    std::lock_guard<std::mutex> lock(m_idleLock);
    m_idle.remove(entry);
    return true;
}

bool ConnectPool::_moveConnectToIdle(const std::shared_ptr<ConnectItem>& entry) {
    if (entry == nullptr) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_idleLock);
        entry->tLastUsed = now();
        if (std::find(m_idle.begin(), m_idle.end(), entry) == m_idle.end()) {
            m_idle.push_back(entry);
        }
    }
    std::lock_guard<std::mutex> lock(m_busyLock);
    m_busy.remove(entry);
    return true;
}

void ConnectPool::terminateAllConnect() {
    std::lock_guard<std::mutex> lock(m_idleLock);
    m_idle.clear();
}

}  // namespace gateway
