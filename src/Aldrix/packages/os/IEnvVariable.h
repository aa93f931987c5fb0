// Expansion of a leading "%name%" token in configured texts, and custom variables.
#pragma once

#include <cstddef>

#include "IAldrix.h"

namespace Aldrix {
namespace os {

// A token is a text of at least three characters that begins and ends with '%'. It stands
// for the custom variable of that token when one is defined, else for the environment
// variable named between the two '%' signs. A forms take UTF-8, W forms wide text.
class IEnvVariable : public IAldrixUnknown {
public:
    // Expands a token at the very start of `text` (only there, and only once) into `buffer`.
    // `expanded` is set to whether the token had a non-empty value; it is not written when
    // the text does not begin with a token. A token without a value stays in the text.
    // `*size` is the capacity on entry (bytes or wide characters) and the length needed with
    // the terminating NUL on return. Errors: 0xE0010004 null or empty text or null size;
    // 0xE0010005 a missing or short buffer (nothing copied).
    virtual ErrorCode parseVariableStringA(const char* text, char* buffer, size_t* size,
                                           bool& expanded) = 0;
    virtual ErrorCode parseVariableStringW(const wchar_t* text, wchar_t* buffer, size_t* size,
                                           bool& expanded) = 0;
    // Defines the custom variable `token` (with its two '%' signs) once; it is never changed
    // or removed afterwards. `user` is not used. Errors: 0xE0010004 a null or empty token or
    // value, or a malformed token; 0xE0011001 the token is defined already (the first value
    // stays).
    virtual ErrorCode addCustomVariableA(IAldrixUser* user, const char* token,
                                         const char* value) = 0;
    virtual ErrorCode addCustomVariableW(IAldrixUser* user, const wchar_t* token,
                                         const wchar_t* value) = 0;

protected:
    ~IEnvVariable() = default;
};
ALDRIX_INTERFACE_IDS(IEnvVariable, "IEnvVariable", "", "os.IEnvVariable")

}  // namespace os
}  // namespace Aldrix
