// The hex text service of package "strconv".
#pragma once

#include "AldrixObject.h"
#include "IStrConv.h"

namespace Aldrix {
namespace strconv {

class CStrConvImpl : public CObjectBaseImpl<CStrConvImpl, IStrConv>, public singleton_object {
public:
    ErrorCode binaryDataArrayToStringA(const unsigned char* data, size_t size, bool upperCase,
                                       char* text, size_t* length, const char* separator) override;
    ErrorCode binaryDataArrayToStringW(const unsigned char* data, size_t size, bool upperCase,
                                       wchar_t* text, size_t* length,
                                       const wchar_t* separator) override;
    ErrorCode binaryStringAToDataArray(const char* text, unsigned char* data, size_t* length,
                                       const char* separator) override;
    ErrorCode binaryStringWToDataArray(const wchar_t* text, unsigned char* data, size_t* length,
                                       const wchar_t* separator) override;
};

}  // namespace strconv
}  // namespace Aldrix
