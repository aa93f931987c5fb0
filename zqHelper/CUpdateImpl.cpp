#include "CUpdateImpl.h"

#include <json/json.h>

#include <cstdlib>
#include <cstring>

#include "AldrixClientLog.h"
#include "CHelperImpl.h"
#include "CJsonHelper.h"
#include "CUtil.h"
#include "IModule.h"
#include "packages/os/IProcessThreadUtils.h"

namespace zqhelper {

using Aldrix::ErrorCode;

namespace {

constexpr int kUpdateSendTries = 10;
constexpr uint32_t kUpdateBackOffStepMs = 2000;
constexpr uint32_t kUpdatePollMs = 1000;
constexpr int kSecondStageWaits = 60;
constexpr uint32_t kSecondStageWaitMs = 2000;
// No manual-update session (a run that is not manual, or a lost session).
constexpr ErrorCode kNoSession = 0xE0011021;
// launchAgentProcess: the program is missing or not the maker's signed program.
constexpr ErrorCode kLaunchNotSigned = 0xE00110DB;
// A second stage did not start and the job lock could not be taken back.
constexpr ErrorCode kErrJobLockLost = Aldrix::ERR_GONE;

bool emptyChannel(const char* channel) {
    return channel == nullptr || channel[0] == '\0';
}

}  // namespace

CUpdateImpl::CUpdateImpl() : m_maker(std::make_unique<CRequestParamMaker>()) {}
CUpdateImpl::~CUpdateImpl() = default;

void CUpdateImpl::setSeams(Seams seams) {
    m_seams = std::move(seams);
}

// ---- preparing a run

ErrorCode CUpdateImpl::init(update::UpdateType type, const std::string& channel) {
    CHelperImpl* helper = CHelperImpl::instance();
    m_type = type;
    ZQ_LOG_TRACE << "本次升级的通道是:[" << channel << "]";
    m_curl = std::make_unique<CCurlEngine>(helper->curlOptions());
    if (!m_curl->init(helper->user())) {
        ZQ_LOG_ERROR << "Curl初始化失败，无法进行升级操作";
        return Aldrix::ERR_GENERAL;
    }
    if (!helper->m_strUpdateCheckUrl.empty()) {
        m_checkUrl = helper->m_strUpdateCheckUrl;
    }
    if (!helper->m_strUpdateIndexUrl.empty()) {
        m_indexUrl = helper->m_strUpdateIndexUrl;
    }
    if (!helper->m_strUpdateReportUrl.empty()) {
        m_reportUrl = helper->m_strUpdateReportUrl;
    }
    ZQ_LOG_DEBUG << "升级控制接口: " << m_checkUrl << ", 升级索引接口: " << m_indexUrl
                 << ", 升级结果上报接口: " << m_reportUrl;
    const ErrorCode rc = _getBusinessMod();
    if (rc != 0) {
        ZQ_LOG_ERROR << "获取业务模块列表失败，无法进行升级操作";
        return rc;
    }
    m_channel = channel;
    return 0;
}

ErrorCode CUpdateImpl::_getBusinessMod() {
    Quorvex::module::IModule* modules = CHelperImpl::instance()->moduleService();
    Quorvex::module::IModuleDataArray* list = nullptr;
    const ErrorCode rc =
        modules != nullptr ? modules->getModulesInfo(&list) : Aldrix::ERR_NO_INTERFACE;
    if (rc != 0 || list == nullptr) {
        const ErrorCode code = rc != 0 ? rc : Aldrix::ERR_GENERAL;
        ZQ_LOG_ERROR << "模块信息信息获取失败，错误码: 0x" << std::hex << code;
        return code;
    }
    m_businessModules.clear();
    for (unsigned long i = 0; i < list->size(); ++i) {
        Quorvex::module::IModuleData* record = nullptr;
        if (list->get(i, &record) != 0 || record == nullptr) {
            continue;
        }
        const std::string name =
            record->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>("name", "");
        const std::string desp =
            record->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>("desp", "");
        if (!desp.empty()) {
            m_businessModules.insert(name);
        }
    }
    return 0;
}

// ---- the run

update::UpdateError CUpdateImpl::startUpdate() {
    bool need = false;
    const ErrorCode rc = _checkUpdate(need);
    const bool manual = m_type == update::UpdateType_Manual;
    if (rc != 0) {
        if (manual) {
            _sendManualCheckUpdEvent(m_channel, update::UpdateEventResult_Failure);
        }
        return update::UpdateError_Failed;
    }
    if (!need) {
        if (manual) {
            _sendManualUpdateFinishedEvent(m_channel, "", update::UpdateEventResult_Success);
        }
        return update::UpdateError_Latest;
    }
    if (manual) {
        _sendManualCheckVersionEvent(m_channel, update::UpdateEventResult_Success);
    }
    return _doUpdate();
}

ErrorCode CUpdateImpl::_post(const std::string& url, const std::string& body, NetDataOut& reply) {
    NetDataItem request;
    request.url = url;
    request.method = 1;
    request.headers = "Content-Type: Application/json";
    request.data = body.data();
    request.dataLength = body.size();
    request.timeoutMs = 60000;
    // The engine verifies the server against the install's CA bundle; the run never asks
    // it not to.
    request.skipTlsVerify = false;
    reply = NetDataOut();
    return _sendDataWrapper(request, reply);
}

ErrorCode CUpdateImpl::_sendDataWrapper(const NetDataItem& request, NetDataOut& reply) {
    HelperClock& clock = CHelperImpl::instance()->clock();
    ErrorCode rc = Aldrix::ERR_GENERAL;
    for (int k = 1; k <= kUpdateSendTries; ++k) {
        clock.sleepMs(static_cast<uint32_t>(k - 1) * kUpdateBackOffStepMs);
        rc = m_curl ? m_curl->sendData(request, reply) : Aldrix::ERR_GENERAL;
        if (rc == 0) {
            return 0;
        }
        ZQ_LOG_ERROR << "Times[" << std::dec << k << "], 数据发送失败，HTTP状态码：["
                     << reply.httpCode << "]，Curl状态码：[" << reply.errorCode << "]";
    }
    return rc;
}

ErrorCode CUpdateImpl::_checkUpdate(bool& need) {
    ZQ_LOG_TRACE << "升级控制接口是：" << m_checkUrl;
    std::string body;
    if (!m_maker || !m_maker->MakeUpdateCheckParam(body, m_type, m_channel)) {
        return Aldrix::ERR_GENERAL;
    }
    ZQ_LOG_TRACE << "升级控制接口的参数是：" << m_maker->MaskedForLog(body);
    need = false;
    NetDataOut reply;
    if (_post(m_checkUrl, body, reply) != 0) {
        ZQ_LOG_ERROR << "升级控制接口Http请求失败，且重试次数达到上限";
        return 0x80000000;
    }
    ZQ_LOG_TRACE << "升级控制接口返回：[" << reply.body << "]";
    size_t count = 0;
    {
        std::lock_guard<std::mutex> hold(m_channelLock);
        const ErrorCode rc = _splitCheckReply(reply.body, m_channels);
        if (rc != 0) {
            return rc;
        }
        count = m_channels.size();
    }
    if (count == 0) {
        ZQ_LOG_TRACE << "版本已经最新，无需升级";
        return 0;
    }
    ZQ_LOG_TRACE << "经检查判断有[" << std::dec << count << "]个通道需要升级";
    need = true;
    return 0;
}

ErrorCode CUpdateImpl::_splitCheckReply(const std::string& body,
                                        std::map<std::string, std::string>& channels) {
    channels.clear();
    Json::Value root;
    if (!CJsonHelper::LoadJson(body, root) || root.isNull()) {
        ZQ_LOG_ERROR << "返回内容无法正确解析";
        return Aldrix::ERR_JSON_SHAPE;
    }
    const int code = CJsonHelper::GetJsonValueINT("code", root, -1);
    if (code != 0) {
        ZQ_LOG_ERROR << "返回Json中响应码为失败,respCode:" << std::dec << code;
        return Aldrix::ERR_GENERAL;
    }
    Json::Value data;
    if (!CJsonHelper::GetJsonValueArray("data", root, data)) {
        ZQ_LOG_ERROR << "未找到data数据块";
        return Aldrix::ERR_GENERAL;
    }
    try {
        for (const Json::Value& element : data) {
            if (element.isNull()) {
                continue;
            }
            // asString throws for an element that is not an object and for a member that is
            // an array or an object; a missing member reads as empty.
            const std::string name = element.get("channel_name", "").asString();
            const std::string version = element.get("version", "").asString();
            channels.emplace(name, version);
        }
    } catch (...) {
        ZQ_LOG_ERROR << "拆分data数据块出现异常,中止!";
        channels.clear();
        return Aldrix::ERR_GENERAL;
    }
    return 0;
}

update::UpdateError CUpdateImpl::_readIndexReply(const std::string& body,
                                                 const std::string& channelName,
                                                 std::string& configuration) {
    Json::Value root;
    if (!CJsonHelper::LoadJson(body, root) || root.isNull()) {
        ZQ_LOG_ERROR << "通道索引接口返回内容无法正确解析，无法进行升级";
        return update::UpdateError_Request;
    }
    const int code = CJsonHelper::GetJsonValueINT("code", root, -1);
    if (code != 0) {
        ZQ_LOG_ERROR << "通道索引接口返回内容中响应码为失败,respCode:" << std::dec << code
                     << ", 无法进行升级";
        return update::UpdateError_Request;
    }
    Json::Value data;
    if (!CJsonHelper::GetJsonObject(root, "data", data)) {
        ZQ_LOG_ERROR << "通道索引接口返回内容未找到data数据块, 无法进行升级";
        return update::UpdateError_Request;
    }
    if (!data.isObject() || !data.isMember("update_channel") || !data.isMember("modules") ||
        !data.isMember("update_batch")) {
        ZQ_LOG_ERROR << "通道索引接口返回内容data数据块内容有问题! 无法进行升级";
        return update::UpdateError_Request;
    }
    const Json::Value& channel = data["update_channel"];
    if (channel.isNull() || !channel.isString()) {
        ZQ_LOG_ERROR << "通道索引接口未返回升级通道信息! 无法进行升级";
        return update::UpdateError_Request;
    }
    if (channel.asString() != channelName) {
        ZQ_LOG_ERROR << "服务端返回的通道信息不符合预期! 无法进行升级";
        return update::UpdateError_Request;
    }
    CJsonHelper::WriteJson(data, configuration);
    return update::UpdateError_Success;
}

update::UpdateError CUpdateImpl::_doUpdate() {
    CHelperImpl* helper = CHelperImpl::instance();
    Aldrix::IAldrixUser* user = m_seams.coreUser != nullptr ? m_seams.coreUser : helper->user();
    const bool manual = m_type == update::UpdateType_Manual;
    Held<::update::IPatchCoreServiceEx> serviceEx;
    Held<::update::IPatchCoreService> service;
    Held<Aldrix::IDataBundle> bundle;

    void* p = nullptr;
    ErrorCode rc = user->createAldrixInterface("update.IPatchCoreServiceEx", &p);
    if (rc == 0 && p != nullptr) {
        serviceEx.reset(static_cast<::update::IPatchCoreServiceEx*>(p));
        void* b = nullptr;
        if (user->createAldrixInterface("aldrix.IDataBundle", &b) != 0 || b == nullptr) {
            if (b != nullptr) {
                static_cast<Aldrix::IAldrixUnknown*>(b)->release();
            }
            if (manual) {
                _sendManualUpdateFinishedEvent(m_channel, "", update::UpdateEventResult_Failure);
            }
            ZQ_LOG_ERROR << "创建aldrix.IDataBundle失败 code:[0x" << std::hex
                         << Aldrix::ERR_NO_INTERFACE
                         << "],不能模块安装或者更新:" << CHelperImpl::m_strCmdLine;
            return update::UpdateError_Failed;
        }
        bundle.reset(static_cast<Aldrix::IDataBundle*>(b));
        void* base = nullptr;
        if (serviceEx->queryInterface("IPatchCoreService", &base) == 0 && base != nullptr) {
            service.reset(static_cast<::update::IPatchCoreService*>(base));
        }
        const std::string& line = CHelperImpl::m_strCmdLine;
        bundle->putBundleValue(::update::UPDATE_BUNDLE_CMDLINE, Aldrix::VT_STRING, line.c_str(),
                               line.size() + 1, true);
    } else {
        if (p != nullptr) {
            static_cast<Aldrix::IAldrixUnknown*>(p)->release();
        }
        p = nullptr;
        if (user->createAldrixInterface("update.IPatchCoreService", &p) == 0 && p != nullptr) {
            service.reset(static_cast<::update::IPatchCoreService*>(p));
        } else if (p != nullptr) {
            static_cast<Aldrix::IAldrixUnknown*>(p)->release();
        }
    }
    if (!service) {
        if (manual) {
            _sendManualUpdateFinishedEvent(m_channel, "", update::UpdateEventResult_Failure);
        }
        ZQ_LOG_ERROR << "创建PatchCore模块失败";
        return update::UpdateError_Failed;
    }

    bool restartAgent = false;
    update::UpdateError last = update::UpdateError_Success;
    update::UpdateError firstFailure = update::UpdateError_Success;
    bool secondStage = false;
    for (const auto& entry : m_channels) {
        std::string name = entry.first;
        std::string version = entry.second;
        update::FirstUpdateResult first = update::FirstUpdate_None;
        bool coreRan = false;
        last = _updateChannel(serviceEx.get(), service.get(), bundle.get(), name, version, first,
                              coreRan);
        if (last == update::UpdateError_LockLost) {
            // Another job holds the lock and the install tree: nothing more is done or said
            // here, not even a restart, and no further channel is touched.
            ZQ_LOG_ERROR << "任务锁已被其他进程持有，本次升级立即结束，错误码[" << std::dec
                         << static_cast<int32_t>(last) << "]";
            return last;
        }
        if (coreRan) {
            _makeUpdateResult(service.get(), restartAgent, first, name, version);
        } else {
            // The service still holds an earlier channel's outcome: it says nothing of this one.
            _makeUpdateResultWithoutCore(name, version);
        }
        if (last == update::UpdateError_SecondStage) {
            // The second process owns the work directories and the job lock from now on.
            secondStage = true;
            break;
        }
        if (firstFailure == update::UpdateError_Success && last != update::UpdateError_Success &&
            last != update::UpdateError_Latest) {
            firstFailure = last;
        }
    }
    // An earlier failed channel is not hidden by a later success.
    const update::UpdateError result =
        secondStage ? update::UpdateError_SecondStage
                    : (firstFailure != update::UpdateError_Success ? firstFailure : last);
    ZQ_LOG_TRACE << "有通道升级成功，升级结果: [" << std::dec << static_cast<int32_t>(result)
                 << "]";
    if (restartAgent) {
        ZQ_LOG_TRACE << "有通道升级成功，判断需要重启进程，开始重启Agent进程";
        helper->RestartAgent();
    }
    return result;
}

update::UpdateError CUpdateImpl::_updateChannel(::update::IPatchCoreServiceEx* serviceEx,
                                                ::update::IPatchCoreService* service,
                                                Aldrix::IDataBundle* bundle,
                                                const std::string& name, const std::string& version,
                                                update::FirstUpdateResult& first, bool& coreRan) {
    first = update::FirstUpdate_None;
    coreRan = false;
    std::string body;
    m_maker->MakeUpdateIndexParam(body, name, version);
    ZQ_LOG_TRACE << "开始处理通道:" << name << ", 通道索引参数是: " << m_maker->MaskedForLog(body);
    NetDataOut reply;
    if (_post(m_indexUrl, body, reply) != 0) {
        ZQ_LOG_ERROR << "升级索引接口Http请求失败，且重试次数达到上限";
        return update::UpdateError_Request;
    }
    ZQ_LOG_TRACE << "通道索引接口返回：[" << reply.body << "]";
    std::string configuration;
    const update::UpdateError read = _readIndexReply(reply.body, name, configuration);
    if (read != update::UpdateError_Success) {
        return read;
    }

    CHelperImpl* helper = CHelperImpl::instance();
    ErrorCode rc = serviceEx != nullptr
                       ? serviceEx->initEx(helper->user(), configuration.c_str(), this, bundle)
                       : service->init(configuration.c_str(), this);
    if (rc != 0) {
        ZQ_LOG_ERROR << "PatchCore初始化失败,Error=0x" << std::hex << rc << ", 无法进行升级";
        return update::UpdateError_Failed;
    }
    rc = service->startUpdate();
    if (rc != 0) {
        ZQ_LOG_ERROR << "PatchCore启动升级失败,Error=0x" << std::hex << rc << ", 无法进行升级";
        return update::UpdateError_Failed;
    }
    coreRan = true;
    HelperClock& clock = helper->clock();
    while (service->isInUpdate()) {
        clock.sleepMs(kUpdatePollMs);
    }

    int raw = ::update::RawUpdErr_None;
    if (serviceEx != nullptr) {
        raw = serviceEx->getUpdateErrorCode();
    } else if (service->isUpdateSucceed()) {
        raw = ::update::RawUpdErr_Success;
    } else {
        // Only the base interface: the raw code is the decimal text getUpdateError gives.
        char codeText[64] = {};
        char message[256] = {};
        if (service->getUpdateError(codeText, sizeof(codeText), message, sizeof(message)) == 0) {
            raw = static_cast<int>(std::strtol(codeText, nullptr, 10));
        }
    }
    if (raw == ::update::RawUpdErr_Success) {
        return update::UpdateError_Success;
    }
    if (raw == ::update::RawUpdErr_SecondStage) {
        const std::string line =
            bundle != nullptr ? bundle->getBundleValueTemplate<std::string, Aldrix::VT_STRING>(
                                    ::update::UPDATE_BUNDLE_SECOND_STAGE_CMDLINE, "")
                              : std::string();
        const ErrorCode started = _updateNoPchcoreModule(line);
        ZQ_LOG_TRACE << "第二阶段升级的返回码是0x" << std::hex << started << ", cmdline:" << line;
        if (started == 0) {
            first = update::FirstUpdate_Started;
            return update::UpdateError_SecondStage;
        }
        if (started == kErrJobLockLost) {
            first = update::FirstUpdate_NotStarted;
            return update::UpdateError_LockLost;
        }
        first = update::FirstUpdate_NotStarted;
        return update::UpdateError_Failed;
    }
    return getUpdateErrorFromRawUpdErr(raw);
}

// ---- results

update::UpdateError CUpdateImpl::getUpdateErrorFromRawUpdErr(int raw) {
    // Indexed by raw - 3. Raw 15 and 16 (a module action or version failed) stay "any other
    // failure": the server reads them that way.
    static const update::UpdateError kTable[] = {
        update::UpdateError_ModuleIndex,  // 3
        update::UpdateError_Failed,       // 4
        update::UpdateError_Versions,     // 5
        update::UpdateError_Failed,       // 6
        update::UpdateError_Download,     // 7
        update::UpdateError_Failed,       // 8
        update::UpdateError_Failed,       // 9
        update::UpdateError_Replace,      // 10
        update::UpdateError_Success,      // 11
        update::UpdateError_Success,      // 12
        update::UpdateError_Failed,       // 13
    };
    if (raw < 3 || raw > 13) {
        return update::UpdateError_Failed;
    }
    return kTable[raw - 3];
}

void CUpdateImpl::_makeUpdateResult(::update::IPatchCoreService* service, bool& restartAgent,
                                    update::FirstUpdateResult first, std::string& channel,
                                    std::string& version) {
    switch (first) {
        case update::FirstUpdate_None:
            _makeUpdateResultCommon(service, restartAgent, channel, version);
            break;
        case update::FirstUpdate_NotStarted:
            _makeContinueUpdateResult(service, false, channel, version);
            break;
        case update::FirstUpdate_Started:
            break;
    }
}

void CUpdateImpl::_readUpdateError(::update::IPatchCoreService* service, SUpdateResult& record) {
    char code[64] = {};
    char message[256] = {};
    const ErrorCode rc = service->getUpdateError(code, sizeof(code), message, sizeof(message));
    if (rc != 0) {
        ZQ_LOG_ERROR << "getUpdateError失败，错误码: 0x" << std::hex << rc;
        return;
    }
    code[sizeof(code) - 1] = '\0';
    message[sizeof(message) - 1] = '\0';
    record.errorCode = code;
    record.errorMessage = message;
}

void CUpdateImpl::_makeUpdateResultCommon(::update::IPatchCoreService* service, bool& restartAgent,
                                          std::string& channel, std::string& version) {
    SUpdateResult record;
    const bool succeeded = service->isUpdateSucceed();
    if (succeeded) {
        record.state = 1;
        restartAgent = true;
        ZQ_LOG_TRACE << "通道[" << channel << "]升级成功!";
    } else {
        record.state = 2;
        _readUpdateError(service, record);
        if (!record.errorCode.empty()) {
            ZQ_LOG_TRACE << "通道[" << channel << "]升级错误码：" << record.errorCode;
        }
        ZQ_LOG_TRACE << "通道[" << channel << "]升级失败! error_code[" << record.errorCode << "]!";
        if (record.errorCode == "5") {
            restartAgent = true;
        }
    }
    reportUpdateState(channel, version, record);
    const update::UpdateEventResult result =
        succeeded ? update::UpdateEventResult_Success : update::UpdateEventResult_Failure;
    if (m_type == update::UpdateType_Manual) {
        _sendManualUpdateFinishedEvent(channel, version, result);
    }
    if (succeeded) {
        const ErrorCode rc = CUtil::writeAgentActionLog(update::UpdateEvent_ChannelUpdated, nullptr,
                                                        version.c_str(), channel.c_str(), &result);
        if (rc != 0) {
            ZQ_LOG_ERROR << "调用行为日志模块写模块升级日志失败，错误码[0x" << std::hex << rc
                         << "]";
        }
    }
}

void CUpdateImpl::_makeUpdateResultWithoutCore(std::string& channel, std::string& version) {
    SUpdateResult record;
    record.state = 2;
    ZQ_LOG_TRACE << "通道[" << channel << "]升级失败! error_code[" << record.errorCode << "]!";
    reportUpdateState(channel, version, record);
    if (m_type == update::UpdateType_Manual) {
        _sendManualUpdateFinishedEvent(channel, version, update::UpdateEventResult_Failure);
    }
}

void CUpdateImpl::_makeContinueUpdateResult(::update::IPatchCoreService* service, bool succeeded,
                                            std::string& channel, std::string& version) {
    if (succeeded) {
        return;
    }
    SUpdateResult record;
    record.state = 2;
    _readUpdateError(service, record);
    ZQ_LOG_TRACE << "通道[" << channel << "]升级失败! ErrCode[" << record.errorCode << "]！";
    reportUpdateState(channel, version, record);
    if (m_type == update::UpdateType_Manual) {
        _sendManualUpdateFinishedEvent(channel, "", update::UpdateEventResult_Failure);
    }
}

ErrorCode CUpdateImpl::_updateNoPchcoreModule(const std::string& commandLine) {
    if (commandLine.empty()) {
        ZQ_LOG_ERROR << "第二阶段升级的命令行为空，无法启动进程";
        return Aldrix::ERR_INVALID_ARG;
    }
    CHelperImpl* helper = CHelperImpl::instance();
    // Never argv[0] as given: the program this process runs from, or the one put in its place.
    const std::string path =
        !m_seams.secondStageProgram.empty() ? m_seams.secondStageProgram : helper->selfExecutable();
    const bool held = CHelperImpl::m_crossProcMutexPtr && CHelperImpl::m_crossProcMutexPtr->held();
    // The second process takes the job lock itself.
    CHelperImpl::ProcUnLock();
    // Whether the job may go on: another process that took the lock in the meantime owns the
    // install tree now.
    auto takeBack = [held] {
        if (held && !CHelperImpl::ProcRelock()) {
            ZQ_LOG_ERROR << "第二阶段升级进程未能启动，且无法重新获取任务锁";
            return false;
        }
        return true;
    };
    Aldrix::os::IProcessThreadUtilsV2* processes = helper->processUtils();
    // The signature check and the start are one step: the file checked is the file started.
    const ErrorCode rc = path.empty() || processes == nullptr
                             ? kLaunchNotSigned
                             : processes->launchAgentProcess(path.c_str(), commandLine.c_str(),
                                                             nullptr, nullptr, false, true, 0);
    if (rc == kLaunchNotSigned) {
        ZQ_LOG_ERROR << "校验签名失败，错误码[" << std::hex << rc << "]，无法启动进程[" << path
                     << "]，cmdline: " << commandLine;
        return takeBack() ? Aldrix::ERR_NOT_SIGNED : kErrJobLockLost;
    }
    if (rc != 0) {
        ZQ_LOG_ERROR << "创建进程zqHelper.exe失败，错误码[0x" << std::hex << rc
                     << "], cmdline: " << commandLine;
        return takeBack() ? rc : kErrJobLockLost;
    }
    ZQ_LOG_TRACE << "创建进程zqHelper.exe成功, cmdline: " << commandLine;
    _waitContinueUpdateProcessRunning();
    return 0;
}

void CUpdateImpl::_waitContinueUpdateProcessRunning() {
    HelperClock& clock = CHelperImpl::instance()->clock();
    for (int i = 0; i < kSecondStageWaits; ++i) {
        clock.sleepMs(kSecondStageWaitMs);
    }
    ZQ_LOG_ERROR << "本进程已经等待120秒，即将退出";
}

// ---- reports and events

bool CUpdateImpl::reportUpdateState(std::string& channelName, std::string& batchVersion,
                                    SUpdateResult& result) {
    ZQ_LOG_TRACE << "开始向服务器报告升级结果...";
    std::string body;
    if (!m_maker || !m_maker->MakeUpdateReportParam(body, channelName, batchVersion, result)) {
        return false;
    }
    ZQ_LOG_DEBUG << "升级结果上报URL：" << m_reportUrl;
    ZQ_LOG_DEBUG << "升级结果上报参数：" << m_maker->MaskedForLog(body);
    NetDataOut reply;
    if (_post(m_reportUrl, body, reply) != 0) {
        ZQ_LOG_ERROR << "升级结果上报接口Http请求失败，且重试次数达到上限";
        return false;
    }
    ZQ_LOG_DEBUG << "升级结果上报接口返回：[" << reply.body << "]";
    Json::Value root;
    if (!CJsonHelper::LoadJson(reply.body, root) || root.isNull()) {
        ZQ_LOG_ERROR << "升级结果上报返回内容无法正确解析";
        return false;
    }
    const int code = CJsonHelper::GetJsonValueINT("code", root, -1);
    if (code != 0) {
        ZQ_LOG_ERROR << "升级结果上报返回Json中响应码为失败,respCode:" << std::dec << code;
        return false;
    }
    ZQ_LOG_TRACE << "升级结果上报成功!";
    return true;
}

ErrorCode CUpdateImpl::_sendEvent(update::UpdateEventType type, const std::string& channel,
                                  const std::string* version, update::UpdateEventResult result,
                                  const char* failure) {
    if (channel.empty()) {
        return Aldrix::ERR_INVALID_ARG;
    }
    std::vector<CUtil::JsonMember> members = {{"result", true, static_cast<int>(result), {}},
                                              {"channelName", false, 0, channel}};
    if (version != nullptr) {
        members.push_back({"channelVersion", false, 0, *version});
    }
    const std::string text = CUtil::MakeJsonText(CHelperImpl::instance()->jsonFactory(), members);
    ErrorCode rc = kNoSession;
    if (m_seams.sendEvent) {
        rc = m_seams.sendEvent(type, text);
    }
    if (rc != 0) {
        ZQ_LOG_ERROR << failure << std::hex << rc;
    }
    return rc;
}

ErrorCode CUpdateImpl::_sendManualCheckUpdEvent(const std::string& channel,
                                                update::UpdateEventResult result) {
    return _sendEvent(update::UpdateEvent_CheckUpdate, channel, nullptr, result,
                      "手动升级事件发送失败！升级检查更新事件发送失败！错误码:");
}

ErrorCode CUpdateImpl::_sendManualCheckVersionEvent(const std::string& channel,
                                                    update::UpdateEventResult result) {
    return _sendEvent(update::UpdateEvent_CheckVersion, channel, nullptr, result,
                      "手动升级事件发送失败！升级检查版本号事件发送失败！错误码:");
}

ErrorCode CUpdateImpl::_sendManualUpdateFinishedEvent(const std::string& channel,
                                                      const std::string& version,
                                                      update::UpdateEventResult result) {
    return _sendEvent(update::UpdateEvent_UpdateFinished, channel, &version, result,
                      "手动升级事件发送失败！升级结束事件发送失败！错误码:");
}

// ---- progress callbacks

#define ZQH_REFUSE_EMPTY(channel)           \
    do {                                    \
        if (emptyChannel(channel)) {        \
            return Aldrix::ERR_INVALID_ARG; \
        }                                   \
    } while (0)

ErrorCode CUpdateImpl::OnBeginUpdate(const char* channel) {
    ZQH_REFUSE_EMPTY(channel);
    ZQ_LOG_TRACE << "开始升级通道：[" << channel << "]";
    return 0;
}

ErrorCode CUpdateImpl::OnBeginCheckChannelIndex(const char* channel) {
    ZQH_REFUSE_EMPTY(channel);
    ZQ_LOG_TRACE << "开始检查通道：[" << channel << "]的索引文件";
    return 0;
}

ErrorCode CUpdateImpl::OnEndCheckChannelIndex(const char* channel, unsigned long /*moduleCount*/,
                                              bool ok) {
    ZQH_REFUSE_EMPTY(channel);
    ZQ_LOG_TRACE << "结束检查通道：[" << channel << "]的索引文件，bSucceed: " << ok;
    return 0;
}

ErrorCode CUpdateImpl::OnBeginGetRemoteFileConfigs(const char* channel) {
    ZQH_REFUSE_EMPTY(channel);
    ZQ_LOG_TRACE << "开始获取通道：[" << channel << "]的云端配置";
    return 0;
}

ErrorCode CUpdateImpl::OnEndGetRemoteFileConfigs(const char* channel, bool ok) {
    ZQH_REFUSE_EMPTY(channel);
    ZQ_LOG_TRACE << "结束获取通道：[" << channel << "]的云端配置，bSucceed: " << ok;
    return 0;
}

ErrorCode CUpdateImpl::OnBeginCheckUpdateFiles(const char* channel) {
    ZQH_REFUSE_EMPTY(channel);
    ZQ_LOG_TRACE << "开始获取通道：[" << channel << "]的需要升级的文件";
    return 0;
}

ErrorCode CUpdateImpl::OnEndCheckUpdateFiles(const char* channel, unsigned long fileCount) {
    ZQH_REFUSE_EMPTY(channel);
    ZQ_LOG_TRACE << "结束获取通道：[" << channel << "]的需要升级的文件列表，文件列表大小："
                 << std::dec << fileCount;
    return 0;
}

ErrorCode CUpdateImpl::OnBeginDownloadUpdateFiles(const char* channel) {
    ZQH_REFUSE_EMPTY(channel);
    ZQ_LOG_TRACE << "开始下载 通道：[" << channel << "]的需要升级的文件";
    return 0;
}

ErrorCode CUpdateImpl::OnEndDownloadUpdateFiles(const char* channel, bool ok) {
    ZQH_REFUSE_EMPTY(channel);
    ZQ_LOG_TRACE << "结束下载 通道：[" << channel << "]的需要升级的文件，bSucceed: " << ok;
    return 0;
}

ErrorCode CUpdateImpl::OnBeginReplaceUpdateFiles(const char* channel) {
    ZQH_REFUSE_EMPTY(channel);
    ZQ_LOG_TRACE << "开始替换 通道：[" << channel << "]的需要升级的文件";
    return 0;
}

ErrorCode CUpdateImpl::OnEndReplaceUpdateFiles(const char* channel, bool ok) {
    ZQH_REFUSE_EMPTY(channel);
    ZQ_LOG_TRACE << "结束替换 通道：[" << channel << "]的需要升级的文件, bSucceed: " << ok;
    return 0;
}

ErrorCode CUpdateImpl::OnBeginUpdateModVersion(const char* channel) {
    ZQH_REFUSE_EMPTY(channel);
    ZQ_LOG_TRACE << "开始更新 通道：[" << channel << "]的版本号以及通道内升级完成的模块版本号";
    return 0;
}

ErrorCode CUpdateImpl::OnEndUpdateModVersion(const char* channel,
                                             Quorvex::module::IModuleDataArray* modules, bool ok) {
    ZQH_REFUSE_EMPTY(channel);
    if (modules == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    ZQ_LOG_TRACE << "结束更新 通道：[" << channel
                 << "]的版本号以及通道内升级完成的模块版本号, bSucceed: " << ok;
    if (!ok) {
        return 0;
    }
    // On the update core's thread: nothing thrown here may reach the core.
    return Aldrix::guarded([&]() -> ErrorCode {
        const unsigned long count = modules->size();
        for (unsigned long i = 0; i < count; ++i) {
            Quorvex::module::IModuleData* record = nullptr;
            if (modules->get(i, &record) != 0 || record == nullptr) {
                continue;
            }
            const std::string name =
                record->getBundleValueTemplate<std::string, Aldrix::VT_STRING>("name", "");
            if (name.empty() || m_businessModules.count(name) == 0) {
                continue;
            }
            const std::string version =
                record->getBundleValueTemplate<std::string, Aldrix::VT_STRING>("version", "");
            const update::UpdateEventResult result = update::UpdateEventResult_Success;
            const ErrorCode rc = CUtil::writeAgentActionLog(
                update::UpdateEvent_ModuleUpdated, nullptr, version.c_str(), name.c_str(), &result);
            if (rc != 0) {
                ZQ_LOG_ERROR << "调用行为日志模块写模块升级日志失败，错误码[0x" << std::hex << rc
                             << "]";
            }
        }
        return ErrorCode(0);
    });
}

ErrorCode CUpdateImpl::OnEndUpdate(const char* channel, bool ok) {
    ZQH_REFUSE_EMPTY(channel);
    ZQ_LOG_TRACE << "通道：[" << channel << "]升级完成, bSucceed: " << ok;
    return 0;
}

#undef ZQH_REFUSE_EMPTY

}  // namespace zqhelper
