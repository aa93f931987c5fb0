// The heartbeat thread: tells the management server the agent is alive, pulls what the reply
// announces and publishes the outcome as "heartbeat_status".
#include <atomic>

#include <json/json.h>

#include "BaseGatewayCore.h"
#include "BaseGatewayImpl.h"
#include "CJsonHelper.h"
#include "CUMid.h"
#include "GatewayEnvironment.h"
#include "GatewayLog.h"
#include "GlobalHelper.h"
#include "IDataBundle.h"
#include "core/GatewaySchedule.h"
#include "core/ServerExchange.h"

namespace gateway {

namespace {

constexpr size_t kHeartbeatBodyLimit = 10240;
constexpr uint64_t kUnregisteredPollSeconds = 10;

bool isNumberOne(const Json::Value& value) {
    return value.isNumeric() && value.asDouble() == 1.0;
}

}  // namespace

bool BaseGatewayCore::notifyHeartBeat() {
    const bool was = m_heartbeatNow.exchange(true);
    {
        // Taken so the wake-up cannot fall between the thread's look at the flag and its wait.
        std::lock_guard<std::mutex> lock(m_heartbeatLock);
    }
    m_heartbeatWait.notify_all();
    return was;
}

void BaseGatewayCore::_heartBeatThreadFunc() {
    GatewayClock* clock = _clock();
    GW_LOG_TRACE << "---> 心跳线程开始运行";
    NetDataItem request;
    {
        std::lock_guard<std::mutex> lock(m_identityLock);
        request.strUrl = m_heartUrl;
    }
    // The reply drives pulls: the server is verified against the install's CA bundle like
    // every other request.
    request.bSkipSslVerify = true;
    request.strCaFile = caBundleFullPath();
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        m_heartbeatRequest = std::move(request);
    }

    uint64_t pause = 0;
    uint64_t failures = 0;
    while (clock->running()) {
        if (!m_registered) {
            GW_LOG_DEBUG << "注册尚未完成，不进行心跳操作，设置ContentHeartbeatStatus为0";
            _putContentHeartbeatStatus(heartbeatStatusToPublish(false, false, failures));
            clock->sleepSeconds(kUnregisteredPollSeconds);
            continue;
        }
        const int64_t t0 = clock->nowSeconds();
        {
            std::unique_lock<std::mutex> lock(m_heartbeatLock);
            while (!m_heartbeatNow && clock->running()) {
                const int64_t now = clock->nowSeconds();
                const uint64_t passed = static_cast<uint64_t>(now > t0 ? now - t0 : t0 - now);
                if (passed >= pause) {
                    break;
                }
                // A request wakes the wait; the clock is looked at again when it ends.
                clock->waitFor(m_heartbeatWait, lock, pause - passed);
            }
            m_heartbeatNow.exchange(false);
        }
        if (!clock->running()) {
            break;
        }
        bool success = false;
        guardedRound("心跳", [&] { success = _heartBeat(); });
        if (success) {
            if (m_firstStrategyPull == 0 && m_firstInstallStatus) {
                m_firstStrategyPull = 1;
                GW_LOG_TRACE << "第一次安装并第一次心跳成功后，主动拉一次策略";
                m_env.notePull("strategy");
                _getAndDispatchStrategy();
            }
            failures = 0;
            pause = m_heartInterval;
        } else {
            ++failures;
            pause = heartbeatPauseAfterFailures(failures, m_heartInterval,
                                                m_heartIntervalIncreaseOnFail, m_maxHeartInterval);
            GW_LOG_ERROR << "心跳已经连续失败[" << failures << "]次，下次心跳的时间是:[" << pause
                         << "]秒后";
            if (failures == 3) {
                GW_LOG_TRACE << "心跳失败次数够多了，设置ContentHeartbeatStatus的值为0，"
                                "界面将显示未连接安全云";
            }
        }
        const int status = heartbeatStatusToPublish(true, success, failures);
        if (status >= 0) {
            _putContentHeartbeatStatus(status);
        }
    }
}

bool BaseGatewayCore::_heartBeat() {
    static const ExchangeTexts kTexts = {"心跳参数[",
                                         "]太长，超过10K，不支持进行心跳",
                                         "心跳参数压缩失败，不进行心跳",
                                         "心跳使用复用连接的方式失败，",
                                         "，将不使用复用连接的方式继续上报",
                                         "心跳未使用复用连接的方式失败，"};
    const std::string body = _getHeartbeatParam();
    GW_LOG_DEBUG << "心跳参数: " << body;
    NetDataItem request;
    {
        // A copy: the send fills in its body, and the template is shared.
        std::lock_guard<std::mutex> lock(m_requestLock);
        request = m_heartbeatRequest;
    }
    NetDataOut result;
    if (!sendGzipBody(request, body, kHeartbeatBodyLimit, kTexts, result)) {
        return false;
    }
    const std::string& reply = result.strResponse;
    GW_LOG_DEBUG << "心跳服务端返回: " << reply << "\n";
    Json::Value root;
    if (reply.empty() || !CJsonHelper::LoadJson(reply, root) || !root.isObject() ||
        !root["code"].isNumeric() || !root["data"].isObject()) {
        GW_LOG_ERROR << "心跳后服务端返回的内容有误，返回的是: " << reply;
        return false;
    }
    if (root["code"].asDouble() != 0.0) {
        GW_LOG_ERROR << "心跳后服务端返回错误，返回的是: " << reply;
        return false;
    }
    return _checkCanGetInstruction(reply);
}

bool BaseGatewayCore::_checkCanGetInstruction(const std::string& reply) {
    Json::Value root;
    if (!CJsonHelper::LoadJson(reply, root) || !root.isObject() || !root["data"].isObject()) {
        return true;
    }
    const Json::Value& data = root["data"];
    if (isNumberOne(data["strategy_update"])) {
        GW_LOG_TRACE << "感知到服务端有策略更新，开始获取策略...";
        m_firstStrategyPull = 1;
        m_env.notePull("strategy");
        _getAndDispatchStrategy();
    }
    if (isNumberOne(data["task_update"])) {
        GW_LOG_TRACE << "感知到服务端有任务更新，开始获取任务...";
        m_env.notePull("task");
        _getAndDispatchTask();
    }
    return true;
}

std::string BaseGatewayCore::_getHeartbeatParam() {
    GatewayIdentity id = identity();
    id.umid = _currentUmid();
    Json::Value body(Json::objectValue);
    body["umid"] = id.umid;
    body["log_uuid"] = GlobalHelper::instance()->getGUID();
    body["uuid"] = id.uuid;
    {
        std::lock_guard<std::mutex> lock(m_strategyLock);
        if (!m_lastStrategyInfo.empty()) {
            body["strategy_info"] = m_lastStrategyInfo;
        }
    }
    body["task_update_time"] = static_cast<Json::Int64>(m_lastTaskInfo.load());
    std::string text;
    if (!CJsonHelper::WriteJson(body, text)) {
        GW_LOG_ERROR << "获取心跳参数时发生异常";
        return std::string();
    }
    return text;
}

void BaseGatewayCore::_putContentHeartbeatStatus(int status) {
    if (m_facade == nullptr) {
        return;
    }
    Aldrix::content::IBundleContentResolver* resolver = m_facade->contentResolver();
    if (resolver == nullptr) {
        return;
    }
    const int32_t value = status;
    resolver->putContent(GlobalHelper::instance()->user(), "quorvex", "heartbeat_status",
                         Aldrix::VT_INT32, &value, sizeof(value), true);
}

}  // namespace gateway
