// The module install's reply as zqHelper reads it before it hands the "data" object to the
// update core.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CJsonHelper.h"
#include "CModInstallImpl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using zqhelper::CModInstallImpl;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string configuration;
    std::string batch;
    if (CModInstallImpl::_readInstallReply(text, configuration, batch) !=
        CModInstallImpl::ReplyUse::Install) {
        return 0;
    }
    // What the update core gets is an object whose "modules" is there and not empty.
    Json::Value config;
    if (!zqhelper::CJsonHelper::LoadJson(configuration, config) || !config.isObject() ||
        config["modules"].empty()) {
        std::abort();
    }
    return 0;
}
