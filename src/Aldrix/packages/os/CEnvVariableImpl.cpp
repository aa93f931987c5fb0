#include "CEnvVariableImpl.h"

#include <mutex>

#include "AldrixPackageImpl.h"
#include "system/pathutil.h"
#include "system/textout.h"

namespace Aldrix {
namespace os {

std::string CEnvVariableImpl::lookup(const std::string& token) {
    {
        std::shared_lock<std::shared_mutex> lock(m_lock);
        auto found = m_variables.find(token);
        if (found != m_variables.end()) {
            return found->second;
        }
    }
    return sys::getSingleEnv(token.c_str());
}

std::string CEnvVariableImpl::expand(const std::string& text, bool& expanded) {
    if (text.empty() || text[0] != '%') {
        return text;
    }
    const size_t close = text.find('%', 1);
    if (close == std::string::npos || close == 1) {
        return text;
    }
    const std::string value = lookup(text.substr(0, close + 1));
    expanded = !value.empty();
    if (value.empty()) {
        return text;
    }
    return value + text.substr(close + 1);
}

ErrorCode CEnvVariableImpl::define(const std::string& token, const std::string& value) {
    if (token.empty() || value.empty() || token[0] != '%' || token.size() <= 2 ||
        token.back() != '%') {
        return ERR_INVALID_ARG;
    }
    std::unique_lock<std::shared_mutex> lock(m_lock);
    if (!m_variables.emplace(token, value).second) {
        return ERR_ALREADY_DEFINED;
    }
    return ALDRIX_OK;
}

ErrorCode CEnvVariableImpl::parseVariableStringA(const char* text, char* buffer, size_t* size,
                                                 bool& expanded) {
    if (text == nullptr || text[0] == '\0' || size == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&] { return sys::utf8TextOut(expand(text, expanded), buffer, size); });
}

ErrorCode CEnvVariableImpl::parseVariableStringW(const wchar_t* text, wchar_t* buffer, size_t* size,
                                                 bool& expanded) {
    if (text == nullptr || text[0] == L'\0' || size == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded(
        [&] { return sys::wideTextOut(expand(sys::utf8Of(text), expanded), buffer, size); });
}

ErrorCode CEnvVariableImpl::addCustomVariableA(IAldrixUser* /*user*/, const char* token,
                                               const char* value) {
    if (token == nullptr || value == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&] { return define(token, value); });
}

ErrorCode CEnvVariableImpl::addCustomVariableW(IAldrixUser* /*user*/, const wchar_t* token,
                                               const wchar_t* value) {
    if (token == nullptr || value == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&] { return define(sys::utf8Of(token), sys::utf8Of(value)); });
}

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_OS, "IEnvVariable", 1, CEnvVariableImpl);

}  // namespace os
}  // namespace Aldrix
