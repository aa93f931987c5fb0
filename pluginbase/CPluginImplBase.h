// The base of the product's plug-in objects (the task plug-in and the display plug-in): the
// two users the host lends, the framework interfaces every plug-in holds, its settings store,
// report and instruction services, and the default start and stop.
//
// A derived plug-in is a process-wide single instance that its library's "createPlugin" fills
// through _createBase: it stores the host's user (_setUsers), then runs
// _createQuorvexUsefulInterfaces and __createUsefulInterfaces, and reads the members directly
// afterwards. Every member is an
// owning pointer; one created again replaces (and releases) the one before.
#pragma once

#include <string>

#include "AldrixObject.h"
#include "IAldrix.h"
#include "IInstruction.h"
#include "IPlugin.h"
#include "IReport.h"
#include "ISafeJson.h"
#include "ISettingStrorage.h"
#include "ISignVerify.h"
#include "packages/aldrix/dataFileCrypto/IDataFileCrypto.h"
#include "packages/compress/IZipCompress.h"
#include "packages/compress/IZipExtract.h"
#include "packages/compress/cab/ICabExtract.h"
#include "packages/content/IContent.h"
#include "packages/crypto/digest/IDigest.h"
#include "packages/crypto/rsa/IRSA.h"
#include "packages/database/ISQLiteDataBase.h"
#include "packages/encoding/IBase64Encoding.h"
#include "packages/encoding/IConverter.h"
#include "packages/him/IHimElementGen.h"
#include "packages/him/IHimQuery.h"
#include "packages/him/diskfile/IHimDiskFile.h"
#include "packages/him/process/IHimProcess.h"
#include "packages/him/system/IHimSystem.h"
#include "packages/him/user/IHimUser.h"
#include "packages/os/IComputerSystem.h"
#include "packages/os/IEnvVariable.h"
#include "packages/os/ILoader.h"
#include "packages/os/IOS.h"
#include "packages/os/IProcessThreadUtils.h"
#include "packages/path/IFilePath.h"
#include "packages/rpc/ISafeRpc.h"
#include "packages/strconv/IStrConv.h"
#include "packages/strings/IStrings.h"
#include "packages/time/ITime.h"

// The owning pointer of interface NS::I, named by its full identifier.
#define QUORVEX_PLUGIN_PTR(NS, I) \
    ::Aldrix::_smart_ptr_t<::Aldrix::_object_NAME<NS::I, NS::ALDRIXInterface_package_##I>>

namespace Quorvex {

class CPluginImplBase : public IPlugin {
public:
    // Neither does anything.
    Aldrix::ErrorCode start() override { return 0; }
    Aldrix::ErrorCode stop() override { return 0; }

    // Where the base's own log lines go: the deriving plug-in's log module. Levels are the
    // logger's (35 for the failures the base reports).
    using LogSink = void (*)(int level, const std::string& line);

    // Which of the framework interfaces a plug-in holds: every one, or every one but
    // "strconv.IStrConv" (the display plug-in).
    enum class BaseRows { All, WithoutStrConv };

    // Identifiers the base asks for, in the order of the first creation step and then the
    // order of the table of framework interfaces (for the plug-ins' tests).
    static const char* const kQuorvexRows[3];
    static constexpr size_t kFrameworkRowCount = 37;
    struct FrameworkRow {
        const char* identifier;
        const char* name;  // as the failure message names it
    };
    static const FrameworkRow kFrameworkRows[kFrameworkRowCount];

protected:
    CPluginImplBase(BaseRows rows, LogSink sink) : m_rows(rows), m_log(sink) {}
    ~CPluginImplBase() = default;

    // Both users become `user` (each pointer takes its own reference).
    void _setUsers(Aldrix::IAldrixUser* user);
    // The report, report-data and instruction services through the Quorvex user (0xE0010002
    // for the first one missing), then the settings store through the framework user (its
    // creation's code, 0xE0010002 when none came back without one).
    Aldrix::ErrorCode _createQuorvexUsefulInterfaces();
    // The framework interfaces of the table, in order, through the Quorvex user; the first one
    // missing ends the step: 0xE0010002 for rows 1 to 3, else its creation's code (0xE0010002
    // when none came back without one).
    Aldrix::ErrorCode __createUsefulInterfaces();
    // What "createPlugin" does once its arguments are checked: both users `user`, then both
    // creation steps; `*out` becomes this plug-in once they succeeded, else the first failure's
    // code is answered.
    Aldrix::ErrorCode _createBase(Aldrix::IAldrixUser* user, IPlugin** out);

    // One log line through the deriving plug-in's module.
    void _log(int level, const std::string& line) const;

    using UserPtr = ::Aldrix::_smart_ptr_t<
        ::Aldrix::_object_NAME<Aldrix::IAldrixUser, Aldrix::ALDRIXInterface_package_IAldrixUser>>;

