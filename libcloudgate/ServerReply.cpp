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

// A pull reply's common frame: a JSON object whose "code" is a 32-bit whole number and whose
// "data" is an object; `readData` takes what the pull needs from "data" or refuses the reply.
template <typename ReadData>
PullReply readPullReply(const std::string& reply, ReadData readData) {
    PullReply out;
    try {
        Json::Value root;
        if (!CJsonHelper::LoadJson(reply, root)) {
            return out;
        }
        const Json::Value* code = member(&root, "code");
        const Json::Value* data = member(&root, "data");
        if (!isInt32(code) || data == nullptr || !data->isObject() || !readData(*data, out)) {
            return PullReply();
        }
        out.code = code->asInt();
        out.wellFormed = true;
    } catch (...) {
        out = PullReply();
    }
    return out;
}

}  // namespace

PullReply readStrategyReply(const std::string& reply) {
    return readPullReply(reply, [](const Json::Value& data, PullReply& out) {
        const Json::Value* info = member(&data, "strategy_info");
        const Json::Value* strategy = member(&data, "strategy_content");
        if (info == nullptr || !info->isString() || strategy == nullptr || !strategy->isObject()) {
            return false;
        }
        out.strategyMark = info->asString();
        out.content = compact(*strategy);
        return true;
    });
}

PullReply readTaskReply(const std::string& reply) {
    return readPullReply(reply, [](const Json::Value& data, PullReply& out) {
        const Json::Value* tasks = member(&data, "tasks");
        const Json::Value* time = member(&data, "task_update_time");
        if (tasks == nullptr || !tasks->isArray() || time == nullptr || !time->isNumeric()) {
            return false;
        }
        out.taskMark = time->asInt64();
        out.content = compact(*tasks);
        return true;
    });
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
