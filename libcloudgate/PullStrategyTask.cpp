// Strategy and task pulls from the management server and their hand-over to the instruction
// sinks, with the version marks kept between pulls, and the periodic strategy thread.
#include <json/json.h>

#include <cstdlib>
#include <vector>

#include "BaseGatewayCore.h"
#include "BaseGatewayImpl.h"
#include "CInstructionImpl.h"
#include "CJsonHelper.h"
#include "CUMid.h"
#include "GatewayLog.h"
#include "GlobalHelper.h"
#include "NetConfigMgr.h"
#include "ServerReply.h"
#include "core/GatewaySchedule.h"

namespace gateway {

using Aldrix::ErrorCode;

namespace {

// The period of the full strategy pull and the step it is observed in.
constexpr int64_t kStrategyPeriodSeconds = 9000;
constexpr uint64_t kStrategyPeriodStepSeconds = 180;
// The pause before the strategy pull's one whole retry.
constexpr uint64_t kStrategyRetrySeconds = 10;
// Pull bodies are compressed into a buffer of this size; longer bodies are not sent.
constexpr size_t kPullBodyLimit = 12288;
constexpr unsigned long kSendTries = 5;

}  // namespace

std::string BaseGatewayCore::_currentUmid() {
    std::string umid = identity().umid;
    if (umid.empty() && CUMid::instance()->getAndCalculateUMid(umid) && !umid.empty()) {
        std::lock_guard<std::mutex> lock(m_identityLock);
        m_identity.umid = umid;
    }
    return umid;
}

std::string BaseGatewayCore::_getStategyParam() {
    try {
        Json::Value body(Json::objectValue);
        body["log_uuid"] = GlobalHelper::instance()->getGUID();
        {
            std::lock_guard<std::mutex> lock(m_strategyLock);
            if (!m_lastStrategyInfo.empty()) {
                body["strategy_info"] = m_lastStrategyInfo;
            }
        }
        body["umid"] = _currentUmid();
        body["uuid"] = identity().uuid;
        return CJsonHelper::compactText(body);
    } catch (...) {
        return std::string();
    }
}

std::string BaseGatewayCore::_getTaskParam() {
    try {
        Json::Value body(Json::objectValue);
        body["log_uuid"] = GlobalHelper::instance()->getGUID();
        body["task_update_time"] = static_cast<Json::Int64>(m_lastTaskInfo.load());
        body["umid"] = _currentUmid();
        body["uuid"] = identity().uuid;
        return CJsonHelper::compactText(body);
    } catch (...) {
        return std::string();
    }
}

bool BaseGatewayCore::_sendPull(const std::string& url, const std::string& body, const char* kind,
                                std::string& reply) {
    const bool strategy = std::string(kind) == "strategy";
    GlobalHelper* helper = GlobalHelper::instance();
    if (body.size() > kPullBodyLimit) {
        GW_LOG_DEBUG << (strategy ? "拉策略参数[" : "拉任务参数[") << body
                     << "]太长，不支持拉取操作";
        return false;
    }
    if (helper->gzip == nullptr) {
        return false;
    }
    std::vector<uint8_t> buffer(kPullBodyLimit);
    size_t length = buffer.size();
    const ErrorCode zrc = helper->gzip->gzipCompressSmallBuffer(
        reinterpret_cast<const uint8_t*>(body.data()), body.size(), buffer.data(), &length, -1);
    if (zrc == Aldrix::ERR_BUFFER_TOO_SMALL) {
        GW_LOG_DEBUG << (strategy ? "拉策略参数[" : "拉任务参数[") << body
                     << "]太长，不支持拉取操作";
        return false;
    }
    if (zrc != Aldrix::ALDRIX_OK || length > buffer.size()) {
        return false;
    }
    NetDataItem request;
    request.strUrl = url;
    request.nMethod = 1;
    request.nTimeoutMs = 30000;
    request.strHeaders = helper->getNetRequestHeader(true, false);
    request.strPostData.assign(reinterpret_cast<const char*>(buffer.data()), length);
    request.bSkipSslVerify = gatewayNetConfig()->deployMode() != 0;
    request.strCaFile = caBundleFullPath();
    request.bReuseConnect = false;
    NetDataOut result;
    if (helper->sendDataWrapper(request, result, kSendTries) != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << (strategy ? "获取策略失败" : "拉取任务失败") << "，HTTP状态码：["
                     << result.lHttpCode << "]，Curl状态码: [" << result.nCurlCode << "]";
        return false;
    }
    reply = std::move(result.strResponse);
    return true;
}

bool BaseGatewayCore::_getStrategy(std::string& content,
                                   std::unique_lock<std::mutex>& dispatchLock) {
    content.clear();
    std::unique_lock<std::mutex> pullLock(m_strategyPullLock);
    const std::string body = _getStategyParam();
    GW_LOG_TRACE << "获取策略参数:" << body;
    if (body.empty()) {
        return false;
    }
    std::string reply;
    if (!_sendPull(url("getStrategyUrl"), body, "strategy", reply)) {
        return false;
    }
    // The strategy may carry secrets (exit and uninstall passwords): only its mark and size
    // reach the log.
    const PullReply got = readStrategyReply(reply);
    GW_LOG_TRACE << "拉策略后服务端返回: strategy_info: [" << got.strategyMark
                 << "]，返回内容长度: [" << reply.size() << "]";
    if (!got.wellFormed) {
        GW_LOG_ERROR << "服务端返回的策略内容有误，没有一些必须的节点或节点内容有误，"
                        "将认为本次获取的策略无效";
        return false;
    }
    if (got.code != 0) {
        GW_LOG_ERROR << "获取策略后服务端返回了状态码:[" << got.code
                     << "]，将认为本次获取的策略无效";
        return false;
    }
    if (got.strategyMark.empty()) {
        GW_LOG_ERROR << "服务端未返回有效的strategy_info信息，将认为本次获取的策略无效";
        return false;
    }
    // The mark moves only with a strategy that is handed on: a mark stored for a refused
    // content would tell the server (at the next heartbeat) that the agent holds it.
    if (got.content.empty()) {
        GW_LOG_ERROR << "服务端未返回有效的策略内容，没有strategy_content节点，或strategy_"
                        "content节点为空，将认为本次获取的策略无效";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_strategyLock);
        m_lastStrategyInfo = got.strategyMark;
        GlobalHelper::instance()->putAttrToLocalConf(kKeyLastStrategyInfo, got.strategyMark);
    }
    content = got.content;
    // Taken before the pull lock goes, so strategies reach the sinks in the order they were
    // pulled.
    dispatchLock = std::unique_lock<std::mutex>(m_strategyDispatchLock);
    return true;
}

