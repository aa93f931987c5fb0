#include "UploadRuntimeLogTask.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "BundleRead.h"
#include "FileCopy.h"
#include "PlugLog.h"
#include "PluginQuorvex.h"
#include "system/fdio.h"
#include "system/timeutil.h"

namespace PluginQuorvex {

namespace fs = std::filesystem;
using Aldrix::ErrorCode;
using Quorvex::instruction::IInstructionData;

namespace {

constexpr char kTmpDir[] = "/var/log/agentTmp/";
constexpr char kLogDir[] = "/var/log/zqagent";
constexpr char kAgentLog[] = "agentLog/";
constexpr char kAgentData[] = "agentData/";
constexpr int32_t kStatusSuccess = 0;
constexpr int32_t kStatusTooLarge = 1;
constexpr int32_t kStatusFailed = 2;
constexpr int32_t kStatusClearFailed = 3;
constexpr int32_t kStatusCopyFailed = 5;
constexpr int32_t kStatusPackFailed = 6;
constexpr int32_t kStatusEncryptFailed = 7;
constexpr int32_t kStatusDigestFailed = 8;
constexpr int32_t kStatusUploadFailed = 9;
constexpr int64_t kPropertySize = 8;
constexpr uint32_t kSizeCheckDepth = 20;
constexpr uint32_t kSizeCheckCount = 1000;
constexpr Aldrix::crypto::_DIGEST_TYPE kUploadMd5 = Aldrix::crypto::DIGEST_TYPE_MD5;

ErrorCode errnoCode(int error) {
    return error != 0 ? static_cast<ErrorCode>(error) : Aldrix::ERR_GENERAL;
}

// Creates `dir` (its parents as needed) readable by the agent only: the copies hold the
// agent's logs.
void makePrivateDir(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(fs::path(dir).parent_path().parent_path(), ec);
    ::mkdir(dir.c_str(), 0700);
}

}  // namespace

ErrorCode uploadRuntimeLogTask::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (std::strcmp(name, "IWorkTask") == 0 || std::strcmp(name, "workpool.IWorkTask") == 0 ||
        std::strcmp(name, "IAldrixUnknown") == 0 ||
        std::strcmp(name, "aldrix.IAldrixUnknown") == 0) {
        *out = static_cast<Aldrix::workpool::IWorkTask*>(this);
        return 0;
    }
    return Aldrix::ERR_NO_INTERFACE;
}

