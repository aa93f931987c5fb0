/*
 * Packs in the calling process but reports like a finished program, so callers check an exit code
 * and a message.
 */
#include "DataFilePack.h"

#include "DataFilePacker.h"
#include "DataFileTestSetup.h"
#include "system/safefile.h"

namespace zqtest {

ProcessResult packDataFile(const std::string& plainPath, const std::string& plainText,
                           const std::string& out, int type, int keyType) {
    writeFile(plainPath, plainText);
    // Types count from 1 and the table from 0: type 3 with keyType 0 takes entry 2, with keyType 1
    // entry 0.
    const std::string keyPath = datafile::kPrivateKeys[(keyType != 0 ? keyType : type) - 1];
    ProcessResult result;
    std::string error;
    const std::string packed = zqdatafile::pack(type, keyPath, plainText, error);
    if (packed.empty()) {
        result.exitCode = 1;
        result.output = "zqdatafile: " + error + "\n";
    } else if (!sys::replaceFile(out.c_str(), packed.data(), packed.size(), 0644)) {
        result.exitCode = 1;
        result.output = "zqdatafile: cannot write " + out + "\n";
    } else {
        result.exitCode = 0;
    }
    return result;
}

}  // namespace zqtest
