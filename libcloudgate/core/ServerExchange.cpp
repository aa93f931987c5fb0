#include "core/ServerExchange.h"

#include "GatewayLog.h"
#include "GlobalHelper.h"

namespace gateway {

bool packGzipBody(NetDataItem& request, const std::string& body, size_t limit,
                  const ExchangeTexts& texts) {
    if (body.empty()) {
        return false;
    }
    if (body.size() > limit) {
        GW_LOG_ERROR << texts.tooLongHead << body << texts.tooLongTail;
        return false;
    }
    GlobalHelper* helper = GlobalHelper::instance();
    std::string packed;
    if (helper->compressData(body, packed) != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << texts.packFailed;
        return false;
    }
    request.strPostData = packed;
    request.strHeaders = helper->getNetRequestHeader(true, false);
    return true;
}

bool sendPooledThenDirect(NetDataItem& request, NetDataOut& result, const ExchangeTexts& texts) {
    GlobalHelper* helper = GlobalHelper::instance();
    request.bReuseConnect = true;
    if (helper->sendDataWithPoolWrapper(request, result) == Aldrix::ALDRIX_OK) {
        return true;
    }
    GW_LOG_ERROR << texts.pooledFailed << "HTTP状态码：[" << result.lHttpCode << "]，Curl状态码: ["
                 << result.nCurlCode << "]" << texts.fallingBack;
    request.bReuseConnect = false;
    result = NetDataOut();
    if (helper->sendDataWrapper(request, result, 2) == Aldrix::ALDRIX_OK) {
        return true;
    }
    GW_LOG_ERROR << texts.directFailed << "HTTP状态码：[" << result.lHttpCode << "]，Curl状态码: ["
                 << result.nCurlCode << "]";
    return false;
}

bool sendGzipBody(NetDataItem& request, const std::string& body, size_t limit,
                  const ExchangeTexts& texts, NetDataOut& result) {
    return packGzipBody(request, body, limit, texts) &&
           sendPooledThenDirect(request, result, texts);
}

}  // namespace gateway