ErrorCode takeTaskFinisher(Quorvex::instruction::IInstruction* instruction,
                           TaskFinisherPtr& finisher) {
    if (instruction == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    TaskFinisherPtr taken;
    if (instruction->queryInterface(Quorvex::instruction::ALDRIXInterface_IInstructionEx,
                                    taken.receiveVoid()) != 0 ||
        !taken) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    finisher = std::move(taken);
    return 0;
}

ErrorCode uploadRuntimeLogTask::init(Aldrix::IAldrixUser* user,
                                     Quorvex::instruction::IInstruction* instruction) {
    if (user == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    const ErrorCode rc = takeTaskFinisher(instruction, m_instruction);
    if (rc != 0) {
        return rc;
    }
    m_user = user;
    const std::string root = m_host->logJobRoot();
    m_tmpDir = root + kTmpDir;
    m_archivePath = m_tmpDir + logCabFileName;
    m_logDir = root + kLogDir;
    _clearTmpFile(m_tmpDir);
    return 0;
}

void uploadRuntimeLogTask::_finish(int64_t taskId, int32_t status) {
    if (m_instruction) {
        m_instruction->finishTask(m_user, taskId, status, responseDetail(status));
    }
}

ErrorCode uploadRuntimeLogTask::dispatchRuntimeLogTask(int taskType, IInstructionData* data) {
    return Aldrix::guarded([&]() -> ErrorCode {
        PQ_LOG_TRACE << "收到指令[" << taskType << "]，开始执行终端日志文件上传任务";
        _TASK_CONTENT record;
        ErrorCode rc = _initTaskContent(record, taskType, data);
        if (rc != 0) {
            return rc;
        }
        rc = _addTaskContent(record);
        if (rc != 0) {
            return rc;
        }
        rc = m_host->addTaskToThreadPool(this);
        if (rc != 0) {
            // No run comes for this request: it must not stay queued, or the next run would
            // take it in place of its own and one request would wait for good.
            _withdrawTaskContent(record);
            _finish(record.taskId, record.status);
            return rc;
        }
        PQ_LOG_TRACE << "运行日志上传任务分发成功！";
        return 0;
    });
}

ErrorCode uploadRuntimeLogTask::_initTaskContent(_TASK_CONTENT& record, int /*taskType*/,
                                                 IInstructionData* data) {
    if (data != nullptr) {
        data->addRef();
    }
    record.instruction = InstructionDataPtr(data);
    int32_t value = 0;
    record.taskId = readBundleInt32(data, "task_id", &value) ? value : 0;
    record.sizeLimitMiB = kDefaultSizeLimitMiB;
    if (readBundleInt32(data, "task_content.upload_max_size", &value) && value != INT32_MAX) {
        record.sizeLimitMiB = value;
    }
    if (record.taskId == 0 || record.sizeLimitMiB <= 0) {
        PQ_LOG_ERROR << "下发指令的参数值无效！上报终端运行日志任务失败";
        // The request's own task, so that task gets its answer and leaves the saved list.
        _finish(record.taskId, kStatusFailed);
        return kTaskParametersInvalid;
    }
    return 0;
}

ErrorCode uploadRuntimeLogTask::_addTaskContent(const _TASK_CONTENT& record) {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_queue.size() >= kMaxWaiting) {
        PQ_LOG_ERROR << "下发任务的等待队列已满，无法添加新的任务";
        _finish(record.taskId, record.status);
        return Aldrix::ERR_POOL_FULL;
    }
    m_queue.push_back(record);
    return 0;
}

void uploadRuntimeLogTask::_withdrawTaskContent(const _TASK_CONTENT& record) {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (!m_queue.empty() && m_queue.back().instruction.get() == record.instruction.get() &&
        m_queue.back().taskId == record.taskId) {
        m_queue.pop_back();
    }
}

std::deque<_TASK_CONTENT> uploadRuntimeLogTask::waiting() {
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_queue;
}

ErrorCode uploadRuntimeLogTask::_getTaskContent(_TASK_CONTENT& record) {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_queue.empty()) {
        PQ_LOG_ERROR << "任务队列为空，上传终端运行日志任务失败！";
        _finish(0, kStatusFailed);
        return Aldrix::ERR_GENERAL;
    }
    record = std::move(m_queue.front());
    m_queue.pop_front();
    return 0;
}

ErrorCode uploadRuntimeLogTask::run() {
    return Aldrix::guarded([&]() { return _uploadLog(); });
}

ErrorCode uploadRuntimeLogTask::_uploadLog() {
    _TASK_CONTENT record;
    ErrorCode rc = _getTaskContent(record);
    if (rc != 0) {
        return rc;
    }
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    sys::time::localTime(now, &local);
    std::ostringstream name;
    name << m_tmpDir << "zqAgent_log_" << record.taskId << "-" << local.tm_year + 1900 << "-"
         << local.tm_mon + 1 << "-" << local.tm_mday << "-" << local.tm_hour << "-" << local.tm_min
         << "-" << local.tm_sec << ".zip.enc";
    const std::string encrypted = name.str();

    // Whatever a step throws, the task still gets its answer and the directory is cleared.
    rc = Aldrix::guarded([&]() { return _runSteps(record, encrypted); });
    PQ_LOG_TRACE << "终端运行日志上传结果为[" << record.status << "]";
    _finishRuntimeLogTask(record, encrypted);
    _clearTmpFile(m_tmpDir);
    return rc;
}

