// The update check's and the update index's replies as zqHelper's channel run reads them. The
// first byte picks the reply: even an update-check reply, odd an index reply for channel
// "program".
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "CJsonHelper.h"
#include "CUpdateImpl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using zqhelper::CUpdateImpl;
    if (size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        std::map<std::string, std::string> channels;
        channels["left over"] = "x";
        const Aldrix::ErrorCode rc = CUpdateImpl::_splitCheckReply(text, channels);
        // A refused reply leaves no channel behind.
        if (rc != 0 && !channels.empty()) {
            std::abort();
        }
        return 0;
    }
    std::string configuration;
    if (CUpdateImpl::_readIndexReply(text, "program", configuration) != 0) {
        return 0;
    }
    // What the update core gets is an object naming the asked channel.
    Json::Value config;
    if (!zqhelper::CJsonHelper::LoadJson(configuration, config) || !config.isObject() ||
        config["update_channel"].asString() != "program" || !config.isMember("modules")) {
        std::abort();
    }
    return 0;
}
