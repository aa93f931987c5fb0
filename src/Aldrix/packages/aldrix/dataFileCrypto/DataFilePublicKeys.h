// The public key that opens each kind of data file.
#pragma once

#include "IDataFileCrypto.h"

namespace Aldrix {
namespace datafile {

// The PEM public key of `type`, or null for an unknown type.
const char* publicKeyOf(DataFileType type);

}  // namespace datafile
}  // namespace Aldrix
