// Data and log reports, reports to a caller's address, task feedback and file uploads to the
// management server, and how their replies are judged.
#include <json/json.h>

#include <filesystem>

#include "BaseGatewayCore.h"
#include "CJsonHelper.h"
#include "GatewayLog.h"
#include "GlobalHelper.h"
#include "IDataBundle.h"
#include "NetConfigMgr.h"
#include "ServerReply.h"

namespace gateway {

using Aldrix::ErrorCode;

namespace {

constexpr unsigned long kReportSendTries = 5;
constexpr ErrorCode kReplyInvalid = 0xE0011313;

// The data report types and the names the server knows them by.
const char* dataTypeName(int type) {
    switch (type) {
        case 0x10000002:
            return "baseInfo";
        case 0x10000003:
            return "assetInfo";
        case 0x10000005:
            return "yara_proc_scan";
        case 0x10000006:
            return "dirSnap";
        default:
            return nullptr;
    }
}

// The caller's text as a JSON object (null counts as an empty one); false for anything else.
bool parseObject(const char* text, Json::Value& value) {
    if (text == nullptr || !CJsonHelper::LoadJson(std::string(text), value)) {
        return false;
    }
    if (value.isNull()) {
        value = Json::Value(Json::objectValue);
    }
    return value.isObject();
}

NetDataItem postRecord(const std::string& url, const std::string& body, bool gzip) {
    NetDataItem request;
    request.strUrl = url;
    request.nMethod = 1;
    request.nTimeoutMs = 30000;
    request.strHeaders = GlobalHelper::instance()->getNetRequestHeader(gzip, false);
    request.strPostData = body;
    request.bReuseConnect = false;
    return request;
}

}  // namespace

std::string BaseGatewayCore::_getReportLogBody(int type, const char* text) {
    (void)type;
    try {
        Json::Value body;
        if (!parseObject(text, body)) {
            return std::string();
        }
        body["umid"] = _currentUmid();
        body["uuid"] = identity().uuid;
        static constexpr char kLogUuid[] = "log_uuid";
        const Json::Value* mark = body.find(kLogUuid, kLogUuid + sizeof kLogUuid - 1);
        if (mark == nullptr || mark->isNull() ||
            ((mark->isArray() || mark->isObject()) && mark->empty())) {
            body["log_uuid"] = GlobalHelper::instance()->getGUID();
        }
        return CJsonHelper::compactText(body);
    } catch (...) {
        return std::string();
    }
}

std::string BaseGatewayCore::_getReportDataBody(int type, const char* text) {
    const char* name = dataTypeName(type);
    if (name == nullptr || text == nullptr) {
        return std::string();
    }
    try {
        Json::Value content;
        if (!CJsonHelper::LoadJson(std::string(text), content)) {
            return std::string();
        }
        Json::Value body(Json::objectValue);
        body["data"]["content"] = content;
        body["data"]["type"] = name;
        body["umid"] = _currentUmid();
        body["uuid"] = identity().uuid;
        return CJsonHelper::compactText(body);
    } catch (...) {
        return std::string();
    }
}

std::string BaseGatewayCore::_getReportDataBodyV2(int type, const char* text) {
    (void)type;
    try {
        Json::Value body;
        if (!parseObject(text, body)) {
            return std::string();
        }
        body["umid"] = _currentUmid();
        body["uuid"] = GlobalHelper::instance()->getAttrToLocalConf(kKeyClientUuid, "");
        return CJsonHelper::compactText(body);
    } catch (...) {
        return std::string();
    }
}

std::string BaseGatewayCore::_getFinishTaskBody(long long taskId, long long status,
                                                const char* detail) {
    if (detail == nullptr) {
        return std::string();
    }
    try {
        Json::Value item(Json::objectValue);
        item["task_detail"] = detail;
        item["task_id"] = static_cast<Json::Int64>(taskId);
        item["task_status"] = static_cast<Json::Int64>(status);
        Json::Value body(Json::objectValue);
        body["log_uuid"] = GlobalHelper::instance()->getGUID();
        body["task_feedback"].append(item);
        body["umid"] = _currentUmid();
        body["uuid"] = identity().uuid;
        return CJsonHelper::compactText(body);
    } catch (...) {
        GW_LOG_ERROR << "组装上报参数时发生异常";
        return std::string();
    }
}

ErrorCode BaseGatewayCore::_handleReportResponseResult(const char* apiName,
                                                       const std::string& reply) {
    (void)apiName;
    if (reply.empty()) {
        GW_LOG_ERROR << "服务端返回为空，数据上报失败";
        return kReplyInvalid;
    }
    std::string code;
    const ErrorCode rc = judgeReportReply(reply, &code);
    if (rc == kReplyInvalid) {
        GW_LOG_ERROR << "服务端返回的数据内容:[ " << reply << " ], 非法！数据上报失败";
    } else if (rc != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "数据上报失败，服务端返回的状态码是:[" << code << "]";
    }
    return rc;
}

ErrorCode BaseGatewayCore::reportData(int type, const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return Aldrix::ERR_INVALID_ARG;
    }
    const bool log = type == 1 || type == 12;
    const std::string body = log ? _getReportLogBody(type, text) : _getReportDataBody(type, text);
    if (body.empty()) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (!log) {
        GW_LOG_DEBUG << "开始上报数据，类型[" << type << "]，内容[" << body << "]";
    }
    std::string packed;
    const ErrorCode zrc = GlobalHelper::instance()->compressData(body, packed);
    if (zrc != Aldrix::ALDRIX_OK) {
        return zrc;
    }
    const std::string address = type == 1    ? url("reportUrl")
                                : type == 12 ? url("statusReport")
                                             : url("dataReport");
    NetDataItem request = postRecord(address, packed, true);
    const bool verified = !log && gatewayNetConfig()->deployMode() == 0;
    request.bSkipSslVerify = !verified;
    // The transport verifies every server; the install's own bundle is its trust anchor.
    request.strCaFile = caBundleFullPath();
    NetDataOut result;
    const ErrorCode rc =
        GlobalHelper::instance()->sendDataWrapper(request, result, kReportSendTries);
    if (rc != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "数据上报失败，数据类型：[" << type << "]，HTTP状态码：["
                     << result.lHttpCode << "]，Curl状态码: [" << result.nCurlCode << "]";
        return rc;
    }
    return _handleReportResponseResult("report", result.strResponse);
}

