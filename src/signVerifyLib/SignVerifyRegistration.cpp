// The trust service in package "aldrix": both names give the same single object.
#include "AldrixPackageImpl.h"
#include "CSignVerifyImpl.h"

namespace Aldrix {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ALDRIX, "ISignVerify", 1, CSignVerifyImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ALDRIX, "ISignVerifyEx", 3, CSignVerifyImpl);

}  // namespace Aldrix