ErrorCode uploadRuntimeLogTask::_runSteps(_TASK_CONTENT& record, const std::string& encrypted) {
    ErrorCode rc = _clearTmpFile(m_tmpDir);
    if (rc != 0) {
        record.status = kStatusClearFailed;
        return rc;
    }
    _copyLogFile(m_tmpDir);
    rc = _copyInstallDirFile(m_tmpDir);
    if (rc != 0) {
        record.status = kStatusCopyFailed;
        return rc;
    }
    rc = _checkFolderSize(m_tmpDir);
    if (rc != 0) {
        record.status = kStatusTooLarge;
        return rc;
    }
    Aldrix::time::ITime* time = m_host->logJobTime();
    if (time != nullptr) {
        time->sleepForMilliseconds(m_user, kPauseMs);
    }
    rc = _compressFile(m_tmpDir, m_archivePath);
    if (rc != 0) {
        record.status = kStatusPackFailed;
        return rc;
    }
    rc = _checkFileSize(m_archivePath, record.sizeLimitMiB);
    if (rc != 0) {
        record.status = kStatusTooLarge;
        return rc;
    }
    if (time != nullptr) {
        time->sleepForMilliseconds(m_user, kPauseMs);
    }
    rc = _encryptFile(m_archivePath, encrypted);
    if (rc != 0) {
        record.status = kStatusEncryptFailed;
        return rc;
    }
    rc = _checkFileSize(encrypted, record.sizeLimitMiB);
    if (rc != 0) {
        record.status = kStatusTooLarge;
        return rc;
    }
    rc = _calMd5(encrypted, record);
    if (rc != 0) {
        record.status = kStatusDigestFailed;
        return rc;
    }
    rc = _uploadFile(encrypted, record);
    if (rc != 0) {
        record.status = kStatusUploadFailed;
        return rc;
    }
    record.status = kStatusSuccess;
    PQ_LOG_TRACE << "运行日志任务[" << record.taskId << "]执行成功！";
    return 0;
}

ErrorCode uploadRuntimeLogTask::_clearTmpFile(const std::string& dir) {
    // Without its trailing "/", so a link in the directory's place is removed itself and never
    // followed into what it points at.
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return 0;
        }
        const ErrorCode code = errnoCode(errno);
        PQ_LOG_ERROR << "清空临时目录失败，错误码[" << std::hex << code << "]";
        return code;
    }
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) {
        const ErrorCode code = errnoCode(ec.value());
        PQ_LOG_ERROR << "清空临时目录失败，错误码[" << std::hex << code << "]";
        return code;
    }
    return 0;
}

ErrorCode uploadRuntimeLogTask::_copyLogFile(const std::string& tmp) {
    PQ_LOG_TRACE << "开始拷贝日志文件！";
    makePrivateDir(tmp);
    const std::string target = tmp + kAgentLog;
    std::error_code ec;
    fs::create_directories(target, ec);
    walkTree(m_logDir, [&](const WalkEntry& entry) {
        const std::string to = target + entry.relative;
        if (entry.kind == EntryKind::Directory) {
            std::error_code made;
            fs::create_directories(to, made);
        } else if (entry.kind == EntryKind::Regular) {
            copyRegularFile(entry.parentFd, entry.name, to, true, &entry.st);
        }
    });
    return 0;
}

ErrorCode uploadRuntimeLogTask::_copyInstallDirFile(const std::string& tmp) {
    PQ_LOG_TRACE << "开始拷贝Agent运行文件！";
    char dir[1024] = {};
    size_t length = sizeof(dir) - 1;
    Aldrix::os::IOS* os = m_host->logJobOS();
    const std::string installDir =
        os != nullptr && os->getCurProcessDirectoryA(dir, &length) == 0 ? dir : "";
    const std::string root = tmp + kAgentData;
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 && ::mkdir(root.c_str(), 0755) != 0) {
        const int error = errno;
        PQ_LOG_ERROR << "创建临时目录[" << root << "]失败，错误码：" << error;
        return errnoCode(error);
    }
    const ConfigHelper* config = m_host->logJobConfig();
    if (config == nullptr) {
        return 0;
    }
    for (const auto& [name, path] : config->agentFiles()) {
        const std::string source = installDir + path;
        const std::string target = root + name;
        struct stat sourceStat {};
        if (::lstat(source.c_str(), &sourceStat) == 0 && S_ISDIR(sourceStat.st_mode)) {
            _recursiveCopyDir(source, target);
            continue;
        }
        const int error = copyRegularFile(AT_FDCWD, source.c_str(), target, false, nullptr);
        if (error != 0) {
            PQ_LOG_ERROR << "复制文件[" << source << "]失败，错误码：" << error;
        }
    }
    return 0;
}

