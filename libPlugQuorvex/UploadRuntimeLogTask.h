// The runtime-log job behind server task 10030: the agent's log directory and the configured
// agent files are gathered into a temporary directory, packed into a 7z "log.cab",
// RSA-encrypted, hashed, handed to the report service as file report 0x20000001, and the task
// is finished with a status and its text.
//
// One process-wide object keeps the waiting requests (at most ten) and is itself the work task
// the plug-in's one-thread pool runs once per request. The temporary directory and the archive
// path are shared by every job, which the single pool thread keeps one at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "AldrixObject.h"
#include "ConfigHelper.h"
#include "CryptWrapper.h"
#include "IInstruction.h"
#include "IPlugin.h"
#include "IReport.h"
#include "packages/compress/IZipCompress.h"
#include "packages/crypto/digest/IDigest.h"
#include "packages/him/diskfile/IHimDiskFile.h"
#include "packages/os/IOS.h"
#include "packages/time/ITime.h"
#include "packages/workpool/IThreadPool.h"

namespace PluginQuorvex {

// The side of the plug-in host's instruction service that finishes tasks, which a job keeps.
using TaskFinisherPtr = Aldrix::_smart_ptr_t<
    Aldrix::_object_NAME<Quorvex::instruction::IInstructionEx,
                         Quorvex::instruction::ALDRIXInterface_package_IInstructionEx>>;

// The finishing side of `instruction` into `finisher`: 0xE0010004 for none given, the
// interface error when the service has no such side (`finisher` then unchanged).
Aldrix::ErrorCode takeTaskFinisher(Quorvex::instruction::IInstruction* instruction,
                                   TaskFinisherPtr& finisher);

// What the job uses of the plug-in that runs it.
class RuntimeLogHost {
public:
    // The two pauses of the job.
    virtual Aldrix::time::ITime* logJobTime() = 0;
    virtual Aldrix::os::IOS* logJobOS() = 0;
    virtual Aldrix::him::HIM_DiskFileGen* logJobDiskFiles() = 0;
    virtual Aldrix::compress::IZipCompress* logJobZip() = 0;
    virtual Aldrix::crypto::IDigest* logJobDigest() = 0;
    virtual Quorvex::report::IReportEx* logJobReport() = 0;
    virtual const ConfigHelper* logJobConfig() = 0;
    virtual CryptWrapper* logJobCrypt() = 0;
    virtual Aldrix::ErrorCode addTaskToThreadPool(Aldrix::workpool::IWorkTask* task) = 0;
    // Put before the product's absolute paths ("/var/log/zqagent", "/var/log/agentTmp/"):
    // empty in the product.
    virtual std::string logJobRoot() = 0;

protected:
    ~RuntimeLogHost() = default;
};

using InstructionDataPtr = Aldrix::_smart_ptr_t<
    Aldrix::_object_NAME<Quorvex::instruction::IInstructionData,
                         Quorvex::instruction::ALDRIXInterface_package_IInstructionData>>;

// One request.
struct _TASK_CONTENT {
    int32_t taskId = 0;
    // "task_content.upload_max_size", in MiB.
    int32_t sizeLimitMiB = 50;
    // Lower-case hexadecimal MD5 of the encrypted archive.
    std::string digest;
    int32_t status = 2;
    InstructionDataPtr instruction;
};

class uploadRuntimeLogTask final : public Aldrix::workpool::IWorkTask {
public:
    // The plug-in's object (never freed).
    static uploadRuntimeLogTask* instance();

    static constexpr size_t kMaxWaiting = 10;
    static constexpr int32_t kDefaultSizeLimitMiB = 50;
    static constexpr unsigned kReportId = 0x20000001;
    static constexpr uint32_t kPauseMs = 3000;

    explicit uploadRuntimeLogTask(RuntimeLogHost* host) : m_host(host) {}
    uploadRuntimeLogTask(const uploadRuntimeLogTask&) = delete;
    uploadRuntimeLogTask& operator=(const uploadRuntimeLogTask&) = delete;

