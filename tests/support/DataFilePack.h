// Packing the maker's encrypted data files in tests, with the build's packer and keys.
#pragma once

#include <string>

#include "DataFileTestSetup.h"
#include "TestSupport.h"

namespace zqtest {

// Writes `plainText` to `plainPath` and packs it into a data file of `type` at `out` with the
// private key of data-file type `keyType` (0: the key of `type` itself).
inline ProcessResult packDataFile(const std::string& plainPath, const std::string& plainText,
                                  const std::string& out, int type, int keyType = 0) {
    writeFile(plainPath, plainText);
    return runProcess({datafile::kPackerPath, "pack", "--type", std::to_string(type), "--key",
                       datafile::kPrivateKeys[(keyType != 0 ? keyType : type) - 1], "--in",
                       plainPath, "--out", out});
}

}  // namespace zqtest