ErrorCode BaseGatewayCore::reportDataV2(Aldrix::IAldrixUser* user, const char* address, int type,
                                        const char* text,
                                        Aldrix::encoding::json::ISafeJsonValue** reply,
                                        unsigned int flags) {
    (void)flags;
    // Without a place for the reply the call could only fail after the server took the
    // report, and a caller that sends again would report twice.
    if (reply == nullptr || address == nullptr) {
        GW_LOG_ERROR << "数据上报失败，数据类型：[" << type << "]，没有接收服务端返回的位置";
        return Aldrix::ERR_INVALID_ARG;
    }
    const std::string body = _getReportDataBodyV2(type, text);
    if (body.empty()) {
        return Aldrix::ERR_INVALID_ARG;
    }
    std::string packed;
    const ErrorCode zrc = GlobalHelper::instance()->compressData(body, packed);
    if (zrc != Aldrix::ALDRIX_OK) {
        return zrc;
    }
    NetDataItem request = postRecord(address, packed, true);
    request.bSkipSslVerify = true;
    request.strCaFile = caBundleFullPath();
    NetDataOut result;
    const ErrorCode rc =
        GlobalHelper::instance()->sendDataWrapper(request, result, kReportSendTries);
    if (rc != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "数据上报失败，数据类型：[" << type << "]，HTTP状态码：["
                     << result.lHttpCode << "]，Curl状态码: [" << result.nCurlCode << "]";
        return rc;
    }
    Aldrix::encoding::json::ISafeJsonReader* reader = GlobalHelper::instance()->jsonReader;
    const ErrorCode parsed =
        reader != nullptr ? reader->loadFromJsonString(user, result.strResponse.c_str(), reply)
                          : Aldrix::ERR_NO_INTERFACE;
    if (parsed != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "-- 服务端返回的数据:" << result.strResponse
                     << "存在异常，无法正常解析成JSON";
        return parsed;
    }
    return _handleReportResponseResult("reportV2", result.strResponse);
}

