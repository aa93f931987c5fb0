#include "ServerReply.h"

#include <json/json.h>

#include <cstring>

#include "CJsonHelper.h"

namespace gateway {

namespace {

// The member `name` of an object, else null.
const Json::Value* member(const Json::Value* value, const char* name) {
    return value != nullptr && value->isObject() ? value->find(name, name + std::strlen(name))
                                                 : nullptr;
}

// A whole number within 32 bits as JSON wrote it: "0", 0.5 and 0.0 are not.
bool isInt32(const Json::Value* value) {
    return value != nullptr &&
           (value->type() == Json::intValue || value->type() == Json::uintValue) && value->isInt();
}

std::string compact(const Json::Value& value) {
    std::string text = CJsonHelper::compactText(value);
    return text;
}

}  // namespace

PullReply readStrategyReply(const std::string& reply) {
    PullReply out;
    try {
        Json::Value root;
        if (!CJsonHelper::LoadJson(reply, root)) {
            return out;
        }
        const Json::Value* code = member(&root, "code");
        const Json::Value* data = member(&root, "data");
        const Json::Value* info = member(data, "strategy_info");
        const Json::Value* strategy = member(data, "strategy_content");
        if (!isInt32(code) || data == nullptr || !data->isObject() || info == nullptr ||
            !info->isString() || strategy == nullptr || !strategy->isObject()) {
            return out;
        }
        out.code = code->asInt();
        out.strategyMark = info->asString();
        out.content = compact(*strategy);
        out.wellFormed = true;
    } catch (...) {
        out = PullReply();
    }
    return out;
}

PullReply readTaskReply(const std::string& reply) {
    PullReply out;
    try {
        Json::Value root;
        if (!CJsonHelper::LoadJson(reply, root)) {
            return out;
        }
        const Json::Value* code = member(&root, "code");
        const Json::Value* data = member(&root, "data");
        const Json::Value* tasks = member(data, "tasks");
        const Json::Value* time = member(data, "task_update_time");
        if (!isInt32(code) || data == nullptr || !data->isObject() || tasks == nullptr ||
            !tasks->isArray() || time == nullptr || !time->isNumeric()) {
            return out;
        }
        out.code = code->asInt();
        out.taskMark = time->asInt64();
        out.content = compact(*tasks);
        out.wellFormed = true;
    } catch (...) {
        out = PullReply();
    }
    return out;
}

Aldrix::ErrorCode judgeReportReply(const std::string& reply, std::string* codeText) {
    if (reply.empty()) {
        return 0xE0011313;
    }
    try {
        Json::Value root;
        if (!CJsonHelper::LoadJson(reply, root)) {
            return 0xE0011313;
        }
        const Json::Value* code = member(&root, "code");
        if (code == nullptr || !code->isNumeric()) {
            return 0xE0011313;
        }
        if (codeText != nullptr) {
            *codeText = CJsonHelper::compactText(*code);
            while (!codeText->empty() && codeText->back() == '\n') {
                codeText->pop_back();
            }
        }
        return code->asDouble() == 0 ? Aldrix::ALDRIX_OK : Aldrix::ERR_GENERAL;
    } catch (...) {
        return Aldrix::ERR_GENERAL;
    }
}

}  // namespace gateway
