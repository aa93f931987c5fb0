// The file-kind probe over outside files: Mach-O headers (thin and fat), ELF program files
// and compiled scripts. Any file gets a kind or a clean error, the same one twice.
#include <cstdint>
#include <cstdlib>

#include "support/MemFile.h"
#include "system/fileutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zqfuzz::MemFile s_file;
    s_file.fill(data, size);
    LowNumOutput first;
    LowNumOutput second;
    const ErrorCode a = sys::getFileType(s_file.path(), &first);
    const ErrorCode b = sys::getFileType(s_file.path(), &second);
    if (a != b || first.value != second.value || first.error != second.error) {
        std::abort();
    }
    const int64_t kind = first.value;
    if (a == 0 && !(kind == 0 || kind == 240 || (kind >= 501 && kind <= 509) ||
                    (kind >= 1000 && kind <= 1098))) {
        std::abort();
    }
    return 0;
}
