// Text services: dotted version comparison, trimming, and splitting into a container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <new>
#include <string>

#include "AldrixUnknown.h"

namespace Aldrix {
namespace strings {

class IStrings : public IAldrixUnknown {
public:
    // Compares two partitioned texts such as version numbers: `a` is split at `sepA`, `b` at
    // `sepB` (as splitString*ToSeqContainer does; a split that fails gives no pieces), and
    // the pieces are read as decimal integers (their leading digits, 0 without any) and
    // compared in order. The first pair that differs gives a's value minus b's; when all
    // compared pairs are equal, a's piece count minus b's. Null texts: both 0, only b 1,
    // only a -1. So "1.2.10" against "1.2.9" gives 1 and "1.2" against "1.2.0" gives -1.
    virtual int32_t comparePartitionedStringA(const char* a, const char* b, const char* sepA,
                                              const char* sepB) = 0;
    virtual int32_t comparePartitionedStringW(const wchar_t* a, const wchar_t* b,
                                              const wchar_t* sepA, const wchar_t* sepB) = 0;
    // `text` without the leading (`left`) and trailing (`right`) runs of `ch`. When `buffer`
    // is given and *size is at least the result's length + 1, the result and its NUL are
    // copied and *size is left as it was; otherwise *size becomes the length + 1 and the
    // result is 0xE0010005. 0xE0010004 for a null or empty text, a NUL `ch` or a null size.
    virtual ErrorCode trimA(const char* text, char* buffer, size_t* size, char ch, bool left,
                            bool right) = 0;
    virtual ErrorCode trimW(const wchar_t* text, wchar_t* buffer, size_t* size, wchar_t ch,
                            bool left, bool right) = 0;

    // Appends to `container` (a sequence of std::string; never cleared) the non-empty pieces
    // of `text` between the occurrences of `separator`, found from the left without overlap;
    // a text without the separator is one piece, and so is a text shorter than the
    // separator. 0xE0010004 for a null or empty text or separator.
    template <class Container>
    static ErrorCode splitStringAToSeqContainer(const char* text, Container& container,
                                                const char* separator) {
        return splitInto(text, container, separator, true);
    }
    // The same for wide texts (std::wstring pieces), except that a text shorter than the
    // separator gives 0xE0010004 and appends nothing.
    template <class Container>
    static ErrorCode splitStringWToSeqContainer(const wchar_t* text, Container& container,
                                                const wchar_t* separator) {
        return splitInto(text, container, separator, false);
    }

protected:
    ~IStrings() = default;

private:
    template <class Char, class Container>
    static ErrorCode splitInto(const Char* text, Container& container, const Char* separator,
                               bool shortTextIsPiece) {
        if (text == nullptr || separator == nullptr || text[0] == Char(0) ||
            separator[0] == Char(0)) {
            return ERR_INVALID_ARG;
        }
        try {
            const std::basic_string<Char> t(text);
            const std::basic_string<Char> sep(separator);
            if (t.size() < sep.size()) {
                if (!shortTextIsPiece) {
                    return ERR_INVALID_ARG;
                }
                container.insert(container.end(), t);
                return 0;
            }
            size_t from = 0;
            for (size_t at = t.find(sep); at != std::basic_string<Char>::npos;
                 at = t.find(sep, from)) {
                if (at > from) {
                    container.insert(container.end(), t.substr(from, at - from));
                }
                from = at + sep.size();
            }
            if (from < t.size()) {
                container.insert(container.end(), t.substr(from));
            }
            return 0;
        } catch (const std::bad_alloc&) {
            return ERR_OUT_OF_MEMORY;
        }
    }
};
ALDRIX_INTERFACE_IDS(IStrings, "IStrings", "", "strings.IStrings")

}  // namespace strings
}  // namespace Aldrix
