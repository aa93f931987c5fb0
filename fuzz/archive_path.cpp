// The item-path rule of extraction: any name an archive carries yields names that stay
// beneath the target, or a refusal.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "packages/compress/7zipCallback_mac/ExtractPaths.h"

namespace {

void checkNames(Aldrix::compress::ItemPathVerdict verdict, const std::vector<std::string>& names) {
    using Aldrix::compress::ItemPathVerdict;
    if (verdict != ItemPathVerdict::kOk) {
        if (!names.empty())
            std::abort();
        return;
    }
    if (names.empty())
        std::abort();
    for (const std::string& name : names) {
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
            name.find('\0') != std::string::npos)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> names;
    // The bytes as UTF-8 text, and as the wide characters the engine hands over.
    auto verdict =
        Aldrix::compress::splitItemPathUtf8(reinterpret_cast<const char*>(data), size, &names);
    checkNames(verdict, names);

    std::wstring wide;
    for (size_t i = 0; i + 4 <= size; i += 4) {
        uint32_t c = static_cast<uint32_t>(data[i]) | static_cast<uint32_t>(data[i + 1]) << 8 |
                     static_cast<uint32_t>(data[i + 2]) << 16 |
                     static_cast<uint32_t>(data[i + 3]) << 24;
        wide.push_back(static_cast<wchar_t>(c));
    }
    verdict = Aldrix::compress::splitItemPath(wide.data(), wide.size(), &names);
    checkNames(verdict, names);
    // A refused or accepted name never depends on an absolute or ".." prefix slipping by.
    if (!wide.empty() && wide[0] == L'/' && verdict != Aldrix::compress::ItemPathVerdict::kUnsafe)
        std::abort();
    return 0;
}