    // 1. The framework interfaces, in the table's order.
    QUORVEX_PLUGIN_PTR(Aldrix, ISignVerify) m_pSignVerify;
    QUORVEX_PLUGIN_PTR(Aldrix, ISignVerifyEx) m_pSignVerifyEx;
    QUORVEX_PLUGIN_PTR(Aldrix, IDataFileCrypto) m_pDataFileCrypto;
    QUORVEX_PLUGIN_PTR(Aldrix::rpc, ISafeRpcManager) m_pSafeRpcManager;
    QUORVEX_PLUGIN_PTR(Aldrix::strings, IStrings) m_pStrings;
    QUORVEX_PLUGIN_PTR(Aldrix::strconv, IStrConv) m_pStrConv;
    QUORVEX_PLUGIN_PTR(Aldrix::encoding, IConverter) m_pConverter;
    QUORVEX_PLUGIN_PTR(Aldrix::encoding, IBase64Encoding) m_pBase64Encoding;
    QUORVEX_PLUGIN_PTR(Aldrix::encoding::json, ISafeJsonReader) m_pSafeJsonReader;
    QUORVEX_PLUGIN_PTR(Aldrix::encoding::json, ISafeJsonValueFactory) m_pSafeJsonValueFactory;
    QUORVEX_PLUGIN_PTR(Aldrix::os, IOS) m_pOS;
    QUORVEX_PLUGIN_PTR(Aldrix::os::loader, ILoader) m_pLoader;
    QUORVEX_PLUGIN_PTR(Aldrix::os, IEnvVariable) m_pEnvVariable;
    QUORVEX_PLUGIN_PTR(Aldrix::os, IComputerSystem) m_pComputerSystem;
    QUORVEX_PLUGIN_PTR(Aldrix::os, IProcessThreadUtils) m_pProcessThreadUtils;
    QUORVEX_PLUGIN_PTR(Aldrix::os, IProcessThreadUtilsV2) m_pProcessThreadUtilsV2;
    QUORVEX_PLUGIN_PTR(Aldrix::time, ITime) m_pTime;
    QUORVEX_PLUGIN_PTR(Aldrix::path, IFilePath) m_pFilePath;
    QUORVEX_PLUGIN_PTR(Aldrix::database, ISQLiteOpenHelper) m_pSQLiteOpenHelper;
    QUORVEX_PLUGIN_PTR(Aldrix::compress, ICabExtract) m_pCabExtract;
    QUORVEX_PLUGIN_PTR(Aldrix::compress, ICabExtractEx) m_pCabExtractEx;
    QUORVEX_PLUGIN_PTR(Aldrix::compress, IZipExtract) m_pZipExtract;
    QUORVEX_PLUGIN_PTR(Aldrix::compress, IZipCompress) m_pZipCompressBase;
    QUORVEX_PLUGIN_PTR(Aldrix::crypto, IDigest) m_pDigest;
    QUORVEX_PLUGIN_PTR(Aldrix::crypto, IRSA) m_pRSA;
    QUORVEX_PLUGIN_PTR(Aldrix::content, IBundleContentResolver) m_pBundleContentResolver;
    QUORVEX_PLUGIN_PTR(Aldrix::him, HIM_AnonyQueryContextBuilder) m_pAnonyQueryContextBuilder;
    QUORVEX_PLUGIN_PTR(Aldrix::him, HIM_ElementGen) m_pElementGen;
    QUORVEX_PLUGIN_PTR(Aldrix::him, HIM_ProcessGen) m_pProcessGen;
    QUORVEX_PLUGIN_PTR(Aldrix::him, HIM_ProcessOper) m_pProcessOper;
    QUORVEX_PLUGIN_PTR(Aldrix::him, HIM_DiskFileGen) m_pDiskFileGen;
    QUORVEX_PLUGIN_PTR(Aldrix::him, HIM_DiskFileGenV2) m_pDiskFileGenV2;
    QUORVEX_PLUGIN_PTR(Aldrix::him, HIM_DiskFileOper) m_pDiskFileOper;
    QUORVEX_PLUGIN_PTR(Aldrix::him, HIM_SystemGen) m_pSystemGen;
    QUORVEX_PLUGIN_PTR(Aldrix::him, HIM_UserGen) m_pUserGen;
    QUORVEX_PLUGIN_PTR(Aldrix::him, HIM_UserGenEx) m_pUserGenEx;
    QUORVEX_PLUGIN_PTR(Aldrix, IAldrixPackageManager) m_pPackageManager;

    // 2. and 3. The framework user and the Quorvex user (the same object, from createPlugin).
    UserPtr m_pAldrixUser;
    UserPtr m_pQuorvexUser;

    // 4. The settings store (a derived plug-in may bind it to its own section).
    QUORVEX_PLUGIN_PTR(Aldrix, ISettingStrorage) m_pSettingStorage;
    // 5. to 7. The report, report-data and instruction services.
    QUORVEX_PLUGIN_PTR(Quorvex::report, IReport) m_pReport;
    QUORVEX_PLUGIN_PTR(Quorvex::report, IReportData) m_pReportData;
    QUORVEX_PLUGIN_PTR(Quorvex::instruction, IInstruction) m_pInstruction;

private:
    template <auto Member>
    static Aldrix::ErrorCode _createRow(CPluginImplBase& self, const char* identifier);

    BaseRows m_rows;
    LogSink m_log;
};

// Creates `identifier` through `user` into `slot` (replacing what it held): 0, or the
// creation's code, or 0xE0010002 when no object came back without one. The slot keeps its
// object on failure.
template <class SP>
Aldrix::ErrorCode createInto(const Aldrix::IAldrixUser* user, const char* identifier, SP& slot) {
    using I = typename SP::I;
    if (user == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    void* raw = nullptr;
    const Aldrix::ErrorCode rc = user->createAldrixInterface(identifier, &raw);
    if (rc != Aldrix::ALDRIX_OK) {
        if (raw != nullptr) {
            static_cast<Aldrix::IAldrixUnknown*>(static_cast<I*>(raw))->release();
        }
        return rc;
    }
    if (raw == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    slot = SP(static_cast<I*>(raw));
    return Aldrix::ALDRIX_OK;
}

}  // namespace Quorvex
