// Server replies and stored documents as the gateway reads them: JSON text parsed by the
// gateway's helpers, written compact and parsed again to a stable text; and a header text
// split into lines that hold no CR or LF and are never empty.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CCurlEngine.h"
#include "CJsonHelper.h"

namespace {

void checkLine(const std::string& line, void* count) {
    if (line.empty() || line.find_first_of("\r\n") != std::string::npos) {
        std::abort();
    }
    ++*static_cast<size_t*>(count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value value;
    if (gateway::CJsonHelper::LoadJson(text, value)) {
        // The writer turns bytes that are not UTF-8 inside strings into other characters, so
        // the first compact text may differ from the input's meaning; from there on, written
        // texts parse back to themselves.
        const std::string first = gateway::CJsonHelper::compactText(value);
        Json::Value again;
        if (first.empty() || first.back() != '\n' ||
            !gateway::CJsonHelper::LoadJson(first, again)) {
            std::abort();
        }
        const std::string second = gateway::CJsonHelper::compactText(again);
        Json::Value third;
        if (!gateway::CJsonHelper::LoadJson(second, third) ||
            gateway::CJsonHelper::compactText(third) != second) {
            std::abort();
        }
    }
    size_t lines = 0;
    gateway::CCurlEngine::splitHeaderLines(text, &checkLine, &lines);
    if (lines > text.size()) {
        std::abort();
    }
    return 0;
}