void uploadRuntimeLogTask::_recursiveCopyDir(const std::string& source, const std::string& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 && ::mkdir(target.c_str(), 0755) != 0) {
        PQ_LOG_ERROR << "创建目录[" << target << "]失败，错误码[" << errno
                     << "]，复制Agent文件失败";
        return;
    }
    const int64_t limit = m_host->logJobConfig()->maxSizeSingleFile();
    walkTree(source, [&](const WalkEntry& entry) {
        const std::string to = target + "/" + entry.relative;
        const std::string from = source + "/" + entry.relative;
        if (entry.kind == EntryKind::Directory) {
            if (::mkdir(to.c_str(), 0755) != 0 && errno != EEXIST) {
                PQ_LOG_ERROR << "创建目录[" << to << "]失败，错误码[" << errno << "]";
            }
            return;
        }
        if (entry.kind != EntryKind::Regular) {
            return;  // links and special files are never followed or read
        }
        if (entry.st.st_size > limit) {
            PQ_LOG_ERROR << "文件[\"" << from << "\"]大小为[" << entry.st.st_size
                         << "]bytes，ec[0],跳过本文件上传";
            return;
        }
        // Bounded again while it is copied: the file may grow after the look above.
        const int error = copyRegularFile(entry.parentFd, entry.name, to, true, nullptr,
                                          static_cast<uint64_t>(std::max<int64_t>(limit, 0)));
        if (error != 0) {
            PQ_LOG_ERROR << "拷贝文件[\"" << from << "\"]失败，错误码：" << error;
        }
    });
}

ErrorCode uploadRuntimeLogTask::_checkFolderSize(const std::string& tmp) {
    Aldrix::him::HIM_DiskFileGen* files = m_host->logJobDiskFiles();
    Aldrix::_smart_ptr_t<
        Aldrix::_object_NAME<Aldrix::him::HIM_SystemElementList,
                             Aldrix::him::ALDRIXInterface_package_HIM_SystemElementList>>
        list;
    const ErrorCode rc =
        files != nullptr
            ? files->genFilesByDir(m_user, tmp.c_str(), list.receive(), kPropertySize, 0,
                                   kSizeCheckDepth, kSizeCheckCount, false, false, 0)
            : Aldrix::ERR_NO_INTERFACE;
    if (rc != 0 || !list) {
        const ErrorCode code = rc != 0 ? rc : Aldrix::ERR_GENERAL;
        PQ_LOG_ERROR << "枚举目录[" << tmp << "]失败，错误码[" << std::hex << code << "]";
        return code;
    }
    const int64_t limit = m_host->logJobConfig()->maxSizeCompressDir();
    int64_t total = 0;
    for (size_t i = 0, n = list->getCount(); i < n; ++i) {
        Aldrix::him::HIM_SystemElement* element = nullptr;
        if (list->getInstanceByIndex(i, &element) != 0 || element == nullptr) {
            continue;
        }
        int64_t size = 0;
        size_t length = sizeof(size);
        if (element->getBundleValue(kPropertySize, Aldrix::VT_INT64,
                                    reinterpret_cast<unsigned char*>(&size), &length) == 0 &&
            size > 0) {
            total = total > INT64_MAX - size ? INT64_MAX : total + size;
        }
        element->release();
        if (total > limit) {
            PQ_LOG_ERROR << "日志目录大小为[" << total / kMiB << "]M，超过压缩目录最大限制";
            return Aldrix::ERR_TOO_LARGE;
        }
    }
    return 0;
}

ErrorCode uploadRuntimeLogTask::_compressFile(const std::string& dir, const std::string& archive) {
    PQ_LOG_TRACE << "开始压缩文件！";
    Aldrix::compress::IZipCompress* zip = m_host->logJobZip();
    // The archive lies inside the directory it packs; the packer never takes the file it
    // writes, so the entries are agentLog/... and agentData/... only.
    const ErrorCode rc =
        zip != nullptr
            ? zip->directoryToZipFileA(m_user, dir.c_str(), archive.c_str(), nullptr, nullptr)
            : Aldrix::ERR_NO_INTERFACE;
    if (rc != 0) {
        PQ_LOG_ERROR << "压缩文件失败，错误码[" << std::hex << rc << "]";
    }
    return rc;
}

