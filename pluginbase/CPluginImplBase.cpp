#include "CPluginImplBase.h"

#include <sstream>

namespace Quorvex {

using Aldrix::ErrorCode;

namespace {

constexpr int kLevelError = 35;

std::string hexCode(ErrorCode code) {
    std::ostringstream out;
    out << std::hex << code;
    return out.str();
}

}  // namespace

const char* const CPluginImplBase::kQuorvexRows[3] = {
    report::ALDRIXInterface_package_IReport,
    report::ALDRIXInterface_package_IReportData,
    instruction::ALDRIXInterface_package_IInstruction,
};

const CPluginImplBase::FrameworkRow CPluginImplBase::kFrameworkRows[kFrameworkRowCount] = {
    {Aldrix::ALDRIXInterface_package_ISignVerify, "ISignVerify"},
    {Aldrix::ALDRIXInterface_package_ISignVerifyEx, "ISignVerifyEx"},
    {Aldrix::ALDRIXInterface_package_IDataFileCrypto, "IDataFileCrypto"},
    {Aldrix::rpc::ALDRIXInterface_package_ISafeRpcManager, "ISafeRpcManager"},
    {Aldrix::strings::ALDRIXInterface_package_IStrings, "IStrings"},
    {Aldrix::strconv::ALDRIXInterface_package_IStrConv, "IStrConv"},
    {Aldrix::encoding::ALDRIXInterface_package_IConverter, "IConverter"},
    {Aldrix::encoding::ALDRIXInterface_package_IBase64Encoding, "IBase64Encoding"},
    {Aldrix::encoding::json::ALDRIXInterface_package_ISafeJsonReader, "ISafeJsonReader"},
    {Aldrix::encoding::json::ALDRIXInterface_package_ISafeJsonValueFactory,
     "ISafeJsonValueFactory"},
    {Aldrix::os::ALDRIXInterface_package_IOS, "IOS"},
    {Aldrix::os::loader::ALDRIXInterface_package_ILoader, "ILoader"},
    {Aldrix::os::ALDRIXInterface_package_IEnvVariable, "IEnvVariable"},
    {Aldrix::os::ALDRIXInterface_package_IComputerSystem, "IComputerSystem"},
    {Aldrix::os::ALDRIXInterface_package_IProcessThreadUtils, "IProcessThreadUtils"},
    {Aldrix::os::ALDRIXInterface_package_IProcessThreadUtilsV2, "IProcessThreadUtilsV2"},
    {Aldrix::time::ALDRIXInterface_package_ITime, "ITime"},
    {Aldrix::path::ALDRIXInterface_package_IFilePath, "IFilePath"},
    {Aldrix::database::ALDRIXInterface_package_ISQLiteOpenHelper, "ISQLiteOpenHelper"},
    {Aldrix::compress::ALDRIXInterface_package_ICabExtract, "ICabExtract"},
    {Aldrix::compress::ALDRIXInterface_package_ICabExtractEx, "ICabExtractEx"},
    {Aldrix::compress::ALDRIXInterface_package_IZipExtract, "IZipExtract"},
    {Aldrix::compress::ALDRIXInterface_package_IZipCompress, "IZipCompress"},
    {Aldrix::crypto::ALDRIXInterface_package_IDigest, "IDigest"},
    {Aldrix::crypto::ALDRIXInterface_package_IRSA, "IRSA"},
    {Aldrix::content::ALDRIXInterface_package_IBundleContentResolver, "IBundleContentResolver"},
    {Aldrix::him::ALDRIXInterface_package_HIM_AnonyQueryContextBuilder,
     "HIM_AnonyQueryContextBuilder"},
    {Aldrix::him::ALDRIXInterface_package_HIM_ElementGen, "HIM_ElementGen"},
    {Aldrix::him::ALDRIXInterface_package_HIM_ProcessGen, "HIM_ProcessGen"},
    {Aldrix::him::ALDRIXInterface_package_HIM_ProcessOper, "HIM_ProcessOper"},
    {Aldrix::him::ALDRIXInterface_package_HIM_DiskFileGen, "HIM_DiskFileGen"},
    {Aldrix::him::ALDRIXInterface_package_HIM_DiskFileGenV2, "HIM_DiskFileGenV2"},
    {Aldrix::him::ALDRIXInterface_package_HIM_DiskFileOper, "HIM_DiskFileOper"},
    {Aldrix::him::ALDRIXInterface_package_HIM_SystemGen, "HIM_SystemGen"},
    {Aldrix::him::ALDRIXInterface_package_HIM_UserGen, "HIM_UserGen"},
    {Aldrix::him::ALDRIXInterface_package_HIM_UserGenEx, "HIM_UserGenEx"},
    {Aldrix::ALDRIXInterface_package_IAldrixPackageManager, "IAldrixPackageManager"},
};

void CPluginImplBase::_setUsers(Aldrix::IAldrixUser* user) {
    if (user != nullptr) {
        user->addRef();
        user->addRef();
    }
    m_pQuorvexUser = UserPtr(user);
    m_pAldrixUser = UserPtr(user);
}

ErrorCode CPluginImplBase::_createBase(Aldrix::IAldrixUser* user, IPlugin** out) {
    _setUsers(user);
    ErrorCode rc = _createQuorvexUsefulInterfaces();
    if (rc == 0) {
        rc = __createUsefulInterfaces();
    }
    if (rc == 0) {
        *out = this;
    }
    return rc;
}

void CPluginImplBase::_log(int level, const std::string& line) const {
    if (m_log != nullptr) {
        m_log(level, line);
    }
}

ErrorCode CPluginImplBase::_createQuorvexUsefulInterfaces() {
    const Aldrix::IAldrixUser* quorvexUser = m_pQuorvexUser.get();
    ErrorCode rcs[3] = {
        createInto(quorvexUser, kQuorvexRows[0], m_pReport),
        0,
        0,
    };
    // In order, and none after the first one missing.
    if (rcs[0] == 0) {
        rcs[1] = createInto(quorvexUser, kQuorvexRows[1], m_pReportData);
        if (rcs[1] == 0) {
            rcs[2] = createInto(quorvexUser, kQuorvexRows[2], m_pInstruction);
        }
    }
    for (size_t i = 0; i < 3; ++i) {
        if (rcs[i] != 0) {
            _log(kLevelError, std::string("创建[") + kQuorvexRows[i] + "]失败！错误码[" +
                                  hexCode(rcs[i]) + "]，插件将无法初始化！");
            return Aldrix::ERR_NO_INTERFACE;
        }
    }
    const ErrorCode rc = createInto(
        m_pAldrixUser.get(), Aldrix::ALDRIXInterface_package_ISettingStrorage, m_pSettingStorage);
    if (rc != 0) {
        _log(kLevelError,
             "创建[aldrix.ISettingStrorage]失败！错误码[" + hexCode(rc) + "]，插件将无法初始化！");
        return rc;
    }
    return Aldrix::ALDRIX_OK;
}

template <auto Member>
ErrorCode CPluginImplBase::_createRow(CPluginImplBase& self, const char* identifier) {
    return createInto(self.m_pQuorvexUser.get(), identifier, self.*Member);
}

ErrorCode CPluginImplBase::__createUsefulInterfaces() {
    using Creator = ErrorCode (*)(CPluginImplBase&, const char*);
    static constexpr Creator kCreators[kFrameworkRowCount] = {
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pSignVerify>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pSignVerifyEx>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pDataFileCrypto>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pSafeRpcManager>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pStrings>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pStrConv>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pConverter>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pBase64Encoding>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pSafeJsonReader>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pSafeJsonValueFactory>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pOS>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pLoader>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pEnvVariable>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pComputerSystem>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pProcessThreadUtils>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pProcessThreadUtilsV2>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pTime>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pFilePath>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pSQLiteOpenHelper>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pCabExtract>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pCabExtractEx>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pZipExtract>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pZipCompressBase>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pDigest>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pRSA>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pBundleContentResolver>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pAnonyQueryContextBuilder>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pElementGen>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pProcessGen>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pProcessOper>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pDiskFileGen>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pDiskFileGenV2>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pDiskFileOper>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pSystemGen>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pUserGen>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pUserGenEx>,
        &CPluginImplBase::_createRow<&CPluginImplBase::m_pPackageManager>,
    };
    constexpr size_t kStrConvRow = 5;
    constexpr size_t kSignatureRows = 3;
    for (size_t i = 0; i < kFrameworkRowCount; ++i) {
        if (i == kStrConvRow && m_rows == BaseRows::WithoutStrConv) {
            continue;
        }
        const ErrorCode rc = kCreators[i](*this, kFrameworkRows[i].identifier);
        if (rc != 0) {
            _log(kLevelError, std::string("创建[") + kFrameworkRows[i].name + "]失败！错误码[" +
                                  hexCode(rc) + "]，本模块将无法初始化！");
            return i < kSignatureRows ? Aldrix::ERR_NO_INTERFACE : rc;
        }
    }
    return Aldrix::ALDRIX_OK;
}

}  // namespace Quorvex
