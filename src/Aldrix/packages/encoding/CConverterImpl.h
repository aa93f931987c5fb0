// The framework's converter: one stateless instance per process.
#pragma once

#include "AldrixObject.h"
#include "IConverter.h"

namespace Aldrix {
namespace encoding {

class CConverterImpl : public CObjectBaseImpl<CConverterImpl, IConverter>, public singleton_object {
public:
    ErrorCode wideStringToUtf8(const wchar_t* text, char* buf, size_t* length) override;
    ErrorCode utf8ToWideString(const char* text, wchar_t* buf, size_t* length) override;
    ErrorCode gbkToUtf8String(const char* text, char* buf, size_t* length) override;
    ErrorCode utf8ToGbkString(const char* text, char* buf, size_t* length) override;
    ErrorCode gbkToWideString(const char* text, wchar_t* buf, size_t* length) override;
    ErrorCode wideStringToGbk(const wchar_t* text, char* buf, size_t* length) override;
};

}  // namespace encoding
}  // namespace Aldrix
