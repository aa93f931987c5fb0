// Text conversion between UTF-8, wide text (UTF-32, four bytes a character) and GBK.
#pragma once

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "AldrixUnknown.h"

namespace Aldrix {
namespace encoding {

// Every operation takes (text, buffer, length): *length is the buffer's capacity in output
// units (bytes for UTF-8 and GBK, wide characters for wide text) on entry and the length the
// whole output needs, terminating NUL included, on return. Results: 0 (the buffer holds the
// text and its NUL); 0xE0010005 when the buffer is missing or too small (*length holds the
// needed length); 0xE0010004 for a null or empty text or a null length; 0xE0010007 when the
// text cannot be converted (*length untouched). The caller owns every buffer.
class IConverter : public IAldrixUnknown {
public:
    virtual ErrorCode wideStringToUtf8(const wchar_t* text, char* buf, size_t* length) = 0;
    virtual ErrorCode utf8ToWideString(const char* text, wchar_t* buf, size_t* length) = 0;
    virtual ErrorCode gbkToUtf8String(const char* text, char* buf, size_t* length) = 0;
    virtual ErrorCode utf8ToGbkString(const char* text, char* buf, size_t* length) = 0;
    virtual ErrorCode gbkToWideString(const char* text, wchar_t* buf, size_t* length) = 0;
    virtual ErrorCode wideStringToGbk(const wchar_t* text, char* buf, size_t* length) = 0;

    // UTF-8 to wide text as a string; the empty string on any failure.
    std::wstring utf8ToWideString_inl(const char* text) {
        return convertInl<wchar_t>(text, &IConverter::utf8ToWideString);
    }
    // Wide text to UTF-8 as a string; the empty string on any failure.
    std::string wideStringToUtf8_inl(const wchar_t* text) {
        return convertInl<char>(text, &IConverter::wideStringToUtf8);
    }
    // GBK to UTF-8 as a string; the empty string on any failure.
    std::string gbkToUtf8String_inl(const char* text) {
        return convertInl<char>(text, &IConverter::gbkToUtf8String);
    }

protected:
    ~IConverter() = default;

private:
    template <class Out, class In>
    std::basic_string<Out> convertInl(const In* text,
                                      ErrorCode (IConverter::*op)(const In*, Out*, size_t*)) {
        // Short texts never touch the heap.
        Out first[16384] = {};
        size_t length = 16384;
        ErrorCode rc = (this->*op)(text, first, &length);
        if (rc == 0) {
            return std::basic_string<Out>(first);
        }
        if (rc != 0xE0010005 || length == 0) {
            return std::basic_string<Out>();
        }
        std::vector<Out> second(length, Out(0));
        if ((this->*op)(text, second.data(), &length) != 0) {
            return std::basic_string<Out>();
        }
        return std::basic_string<Out>(second.data());
    }
};
ALDRIX_INTERFACE_IDS(IConverter, "IConverter", "", "encoding.IConverter")

}  // namespace encoding
}  // namespace Aldrix
