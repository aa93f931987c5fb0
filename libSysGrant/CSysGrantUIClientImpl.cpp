#include "CSysGrantUIClientImpl.h"

#include <cstring>
#include <thread>

#include "AldrixClientLog.h"
#include "CSysGrantImpl.h"
#include "CSysGrantReporter.h"
#include "DetachedThread.h"
#include "SysGrantRecord.h"

namespace SysGrant {

namespace {

int32_t actionOf(const std::vector<uint8_t>& record) {
    return static_cast<int32_t>(readU32(record.data() + kRecordActionOffset));
}
uint32_t sentFlagOf(const std::vector<uint8_t>& record) {
    return readU32(record.data() + kRecordSentFlagOffset);
}
void setSentFlag(std::vector<uint8_t>& record, uint32_t flag) {
    writeU32(record.data() + kRecordSentFlagOffset, flag);
}

}  // namespace

ErrorCode CSysGrantUIClientImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (std::strcmp(name, "ISysGrantUIClient") != 0 &&
        std::strcmp(name, "SysGrant.ISysGrantUIClient") != 0 &&
        std::strcmp(name, "IAldrixUnknown") != 0 &&
        std::strcmp(name, "aldrix.IAldrixUnknown") != 0) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    *out = static_cast<ISysGrantUIClient*>(this);
    m_refCount.fetch_add(1, std::memory_order_relaxed);
    return Aldrix::ALDRIX_OK;
}

ErrorCode CSysGrantUIClientImpl::requestSysGrantUI(Aldrix::IAldrixUser* user,
                                                   _SysGrantUIRequest* request) {
    if (user == nullptr || request == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (request->size != sizeof(_SysGrantUIRequest)) {
        return ERR_SYSGRANT_RECORD_SIZE;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        const char* name = request->name != nullptr ? request->name : "";
        CSysGrantReporter::instance()->report(request->guid, name, request->type, request->action);

        std::lock_guard<std::mutex> hold(m_lock);
        auto found = m_pending.find(request->guid);
        if (found != m_pending.end()) {
            if (actionOf(found->second) == request->action) {
                ZQ_LOG_TRACE << "GUID[" << request->guid.toString() << "]action[" << request->action
                             << "]请求重复，忽略";
                return Aldrix::ALDRIX_OK;
            }
            // Type and name stay those of the first request for this GUID.
            writeU32(found->second.data() + kRecordActionOffset,
                     static_cast<uint32_t>(request->action));
            setSentFlag(found->second, 0);
        } else if (request->action == kSysGrantClose) {
            ZQ_LOG_TRACE << "GUID[" << request->guid.toString() << "]action[" << request->action
                         << "]无效，忽略";
            return Aldrix::ALDRIX_OK;
        } else {
            m_pending.emplace(request->guid,
                              makeRecord(request->type, request->guid, request->action, name));
        }

        if (m_session != nullptr) {
            _resendRpcRequest();
        } else if (m_idle) {
            m_idle = false;
            _startReconnectThread();
        }
        return Aldrix::ALDRIX_OK;
    });
}

void CSysGrantUIClientImpl::_resendRpcRequest() {
    ZQ_LOG_TRACE << "RPC数据开始发送";
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        std::vector<uint8_t>& record = it->second;
        if (sentFlagOf(record) == 0) {
            const bool queued = m_session->AsyncWrite(0, record.data(), record.size());
            setSentFlag(record, queued ? 1 : 0);
            ZQ_LOG_TRACE << "GUID[" << it->first.toString() << "]action[" << actionOf(record)
                         << "]RPC数据发送结果[" << (queued ? 1 : 0) << "]";
        }
        // A delivered close needs no repetition; shows stay for the next session.
        if (sentFlagOf(record) == 1 && actionOf(record) == kSysGrantClose) {
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    if (m_pending.empty()) {
        m_session->AsyncClose();
    }
}

void CSysGrantUIClientImpl::_resetRpcRequest() {
    ZQ_LOG_TRACE << "状态重置";
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        // The server drops the closed session's dialogs by itself.
        if (actionOf(it->second) == kSysGrantClose) {
            it = m_pending.erase(it);
        } else {
            setSentFlag(it->second, 0);
            ++it;
        }
    }
}

void CSysGrantUIClientImpl::OnConnect(Aldrix::rpc::ISafeRpcSessionHandler* session) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (session != nullptr) {
        session->addRef();
    }
    if (m_session != nullptr) {
        m_session->release();
    }
    m_session = session;
    if (m_session != nullptr) {
        _resendRpcRequest();
    }
}

void CSysGrantUIClientImpl::OnReceiveData(unsigned, const void*, unsigned long) {}

void CSysGrantUIClientImpl::OnClose(ErrorCode /*error*/) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_session != nullptr) {
        m_session->release();
        m_session = nullptr;
    }
    _resetRpcRequest();
    if (!m_pending.empty()) {
        _startReconnectThread();
    } else {
        m_idle = true;
    }
}

void CSysGrantUIClientImpl::_startReconnectThread() {
    Aldrix::startDetachedThread([this] { _reconnectThread(); });
}

void CSysGrantUIClientImpl::_pause() {
    Aldrix::time::ITime* clock = m_clock.load();
    Aldrix::IAldrixUser* user = CSysGrantImpl::instance()->user();
    if (clock != nullptr) {
        clock->sleepForMilliseconds(user, kReconnectPauseMs);
    } else if (Aldrix::time::ITime* own = CSysGrantImpl::instance()->time()) {
        own->sleepForMilliseconds(user, kReconnectPauseMs);
        own->release();
    } else {
        // Without the package's clock the pause still holds: the loop never spins.
        std::this_thread::sleep_for(std::chrono::milliseconds(kReconnectPauseMs));
    }
    if (user != nullptr) {
        user->release();
    }
}

void CSysGrantUIClientImpl::_reconnectThread() {
    ZQ_LOG_TRACE << "RPC重连线程启动";
    for (;;) {
        ErrorCode rc = Aldrix::ERR_NO_INTERFACE;
        if (Aldrix::rpc::ISafeRpcManager* rpc = CSysGrantImpl::instance()->rpcManager()) {
            rc = rpc->ConnectToRpcServer(kSysGrantServerName, this, 1);
            rpc->release();
        }
        if (rc == Aldrix::ALDRIX_OK) {
            break;
        }
        _pause();
    }
    ZQ_LOG_TRACE << "RPC重连完成，线程正常退出";
}

std::vector<std::vector<uint8_t>> CSysGrantUIClientImpl::pendingRecords() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<std::vector<uint8_t>> records;
    for (const auto& entry : m_pending) {
        records.push_back(entry.second);
    }
    return records;
}

bool CSysGrantUIClientImpl::connected() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_session != nullptr;
}

}  // namespace SysGrant