    // Never counted: 20000.
    uint32_t addRef() override { return Aldrix::kSingletonRefCount; }
    uint32_t release() override { return Aldrix::kSingletonRefCount; }
    // "IWorkTask", "workpool.IWorkTask", "IAldrixUnknown" and "aldrix.IAldrixUnknown"; else
    // 0xE0010002.
    Aldrix::ErrorCode queryInterface(const char* name, void** out) override;

    // Keeps the user (borrowed) and the instruction service, through which tasks are finished,
    // sets the temporary directory and clears it. 0xE0010004 for a null argument, 0xE0010002
    // when the service does not finish tasks.
    Aldrix::ErrorCode init(Aldrix::IAldrixUser* user,
                           Quorvex::instruction::IInstruction* instruction);
    // Queues one request of task type `taskType` and hands the job to the pool. A refused
    // request is finished at once: 0xE001001D bad parameters, 0xE0011091 ten requests
    // waiting, or the pool's code.
    Aldrix::ErrorCode dispatchRuntimeLogTask(int taskType,
                                             Quorvex::instruction::IInstructionData* data);
    // Processes the oldest waiting request (on the pool's thread).
    Aldrix::ErrorCode run() override;

    // Copies of the requests waiting now, oldest first.
    std::deque<_TASK_CONTENT> waiting();

    const std::string& tmpDir() const { return m_tmpDir; }
    const std::string& archivePath() const { return m_archivePath; }
    const std::string& logDir() const { return m_logDir; }

    // 0 when the file at `path` holds at most `limitMiB` MiB; 0xE0010000 when it cannot be
    // opened, 0xE0010008 when it is larger.
    Aldrix::ErrorCode _checkFileSize(const std::string& path, int64_t limitMiB);

private:
    Aldrix::ErrorCode _uploadLog();
    Aldrix::ErrorCode _runSteps(_TASK_CONTENT& record, const std::string& encrypted);
    Aldrix::ErrorCode _initTaskContent(_TASK_CONTENT& record, int taskType,
                                       Quorvex::instruction::IInstructionData* data);
    Aldrix::ErrorCode _addTaskContent(const _TASK_CONTENT& record);
    Aldrix::ErrorCode _getTaskContent(_TASK_CONTENT& record);
    // Takes back the request queued last when the pool refused its job.
    void _withdrawTaskContent(const _TASK_CONTENT& record);
    Aldrix::ErrorCode _clearTmpFile(const std::string& dir);
    Aldrix::ErrorCode _copyLogFile(const std::string& tmp);
    Aldrix::ErrorCode _copyInstallDirFile(const std::string& tmp);
    void _recursiveCopyDir(const std::string& source, const std::string& target);
    Aldrix::ErrorCode _checkFolderSize(const std::string& tmp);
    Aldrix::ErrorCode _compressFile(const std::string& dir, const std::string& archive);
    Aldrix::ErrorCode _encryptFile(const std::string& source, const std::string& target);
    Aldrix::ErrorCode _calMd5(const std::string& path, _TASK_CONTENT& record);
    Aldrix::ErrorCode _uploadFile(const std::string& path, const _TASK_CONTENT& record);
    Aldrix::ErrorCode _finishRuntimeLogTask(const _TASK_CONTENT& record,
                                            const std::string& encryptedPath);
    // Task feedback through the instruction service.
    void _finish(int64_t taskId, int32_t status);
    // Steps that would add minidumps and listings of the system to the archive: they do
    // nothing, and the job does not take them.
    Aldrix::ErrorCode _copyMinidumpDirFile(const std::string&) { return 0; }
    Aldrix::ErrorCode _enumOsInfoToFile(const std::string&) { return 0; }
    Aldrix::ErrorCode _enumFileInfoToFile(const std::string&) { return 0; }
    Aldrix::ErrorCode _enumProcessInfoToFile(const std::string&) { return 0; }

    RuntimeLogHost* m_host;
    Aldrix::IAldrixUser* m_user = nullptr;
    TaskFinisherPtr m_instruction;
    std::string m_tmpDir;
    std::string m_archivePath;
    std::string m_logDir;
    std::deque<_TASK_CONTENT> m_queue;
    std::mutex m_queueLock;
};

}  // namespace PluginQuorvex
