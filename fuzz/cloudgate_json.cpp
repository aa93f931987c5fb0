// Server replies and stored documents as the gateway reads them: JSON text parsed by the
// gateway's helpers, written compact and parsed again to the same text; and a header text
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
        const std::string compact = gateway::CJsonHelper::compactText(value);
        Json::Value again;
        if (compact.empty() || compact.back() != '\n' ||
            !gateway::CJsonHelper::LoadJson(compact, again) ||
            gateway::CJsonHelper::compactText(again) != compact) {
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
