// The task plug-in's configuration as it comes out of its data file: any XML text is read
// without a crash, and what is read keeps the plug-in's rules (keys present or the read
// refused, sizes and counts in their ranges, a password always set once the groups ran).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConfigHelper.h"
#include "packages/encoding/xml/ISafeRapidXmlDOM.h"
#include "support/FuzzFramework.h"

using namespace Aldrix::encoding::xml;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) {
        return 0;
    }
    SafeXmlDocumentPtr document;
    if (zqfuzz::frameworkUser()->createAldrixInterface(
            ALDRIXInterface_package_ISafeRapidXmlDOMDocument, document.receiveVoid()) != 0 ||
        !document) {
        std::abort();
    }
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    bool loaded = false;
    if (document->LoadFromXMLString(text.data(), &loaded, true) != 0 || !loaded) {
        return 0;
    }
    PluginQuorvex::ConfigHelper config;
    const Aldrix::ErrorCode rc = config.readDocument(document.get());
    if (rc != 0 && rc != 0xE0010000) {
        std::abort();
    }
    if (rc == 0 && !config.fileCryptKey().empty()) {
        const int64_t dump = config.dumpTimeoutMs();
        if (config.uninstKey().empty() || config.zipPassword().empty() ||
            config.maxSizeDir() <= 0 || config.maxSnapCount() == 0 || dump < 60000 ||
            dump > 900000 || dump % 60000 != 0) {
            std::abort();
        }
    }
    if (rc != 0 && !config.zipPassword().empty()) {
        std::abort();  // the groups after the keys were read although the keys were not
    }
    return 0;
}