ErrorCode BaseGatewayCore::finishTask(long long taskId, long long status, const char* detail) {
    if (detail == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(m_feedbackLock);
    const std::string body = _getFinishTaskBody(taskId, status, detail);
    if (body.empty()) {
        return Aldrix::ERR_INVALID_ARG;
    }
    NetDataItem request = postRecord(url("taskFeedbackUrl"), body, false);
    request.bSkipSslVerify = gatewayNetConfig()->deployMode() != 0;
    request.strCaFile = caBundleFullPath();
    NetDataOut result;
    if (GlobalHelper::instance()->sendDataWrapper(request, result, kReportSendTries) !=
        Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "任务回复失败，HTTP状态码：[" << result.lHttpCode << "]，Curl状态码: ["
                     << result.nCurlCode << "]";
        return Aldrix::ERR_GENERAL;
    }
    if (result.strResponse.empty()) {
        GW_LOG_ERROR << "服务端返回为空，数据上报失败";
        return Aldrix::ERR_GENERAL;
    }
    std::string code;
    const ErrorCode rc = judgeReportReply(result.strResponse, &code);
    if (rc == kReplyInvalid) {
        GW_LOG_ERROR << "服务端返回的数据内容:[ " << result.strResponse << " ], 非法，任务回复失败";
        return Aldrix::ERR_GENERAL;
    }
    GW_LOG_TRACE << "任务回复内容: " << body << ", 服务端返回: " << code;
    if (rc != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "任务回复失败，服务端返回的状态码是:[" << code << "]";
        return Aldrix::ERR_GENERAL;
    }
    return Aldrix::ALDRIX_OK;
}

namespace {

// Uploads are always verified (the framework's uploader takes libcurl's store for an empty
// CA path); the install's own bundle is preferred whenever it exists, so a local server's CA
// placed there is accepted.
std::string uploadCaFile(const std::string& bundle) {
    std::error_code ec;
    return !bundle.empty() && std::filesystem::exists(bundle, ec) ? bundle : std::string();
}

}  // namespace

ErrorCode BaseGatewayCore::uploadFile(const char* filePath, unsigned int reportId,
                                      const Aldrix::IDataBundle* fields,
                                      unsigned int timeoutSeconds) {
    (void)reportId;
    if (filePath == nullptr || fields == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    GlobalHelper* helper = GlobalHelper::instance();
    void* made = nullptr;
    const ErrorCode crc = helper->user() != nullptr
                              ? helper->user()->createAldrixInterface("aldrix.IDataBundle", &made)
                              : Aldrix::ERR_NO_INTERFACE;
    if (crc != Aldrix::ALDRIX_OK || made == nullptr) {
        GW_LOG_ERROR << "创建aldrix.IDataBundle失败 code:[0x" << std::hex << crc << "]";
        return Aldrix::ERR_NO_INTERFACE;
    }
    Aldrix::IDataBundle* bundle = static_cast<Aldrix::IDataBundle*>(made);
    const std::string umid = _currentUmid();
    const std::string uuid = identity().uuid;
    // The caller's entries first, then the agent's identity over any of the same name.
    (void)const_cast<Aldrix::IDataBundle*>(fields)->cloneBundle(bundle, true);
    bundle->putBundleValue("uuid", Aldrix::VT_UTF8, uuid.c_str(), uuid.size() + 1, true);
    bundle->putBundleValue("umid", Aldrix::VT_UTF8, umid.c_str(), umid.size() + 1, true);

    std::string caFile;
    if (gatewayNetConfig()->deployMode() != 0) {
        caFile = uploadCaFile(caBundleFullPath());
        GW_LOG_TRACE << "local部署模式下不校验证书，上传文件：" << filePath;
    } else {
        caFile = caBundleFullPath();
    }
    if (helper->uploader == nullptr) {
        GW_LOG_ERROR << "上传接口为空，不能上传文件：" << filePath;
        bundle->release();
        return Aldrix::ERR_GENERAL;
    }
    unsigned timeout = timeoutSeconds;
    const ErrorCode rc = helper->uploader->simpleUploadFileA(
        helper->user(), url("logfileUpload").c_str(), "Content-Type: multipart/form-data",
        caFile.c_str(), filePath, bundle, &timeout);
    bundle->release();
    return rc;
}

ErrorCode BaseGatewayCore::uploadFile(const char* filePath, const char* address,
                                      const char* extraHeaders, Aldrix::IDataBundle* fields,
                                      Aldrix::encoding::json::ISafeJsonValue** reply,
                                      unsigned int timeoutSeconds) {
    if (filePath == nullptr || address == nullptr || fields == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    GlobalHelper* helper = GlobalHelper::instance();
    const std::string umid = _currentUmid();
    std::string headers = "uuid: " + identity().uuid + "\r\numid: " + umid + "\r\n";
    if (extraHeaders != nullptr) {
        headers += extraHeaders;
    }
    if (helper->uploaderV2 == nullptr) {
        GW_LOG_ERROR << "上传接口为空，不能上传文件：" << filePath;
        return Aldrix::ERR_GENERAL;
    }
    unsigned timeout = timeoutSeconds;
    const std::string caFile = uploadCaFile(caBundleFullPath());
    return helper->uploaderV2->uploadFile(helper->user(), filePath, address, headers.c_str(),
                                          caFile.c_str(), fields, reply, &timeout);
}

}  // namespace gateway
