#include "misc/CJsonHelper.h"

#include <sys/stat.h>

#include "system/jsontext.h"
#include "system/safefile.h"

namespace Quorvex {

namespace {

// JsonCpp's classic reader and writers: their exact layouts and comment handling are what
// stored strategies and plug-ins expect.
bool parseChecked(const char* begin, const char* end, Json::Value& value) {
    return sys::json::jsoncppParse(begin, end, value, false);
}
std::string styled(const Json::Value& value) {
    return sys::json::jsoncppStyledText(value);
}
std::string fast(const Json::Value& value) {
    return sys::json::jsoncppFastText(value);
}

}  // namespace

bool CJsonHelper::parse(const char* begin, const char* end, Json::Value& value) {
    try {
        value = Json::Value();
        if (begin == nullptr || end < begin ||
            !sys::json::nestingWithin(begin, static_cast<size_t>(end - begin), kMaxJsonNesting)) {
            return false;
        }
        return parseChecked(begin, end, value);
    } catch (...) {
        return false;
    }
}

bool CJsonHelper::LoadJson(const char* path, Json::Value& value) {
    try {
        struct stat st {};
        if (path == nullptr || ::stat(path, &st) != 0) {
            return false;
        }
        value = Json::Value();
        std::string text;
        if (sys::readRegularFile(path, sys::kMaxOutsideFileSize, &text) != sys::ReadStatus::Ok) {
            return false;
        }
        return parse(text.data(), text.data() + text.size(), value);
    } catch (...) {
        return false;
    }
}

bool CJsonHelper::LoadJson(const std::string& json, Json::Value& value) {
    if (json.empty()) {
        return false;
    }
    return parse(json.data(), json.data() + json.size(), value);
}

bool CJsonHelper::WriteJson(const char* path, const Json::Value& value) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    try {
        const std::string text = styled(value);
        return sys::replaceFile(path, text.data(), text.size(), 0600);
    } catch (...) {
        return false;
    }
}

std::string CJsonHelper::styledText(const Json::Value& value) {
    try {
        return styled(value);
    } catch (...) {
        return std::string();
    }
}

std::string CJsonHelper::compactText(const Json::Value& value) {
    try {
        return fast(value);
    } catch (...) {
        return std::string();
    }
}

}  // namespace Quorvex
