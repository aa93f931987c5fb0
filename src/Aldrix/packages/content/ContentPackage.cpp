// The creators of the built-in package "content".
#include "AldrixPackageImpl.h"
#include "BundleContentResolverImpl.h"
#include "ContentMessageCenterImpl.h"
#include "ContentStorageHelper.h"

namespace Aldrix {
namespace content {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_CONTENT, "2A27F2A0-5242-476E-9092-5227B75B4D56", 1,
                        BundleContentResolverImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_CONTENT, "A382FD2B-603E-466F-8738-CB4243A0231A", 1,
                        ContentMessageCenterImpl);
// Lists are also made without this entry: ContentStorageHelper::getContentNamesList calls
// InternalCreateInstance itself and fills the result through _addNameString, so a change of the id
// here does not affect that path.
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_CONTENT, "27BD8CD3-7DFE-4B85-9DC3-791945B5737A", 1,
                        ContentNamesListImpl);

}  // namespace content
}  // namespace Aldrix
