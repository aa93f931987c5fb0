// Task 10240: proves the task was meant for this machine, makes sure no uninstallation is
// already running, leaves an encrypted one-time proof in "plugbase" and starts the uninstaller.
//
// The task's key is an unkeyed SHA-256 of the umid and the task id, which anyone who sees the
// traffic can compute: it only binds the task to this machine. That the task comes from the
// management server rests on the gateway's verified TLS connection.
#include <string.h>
#include <uuid/uuid.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "AldrixGuid.h"
#include "BundleRead.h"
#include "CQuorvexPlugin.h"
#include "ConfigHelper.h"
#include "CryptWrapper.h"
#include "NamedMutex.h"
#include "PlugLog.h"
#include "RemoteUninst.h"

namespace PluginQuorvex {

using Aldrix::ErrorCode;
using Quorvex::instruction::IInstructionData;

namespace {

constexpr size_t kProofBufferSize = 1024;
constexpr size_t kProofBlockRoom = 256;
constexpr int32_t kUninstStartWaitMs = 3000;

// The umid as a JSON string: quotes, backslashes and control characters escaped, everything
// else as it is.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string uninstCheckText(const std::string& umid, int32_t taskId) {
    return "{\"umid\":" + jsonString(umid) + ",\"task_id\":" + std::to_string(taskId) + "}";
}

bool checkMutexExist(const char* name) {
    Aldrix::NameMutex<1> lock(name, nullptr);
    if (!lock.try_lock()) {
        return true;
    }
    lock.unlock();
    return false;
}

std::string genGuid() {
    uuid_t id;
    uuid_generate(id);
    Aldrix::AldrixGuid guid;
    guid.data1 = (static_cast<uint32_t>(id[0]) << 24) | (static_cast<uint32_t>(id[1]) << 16) |
                 (static_cast<uint32_t>(id[2]) << 8) | id[3];
    guid.data2 = static_cast<uint16_t>((id[4] << 8) | id[5]);
    guid.data3 = static_cast<uint16_t>((id[6] << 8) | id[7]);
    for (size_t i = 0; i < sizeof(guid.data4); ++i) {
        guid.data4[i] = id[8 + i];
    }
    return guid.toString();
}

std::string CQuorvexPlugin::getUmid() {
    QUORVEX_PLUGIN_PTR(Aldrix, ISettingStrorage) store;
    ErrorCode rc = Quorvex::createInto(m_pQuorvexUser.get(),
                                       Aldrix::ALDRIXInterface_package_ISettingStrorage, store);
    if (rc != 0) {
        PQ_LOG_ERROR << "创建接口[aldrix.ISettingStorage]失败，错误码[0x" << std::hex << rc
                     << "]，无法获取umid";
        return std::string();
    }
    rc = store->openStrorage("agent.common.attr");
    if (rc != 0) {
        PQ_LOG_ERROR << "打开缓存区[agent.common.attr]失败，错误码[0x" << std::hex << rc
                     << "]，无法获取umid";
        return std::string();
    }
    return store->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(umid_storage, std::string());
}

ErrorCode CQuorvexPlugin::_dispatchUninstTask(IInstructionData* data) {
    ErrorCode result = Aldrix::ERR_GENERAL;
    int32_t code = 7;
    int32_t taskId = 0;
    if (!readBundleInt32(data, "task_id", &taskId)) {
        taskId = 0;
    }
    PQ_LOG_DEBUG << "当前远程卸载任务taskid为：" << taskId;
    [&]() {
        const std::string umid = getUmid();
        if (umid.empty()) {
            PQ_LOG_ERROR << "无法获取终端umid，无法校验远程卸载任务是否有效，任务退出";
            code = 5;
            return;
        }
        const std::string checkText = uninstCheckText(umid, taskId);
        PQ_LOG_DEBUG << "当前终端要计算hash的json串内容为：" << checkText;
        Aldrix::crypto::_HashDataStringA digest{};
        result = m_pDigest
                     ? m_pDigest->digestStringAFromBuffer(
                           m_pQuorvexUser.get(),
                           reinterpret_cast<const unsigned char*>(checkText.data()),
                           checkText.size(), Aldrix::crypto::DIGEST_TYPE_SHA256, false, digest)
                     : ErrorCode(Aldrix::ERR_NO_INTERFACE);
        if (result != 0) {
            PQ_LOG_ERROR << "计算远程卸载任务的终端校验hash失败，错误码[0x" << std::hex << result
                         << "]，任务退出";
            code = 5;
            return;
        }
        const std::string key =
            data->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>("task_content.key", "");
        PQ_LOG_DEBUG << "收到任务信息中的task_content内容为：" << key;
        if (key != digest.data) {
            PQ_LOG_ERROR << "当前终端校验hash为[" << digest.data << "]，与服务端任务下发的hash值["
                         << key << "不一致，任务退出";
            code = 4;
            return;
        }
        if (checkMutexExist(kUninstMasterLock) || checkMutexExist(kUninstWorkerLock)) {
            PQ_LOG_ERROR << "当前已有卸载进程正在执行，执行远程卸载任务失败";
            code = 6;
            return;
        }
        PQ_LOG_DEBUG << "远程卸载任务校验成功，正式执行远程卸载任务";

        const std::string guid = genGuid();
        std::string proof = guid + "_" + std::to_string(taskId) + "_" +
                            std::to_string(static_cast<long long>(std::time(nullptr)));
        char encrypted[kProofBufferSize] = {};
        size_t encryptedLength = kProofBlockRoom;
        const ErrorCode crypted = CryptWrapper::instance()->rsaEncryptString(
            ConfigHelper::instance()->uninstKey(), proof.c_str(), proof.size(), encrypted,
            &encryptedLength);
        // The clear proof is what the uninstaller accepts: it stays out of the log, and out of
        // memory once encrypted.
        explicit_bzero(&proof[0], proof.size());
        if (crypted != 0) {
            PQ_LOG_ERROR << "执行远程卸载时，加密校验字符串失败，错误码[0x" << std::hex << crypted
                         << "]，执行远程卸载任务失败";
            code = 2;
            result = crypted;
            return;
        }
        const std::string text =
            m_pBase64Encoding ? m_pBase64Encoding->base64Encode_inl(
                                    reinterpret_cast<const unsigned char*>(encrypted),
                                    encryptedLength, Aldrix::encoding::BASE64_FLAG_NONE, nullptr)
                              : std::string();
        if (text.empty()) {
            PQ_LOG_ERROR << "待加密内容编码失败，执行远程卸载任务失败";
            code = 2;
            return;
        }
        PQ_LOG_DEBUG << "strCrypted base64: " << text;
        const ErrorCode stored =
            m_pSettingStorage ? m_pSettingStorage->putBundleValue(kUninstProofKey, Aldrix::VT_UTF8,
                                                                  text.data(), text.size(), true)
                              : ErrorCode(Aldrix::ERR_NO_INTERFACE);
        if (stored != 0) {
            PQ_LOG_ERROR << "保存加密字符串内容失败，错误码[0x" << std::hex << stored
                         << "]，执行远程卸载任务失败";
            code = 3;
            result = stored;
            return;
        }

        const std::string path = _installDirectory() + m_uninstProgramName;
        const std::string cmdLine = "-g:" + guid + " -task:" + std::to_string(taskId);
        ErrorCode checked = 0;
        if (!_isMyCompanyProgram(path, checked)) {
            PQ_LOG_ERROR << "校验卸载程序签名失败，错误码[0x" << std::hex << checked
                         << "]，无法启动进程[" << path << "]，远程卸载失败";
            code = 1;
            result = checked;
            return;
        }
        PQ_LOG_TRACE << "启动卸载进程命令行为：[" << path << " " << cmdLine << "]";
        void* pid = nullptr;
        result = m_pProcessThreadUtils
                     ? m_pProcessThreadUtils->launchProcess(path.c_str(), cmdLine.c_str(), nullptr,
                                                            &pid, false, kUninstStartWaitMs)
                     : ErrorCode(Aldrix::ERR_NO_INTERFACE);
        if (result != 0) {
            PQ_LOG_ERROR << "启动卸载进程失败，错误码[0x" << std::hex << result
                         << "]，远程卸载失败";
            code = 1;
            return;
        }
        code = 0;
        PQ_LOG_TRACE << "启动uninst进程成功";
    }();
    if (code != 0) {
        _finishTask(taskId, code,
                    m_uninstResponses.count(code) != 0 ? m_uninstResponses.at(code).c_str()
                                                       : "任务执行失败");
    }
    return result;
}

}  // namespace PluginQuorvex
