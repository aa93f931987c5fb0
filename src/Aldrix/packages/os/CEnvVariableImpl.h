// The process-wide "os.IEnvVariable" object: custom variables and the expansion of a leading
// token in configured texts.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>

#include "AldrixObject.h"
#include "IEnvVariable.h"

namespace Aldrix {
namespace os {

class CEnvVariableImpl : public CObjectBaseImpl<CEnvVariableImpl, IEnvVariable>,
                         public singleton_object {
public:
    ErrorCode parseVariableStringA(const char* text, char* buffer, size_t* size,
                                   bool& expanded) override;
    ErrorCode parseVariableStringW(const wchar_t* text, wchar_t* buffer, size_t* size,
                                   bool& expanded) override;
    ErrorCode addCustomVariableA(IAldrixUser* user, const char* token, const char* value) override;
    ErrorCode addCustomVariableW(IAldrixUser* user, const wchar_t* token,
                                 const wchar_t* value) override;

private:
    // `text` with its leading token replaced by the token's value, when it has one.
    std::string expand(const std::string& text, bool& expanded);
    std::string lookup(const std::string& token);
    ErrorCode define(const std::string& token, const std::string& value);

    std::shared_mutex m_lock;
    std::map<std::string, std::string> m_variables;
};

}  // namespace os
}  // namespace Aldrix
