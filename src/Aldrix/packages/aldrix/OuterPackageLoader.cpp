#include "OuterPackageLoader.h"

#include <ios>

#include "CAldrix.h"
#include "packages/aldrix/AldrixKernel.h"
#include "packages/os/ILoader.h"

namespace Aldrix {

namespace {

using UserPtr = ALDRIX_PTR(IAldrixUser, IAldrixUser);

}  // namespace

// A library stays loaded once opened, also when a later step fails: the package manager never
// unloads code it may have handed objects out of.
ErrorCode loadOuterPackage(const char* name, const std::string& path, const std::string& workdir,
                           IAldrixPackage** out) {
    if (name == nullptr || name[0] == '\0' || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        CAldrix* root = CAldrix::instance();
        os::loader::ILoader* loader =
            builtinSingleton<os::loader::ILoader>(os::loader::ALDRIXInterface_package_ILoader);
        if (root == nullptr || loader == nullptr) {
            return ERR_OUT_OF_MEMORY;
        }
        UserPtr super = CAldrix::superUserRef();

        ErrorCode code = ALDRIX_OK;
        void* library = loader->loadByPathA(super.get(), path.c_str(), true, &code);
        if (library == nullptr || code != ALDRIX_OK) {
            if (code == ALDRIX_OK) {
                code = ERR_DLOPEN;
            }
            ALDRIX_LOG_ERROR << "加载包[" << path << "]失败！错误码[0x" << std::hex << code
                             << "]包内接口将无法使用！";
            return code;
        }

        void* address = loader->getFuncAddress(super.get(), library, "createPackage", &code);
        if (address == nullptr || code != ALDRIX_OK) {
            // The loader leaves the code alone for a symbol that is simply missing.
            if (code == ALDRIX_OK) {
                code = ERR_SYMBOL_NOT_FOUND;
            }
            ALDRIX_LOG_ERROR << "加载包[" << path << "]失败！获取导出函数失败！错误码[0x"
                             << std::hex << code << "]包内接口将无法使用！";
            return code;
        }

        UserPtr user;
        code = root->_createAldrixUser("Aldrix", name, user.receive());
        if (code != ALDRIX_OK || !user) {
            if (code == ALDRIX_OK) {
                code = ERR_NO_INTERFACE;
            }
            ALDRIX_LOG_ERROR << "加载包[" << path << "]失败！创建user失败！错误码[0x" << std::hex
                             << code << "]包内接口将无法使用！";
            return code;
        }

        IAldrixPackage* package = nullptr;
        ErrorCode result = reinterpret_cast<PFN_createPackage>(address)(name, &package, user.get(),
                                                                        workdir.c_str());
        if (result != ALDRIX_OK || package == nullptr) {
            if (package != nullptr) {
                package->release();
            }
            // Success without a package created nothing: report it as a package not found.
            if (result == ALDRIX_OK) {
                result = ERR_NO_PACKAGE;
            }
            ALDRIX_LOG_ERROR << "加载包[" << path << "]失败！创建packagePtr失败！错误码[0x"
                             << std::hex << result << "]包内接口将无法使用！";
            return result;
        }
        // The package took a reference of its own if it keeps the user; ours ends here.
        *out = package;
        return ALDRIX_OK;
    });
}

}  // namespace Aldrix
