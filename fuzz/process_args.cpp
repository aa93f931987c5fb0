// The argument grammar of process launches: any text is either refused with 0xE0010004 and
// nothing cut, or cut into arguments; the same text always cuts the same way.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "system/procutil_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> first;
    const ErrorCode rc = sys::detail::splitProcessArgs(text.c_str(), &first);
    if (rc != 0 && (rc != Aldrix::ERR_INVALID_ARG || !first.empty())) {
        std::abort();
    }
    std::vector<std::string> second;
    if (sys::detail::splitProcessArgs(text.c_str(), &second) != rc || second != first) {
        std::abort();
    }
    for (const std::string& arg : first) {
        if (arg.size() > text.size()) {
            std::abort();
        }
    }
    return 0;
}