bool BaseGatewayCore::_getTask(std::string& content, std::unique_lock<std::mutex>& dispatchLock) {
    content.clear();
    std::unique_lock<std::mutex> pullLock(m_taskPullLock);
    const std::string body = _getTaskParam();
    GW_LOG_TRACE << "获取任务参数:[" << body << "]";
    if (body.empty()) {
        return false;
    }
    std::string reply;
    if (!_sendPull(url("getTaskUrl"), body, "task", reply)) {
        return false;
    }
    GW_LOG_TRACE << "拉任务后服务端返回:" << reply;
    const PullReply got = readTaskReply(reply);
    if (!got.wellFormed) {
        GW_LOG_ERROR << "服务端返回的任务内容有误，没有一些必须的节点或者节点类型有误，"
                        "将认为本次获取的任务无效";
        return false;
    }
    if (got.code != 0) {
        GW_LOG_ERROR << "拉取任务后服务端返回了状态码:[" << got.code
                     << "]，将认为本次获取的任务无效";
        return false;
    }
    if (got.taskMark == -1) {
        GW_LOG_ERROR << "服务端未返回有效的task_update_time信息，将认为本次获取的任务无效";
        return false;
    }
    m_lastTaskInfo.exchange(got.taskMark);
    GlobalHelper::instance()->putAttrToLocalConf(kKeyLastTaskInfo,
                                                 static_cast<long long>(got.taskMark));
    if (got.content.empty()) {
        GW_LOG_ERROR << "服务端未返回有效的任务内容，没有tasks节点，或tasks节点为空，"
                        "将认为本次获取的任务无效";
        return false;
    }
    content = got.content;
    dispatchLock = std::unique_lock<std::mutex>(m_taskDispatchLock);
    return true;
}

