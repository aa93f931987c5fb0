// Strategy, task and report replies of the management server as the gateway reads them: an
// accepted pull reply always yields content that parses back to itself, and a report reply
// is always judged one of three ways.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CJsonHelper.h"
#include "ServerReply.h"

namespace {

void checkContent(const gateway::PullReply& reply, bool object) {
    if (!reply.wellFormed) {
        return;
    }
    Json::Value again;
    if (reply.content.empty() || reply.content.back() != '\n' ||
        !gateway::CJsonHelper::LoadJson(reply.content, again) ||
        (object ? !again.isObject() : !again.isArray())) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkContent(gateway::readStrategyReply(text), true);
    checkContent(gateway::readTaskReply(text), false);
    std::string code;
    const Aldrix::ErrorCode rc = gateway::judgeReportReply(text, &code);
    if (rc != 0 && rc != 0xE0010000 && rc != 0xE0011313) {
        std::abort();
    }
    return 0;
}
