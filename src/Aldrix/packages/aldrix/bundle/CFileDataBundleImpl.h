// A string-keyed bundle whose values live in one JSON file shared by several processes (one
// settings section). Every operation runs under the section's named lock, rereads the file
// when it changed since this object last saw it, and rewrites the whole file after a change.
#pragma once

#include <json/json.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "AldrixObject.h"
#include "IDataBundle.h"
#include "NamedMutex.h"

namespace Aldrix {

class CFileDataBundleImpl : public CObjectBaseImpl<CFileDataBundleImpl, IDataBundle> {
public:
    // Largest section file read; a larger one is left untouched and never overwritten.
    static constexpr size_t kMaxFileSize = 1024 * 1024;

    explicit CFileDataBundleImpl(const char* path);
    ~CFileDataBundleImpl() override;

    // Binds the object to the file at `path` and loads it (creating the empty section when
    // the file is missing or shorter than 6 bytes). A null or empty path does nothing; such an
    // object answers every operation with 0xE0010000. Always 0.
    ErrorCode init(const char* path);

    ErrorCode clearBundle() override;
    ErrorCode cloneBundle(IDataBundleBase* target, bool overwrite) override;
    ErrorCode hasBundleValue(const char* key, bool& present) override;
    ErrorCode eraseBundleValue(const char* key) override;
    ErrorCode getBundleValueType(const char* key, VALUETYPE& type) override;
    ErrorCode putBundleValue(const char* key, VALUETYPE type, const void* data, size_t length,
                             bool overwrite) override;
    ErrorCode getBundleValue(const char* key, VALUETYPE type, unsigned char* buffer,
                             size_t* length) override;
    ErrorCode getBundleValueCount(size_t& count) override;
    ErrorCode getBundleKeyList(IBundleKeyList** list) override;

    // The identity of a file's content as far as a stat tells it. Writes replace the file
    // by rename, so every write gives a new inode; the inode and size catch a change that
    // lands within one tick of the file-system clock, which the time alone would miss.
    struct FileStamp {
        bool exists = false;
        int64_t mtimeNs = 0;
        int64_t size = 0;
        ino_t inode = 0;
        dev_t device = 0;
        bool operator==(const FileStamp& o) const {
            return exists == o.exists && mtimeNs == o.mtimeNs && size == o.size &&
                   inode == o.inode && device == o.device;
        }
        bool operator!=(const FileStamp& o) const { return !(*this == o); }
    };

private:
    enum class ReadResult { Ok, Unreadable, Corrupt };
    class Section;

    // All private operations run with the state mutex and the named lock held.
    bool _refreshBundleNoLock(bool force);
    ReadResult _initFromStrorageFile();
    bool _createEmptyStrorageFile();
    bool _flushToFile();
    // Writes `text` to a new file beside the section and renames it over the section.
    bool _replaceFile(const std::string& text);
    // Renames an unparsable section file aside so that no write replaces it, and starts the
    // empty section in its place; false when either step fails.
    bool _setAsideCorruptFile();

    std::mutex m_stateMutex;
    std::unique_ptr<NameMutex<1>> m_lock;
    std::string m_path;
    IDataBundle* m_inner = nullptr;
    Json::Value m_document;
    // The file as this object last read or wrote it; `m_recordedTime` is its time in ms.
    FileStamp m_recorded;
    int64_t m_recordedTime = 0;
    // False while the file exists but could not be read: writing then would replace values
    // this object never saw.
    bool m_mayWrite = true;
};

}  // namespace Aldrix
