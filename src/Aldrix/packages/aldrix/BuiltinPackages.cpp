// The sixteen built-in packages, registered in the built-in table at load.
#include "AldrixPackageImpl.h"
#include "CAldrixPackageMgr.h"

namespace Aldrix {

using CPackage_path = AldrixPackageImplBase<PACKAGE_NAME_PATH>;
using CPackage_time = AldrixPackageImplBase<PACKAGE_NAME_TIME>;
using CPackage_workpool = AldrixPackageImplBase<PACKAGE_NAME_WORKPOOL>;
using CPackage_him = AldrixPackageImplBase<PACKAGE_NAME_HIM>;
using CPackage_strings = AldrixPackageImplBase<PACKAGE_NAME_STRINGS>;
using CPackage_strconv = AldrixPackageImplBase<PACKAGE_NAME_STRCONV>;
using CPackage_os = AldrixPackageImplBase<PACKAGE_NAME_OS>;
using CPackage_net = AldrixPackageImplBase<PACKAGE_NAME_NET>;
using CPackage_compress = AldrixPackageImplBase<PACKAGE_NAME_COMPRESS>;
using CPackage_log = AldrixPackageImplBase<PACKAGE_NAME_LOG>;
using CPackage_database = AldrixPackageImplBase<PACKAGE_NAME_DATABASE>;
using CPackage_aldrix = AldrixPackageImplBase<PACKAGE_NAME_ALDRIX>;
using CPackage_rpc = AldrixPackageImplBase<PACKAGE_NAME_RPC>;
using CPackage_crypto = AldrixPackageImplBase<PACKAGE_NAME_CRYPTO>;
using CPackage_encoding = AldrixPackageImplBase<PACKAGE_NAME_ENCODING>;
using CPackage_content = AldrixPackageImplBase<PACKAGE_NAME_CONTENT>;

namespace {
template <class P>
IAldrixPackage* createBuiltIn() {
    P* p = P::instance();
    return p != nullptr ? static_cast<IAldrixPackage*>(p) : nullptr;
}

struct BuiltinRegistration {
    BuiltinRegistration() {
        CAldrixPackageMgr::registerBuiltIn(&createBuiltIn<CPackage_path>);
        CAldrixPackageMgr::registerBuiltIn(&createBuiltIn<CPackage_time>);
        CAldrixPackageMgr::registerBuiltIn(&createBuiltIn<CPackage_workpool>);
        CAldrixPackageMgr::registerBuiltIn(&createBuiltIn<CPackage_him>);
        CAldrixPackageMgr::registerBuiltIn(&createBuiltIn<CPackage_strings>);
        CAldrixPackageMgr::registerBuiltIn(&createBuiltIn<CPackage_strconv>);
        CAldrixPackageMgr::registerBuiltIn(&createBuiltIn<CPackage_os>);
        CAldrixPackageMgr::registerBuiltIn(&createBuiltIn<CPackage_net>);
        CAldrixPackageMgr::registerBuiltIn(&createBuiltIn<CPackage_compress>);
        CAldrixPackageMgr::registerBuiltIn(&createBuiltIn<CPackage_log>);
        CAldrixPackageMgr::registerBuiltIn(&createBuiltIn<CPackage_database>);
        CAldrixPackageMgr::registerBuiltIn(&createBuiltIn<CPackage_aldrix>);
        CAldrixPackageMgr::registerBuiltIn(&createBuiltIn<CPackage_rpc>);
        CAldrixPackageMgr::registerBuiltIn(&createBuiltIn<CPackage_crypto>);
        CAldrixPackageMgr::registerBuiltIn(&createBuiltIn<CPackage_encoding>);
        CAldrixPackageMgr::registerBuiltIn(&createBuiltIn<CPackage_content>);
    }
} s_builtinRegistration;
}  // namespace

}  // namespace Aldrix
