// Packing the maker's encrypted data files in tests, with the build's packer and keys.
#pragma once

#include <string>

#include "DataFileTestSetup.h"
#include "TestSupport.h"

namespace zqtest {

// Writes `plainText` to `plainPath` and packs it into a data file of `type` at `out` with the
// private key of data-file type `keyType` (0: the key of `type` itself).
//
// The packer's output depends on nothing but its inputs (the padding of its RSA blocks has
// no random part), and most set-ups pack the same few texts again and again: in a sanitizer
// build one packer run cost a third of a CPU second, a fifth of the sanitizer suite. So a
// packed file is kept in the build tree (ZQ_BUILD_DIR) beside everything it was made from
// (the packer's file identity, the key's text, the type, the plain text), and a later pack of
// the same inputs copies it. Without ZQ_BUILD_DIR every pack runs the packer.
ProcessResult packDataFile(const std::string& plainPath, const std::string& plainText,
                           const std::string& out, int type, int keyType = 0);

}  // namespace zqtest
