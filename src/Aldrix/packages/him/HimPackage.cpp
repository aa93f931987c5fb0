// The factories the package "him" creates, in the order it looks their ids up. The two disk-file
// generator ids lead to one object, as do the two user generator ids; the UserGenEx id keeps its
// quote characters.
#include "AldrixPackageImpl.h"
#include "packages/him/HIM_ElementGenImpl.h"
#include "packages/him/diskfile/HIM_DiskFileImpl.h"
#include "packages/him/process/HIM_ProcessImpl.h"
#include "packages/him/query/HimQueryImpl.h"
#include "packages/him/system/HIM_SystemImpl.h"
#include "packages/him/user/HIM_UserImpl.h"

namespace Aldrix::him {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_HIM, ALDRIXInterface_HIM_ElementGen, 1, HIM_ElementGenImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_HIM, ALDRIXInterface_HIM_ProcessGen, 1, HIM_ProcessGenImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_HIM, ALDRIXInterface_HIM_ProcessOper, 1, HIM_ProcessOperImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_HIM, ALDRIXInterface_HIM_DiskFileGen, 1, HIM_DiskFileGenImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_HIM, ALDRIXInterface_HIM_DiskFileGenV2, 2,
                        HIM_DiskFileGenImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_HIM, ALDRIXInterface_HIM_UserGen, 1, HIM_UserGenImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_HIM, ALDRIXInterface_HIM_UserGenEx, 2, HIM_UserGenImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_HIM, ALDRIXInterface_HIM_DiskFileOper, 1,
                        HIM_DiskFileOperImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_HIM, ALDRIXInterface_HIM_AnonyQueryContextBuilder, 2,
                        HIM_AnonyQueryContextBuilderImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_HIM, ALDRIXInterface_HIM_SystemGen, 1, HIM_SystemGenImpl);

}  // namespace Aldrix::him
