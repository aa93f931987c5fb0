// The text services of package "encoding": the converter and the Base64 encoder.
#include "AldrixPackageImpl.h"
#include "CBase64EncodingImpl.h"
#include "CConverterImpl.h"

namespace Aldrix {
namespace encoding {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ENCODING, "IConverter", 1, CConverterImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ENCODING, "IBase64Encoding", 1, CBase64EncodingImpl);

}  // namespace encoding
}  // namespace Aldrix
