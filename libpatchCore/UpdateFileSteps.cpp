// The file steps of a run: which files need work, fetching and checking each one, and putting
// them in place.
#include <strings.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "CPatchCoreServiceImpl.h"
#include "CUpdateWorker.h"
#include "FileOperator.h"
#include "PatchCoreLog.h"
#include "UpdateDownload.h"
#include "UpdatePaths.h"

namespace update {

namespace fs = std::filesystem;

namespace {

// Returned for an MD5 and a SHA-1 mismatch alike; only the log line tells which of the two failed.
constexpr ErrorCode kStepsErrDigestMismatch = 0xE0011302;

// lstat does not follow links, so a symbolic link counts as existing even when it points nowhere.
// Any lstat error, not just a missing file, reads as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The hexadecimal digest of a file; the service's code when it cannot be computed.
ErrorCode digestOf(CPatchCoreServiceImpl& service, const std::string& path,
                   Aldrix::crypto::_DIGEST_TYPE type, std::string& out) {
    Aldrix::crypto::IDigest* digest = service.digest();
    if (digest == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    Aldrix::crypto::_HashDataStringA text{};
    const ErrorCode rc =
        digest->digestStringAFromFile(service.user(), path.c_str(), type, 32, false, text);
    // `out` is written only on success; on failure the caller's string keeps what it held.
    if (rc == Aldrix::ALDRIX_OK) {
        out = text.data;
    }
    return rc;
}

// Whether the file carries the maker's valid code signature; a check that cannot be made
// says no.
bool isMakersProgram(CPatchCoreServiceImpl& service, const std::string& path) {
    Aldrix::ISignVerify* verify = service.signVerify();
    bool mine = false;
    return verify != nullptr &&
           verify->smartIsMyCompanyFileA(path.c_str(), mine) == Aldrix::ALDRIX_OK && mine;
}

}  // namespace

// Compares each file of the server's index with the local record and the disk, and appends to
// `selected` what must be fetched. Without a record the file on disk decides by its MD5; with one,
// the version decides first, then the recorded MD5, then whether the file is there at all.
// Uncertainty selects the file: a digest that cannot be computed costs a download and does not
// fail the run.
ErrorCode CUpdateWorker::_checkUpdateFiles(std::vector<_FILE_UPDATE_INFO>& selected) {
    Aldrix::strings::IStrings* strings = m_service.strings();
    for (const _FILE_UPDATE_INFO& f : m_remote.files()) {
        const std::string& n = f.name;
        const std::string& rv = f.ver;
        const std::string& rm = f.md5;
        const std::string t = f.path + f.name;
        const auto record = m_local.fileMap().find(n);
        if (record == m_local.fileMap().end()) {
            PC_LOG_TRACE << "文件[" << n << "]的云端版本号为[" << rv
                         << "]，本地版本号不存在，将比较决定是否加入待升级列表！";
            if (!exists(t)) {
                PC_LOG_TRACE << "本地文件[" << t << "]不存在，此文件将直接加入升级列表";
                selected.push_back(f);
                continue;
            }
            std::string md5;
            const ErrorCode rc = digestOf(m_service, t, Aldrix::crypto::DIGEST_TYPE_MD5, md5);
            if (rc != Aldrix::ALDRIX_OK) {
                PC_LOG_ERROR << "计算本地文件[" << t << "]的md5哈希失败，错误码[0x" << std::hex
                             << rc << "]，此文件将加入升级列表";
                selected.push_back(f);
            } else if (::strcasecmp(md5.c_str(), rm.c_str()) == 0) {
                PC_LOG_TRACE << "文件[" << t << "]的md5哈希[" << md5 << "]和云端配置[" << rm
                             << "]一样，此文件将不加入升级列表，并更新本地版本号";
                // The file is already the server's, so only its record is missing. Adding it here
                // lets the next check go by version and MD5 without hashing the file; the save
                // after the loop writes it to disk.
                m_local.updateFilesInfoInMemory(f);
            } else {
                PC_LOG_TRACE << "本地文件[" << t << "]的md5哈希[" << md5 << "]和云端配置[" << rm
                             << "]不匹配，此文件将加入升级列表";
                selected.push_back(f);
            }
            continue;
        }
        const std::string& lv = record->second.ver;
        const std::string& lm = record->second.md5;
        // Without the string service the order counts as equal, so the recorded MD5 and the file's
        // presence alone decide.
        const int order = strings != nullptr
                              ? strings->comparePartitionedStringA(lv.c_str(), rv.c_str(), ".", ".")
                              : 0;
        if (order < 0) {
            PC_LOG_TRACE << "文件[" << n << "]的本地版本号[" << lv << "]低于云端版本号[" << rv
                         << "]，将加入升级(安装)列表！";
            // Selected by the record alone; the file on disk is not hashed here.
            selected.push_back(f);
        } else if (order > 0) {
            PC_LOG_TRACE << "文件[" << n << "]的本地版本号[" << lv << "]高于云端版本号[" << rv
                         << "]，将跳过升级！";
        } else if (lm != rm) {
            PC_LOG_TRACE << "文件[" << n << "]的本地MD5[" << lm << "]与云端MD5[" << rm
                         << "]不一样，将加入升级列表！";
            selected.push_back(f);
        } else if (!exists(t)) {
            // A current record does not bring back a file that is gone.
            PC_LOG_TRACE << "文件[" << n << "]的本地记录与云端一致，但本地文件[" << t
                         << "]不存在，将加入升级列表！";
            selected.push_back(f);
        } else {
            PC_LOG_TRACE << "文件[" << n << "]的本地版本号[" << lv << "]等于云端版本号[" << rv
                         << "]，且文件MD5也相同，将跳过升级！";
        }
    }
    m_local.saveUpdateFilesInfo();
    return Aldrix::ALDRIX_OK;
}

// Fetches into the temporary directory only, so stopping at the first file that fails twice leaves
// every target untouched. Any failure earns the one retry after a second's pause, a digest
// mismatch as much as a network error.
ErrorCode CUpdateWorker::_downloadUpdateFiles(std::vector<_FILE_UPDATE_INFO>& files) {
    for (_FILE_UPDATE_INFO& f : files) {
        ErrorCode rc = _downAndVerifyUpdateFile(f);
        if (rc != Aldrix::ALDRIX_OK) {
            m_service.pause(1000);
            rc = _downAndVerifyUpdateFile(f);
            if (rc != Aldrix::ALDRIX_OK) {
                return rc;
            }
        }
    }
    return Aldrix::ALDRIX_OK;
}

// Takes one file through download, unpacking, digest check and permissions. `f.localFile` is set
// only at the very end, so a path found there belongs to a file that passed every step.
ErrorCode CUpdateWorker::_downAndVerifyUpdateFile(_FILE_UPDATE_INFO& f) {
    const std::string& n = f.name;
    const std::string& u = f.url;
    PC_LOG_TRACE << "开始下载文件[" << n << "]，url[" << u << "]";
    const size_t slash = u.rfind('/');
    if (slash == std::string::npos) {
        PC_LOG_ERROR << "文件[" << n << "]，url[" << u << "]格式不合法，升级过程将直接失败！";
        return Aldrix::ERR_CONVERT;
    }
    // The last piece of the url names the download: ".../a/b.cab" gives "b.cab". A url ending in
    // "/" gives an empty name, which isFileName refuses.
    const std::string name = u.substr(slash + 1);
    if (!isFileName(name)) {
        PC_LOG_ERROR << "文件[" << n << "]，url[" << u
                     << "]中的文件名不能用作本地文件名，升级过程将直接失败！";
        return Aldrix::ERR_JSON_SHAPE;
    }
    // Every file is unpacked apart, so files of one name never meet.
    const std::string slot = m_tempDir + "files/" + std::to_string(m_nextFileSlot++) + "/";
    // The slot number grows with each attempt, so a retry does not meet leftovers: a try in
    // "files/4/" is followed by one in "files/5/". Archive and unpacked output have separate
    // directories within the slot.
    const std::string downloadDir = slot + "dl/";
    const std::string unpackDir = slot + "out/";
    std::error_code ec;
    fs::create_directories(downloadDir, ec);
    fs::create_directories(unpackDir, ec);
    const std::string path = downloadDir + name;
    // `f.size` caps the bytes read; a size of 0 falls back to the service's download cap.
    ErrorCode rc = downloadServerFile(m_service, u, path, f.size);
    if (rc != Aldrix::ALDRIX_OK) {
        PC_LOG_ERROR << "下载文件[" << n << "]，url[" << u << "]到本地[" << path << "]失败，错误码["
                     << std::hex << rc << "]，升级过程将直接失败！";
        return rc;
    }
    char extracted[2048] = {};
    size_t length = sizeof(extracted);
    rc = m_service.cabExtract() != nullptr
             ? m_service.cabExtract()->extractCabFileA(path.c_str(), unpackDir.c_str(), extracted,
                                                       &length)
             : ErrorCode(Aldrix::ERR_NO_INTERFACE);
    // A success code is not enough: the extractor must also have named a file, and that file must
    // exist.
    if (rc != Aldrix::ALDRIX_OK || extracted[0] == '\0' || !exists(extracted)) {
        PC_LOG_ERROR << "文件[" << n << "]，url[" << path << "]解压缩失败，错误码[" << std::hex
                     << rc << "]，升级（或模块安装）过程将直接失败！";
        return rc != Aldrix::ALDRIX_OK ? rc : ErrorCode(Aldrix::ERR_GENERAL);
    }
    const std::string unpacked = extracted;
    const struct {
        Aldrix::crypto::_DIGEST_TYPE type;
        const char* name;
        const std::string& expected;
    } checks[] = {
        {Aldrix::crypto::DIGEST_TYPE_MD5, "md5", f.md5},
        // The index carries the SHA-1 too: a file passes only when both agree.
        {Aldrix::crypto::DIGEST_TYPE_SHA1, "sha1", f.sha1},
    };
    // The digests are taken of the unpacked file, not of the archive, since this is the file that
    // goes to the target.
    for (const auto& check : checks) {
        std::string digest;
        rc = digestOf(m_service, unpacked, check.type, digest);
        if (rc != Aldrix::ALDRIX_OK) {
            PC_LOG_ERROR << "计算文件[" << n << "]，下载数据[" << unpacked << "]" << check.name
                         << "哈希失败，错误码[" << std::hex << rc << "]，升级过程将直接失败！";
            return rc;
        }
        // An empty expected digest is a mismatch, so an index entry lacking its MD5 or SHA-1
        // cannot pass unchecked.
        if (check.expected.empty() || ::strcasecmp(digest.c_str(), check.expected.c_str()) != 0) {
            PC_LOG_ERROR << "文件[" << n << "]，url哈希"
                         << (check.type == Aldrix::crypto::DIGEST_TYPE_SHA1 ? "SHA1" : "") << "["
                         << digest << "]和云端配置[" << check.expected
                         << "]不匹配，升级（或模块安装）过程将直接失败！";
            return kStepsErrDigestMismatch;
        }
    }
    // Only a program of the maker may be started: anything else the server sends (a script,
    // a data file) is placed readable, never executable.
    const bool program = isMakersProgram(m_service, unpacked);
    // The mode is set before the file is placed: the later rename carries it along, so the target
    // never appears with other permissions.
    if (::chmod(unpacked.c_str(), program ? 0755 : 0644) != 0) {
        // Saved at once, since building the log line may change errno.
        const int error = errno;
        PC_LOG_ERROR << "文件[" << n << "]，url[" << path << "]权限设置失败[" << std::hex << error
                     << "]，升级（或模块安装）过程将直接失败！";
        return Aldrix::ERR_NOT_PERMITTED;
    }
    if (!program) {
        PC_LOG_TRACE << "文件[" << n << "]不是带有效签名的程序，将不设置可执行权限";
    }
    f.localFile = unpacked;
    f.state = 0;
    PC_LOG_TRACE << "文件[" << n << "]，url[" << u << "]下载成功！";
    return Aldrix::ALDRIX_OK;
}

// Tries the replacement twice in a row. `index` must be the journal entry added for this same
// target; the journal keeps the old file only once, so repeating the call does not overwrite the
// kept copy with a new one.
int CUpdateWorker::_replaceUpdateFile(_FILE_UPDATE_INFO& f, CReplaceJournal& journal,
                                      size_t index) {
    const std::string target = f.path + f.name;
    const std::string& source = f.localFile;
    int rc = journal.replace(index, source);
    if (rc == 0) {
        PC_LOG_TRACE << "文件替换成功，[" << source << "] ->[" << target << "]";
        return 0;
    }
    rc = journal.replace(index, source);
    if (rc == 0) {
        return 0;
    }
    PC_LOG_ERROR << "文件替换失败，[" << source << "] ->[" << target
                 << "], Win32 lastErr: " << std::dec << rc;
    return rc;
}

// Places all files and then the record as one journaled run: name every target, write the journal,
// replace, retry, save the record, commit. Any failure after the journal is written ends in
// rollback.
int CUpdateWorker::_replaceUpdateFiles(std::vector<_FILE_UPDATE_INFO>& files) {
    CReplaceJournal journal(m_service.updateDir(), m_service.installDir());
    // Files are added first and in order, so position i in `files` is also the journal index used
    // below; with three files they are 0, 1 and 2, and the record gets 3.
    for (const _FILE_UPDATE_INFO& f : files) {
        journal.add(f.path + f.name, f.md5);
    }
    const size_t stateIndex = journal.add(m_local.fileStatePath(), std::string());
    int result = journal.begin();
    // Nothing has been changed yet when begin fails, so there is nothing to roll back.
    if (result != 0) {
        return result;
    }
    std::vector<size_t> retry;
    // One failure does not stop the pass. Failed files get a second pass once the others are
    // placed, which makes up to four attempts for each.
    for (size_t i = 0; i < files.size(); ++i) {
        if (_replaceUpdateFile(files[i], journal, i) != 0) {
            retry.push_back(i);
        }
    }
    for (size_t i : retry) {
        const int rc = _replaceUpdateFile(files[i], journal, i);
        if (rc != 0) {
            // With several files still failing, the code of the last one is returned.
            result = rc;
        }
    }
    if (result == 0) {
        // The record is one more file of the run: put back with the others when the run is.
        for (const _FILE_UPDATE_INFO& f : files) {
            m_local.updateFilesInfoInMemory(f);
        }
        // Must come before the save: it keeps the old record, without which the rewrite could not
        // be undone.
        result = journal.protect(stateIndex);
        if (result == 0) {
            // Cleared so that a failed save is not reported with an older call's error; if the
            // save sets none, EIO stands in, because a result of 0 would lead on to the commit.
            errno = 0;
            if (m_local.saveUpdateFilesInfo()) {
                journal.placed(stateIndex);
            } else {
                result = errno != 0 ? errno : EIO;
            }
        }
        if (result == 0) {
            // Only now is the run final. If the commit fails nothing has been undone yet, so its
            // code falls through to the rollback below.
            result = journal.commit();
        }
    }
    if (result != 0) {
        // A run places all of its files or none.
        journal.rollback();
        PC_LOG_ERROR << "有文件替换失败，本次已替换的文件均已还原，不记录任何文件";
    }
    return result;
}

}  // namespace update
