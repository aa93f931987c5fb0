#include "CDataBundleListImpl.h"

#include "AldrixPackageImpl.h"

namespace Aldrix {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ALDRIX, "IDataBundleList", 1, CDataBundleListImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ALDRIX, "IIntDataBundleList", 1, CIntDataBundleListImpl);

}  // namespace Aldrix
