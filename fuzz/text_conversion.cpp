// Text conversion of outside bytes between UTF-8, GBK and wide text: measuring and converting
// agree, a converted text fits the measured length, and what converts goes back unchanged
// where the character sets allow it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "packages/encoding/CConverterImpl.h"

using namespace Aldrix;

namespace {

template <class In, class Out, class Fn>
bool convert(encoding::IConverter* c, Fn fn, const In* text, std::vector<Out>& out) {
    size_t length = 0;
    const ErrorCode measured = (c->*fn)(text, nullptr, &length);
    if (measured == ERR_CONVERT) {
        // A text that cannot be converted is told apart already when only measured, and
        // the length is left alone.
        if (length != 0) {
            std::abort();
        }
        return false;
    }
    if (measured != ERR_BUFFER_TOO_SMALL) {
        std::abort();  // no buffer can hold a text; a non-empty text is a valid argument
    }
    out.assign(length + 1, Out(0x5A));
    size_t capacity = length;
    const ErrorCode rc = (c->*fn)(text, out.data(), &capacity);
    // What measured as convertible converts, into exactly the measured length.
    if (rc != ALDRIX_OK || capacity != length || out[length - 1] != Out(0) ||
        out[length] != Out(0x5A)) {
        std::abort();
    }
    out.resize(length - 1);
    // One unit short is refused with the needed length.
    size_t shortCapacity = length - 1;
    std::vector<Out> shortBuffer(length);
    if ((c->*fn)(text, shortBuffer.data(), &shortCapacity) != ERR_BUFFER_TOO_SMALL ||
        shortCapacity != length) {
        std::abort();
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    encoding::IConverter* c = encoding::CConverterImpl::instance();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* narrow = text.c_str();  // the texts end at the first NUL
    if (narrow[0] == '\0') {
        return 0;
    }

    std::vector<wchar_t> wide;
    if (convert(c, &encoding::IConverter::utf8ToWideString, narrow, wide)) {
        wide.push_back(0);
        std::vector<char> back;
        if (!convert(c, &encoding::IConverter::wideStringToUtf8, wide.data(), back) ||
            std::string(back.begin(), back.end()) != narrow) {
            std::abort();
        }
        std::vector<char> gbk;
        convert(c, &encoding::IConverter::wideStringToGbk, wide.data(), gbk);
    }
    std::vector<char> utf8;
    if (convert(c, &encoding::IConverter::gbkToUtf8String, narrow, utf8)) {
        utf8.push_back(0);
        std::vector<char> gbk;
        convert(c, &encoding::IConverter::utf8ToGbkString, utf8.data(), gbk);
    }
    std::vector<wchar_t> fromGbk;
    convert(c, &encoding::IConverter::gbkToWideString, narrow, fromGbk);
    std::vector<char> toGbk;
    convert(c, &encoding::IConverter::utf8ToGbkString, narrow, toGbk);

    // Wide text straight from the bytes: any 32-bit values, surrogates and beyond included.
    std::vector<wchar_t> raw(size / sizeof(wchar_t) + 1, 0);
    std::memcpy(raw.data(), data, (size / sizeof(wchar_t)) * sizeof(wchar_t));
    if (raw[0] != 0) {
        std::vector<char> out;
        convert(c, &encoding::IConverter::wideStringToUtf8, raw.data(), out);
        convert(c, &encoding::IConverter::wideStringToGbk, raw.data(), out);
    }
    return 0;
}
