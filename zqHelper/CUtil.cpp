#include "CUtil.h"

#include <chrono>
#include <cstring>

#include "AldrixClientLog.h"
#include "CHelperImpl.h"
#include "IActionLogger.h"
#include "ISafeJson.h"
#include "ISettingStrorage.h"

namespace zqhelper {

using Aldrix::ErrorCode;

bool CUtil::GetAttrPersistence(const char* section, const char* key, std::string& value) {
    return GetAttrPersistence(CHelperImpl::instance()->user(), section, key, value);
}

bool CUtil::GetAttrPersistence(Aldrix::IAldrixUser* user, const char* section, const char* key,
                               std::string& value) {
    if (user == nullptr || section == nullptr || key == nullptr) {
        return false;
    }
    void* p = nullptr;
    if (user->createAldrixInterface("aldrix.ISettingStrorage", &p) != 0 || p == nullptr) {
        return false;
    }
    Held<Aldrix::ISettingStrorage> store;
    store.reset(static_cast<Aldrix::ISettingStrorage*>(p));
    if (store->openStrorage(section) != 0) {
        return false;
    }
    unsigned char buffer[1024] = {};
    size_t length = sizeof(buffer);
    if (store->getBundleValue(key, Aldrix::VT_UTF8, buffer, &length) != 0) {
        return false;
    }
    buffer[sizeof(buffer) - 1] = 0;
    value = reinterpret_cast<const char*>(buffer);
    return true;
}

std::string CUtil::MakeJsonText(Aldrix::encoding::json::ISafeJsonValueFactory* factory,
                                const std::vector<JsonMember>& members) {
    if (factory == nullptr) {
        return std::string();
    }
    Aldrix::encoding::json::ISafeJsonValue* root = nullptr;
    if (factory->createNullValue(&root) != 0 || root == nullptr) {
        return std::string();
    }
    for (const JsonMember& m : members) {
        Aldrix::encoding::json::ISafeJsonValue* value = nullptr;
        const ErrorCode rc = m.isInt ? factory->createIntValue(m.intValue, &value)
                                     : factory->createStringValue(m.text.c_str(), &value);
        ErrorCode error = 0;
        Aldrix::encoding::json::ISafeJsonValue* slot = root->getValueByName(m.name, &error);
        if (rc == 0 && value != nullptr && slot != nullptr) {
            slot->swap(*value);
        }
        if (value != nullptr) {
            value->release();
        }
    }
    std::string text;
    std::vector<char> buffer(64 * 1024);
    size_t length = buffer.size();
    ErrorCode rc = root->toString(buffer.data(), &length);
    if (rc == Aldrix::ERR_BUFFER_TOO_SMALL) {
        buffer.assign(length, 0);
        rc = root->toString(buffer.data(), &length);
    }
    if (rc == 0) {
        text.assign(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
    }
    root->release();
    return text;
}

ErrorCode CUtil::writeAgentActionLog(update::UpdateEventType type, const char* oldVersion,
                                     const char* newVersion, const char* objectName,
                                     const update::UpdateEventResult* result) {
    CHelperImpl* helper = CHelperImpl::instance();
    ActionLog::IActionLogger* logger = helper->actionLogger();
    if (logger == nullptr) {
        ZQ_LOG_ERROR << "日志接口为nullptr，本次日志无法写入，升级事件type[" << std::dec
                     << static_cast<int32_t>(type) << "]";
        return Aldrix::ERR_NO_INTERFACE;
    }
    ZQ_LOG_TRACE << "向日志中写入升级事件，type：[" << std::dec << static_cast<int32_t>(type)
                 << "]";
    std::vector<JsonMember> members = {{"log_version", true, 1, {}},
                                       {"update_type", true, static_cast<int>(type), {}}};
    if (newVersion != nullptr) {
        members.push_back({"new_version", false, 0, newVersion});
    }
    if (oldVersion != nullptr) {
        members.push_back({"old_version", false, 0, oldVersion});
    }
    if (objectName != nullptr) {
        members.push_back({"deal_object_name", false, 0, objectName});
    }
    if (result != nullptr) {
        members.push_back({"deal_result", true, static_cast<int>(*result), {}});
    }
    const std::string text = MakeJsonText(helper->jsonFactory(), members);
    const int64_t nowMs = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count() /
                          1000;
    return logger->writeActionLog(helper->user(), 4, nowMs, text.c_str(), 1);
}

std::string CUtil::MaskIdentifiers(const std::string& text,
                                   const std::vector<std::string>& identifiers) {
    std::string out = text;
    for (const std::string& id : identifiers) {
        if (id.empty()) {
            continue;
        }
        const size_t keep = id.size() > 4 ? 4 : 0;
        const std::string masked = std::string(id.size() - keep, '*') + id.substr(id.size() - keep);
        for (size_t at = out.find(id); at != std::string::npos;
             at = out.find(id, at + masked.size())) {
            out.replace(at, id.size(), masked);
        }
    }
    return out;
}

}  // namespace zqhelper
