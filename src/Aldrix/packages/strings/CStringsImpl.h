// The process-wide "strings.IStrings" object; code inside libAldrix reaches it through
// instance().
#pragma once

#include "AldrixObject.h"
#include "IStrings.h"

namespace Aldrix {
namespace strings {

class CStringsImpl : public CObjectBaseImpl<CStringsImpl, IStrings>, public singleton_object {
public:
    int32_t comparePartitionedStringA(const char* a, const char* b, const char* sepA,
                                      const char* sepB) override;
    int32_t comparePartitionedStringW(const wchar_t* a, const wchar_t* b, const wchar_t* sepA,
                                      const wchar_t* sepB) override;
    ErrorCode trimA(const char* text, char* buffer, size_t* size, char ch, bool left,
                    bool right) override;
    ErrorCode trimW(const wchar_t* text, wchar_t* buffer, size_t* size, wchar_t ch, bool left,
                    bool right) override;
};

}  // namespace strings
}  // namespace Aldrix
