#include "FileOperator.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "PatchCoreJson.h"
#include "PatchCoreLog.h"
#include "UpdatePaths.h"
#include "system/fdio.h"
#include "system/safefile.h"

namespace update {

namespace fs = std::filesystem;

namespace {

// The journal is the update core's own small file.
constexpr uint64_t kMaxJournalSize = 0x400000;

int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int lastError(int fallback = EIO) {
    return errno != 0 ? errno : fallback;
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string baseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool present(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

const char* stateName(CReplaceJournal::State state) {
    switch (state) {
        case CReplaceJournal::Kept:
            return "kept";
        case CReplaceJournal::Placed:
            return "placed";
        default:
            return "pending";
    }
}

CReplaceJournal::State stateOf(const std::string& text) {
    if (text == "kept") {
        return CReplaceJournal::Kept;
    }
    if (text == "placed") {
        return CReplaceJournal::Placed;
    }
    return CReplaceJournal::Pending;
}

// A copy of the regular file or link `from` at the new name `to`, synced; 0 or errno.
int copyInto(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) {
        return lastError();
    }
    if (S_ISLNK(st.st_mode)) {
        std::string link(4096, '\0');
        const ssize_t n = ::readlink(from.c_str(), &link[0], link.size() - 1);
        if (n < 0) {
            return lastError();
        }
        link.resize(static_cast<size_t>(n));
        return ::symlink(link.c_str(), to.c_str()) == 0 ? 0 : lastError();
    }
    const Aldrix::FileHandle in(openRetrying(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid()) {
        return lastError();
    }
    const Aldrix::FileHandle out(openRetrying(
        to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
    if (!out.valid()) {
        return lastError();
    }
    std::string block(1 << 16, '\0');
    for (;;) {
        const ssize_t n = ::read(in.get(), &block[0], block.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return lastError();
        }
        if (n == 0) {
            break;
        }
        if (!sys::writeToFd(out.get(), block.data(), static_cast<size_t>(n))) {
            return lastError();
        }
    }
    if (::fchmod(out.get(), st.st_mode & 07777) != 0 || ::fsync(out.get()) != 0) {
        return lastError();
    }
    return 0;
}

// New files of the update directory's saves that a kill left before they were renamed in
// (".<name>.<...>.tmp", as sys::replaceFile names them).
void removeUnfinishedSaves(const std::string& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 5 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
            it->is_regular_file(ec)) {
            ::unlink(it->path().c_str());
        }
    }
}

}  // namespace

bool FileOperator::_getTmpFileName(const char* directory, const char* name, char* out) {
    char path[1024];
    if (std::snprintf(path, sizeof(path), "%s/%s.XXXXXX", directory, name) >=
        static_cast<int>(sizeof(path))) {
        errno = ENAMETOOLONG;
        return false;
    }
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    // The name fits: snprintf above refused anything longer than the buffer.
    std::memcpy(out, path, std::strlen(path) + 1);
    return true;
}

int FileOperator::keepAs(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0) {
        return 0;
    }
    const int err = lastError();
    // Only where the file system cannot give the file a second name is it copied.
    if (err != EXDEV && err != EPERM && err != EMLINK && err != EOPNOTSUPP && err != ENOSYS) {
        return err;
    }
    // The copy is made under a name of its own and appears under `to` only whole.
    const std::string partial = to + ".copy";
    ::unlink(partial.c_str());
    int rc = copyInto(from, partial);
    if (rc == 0 && ::rename(partial.c_str(), to.c_str()) != 0) {
        rc = lastError();
    }
    if (rc != 0) {
        ::unlink(partial.c_str());
    }
    return rc;
}

int FileOperator::_keepOldFile(const std::string& target, const std::string& backupDir,
                               std::string& oldPath) {
    std::error_code ec;
    fs::create_directories(backupDir, ec);
    char unique[1024];
    errno = 0;
    if (!_getTmpFileName(backupDir.c_str(), baseOf(target).c_str(), unique)) {
        return lastError();
    }
    // The empty file only reserved the name; the old file takes it.
    ::unlink(unique);
    const int rc = keepAs(target, unique);
    if (rc != 0) {
        return rc;
    }
    oldPath = unique;
    return 0;
}

int FileOperator::_keepOldFileSimple(const std::string& target, std::string& oldPath) {
    oldPath = target + kSimpleBackupSuffix;
    ::unlink(oldPath.c_str());
    return keepAs(target, oldPath);
}

int FileOperator::syncFile(const std::string& path) {
    const Aldrix::FileHandle fd(openRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        return lastError();
    }
    return ::fsync(fd.get()) == 0 ? 0 : lastError();
}

int FileOperator::syncParent(const std::string& path) {
    const Aldrix::FileHandle fd(
        openRetrying(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        return lastError();
    }
    return ::fsync(fd.get()) == 0 ? 0 : lastError();
}

CReplaceJournal::CReplaceJournal(std::string updateDir, std::string installDir)
    : m_updateDir(std::move(updateDir)),
      m_installDir(std::move(installDir)),
      m_journalPath(m_updateDir + kReplaceJournalName) {}

size_t CReplaceJournal::add(const std::string& target, const std::string& md5) {
    Entry entry;
    entry.target = target;
    entry.md5 = md5;
    m_entries.push_back(entry);
    return m_entries.size() - 1;
}

int CReplaceJournal::write() {
    try {
        Json::Value root(Json::objectValue);
        Json::Value& list = root["entries"];
        list = Json::Value(Json::arrayValue);
        for (const Entry& e : m_entries) {
            Json::Value item(Json::objectValue);
            item["target"] = e.target;
            item["md5"] = e.md5;
            item["backup"] = e.backup;
            item["state"] = stateName(e.state);
            list.append(item);
        }
        const std::string text = styledText(root);
        errno = 0;
        if (!sys::replaceFile(m_journalPath.c_str(), text.data(), text.size(), 0600)) {
            return lastError();
        }
    } catch (const std::exception&) {
        return ENOMEM;
    }
    m_written = true;
    return 0;
}

int CReplaceJournal::begin() {
    const int rc = write();
    if (rc != 0) {
        PC_LOG_ERROR << "写入文件替换日志[" << m_journalPath << "]失败！lasterr[" << rc
                     << "]，本次不替换任何文件";
    }
    return rc;
}

int CReplaceJournal::keep(Entry& entry) {
    if (entry.state != Pending) {
        // An earlier try of this target already kept its old file.
        return 0;
    }
    // A directory is no old file: the move over it fails and leaves it as it is.
    struct stat st {};
    const bool hasOld = ::lstat(entry.target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    std::string oldPath;
    if (!hasOld) {
        PC_LOG_DEBUG << "目标文件" << entry.target << "不存在，将直接移动";
    } else {
        int rc = FileOperator::_keepOldFile(entry.target, m_updateDir + kBackupDirName, oldPath);
        if (rc != 0) {
            PC_LOG_TRACE << "无法在[" << m_updateDir << kBackupDirName << "]中保留旧文件["
                         << entry.target << "]，lasterr[" << rc << "]，将保留在其旁边";
            rc = FileOperator::_keepOldFileSimple(entry.target, oldPath);
        }
        if (rc != 0) {
            PC_LOG_ERROR << "保留旧文件[" << entry.target << "]失败！lasterr[" << rc
                         << "]，不替换此文件";
            return rc;
        }
    }
    entry.backup = oldPath;
    entry.state = Kept;
    // The journal names the kept old file before anything is moved over the target.
    const int rc = write();
    if (rc != 0) {
        PC_LOG_ERROR << "写入文件替换日志[" << m_journalPath << "]失败！lasterr[" << rc
                     << "]，不替换文件[" << entry.target << "]";
        if (!oldPath.empty()) {
            ::unlink(oldPath.c_str());
        }
        entry.backup.clear();
        entry.state = Pending;
    }
    return rc;
}

int CReplaceJournal::replace(size_t index, const std::string& source) {
    if (index >= m_entries.size() || !m_written) {
        return EINVAL;
    }
    Entry& entry = m_entries[index];
    if (entry.state == Placed) {
        return 0;
    }
    const std::string parent = parentOf(entry.target);
    const std::string name = baseOf(entry.target);
    // Checked when the index was read; checked again before anything moves.
    if (!isTargetBelow(parent, name, m_installDir)) {
        PC_LOG_ERROR << "目标文件[" << entry.target << "]不在安装目录[" << m_installDir
                     << "]之下，不替换此文件";
        return EPERM;
    }
    if (const char* refused = refusedUpdateArea(parent, name, m_installDir, m_updateDir)) {
        PC_LOG_ERROR << "目标文件[" << entry.target << "]属于" << refused
                     << "，升级不允许放置文件，不替换此文件";
        return EPERM;
    }
    std::error_code ec;
    if (!fs::exists(parent, ec)) {
        fs::create_directories(parent, ec);
    }
    int rc = keep(entry);
    if (rc != 0) {
        return rc;
    }
    rc = FileOperator::syncFile(source);
    if (rc == 0 && ::rename(source.c_str(), entry.target.c_str()) != 0) {
        rc = lastError();
    }
    if (rc != 0) {
        // The target still holds its old content; the kept copy stays for the next try.
        PC_LOG_ERROR << "将新文件[" << source << "]移动到[" << entry.target << "]失败！lasterr["
                     << rc << "]，将尝试还原旧文件";
        return rc;
    }
    entry.state = Placed;
    m_placedOrder.push_back(index);
    FileOperator::syncParent(entry.target);
    // Only informative: recovery of a kept target is the same whether it was placed or not.
    write();
    return 0;
}

int CReplaceJournal::protect(size_t index) {
    if (index >= m_entries.size() || !m_written) {
        return EINVAL;
    }
    return keep(m_entries[index]);
}

void CReplaceJournal::placed(size_t index) {
    if (index < m_entries.size() && m_entries[index].state == Kept) {
        m_entries[index].state = Placed;
        m_placedOrder.push_back(index);
    }
}

CReplaceJournal::Restore CReplaceJournal::restore(Entry& entry) {
    if (!entry.backup.empty()) {
        if (!present(entry.backup)) {
            PC_LOG_ERROR << "文件替换日志中保留的旧文件[" << entry.backup
                         << "]不存在，无法还原文件[" << entry.target << "]";
            entry.state = Pending;
            entry.backup.clear();
            return Restore::Lost;
        }
        // Over the new file; a kept name of the very file still there changes nothing and is
        // only dropped.
        int rc = ::rename(entry.backup.c_str(), entry.target.c_str()) == 0 ? 0 : lastError();
        if (rc == EXDEV) {
            // Kept as a copy on another file system: it goes back as a copy, made beside the
            // target and renamed over it whole.
            const std::string back = entry.target + ".updrestore";
            ::unlink(back.c_str());
            rc = copyInto(entry.backup, back);
            if (rc == 0 && ::rename(back.c_str(), entry.target.c_str()) != 0) {
                rc = lastError();
            }
            if (rc != 0) {
                ::unlink(back.c_str());
            }
        }
        if (rc != 0) {
            PC_LOG_ERROR << "还原旧文件[" << entry.backup << "]到[" << entry.target
                         << "]失败！lasterr[" << rc << "]，将指定重启还原";
            return Restore::Failed;
        }
        ::unlink(entry.backup.c_str());
        FileOperator::syncParent(entry.target);
    } else if (entry.state == Placed) {
        // There was no old file: the new one goes.
        if (::unlink(entry.target.c_str()) != 0 && errno != ENOENT) {
            PC_LOG_ERROR << "删除新文件[" << entry.target << "]失败！lasterr[" << lastError()
                         << "]，将指定重启还原";
            return Restore::Failed;
        }
        FileOperator::syncParent(entry.target);
    }
    entry.state = Pending;
    entry.backup.clear();
    return Restore::Done;
}

bool CReplaceJournal::rollback() {
    if (!m_written) {
        return true;
    }
    bool whole = true;
    bool lost = false;
    for (auto it = m_placedOrder.rbegin(); it != m_placedOrder.rend(); ++it) {
        Entry& entry = m_entries[*it];
        const Restore restored = restore(entry);
        if (restored == Restore::Done) {
            PC_LOG_TRACE << "已还原文件[" << entry.target << "]";
        } else if (restored == Restore::Lost) {
            lost = true;
        } else {
            whole = false;
        }
    }
    m_placedOrder.clear();
    // Kept old files of targets that were never replaced.
    for (Entry& entry : m_entries) {
        if (entry.state == Kept) {
            if (!entry.backup.empty()) {
                ::unlink(entry.backup.c_str());
            }
            entry.backup.clear();
            entry.state = Pending;
        }
    }
    if (!whole) {
        // The journal keeps what is left for the next init.
        write();
        return false;
    }
    ::unlink(m_journalPath.c_str());
    FileOperator::syncParent(m_journalPath);
    m_written = false;
    return !lost;
}

int CReplaceJournal::commit() {
    if (!m_written) {
        return 0;
    }
    if (::unlink(m_journalPath.c_str()) != 0) {
        return lastError();
    }
    const int rc = FileOperator::syncParent(m_journalPath);
    if (rc != 0) {
        return rc;
    }
    m_written = false;
    for (Entry& entry : m_entries) {
        if (!entry.backup.empty()) {
            ::unlink(entry.backup.c_str());
        }
    }
    return 0;
}

ErrorCode CReplaceJournal::recover(const std::string& updateDir, const std::string& installDir,
                                   const Md5OfFile& md5Of) {
    const std::string journalPath = updateDir + kReplaceJournalName;
    const std::string backupDir = updateDir + kBackupDirName;
    std::error_code ec;
    removeUnfinishedSaves(updateDir);
    if (!present(journalPath)) {
        // Old files kept by runs that ended (or by a keep that never reached the journal).
        fs::remove_all(backupDir, ec);
        return Aldrix::ALDRIX_OK;
    }
    std::string text;
    Json::Value root;
    if (sys::readRegularFile(journalPath.c_str(), kMaxJournalSize, &text) != sys::ReadStatus::Ok ||
        parseDocument(text, root) != Aldrix::ALDRIX_OK || !root.isObject() ||
        !root["entries"].isArray()) {
        PC_LOG_ERROR << "文件替换日志[" << journalPath << "]无法读取，将删除它";
        ::unlink(journalPath.c_str());
        fs::remove_all(backupDir, ec);
        return Aldrix::ALDRIX_OK;
    }
    PC_LOG_TRACE << "发现上次未完成的文件替换日志[" << journalPath << "]，将还原上次替换的文件";
    CReplaceJournal journal(updateDir, installDir);
    for (const Json::Value& item : root["entries"]) {
        if (!item.isObject() || !item["target"].isString() || !item["backup"].isString() ||
            !item["md5"].isString() || !item["state"].isString()) {
            continue;
        }
        Entry entry;
        entry.target = item["target"].asString();
        entry.backup = item["backup"].asString();
        entry.md5 = item["md5"].asString();
        entry.state = stateOf(item["state"].asString());
        // Only files of the install tree, kept where this journal keeps them.
        const std::string dir = parentOf(entry.target);
        const bool ownFile = dir == updateDir && isFileName(baseOf(entry.target));
        const bool targetOk = ownFile || isTargetBelow(dir, baseOf(entry.target), installDir);
        const bool backupOk = entry.backup.empty() ||
                              entry.backup == entry.target + kSimpleBackupSuffix ||
                              (entry.backup.compare(0, backupDir.size(), backupDir) == 0 &&
                               entry.backup.find("/..") == std::string::npos);
        if (!targetOk || !backupOk) {
            PC_LOG_ERROR << "文件替换日志中的条目[" << entry.target << "]不在安装目录内，将忽略";
            continue;
        }
        journal.m_entries.push_back(entry);
    }
    journal.m_written = true;
    bool whole = true;
    bool lost = false;
    size_t undone = 0;
    for (auto it = journal.m_entries.rbegin(); it != journal.m_entries.rend(); ++it) {
        Entry& entry = *it;
        if (entry.state == Pending) {
            continue;
        }
        if (!entry.backup.empty() && !present(entry.backup)) {
            // The kept old file is gone. A target that provably does not hold the run's new
            // file (kept but never replaced, or already put back) needs nothing; any other
            // keeps what the run left, and the recovery says so.
            struct stat st {};
            const bool file = !entry.md5.empty() && ::lstat(entry.target.c_str(), &st) == 0 &&
                              !S_ISDIR(st.st_mode);
            const std::string now = file ? md5Of(entry.target) : std::string();
            // A digest that cannot be had proves nothing.
            if (!now.empty() && ::strcasecmp(now.c_str(), entry.md5.c_str()) != 0) {
                PC_LOG_TRACE << "文件[" << entry.target << "]不是上次升级的新文件，无需还原";
                entry.state = Pending;
                entry.backup.clear();
                continue;
            }
        }
        if (entry.backup.empty()) {
            // No old file: the target goes only when it is the run's new file.
            struct stat st {};
            if (::lstat(entry.target.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
                entry.state = Pending;
                continue;
            }
            if (!entry.md5.empty() &&
                ::strcasecmp(md5Of(entry.target).c_str(), entry.md5.c_str()) != 0) {
                entry.state = Pending;
                continue;
            }
            entry.state = Placed;
        }
        const Restore restored = journal.restore(entry);
        if (restored == Restore::Done) {
            ++undone;
        } else if (restored == Restore::Lost) {
            lost = true;
        } else {
            whole = false;
        }
    }
    if (!whole) {
        // A target whose old file is lost is not tried again: nothing would bring it back.
        journal.write();
        PC_LOG_ERROR << "还原上次替换的文件未全部成功，升级将无法进行！";
        return Aldrix::ERR_GENERAL;
    }
    ::unlink(journalPath.c_str());
    FileOperator::syncParent(journalPath);
    fs::remove_all(backupDir, ec);
    if (lost) {
        PC_LOG_ERROR << "还原上次未完成替换的文件时有旧文件已丢失，已还原其余" << undone
                     << "个文件，本次升级将直接失败！";
        return Aldrix::ERR_NOT_FOUND;
    }
    PC_LOG_TRACE << "已还原上次未完成替换的" << undone << "个文件";
    return Aldrix::ALDRIX_OK;
}

}  // namespace update