ErrorCode uploadRuntimeLogTask::_checkFileSize(const std::string& path, int64_t limitMiB) {
    PQ_LOG_TRACE << "开始检测压缩文件大小！";
    Aldrix::FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!file.valid() || ::fstat(file.get(), &st) != 0) {
        PQ_LOG_ERROR << "文件[" << path << "]打开失败，lastErr[" << errno << "]，处理失败！";
        return Aldrix::ERR_GENERAL;
    }
    const int64_t limit = mibToBytes(limitMiB);
    if (static_cast<int64_t>(st.st_size) > limit) {
        PQ_LOG_ERROR << "文件[" << path << "]的size[" << st.st_size << "字节]超过了最大限制["
                     << limit << "字节]";
        return Aldrix::ERR_TOO_LARGE;
    }
    return 0;
}

ErrorCode uploadRuntimeLogTask::_encryptFile(const std::string& source, const std::string& target) {
    PQ_LOG_TRACE << "开始加密文件！";
    if (source.empty() || target.empty()) {
        return Aldrix::ERR_INVALID_ARG;
    }
    CryptWrapper* crypt = m_host->logJobCrypt();
    const ConfigHelper* config = m_host->logJobConfig();
    if (crypt == nullptr || config == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    return crypt->rsaPubKeyEncryptFile(config->fileCryptKey(), source.c_str(), target.c_str());
}

ErrorCode uploadRuntimeLogTask::_calMd5(const std::string& path, _TASK_CONTENT& record) {
    Aldrix::crypto::IDigest* digest = m_host->logJobDigest();
    Aldrix::crypto::_HashDataStringA text{};
    const ErrorCode rc = digest != nullptr ? digest->digestStringAFromFile(
                                                 m_user, path.c_str(), kUploadMd5, 0, false, text)
                                           : Aldrix::ERR_NO_INTERFACE;
    if (rc != 0) {
        PQ_LOG_ERROR << "计算文件md5失败，错误码[" << std::hex << rc << "]";
        return rc;
    }
    text.data[sizeof(text.data) - 1] = '\0';
    record.digest = text.data;
    for (char& c : record.digest) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return 0;
}

ErrorCode uploadRuntimeLogTask::_uploadFile(const std::string& path, const _TASK_CONTENT& record) {
    PQ_LOG_TRACE << "开始上传文件！";
    Aldrix::_smart_ptr_t<
        Aldrix::_object_NAME<Aldrix::IDataBundle, Aldrix::ALDRIXInterface_package_IDataBundle>>
        bundle;
    const ErrorCode made = m_user->createAldrixInterface(
        Aldrix::ALDRIXInterface_package_IDataBundle, bundle.receiveVoid());
    if (!bundle) {
        PQ_LOG_ERROR << "申请上传信息bundle失败！错误码[" << std::hex << made << "],无法进行初始化";
        return Aldrix::ERR_NO_INTERFACE;
    }
    const int32_t taskId = record.taskId;
    bundle->putBundleValue("task_id", Aldrix::VT_INT32, &taskId, sizeof(taskId), true);
    bundle->putBundleValue("md5", Aldrix::VT_UTF8, record.digest.c_str(), record.digest.size() + 1,
                           true);
    Quorvex::report::IReportEx* report = m_host->logJobReport();
    const ErrorCode rc = report != nullptr
                             ? report->sendFileData(m_user, path.c_str(), bundle.get(), kReportId)
                             : Aldrix::ERR_NO_INTERFACE;
    if (rc != 0) {
        PQ_LOG_ERROR << "发送日志文件失败，错误码[" << std::hex << rc
                     << "],上传终端运行日志任务失败！";
    }
    return rc;
}

ErrorCode uploadRuntimeLogTask::_finishRuntimeLogTask(const _TASK_CONTENT& record,
                                                      const std::string& /*encryptedPath*/) {
    if (!m_instruction) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    return m_instruction->finishTask(m_user, record.taskId, record.status,
                                     responseDetail(record.status));
}

}  // namespace PluginQuorvex
