// The response headers a resumable download reads, from the server's bytes: any header
// line is taken or ignored, and a range that parses is one the body can hold.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "packages/net/download/ResponseHeaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    uint64_t first = 0, last = 0, total = 0;
    if (Aldrix::net::download::parseContentRange(text, first, last, total)) {
        if (last < first || (total != 0 && last >= total)) {
            std::abort();
        }
    }
    // The input as a run of header lines, as libcurl hands them over one by one.
    Aldrix::net::download::ResponseHeaders headers;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        headers.take(text.data() + start, end - start);
        start = end;
    }
    if (headers.hasRange &&
        (headers.rangeLast < headers.rangeFirst ||
         (headers.rangeTotal != 0 && headers.rangeLast >= headers.rangeTotal))) {
        std::abort();
    }
    if (headers.status < 0 || headers.status > 999) {
        std::abort();
    }
    const std::string validator = headers.validator();
    if (validator.find('\n') != std::string::npos) {
        std::abort();
    }
    return 0;
}
