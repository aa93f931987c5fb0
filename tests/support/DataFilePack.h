// Packing the maker's encrypted data files in tests, with the build's packer code and keys.
#pragma once

#include <string>

#include "DataFileTestSetup.h"
#include "TestSupport.h"

namespace zqtest {

// Writes `plainText` to `plainPath` and packs it into a data file of `type` at `out` (replaced
// whole) with the private key of data-file type `keyType` (0: the key of `type` itself). The
// packer runs in the calling process: the build's packer program runs the same code, and in a
// sanitizer build each of its runs cost a third of a CPU second. exitCode is 0 on success, else 1
// with the reason in output.
ProcessResult packDataFile(const std::string& plainPath, const std::string& plainText,
                           const std::string& out, int type, int keyType = 0);

}  // namespace zqtest
