#include "action/CActionBase.h"

namespace Quorvex {
namespace action {

Aldrix::ErrorCode CActionBase::putAttr(const char* name, const char* value) {
    if (name == nullptr || name[0] == '\0' || value == nullptr || value[0] == '\0') {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> Aldrix::ErrorCode {
        std::lock_guard<std::mutex> hold(m_lock);
        m_attrs.emplace(name, value);
        return 0;
    });
}

std::string CActionBase::getAttr(const char* name, const char* defaultValue) {
    const std::string fallback = defaultValue != nullptr ? defaultValue : "";
    if (name == nullptr || name[0] == '\0') {
        return fallback;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_attrs.find(name);
    return it != m_attrs.end() ? it->second : fallback;
}

}  // namespace action
}  // namespace Quorvex
