// The services the package "compress" creates, in the order it looks their names up; each is
// one object for the process. Both cabinet names lead to the one cabinet service. The table is
// kept in one unit: spread over several, its order would follow the link order instead.
#include "AldrixPackageImpl.h"
#include "packages/compress/CZipCompressImpl.h"
#include "packages/compress/CZipExtractImpl.h"
#include "packages/compress/CZlibCompressImpl.h"
#include "packages/compress/cab/CCabExtractImpl.h"

namespace Aldrix::compress {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_COMPRESS, "IGzipCompress", 1, CGzipCompressImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_COMPRESS, "IZlibCompress", 1, CZlibCompressImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_COMPRESS, "ICabExtract", 1, CCabExtractImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_COMPRESS, "ICabExtractEx", 2, CCabExtractImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_COMPRESS, "IZipExtract", 1, CZipExtractImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_COMPRESS, "IZipCompress", 1, CZipCompressImpl);

}  // namespace Aldrix::compress
