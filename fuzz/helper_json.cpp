// Server replies as zqHelper reads them: JSON text parsed by its helpers, members read by
// name, and written compact and parsed again to a stable text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CJsonHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using zqhelper::CJsonHelper;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value value;
    if (!CJsonHelper::LoadJson(text, value)) {
        return 0;
    }
    Json::Value member;
    CJsonHelper::GetJsonObject(value, "data", member);
    CJsonHelper::GetJsonValueArray("data", value, member);
    CJsonHelper::GetJsonValueINT("code", value, -1);
    CJsonHelper::GetJsonValueString("update_channel", member, "");
    std::string first;
    CJsonHelper::WriteJson(value, first);
    Json::Value again;
    if (first.empty() || first.back() != '\n' || !CJsonHelper::LoadJson(first, again)) {
        std::abort();
    }
    std::string second;
    CJsonHelper::WriteJson(again, second);
    Json::Value third;
    std::string last;
    if (!CJsonHelper::LoadJson(second, third) || !CJsonHelper::WriteJson(third, last) ||
        last != second) {
        std::abort();
    }
    return 0;
}
