// Hexadecimal text from binary data and back ("strconv.IStrConv").
#pragma once

#include <cstddef>

#include "AldrixUnknown.h"

namespace Aldrix {
namespace strconv {

// A process-wide service without state: addRef and release answer 20000, and any number of
// threads may call it at once. Text lengths count characters (bytes in the A forms, wide
// characters in the W forms); data lengths count bytes. A null separator means none.
class IStrConv : public IAldrixUnknown {
public:
    // Writes `size` bytes of `data` as hex digits, high nibble first, upper or lower case,
    // with `separator` between bytes (not after the last) and a terminating NUL. On entry
    // *length is the capacity of `text`; on return it holds the characters needed, NUL
    // included. 0xE0010004 for null data, size 0 or a null length (length untouched);
    // 0xE0010005 when `text` is null or too small (nothing written).
    virtual ErrorCode binaryDataArrayToStringA(const unsigned char* data, size_t size,
                                               bool upperCase, char* text, size_t* length,
                                               const char* separator) = 0;
    // The wide form of binaryDataArrayToStringA.
    virtual ErrorCode binaryDataArrayToStringW(const unsigned char* data, size_t size,
                                               bool upperCase, wchar_t* text, size_t* length,
                                               const wchar_t* separator) = 0;
    // Decodes hex text into `data`. Only the separator's first character is skipped between
    // digits; a single digit before a separator or at the end is a byte of its own value.
    // On entry *length is the capacity of `data`, which must exceed half the text length;
    // on success and on 0xE0010005 *length receives half the text length plus one (not the
    // number of bytes written). 0xE0010004 for a null text or length; 0xE0010005 for a null
    // or too small `data`; 0xE0010007 at the first character that is neither a hex digit
    // nor the separator (length untouched, bytes decoded so far left in `data`).
    virtual ErrorCode binaryStringAToDataArray(const char* text, unsigned char* data,
                                               size_t* length, const char* separator) = 0;
    // The wide form of binaryStringAToDataArray.
    virtual ErrorCode binaryStringWToDataArray(const wchar_t* text, unsigned char* data,
                                               size_t* length, const wchar_t* separator) = 0;

protected:
    ~IStrConv() = default;
};
ALDRIX_INTERFACE_IDS(IStrConv, "IStrConv", "", "strconv.IStrConv")

}  // namespace strconv
}  // namespace Aldrix
