#include "CSysGrantImpl.h"

#include <sstream>
#include <string>

#include "AldrixClientLog.h"
#include "ISafeJson.h"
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
#include "packages/strings/IStrings.h"

namespace SysGrant {

using Aldrix::ErrorCode;

namespace {

template <class I>
void releaseAs(void* object) {
    static_cast<Aldrix::IAldrixUnknown*>(static_cast<I*>(object))->release();
}

constexpr size_t kRpcRow = 3;
constexpr size_t kTimeRow = 14;

}  // namespace

namespace ns_aldrix = ::Aldrix;
namespace ns_rpc = ::Aldrix::rpc;
namespace ns_strings = ::Aldrix::strings;
namespace ns_encoding = ::Aldrix::encoding;
namespace ns_json = ::Aldrix::encoding::json;
namespace ns_os = ::Aldrix::os;
namespace ns_loader = ::Aldrix::os::loader;
namespace ns_time = ::Aldrix::time;
namespace ns_path = ::Aldrix::path;
namespace ns_database = ::Aldrix::database;
namespace ns_compress = ::Aldrix::compress;
namespace ns_crypto = ::Aldrix::crypto;
namespace ns_content = ::Aldrix::content;
namespace ns_him = ::Aldrix::him;

// One row: the name logged, the identifier, and how the object it gives is released.
#define SYSGRANT_ROW(NS, NAME) \
    { #NAME, NS::ALDRIXInterface_package_##NAME, &releaseAs < NS::NAME> }

const CSysGrantImpl::Row CSysGrantImpl::kRows[kSysGrantRowCount] = {
    SYSGRANT_ROW(ns_aldrix, ISignVerify),
    SYSGRANT_ROW(ns_aldrix, ISignVerifyEx),
    SYSGRANT_ROW(ns_aldrix, IDataFileCrypto),
    SYSGRANT_ROW(ns_rpc, ISafeRpcManager),
    SYSGRANT_ROW(ns_strings, IStrings),
    SYSGRANT_ROW(ns_encoding, IConverter),
    SYSGRANT_ROW(ns_encoding, IBase64Encoding),
    SYSGRANT_ROW(ns_json, ISafeJsonReader),
    SYSGRANT_ROW(ns_json, ISafeJsonValueFactory),
    SYSGRANT_ROW(ns_os, IOS),
    SYSGRANT_ROW(ns_loader, ILoader),
    SYSGRANT_ROW(ns_os, IEnvVariable),
    SYSGRANT_ROW(ns_os, IComputerSystem),
    SYSGRANT_ROW(ns_os, IProcessThreadUtils),
    SYSGRANT_ROW(ns_time, ITime),
    SYSGRANT_ROW(ns_path, IFilePath),
    SYSGRANT_ROW(ns_database, ISQLiteOpenHelper),
    SYSGRANT_ROW(ns_compress, ICabExtract),
    SYSGRANT_ROW(ns_compress, ICabExtractEx),
    SYSGRANT_ROW(ns_compress, IZipExtract),
    SYSGRANT_ROW(ns_compress, IZipCompress),
    SYSGRANT_ROW(ns_crypto, IDigest),
    SYSGRANT_ROW(ns_crypto, IRSA),
    SYSGRANT_ROW(ns_content, IBundleContentResolver),
    SYSGRANT_ROW(ns_him, HIM_AnonyQueryContextBuilder),
    SYSGRANT_ROW(ns_him, HIM_ElementGen),
    SYSGRANT_ROW(ns_him, HIM_ProcessGen),
    SYSGRANT_ROW(ns_him, HIM_ProcessOper),
    SYSGRANT_ROW(ns_him, HIM_DiskFileGen),
    SYSGRANT_ROW(ns_him, HIM_DiskFileGenV2),
    SYSGRANT_ROW(ns_him, HIM_DiskFileOper),
    SYSGRANT_ROW(ns_him, HIM_SystemGen),
    SYSGRANT_ROW(ns_him, HIM_UserGen),
    SYSGRANT_ROW(ns_him, HIM_UserGenEx),
    SYSGRANT_ROW(ns_aldrix, IAldrixPackageManager),
};
#undef SYSGRANT_ROW

CSysGrantImpl* CSysGrantImpl::instance() {
    static CSysGrantImpl* s_impl = new CSysGrantImpl();
    return s_impl;
}

ErrorCode CSysGrantImpl::init(Aldrix::IAldrixUser* user) {
    if (user == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    if (user != m_user) {
        user->addRef();
        if (m_user != nullptr) {
            m_user->release();
        }
        m_user = user;
    }
    return __createUsefulInterfaces();
}

ErrorCode CSysGrantImpl::__createUsefulInterfaces() {
    for (size_t i = 0; i < kSysGrantRowCount; ++i) {
        void* object = nullptr;
        const ErrorCode rc = m_user->createAldrixInterface(kRows[i].identifier, &object);
        if (rc != Aldrix::ALDRIX_OK || object == nullptr) {
            if (object != nullptr) {
                kRows[i].release(object);
            }
            if (m_objects[i] != nullptr) {
                kRows[i].release(m_objects[i]);
                m_objects[i] = nullptr;
            }
            std::ostringstream code;
            code << std::hex << Aldrix::ERR_NO_INTERFACE;
            ZQ_LOG_ERROR << "创建[" << kRows[i].name << "]失败！错误码[" << code.str()
                         << "]，本模块将无法初始化！";
            return Aldrix::ERR_NO_INTERFACE;
        }
        if (m_objects[i] != nullptr) {
            kRows[i].release(m_objects[i]);
        }
        m_objects[i] = object;
    }
    return Aldrix::ALDRIX_OK;
}

Aldrix::IAldrixUser* CSysGrantImpl::user() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_user != nullptr) {
        m_user->addRef();
    }
    return m_user;
}

Aldrix::rpc::ISafeRpcManager* CSysGrantImpl::rpcManager() {
    std::lock_guard<std::mutex> hold(m_lock);
    auto* rpc = static_cast<Aldrix::rpc::ISafeRpcManager*>(m_objects[kRpcRow]);
    if (rpc != nullptr) {
        rpc->addRef();
    }
    return rpc;
}

Aldrix::time::ITime* CSysGrantImpl::time() {
    std::lock_guard<std::mutex> hold(m_lock);
    auto* clock = static_cast<Aldrix::time::ITime*>(m_objects[kTimeRow]);
    if (clock != nullptr) {
        clock->addRef();
    }
    return clock;
}

bool CSysGrantImpl::hasRow(size_t index) {
    std::lock_guard<std::mutex> hold(m_lock);
    return index < kSysGrantRowCount && m_objects[index] != nullptr;
}

}  // namespace SysGrant
