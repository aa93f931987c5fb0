#include "report/ReportJson.h"

#include <exception>

#include "system/jsontext.h"

namespace Quorvex {
namespace report {

namespace {

// JsonCpp's classic reader and compact writer: their comment handling and exact output are
// what the report texts are made of.
bool classicParse(const std::string& text, Json::Value& value) {
    return sys::json::jsoncppParse(text, value, false);
}
std::string fastWrite(const Json::Value& value) {
    return sys::json::jsoncppFastText(value);
}

// Where a comment starting at text[i] ends, or i when none starts there.
size_t afterComment(const char* text, size_t i, size_t n) {
    if (i + 1 >= n || text[i] != '/') {
        return i;
    }
    if (text[i + 1] == '/') {
        while (i < n && text[i] != '\n' && text[i] != '\r') {
            ++i;
        }
        return i;
    }
    if (text[i + 1] == '*') {
        for (i += 2; i + 1 < n; ++i) {
            if (text[i] == '*' && text[i + 1] == '/') {
                return i + 2;
            }
        }
        return n;
    }
    return i;
}

}  // namespace

bool jsonNestingWithin(const char* text, size_t n, unsigned limit) {
    unsigned depth = 0;
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '/') {
            const size_t next = afterComment(text, i, n);
            if (next != i) {
                i = next;
                continue;
            }
        }
        if (c == '"') {
            // A string: its brackets do not count; an escape skips the character after it.
            for (++i; i < n && text[i] != '"'; ++i) {
                if (text[i] == '\\') {
                    ++i;
                }
            }
            ++i;
            if (depth == 0) {
                return true;
            }
            continue;
        }
        if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            if (depth <= 1) {
                return true;
            }
            --depth;
        } else if (depth == 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return true;  // a scalar document
        }
        ++i;
    }
    return true;
}

bool loadJson(const std::string& text, Json::Value& value) {
    if (text.empty() || !jsonNestingWithin(text.data(), text.size(), kMaxReportJsonNesting)) {
        return false;
    }
    try {
        value = Json::Value();
        return classicParse(text, value);
    } catch (const std::exception&) {
        return false;
    }
}

std::string compactJson(const Json::Value& value) {
    try {
        return fastWrite(value);
    } catch (const std::exception&) {
        return std::string();
    }
}

UnwrappedReport unwrapReport(const std::string& text) {
    UnwrappedReport out;
    out.text = text;
    Json::Value root;
    if (!loadJson(text, root) || root.isNull()) {
        out.kind = UnwrappedReport::NotJson;
        return out;
    }
    if (!root.isObject()) {
        out.kind = UnwrappedReport::Other;
        return out;
    }
    out.kind = UnwrappedReport::Object;
    const Json::Value* own =
        root.find(kWrapperTextMember, kWrapperTextMember + sizeof(kWrapperTextMember) - 1);
    if (own != nullptr && own->isString()) {
        out.text = own->asString();
    }
    const Json::Value* attr =
        root.find(kWrapperAttrMember, kWrapperAttrMember + sizeof(kWrapperAttrMember) - 1);
    if (attr == nullptr || !attr->isString()) {
        return out;
    }
    Json::Value attrs;
    if (!loadJson(attr->asString(), attrs) || !attrs.isObject()) {
        return out;
    }
    static constexpr char kChannel[] = "reportChannel";
    static constexpr char kType[] = "reportType";
    const Json::Value* channel = attrs.find(kChannel, kChannel + sizeof(kChannel) - 1);
    const Json::Value* type = attrs.find(kType, kType + sizeof(kType) - 1);
    if (channel != nullptr && type != nullptr && channel->isString() && type->isString() &&
        !channel->asString().empty() && !type->asString().empty()) {
        out.attributed = true;
        out.channel = channel->asString();
        out.type = type->asString();
    }
    return out;
}

TaskResultParse parseChannelTaskResult(const std::string& text, TaskResult& out) {
    Json::Value root;
    if (!loadJson(text, root) || !root.isObject() || !root.isMember("task_id") ||
        !root.isMember("task_status") || !root.isMember("task_detail")) {
        return TaskResultParse::Incomplete;
    }
    try {
        out.taskId = root["task_id"].asInt64();
        out.status = root["task_status"].asInt64();
        out.detail = root["task_detail"].asString();
    } catch (const std::exception&) {
        return TaskResultParse::Unreadable;
    }
    return TaskResultParse::Ok;
}

TaskResultParse parseStoredTaskResult(const std::string& text, TaskResult& out) {
    Json::Value root;
    if (!loadJson(text, root) || !root.isObject()) {
        return TaskResultParse::Incomplete;
    }
    const Json::Value& id = root["taskId"];
    const Json::Value& status = root["taskStatus"];
    const Json::Value& detail = root["taskDetail"];
    if (!id.isInt64() || !status.isInt64() || !detail.isString()) {
        return TaskResultParse::Incomplete;
    }
    out.taskId = id.asInt64();
    out.status = status.asInt64();
    out.detail = detail.asString();
    return TaskResultParse::Ok;
}

}  // namespace report
}  // namespace Quorvex
