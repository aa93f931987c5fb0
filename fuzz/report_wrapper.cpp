// Messages of the report channel as the master reads them: the wrapper a worker sends (its
// attribute text parsed again inside), the task result a wrapper may carry, and a task result
// read back from the report cache. Whatever the bytes, the parse ends with a result, the
// report's own text is the input or a string of it, and attributes come only as two non-empty
// texts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "report/ReportJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Quorvex::report;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const UnwrappedReport unwrapped = unwrapReport(text);
    if (unwrapped.kind != UnwrappedReport::Object && unwrapped.text != text) {
        std::abort();
    }
    if (unwrapped.attributed && (unwrapped.channel.empty() || unwrapped.type.empty())) {
        std::abort();
    }
    if (unwrapped.kind != UnwrappedReport::Object && unwrapped.attributed) {
        std::abort();
    }
    TaskResult task;
    parseChannelTaskResult(unwrapped.text, task);
    parseStoredTaskResult(text, task);
    return 0;
}