bool BaseGatewayCore::_createInstruction(const char* type, const char* content,
                                         IInstruction** out) {
    if (type == nullptr || type[0] == '\0' || content == nullptr || content[0] == '\0' ||
        out == nullptr) {
        return false;
    }
    *out = nullptr;
    IInstruction* made = nullptr;
    if (CInstructionImpl::create(&made, type, content) == Aldrix::ALDRIX_OK) {
        *out = made;
    }
    return true;
}

namespace {

// Hands one instruction to the sinks; the caller holds the kind's dispatch lock.
bool dispatchOne(BaseGatewayCore* core, BaseGatewayImpl* facade, const char* type,
                 const std::string& content, bool strategy,
                 bool (BaseGatewayCore::*create)(const char*, const char*, IInstruction**)) {
    IInstruction* instruction = nullptr;
    if (!(core->*create)(type, content.c_str(), &instruction) || instruction == nullptr) {
        return false;
    }
    const ErrorCode rc = facade->onInstructionArrived(1, &instruction);
    instruction->release();
    if (rc == Aldrix::ALDRIX_OK) {
        GW_LOG_TRACE << (strategy ? "本次服务端策略成功回调给quorvex框架"
                                  : "本次服务端任务成功回调给quorvex框架");
        return true;
    }
    GW_LOG_ERROR << (strategy ? "本次服务端策略回调给quorvex框架失败，错误码: 0x"
                              : "本次服务端任务回调给quorvex框架失败，错误码: 0x")
                 << std::hex << rc
                 << (strategy ? "，终端将会忽略本次策略" : "，终端将会忽略本次任务");
    return false;
}

}  // namespace

bool BaseGatewayCore::_dispatchStrategy(std::string& content) {
    BaseGatewayImpl* facade = m_facade != nullptr ? m_facade : BaseGatewayImpl::instance();
    return dispatchOne(this, facade, "agent_strategy", content, true,
                       &BaseGatewayCore::_createInstruction);
}

bool BaseGatewayCore::_dispatchTask(std::string& content) {
    BaseGatewayImpl* facade = m_facade != nullptr ? m_facade : BaseGatewayImpl::instance();
    return dispatchOne(this, facade, "agent_task", content, false,
                       &BaseGatewayCore::_createInstruction);
}

bool BaseGatewayCore::_getAndDispatchStrategy() {
    std::string content;
    std::unique_lock<std::mutex> dispatchLock;
    bool pulled = _getStrategy(content, dispatchLock);
    if (!pulled) {
        _clock()->sleepSeconds(kStrategyRetrySeconds);
        pulled = _getStrategy(content, dispatchLock);
    }
    return pulled && _dispatchStrategy(content);
}

bool BaseGatewayCore::_getAndDispatchTask() {
    std::string content;
    std::unique_lock<std::mutex> dispatchLock;
    return _getTask(content, dispatchLock) && _dispatchTask(content);
}

ErrorCode BaseGatewayCore::notifyGetstategy(bool clear) {
    if (clear) {
        std::lock_guard<std::mutex> lock(m_strategyLock);
        m_lastStrategyInfo.clear();
    }
    return _getAndDispatchStrategy() ? Aldrix::ALDRIX_OK : Aldrix::ERR_GENERAL;
}

void BaseGatewayCore::_timingGetStrategyRound() {
    GatewayClock* clock = _clock();
    const int64_t start = clock->nowSeconds();
    while (clock->running() && std::llabs(clock->nowSeconds() - start) < kStrategyPeriodSeconds) {
        clock->sleepSeconds(kStrategyPeriodStepSeconds);
    }
    if (!clock->running()) {
        return;
    }
    GW_LOG_TRACE << "定期时间已到，开始拉取一次策略！！！";
    // A full pull: the periodic one never carries a strategy mark.
    (void)notifyGetstategy(true);
}

void BaseGatewayCore::_timingGetStrategyThreadFunc() {
    GW_LOG_TRACE << "---> 定时拉取策略线程开始运行";
    GatewayClock* clock = _clock();
    while (clock->running()) {
        if (!guardedRound("定期拉取策略", [this] { _timingGetStrategyRound(); })) {
            clock->sleepSeconds(1);  // never a busy loop, whatever failed
        }
    }
}

}  // namespace gateway
