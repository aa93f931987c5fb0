// Putting a run's new files at their targets so that a kill at any moment leaves every target
// whole and the run undoable. Before a target is touched its old file is kept (a hard link,
// else a copy) under a unique name in the update directory's "backup/", or beside the target
// as "<target>.updtemp"; the new file is synced and renamed over the target, so the target
// always exists, and the directory is synced. A journal in the update directory names every
// target of the run, its kept old file and the new file's MD5; it is written through
// sys::replaceFile before the first replacement and again before every move. A run that
// fails undoes what it placed, newest first; a run that was interrupted is undone the same
// way by the next init (recover), before the temporary directory is emptied. A finished run
// removes its journal, then its kept old files.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "AldrixDefs.h"
#include "IPatchCoreService.h"

namespace update {

inline constexpr const char* kReplaceJournalName = UPDATE_REPLACE_JOURNAL_NAME;
inline constexpr char kBackupDirName[] = "backup/";
inline constexpr const char* kSimpleBackupSuffix = UPDATE_KEPT_BESIDE_SUFFIX;

// The hexadecimal MD5 of a file, empty when it cannot be computed.
using Md5OfFile = std::function<std::string(const std::string& path)>;

// File-system steps of one replacement, each returning 0 or the system error number.
class FileOperator {
public:
    // A unique, created, empty file from the template "%s/%s.XXXXXX" (`directory`, `name`)
    // into `out` (1024 bytes); false when none can be made.
    static bool _getTmpFileName(const char* directory, const char* name, char* out);
    // Keeps the old file of `target` under a unique name in `backupDir`: its path in
    // `oldPath`.
    static int _keepOldFile(const std::string& target, const std::string& backupDir,
                            std::string& oldPath);
    // Keeps the old file of `target` as "<target>.updtemp": its path in `oldPath`.
    static int _keepOldFileSimple(const std::string& target, std::string& oldPath);
    // `to` becomes a second name of `from` (a hard link), or a synced copy where the file
    // system has no links for it; `to` appears only whole. `to` must not exist.
    static int keepAs(const std::string& from, const std::string& to);
    // Syncs the file at `path`, or the directory that holds it.
    static int syncFile(const std::string& path);
    static int syncParent(const std::string& path);
};

class CReplaceJournal {
public:
    // The journal of one run in `updateDir` (ending in "/"); every target must lie below
    // `installDir`, except the update directory's own files.
    CReplaceJournal(std::string updateDir, std::string installDir);
    CReplaceJournal(const CReplaceJournal&) = delete;
    CReplaceJournal& operator=(const CReplaceJournal&) = delete;

    // Names a target of the run, before begin; `md5` is the new file's (empty for a file the
    // update core writes itself). Its index.
    size_t add(const std::string& target, const std::string& md5);
    // Writes the journal. 0 or the system error number (nothing was changed).
    int begin();
    // Makes the file at `source` the content of target `index`: keeps the old file (once,
    // also over retries), journals it, syncs `source`, renames it over the target (whose
    // missing parent directories are made) and syncs the directory. 0 or the system error
    // number (EPERM for a target outside the install directory or in a place no update may
    // fill, refusedUpdateArea); the target then still holds its old content.
    int replace(size_t index, const std::string& source);
    // For a target the caller rewrites itself: keeps its old file and journals it, so that
    // the caller's write can be undone. 0 or the system error number.
    int protect(size_t index);
    // The caller's own write of a protected target succeeded.
    void placed(size_t index);
    // Undoes every placed target, newest first, and drops the kept old files; the journal goes
    // only when every old file is back (else the next init tries again). Whether every target
    // is back (false also when a kept old file was gone: that target keeps the new file).
    bool rollback();
    // The run's files are in place: the journal goes, then the kept old files. 0 or the
    // system error number (nothing is undone then: the caller rolls back).
    int commit();

    // At init, before the temporary directory is emptied: undoes the run an existing journal
    // in `updateDir` names, newest target first, then removes the journal and every kept
    // old file. 0; 0xE0010000 when an old file could not be put back (the journal stays);
    // 0xE001000D when a kept old file the journal names is gone while its target may hold the
    // run's new file (logged; the rest is undone and the journal goes, since nothing can
    // bring that file back: the next run selects the target again by its restored record).
    static ErrorCode recover(const std::string& updateDir, const std::string& installDir,
                             const Md5OfFile& md5Of);

    // What the journal holds about one target.
    enum State { Pending, Kept, Placed };
    struct Entry {
        std::string target;
        std::string md5;
        std::string backup;  // the kept old file, empty when there was none
        State state = Pending;
    };

private:
    int write();
    int keep(Entry& entry);
    // How putting one target back went.
    enum class Restore { Done, Failed, Lost };
    // Puts the kept old file of `entry` back (or removes a new file that had none). Lost: the
    // kept old file is gone, so the target cannot be put back (logged).
    Restore restore(Entry& entry);

    std::string m_updateDir;
    std::string m_installDir;
    std::string m_journalPath;
    std::vector<Entry> m_entries;
    std::vector<size_t> m_placedOrder;
    bool m_written = false;
};

}  // namespace update
