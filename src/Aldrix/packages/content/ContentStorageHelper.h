// The content store: one JSON file per content class in the content directory, the
// process-wide cache in front of those files, and the list of names of a class.
#pragma once

#include <json/json.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AldrixObject.h"
#include "IContent.h"
#include "IDataBundle.h"

namespace Aldrix {
namespace content {

class ContentClassIndex;

// Largest class file that is read, and largest text that is written.
inline constexpr size_t kMaxContentFileSize = 0x500000;

// The writers' lock file in the content directory; no class has its name.
inline constexpr char kWriterLockName[] = ".content.lock";

// True for a class name that names one file directly in the content directory.
bool isValidContentClass(const char* contentClass);

class ContentNamesListImpl : public CObjectBaseImpl<ContentNamesListImpl, IContentNamesList> {
public:
    uint64_t getCount() override;
    ErrorCode getNameStringByIndex(uint64_t index, _CONTENT_NAME_STRING& out) override;
    // A null or empty name is ignored.
    void _addNameString(const char* name);

private:
    std::mutex m_lock;
    std::vector<std::string> m_names;
};

// One cached value: the Base64 text as the class file holds it, and its type.
struct CacheContent {
    std::string value;
    int32_t type = -1;
};

// Performs operations on one class file; made for one operation and discarded. Every
// operation opens, reads or rewrites and closes the file before it returns.
class ContentStorageHelper {
public:
    explicit ContentStorageHelper(const char* contentClass);
    ~ContentStorageHelper();
    ContentStorageHelper(const ContentStorageHelper&) = delete;
    ContentStorageHelper& operator=(const ContentStorageHelper&) = delete;

    ErrorCode hasContent(const char* name, bool useCache, bool& found);
    ErrorCode getContentType(const char* name, bool useCache, VALUETYPE& type);
    ErrorCode putContent(const char* name, VALUETYPE type, const void* data, size_t length,
                         bool overwrite);
    ErrorCode getContent(const char* name, bool useCache, VALUETYPE type, uint8_t* buffer,
                         size_t* length);
    ErrorCode getContentCount(size_t& count);
    ErrorCode getContentNamesList(IContentNamesList** out);

    static void addCache(const std::string& contentClass, const std::string& name,
                         const CacheContent& entry);
    // Forgets every cached value and every class text read (the next read of any name reads
    // and indexes or parses its class anew).
    static void clearCache();
    // Forgets the cached values of one class.
    static void clearCacheOfClass(const std::string& contentClass);

    const std::string& filePath() const { return m_filePath; }

private:
    // Holds the writers' lock and, when open, the class file.
    struct OpenFile {
        int lockFd = -1;
        int fd = -1;
        ~OpenFile();
    };

    // For a write, takes the writers' lock; opens the class file; retries within the file
    // time-out.
    bool _tryLockStorageFile(bool forWrite, OpenFile& file);
    ErrorCode _loadDataFileToBuffer(OpenFile& file, std::string& text);
    ErrorCode _initFromStrorageFile(OpenFile& file);
    // The class as parsed from the open file (null for an empty class): parsed again only
    // when the file's text differs from the text last parsed for this path.
    ErrorCode _loadParsedClass(OpenFile& file, std::shared_ptr<const Json::Value>& root);
    // The class of the open file for looking single names up: its text with the index of its
    // entries, or (a text the index does not take) its parse; neither for an empty class.
    struct ClassForLookUp {
        std::shared_ptr<const std::string> text;
        std::shared_ptr<const Json::Value> root;
        std::shared_ptr<const ContentClassIndex> index;
    };
    ErrorCode _loadClassForLookUp(OpenFile& file, ClassForLookUp& out);
    ErrorCode _parseClass(const std::string& text, std::shared_ptr<const Json::Value>& root);
    ErrorCode _initRootNode(bool forWrite, OpenFile& file);
    bool _flushToFile(OpenFile& file, ErrorCode& code);
    // Whether the loaded class holds `name` with this type and encoded value.
    bool _holdsAlready(const char* name, VALUETYPE type, const std::string& text) const;
    CacheContent _findItemInCache(const std::string& name);
    ErrorCode _findItemInFile(const std::string& name);
    ErrorCode _contentValid(const Json::Value& entry);

    Json::Value m_root;
    // The value found in the file, as a bundle checks and hands it out.
    IDataBundle* m_found = nullptr;
    std::string m_filePath;
    std::string m_contentClass;
    int32_t m_fileTimeoutMs = 1000;
    bool m_badClass = false;
    std::string m_dir;

    // Never destroyed: session threads may still touch them while the process exits.
    static std::map<std::string, std::map<std::string, CacheContent>>& m_mapCache;
    static std::mutex& m_mapCacheLck;
};

}  // namespace content
}  // namespace Aldrix
