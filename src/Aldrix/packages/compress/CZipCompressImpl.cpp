/*
 * Packs files and directories into a 7z or zip archive through the 7-Zip engine. The UTF-8 entry
 * points convert their text and call the wide ones, which check the arguments and hand a list of
 * paths to _pack. There the engine is loaded, an archive object is created and configured, the
 * items are gathered, the output file is opened, and UpdateItems does the packing. That order
 * matters: the output file is taken off the list only once it exists, and the item count is read
 * after that.
 */
#include "CZipCompressImpl.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "7zip/C7zlibImpl.h"
#include "7zip/FileStreams.h"
#include "7zip/UpdateAbi.h"
#include "7zipCallback_mac/ArchiveUpdateCallback.h"
#include "packages/aldrix/AldrixKernel.h"
#include "packages/encoding/IConverter.h"
#include "system/charconv.h"
#include "system/fileutil.h"

namespace Aldrix {
namespace compress {

namespace {

// The level the 7z command packs at without -mx.
constexpr uint32_t kCommandLevel = 5;

// _pack calls init() on this object before it asks for the procedure table.
C7zlibImpl& compressLoader() {
    return *static_single_instance<C7zlibImpl>::get();
}

// Null and "" are refused alike, so the entry points need one test for each text argument.
bool emptyText(const char* text) {
    return text == nullptr || text[0] == '\0';
}

bool emptyText(const wchar_t* text) {
    return text == nullptr || text[0] == L'\0';
}

// The processors this process may run on, as the 7z command counts them for its threads.
uint32_t usableProcessors() {
    // The affinity mask comes first because a process may be confined to fewer processors than are
    // online: bound to 2 of 16, it gets 2 threads. The online count serves only when the mask
    // can't be read or is empty, and 1 when that fails too.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) {
            return static_cast<uint32_t>(n);
        }
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<uint32_t>(online) : 1;
}

// Gives the handler what the 7z command gives it when its user names no -m switch: the normal
// level (5) and one thread per usable processor. The caller's options name neither, so an
// archive of ours is written as the command writes it. A handler without the interface keeps
// its own defaults, and so does one that refuses them: packing goes on either way.
void setCommandDefaults(IOutArchive* archive) {
    // The interface is optional, so both the result code and the pointer are checked before use.
    EnginePtr<ISetProperties> setter;
    if (archive->QueryInterface(IID_ISetProperties, reinterpret_cast<void**>(setter.receive())) !=
            S_OK ||
        !setter) {
        return;
    }
    // The two arrays run in parallel: values[i] belongs to names[i], and the count passed below
    // must match both. With 8 usable processors the handler receives x = 5 and mt = 8.
    const wchar_t* const names[] = {L"x", L"mt"};
    PROPVARIANT values[2] = {};
    values[0].vt = VT_UI4;
    values[0].ulVal = kCommandLevel;
    values[1].vt = VT_UI4;
    values[1].ulVal = usableProcessors();
    setter->SetProperties(names, values, 2);
}

}  // namespace

// Converts the three texts and leaves the packing to directoryToZipFileW. The checks come before
// the conversion, so a null path never reaches the converter.
ErrorCode CZipCompressImpl::directoryToZipFileA(const IAldrixUser* user, const char* sourcePath,
                                                const char* archivePath, const char* password,
                                                const ZIP_COMPRESS_PARAMS* params) {
    if (user == nullptr || emptyText(sourcePath) || emptyText(archivePath)) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        encoding::IConverter* conv =
            builtinSingleton<encoding::IConverter>(encoding::ALDRIXInterface_package_IConverter);
        if (conv == nullptr) {
            return ERR_OUT_OF_MEMORY;
        }
        std::wstring sourceW = conv->utf8ToWideString_inl(sourcePath);
        std::wstring archiveW = conv->utf8ToWideString_inl(archivePath);
        // A null password is passed on as null and an empty one as an empty string, so the
        // callback can still tell them apart.
        std::wstring passwordW;
        if (password != nullptr) {
            passwordW = conv->utf8ToWideString_inl(password);
        }
        // The pointers refer to strings local to this lambda, which live until the call returns.
        return directoryToZipFileW(user, sourceW.c_str(), archiveW.c_str(),
                                   password != nullptr ? passwordW.c_str() : nullptr, params);
    });
}

ErrorCode CZipCompressImpl::directoryToZipFileW(const IAldrixUser* user, const wchar_t* sourcePath,
                                                const wchar_t* archivePath, const wchar_t* password,
                                                const ZIP_COMPRESS_PARAMS* params) {
    // Checked again for calls from the UTF-8 variant, since the converted text is a new value and
    // may be empty where the original was not.
    if (user == nullptr || emptyText(sourcePath) || emptyText(archivePath)) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        // A single directory travels as a list of one, so both kinds of request share _pack.
        return _pack(std::vector<std::wstring>{sourcePath}, archivePath, password, params);
    });
}

ErrorCode CZipCompressImpl::multiItemsToZipFileW(const IAldrixUser* user,
                                                 const wchar_t* const* items, uint32_t count,
                                                 const wchar_t* archivePath,
                                                 const wchar_t* password,
                                                 const ZIP_COMPRESS_PARAMS* params) {
    if (user == nullptr || items == nullptr || count == 0 || emptyText(archivePath)) {
        return ERR_INVALID_ARG;
    }
    // The whole list is checked before any work starts: one null or empty item refuses the call,
    // and no archive file is created.
    for (uint32_t i = 0; i < count; ++i) {
        if (emptyText(items[i])) {
            return ERR_INVALID_ARG;
        }
    }
    return guarded([&]() -> ErrorCode {
        return _pack(std::vector<std::wstring>(items, items + count), archivePath, password,
                     params);
    });
}

ErrorCode CZipCompressImpl::multiItemsToZipFileA(const IAldrixUser* user, const char* const* items,
                                                 uint32_t count, const char* archivePath,
                                                 const char* password,
                                                 const ZIP_COMPRESS_PARAMS* params) {
    if (user == nullptr || items == nullptr || count == 0 || items[0] == nullptr ||
        emptyText(archivePath)) {
        return ERR_INVALID_ARG;
    }
    // Only null items are refused here; empty ones are dropped during the conversion below.
    for (uint32_t i = 0; i < count; ++i) {
        if (items[i] == nullptr) {
            return ERR_INVALID_ARG;
        }
    }
    return guarded([&]() -> ErrorCode {
        encoding::IConverter* conv =
            builtinSingleton<encoding::IConverter>(encoding::ALDRIXInterface_package_IConverter);
        if (conv == nullptr) {
            return ERR_OUT_OF_MEMORY;
        }
        // For "a", "", "b" the list becomes a and b. If all items are empty, the count passed on
        // is 0 and multiItemsToZipFileW answers ERR_INVALID_ARG.
        std::vector<std::wstring> wide;
        for (uint32_t i = 0; i < count; ++i) {
            if (items[i][0] != '\0') {
                wide.push_back(conv->utf8ToWideString_inl(items[i]));
            }
        }
        // The pointers are collected only after the list is complete: growing the vector moves its
        // strings, and earlier c_str() results could then dangle.
        std::vector<const wchar_t*> pointers;
        for (const std::wstring& item : wide) {
            pointers.push_back(item.c_str());
        }
        std::wstring archiveW = conv->utf8ToWideString_inl(archivePath);
        std::wstring passwordW;
        if (password != nullptr) {
            passwordW = conv->utf8ToWideString_inl(password);
        }
        return multiItemsToZipFileW(user, pointers.data(), static_cast<uint32_t>(pointers.size()),
                                    archiveW.c_str(),
                                    password != nullptr ? passwordW.c_str() : nullptr, params);
    });
}

// Items and archivePath must already be checked by the entry points; password and params may be
// null.
ErrorCode CZipCompressImpl::_pack(const std::vector<std::wstring>& items,
                                  const wchar_t* archivePath, const wchar_t* password,
                                  const ZIP_COMPRESS_PARAMS* params) {
    C7zlibImpl& engine = compressLoader();
    ErrorCode rc = engine.init();
    if (rc != ALDRIX_OK) {
        return rc;
    }
    const ProcTable7z* procs = nullptr;
    rc = engine.get7zProcTable(&procs);
    if (rc != ALDRIX_OK) {
        return rc;
    }

    // The UTF-8 form serves the log messages and the stat call below; the stream takes the wide
    // path.
    const std::string archiveText = sys::wideToUtf8(archivePath);
    // Without options the archive is 7z, and the log shows that type.
    const uint32_t zipType = params != nullptr ? params->zipType : kZipType7z;
    // Any type other than kZipType7z selects zip.
    const GUID& classId = zipType == kZipType7z ? CLSID_CFormat7z : CLSID_CFormatZip;
    EnginePtr<IOutArchive> archive;
    HRESULT hr = procs->CreateObject(&classId, &IID_IOutArchive, archive.receive());
    if (hr != S_OK || !archive) {
        // Success without an object is a failure too. Its code would be 0, so ERR_GENERAL takes
        // its place.
        ErrorCode code = hr != S_OK ? static_cast<ErrorCode>(hr) : ERR_GENERAL;
        ALDRIX_LOG_ERROR << "[ZipCompress] 创建压缩包对象失败！类型[" << zipType << "]，压缩文件["
                         << archiveText << "]失败!错误码[0x" << std::hex << code << "]";
        return code;
    }

    // Set before UpdateItems, so that the level and thread count are in place when packing runs.
    setCommandDefaults(archive.get());

    // The raw pointer is kept next to the EnginePtr because updateFileList, dropFile and items()
    // are called on the concrete class. It may be used only while callback is in scope.
    auto* rawCallback = new (std::nothrow) CArchiveUpdateCallback(params, password);
    if (rawCallback == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    EnginePtr<IArchiveUpdateCallback> callback(rawCallback);
    // Whatever could be gathered is packed, possibly nothing.
    rawCallback->updateFileList(items);

    // Cleared so that an error left over from gathering the files is not reported as the reason
    // the archive could not be opened.
    errno = 0;
    auto* rawStream = new (std::nothrow) NormalFileOutStream(archivePath);
    if (rawStream == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    // Taken right after construction and put back just before systemError, since the calls between
    // may change errno.
    int openError = errno;
    EnginePtr<IOutStream> stream(rawStream);
    if (!rawStream->isOpen()) {
        errno = openError;
        ErrorCode code = systemError(ERR_GENERAL);
        ALDRIX_LOG_ERROR << "[ZipCompress] 创建文件流失败！压缩文件[" << archiveText
                         << "]失败!错误码[0x" << std::hex << code << "]";
        return code;
    }
    // The archive may lie inside a directory being packed: it is never packed into itself.
    struct stat st {};
    // The file is identified by device and inode, not by path, so another spelling of its name
    // makes no difference. Packing /data into an existing /data/out.7z is such a case: the list
    // was gathered while that file was already there.
    if (::stat(archiveText.c_str(), &st) == 0) {
        rawCallback->dropFile(st.st_dev, st.st_ino);
    }

    // The count must be read after dropFile, or it could exceed the list that the callback serves.
    hr = archive->UpdateItems(stream.get(), static_cast<uint32_t>(rawCallback->items().size()),
                              callback.get());
    // Other success codes, such as S_FALSE, count as failure here as well.
    if (hr != S_OK) {
        ErrorCode code = static_cast<ErrorCode>(hr);
        ALDRIX_LOG_ERROR << "[ZipCompress] 更新文件流失败！压缩文件[" << archiveText
                         << "]失败!错误码[0x" << std::hex << code << "]";
        return code;
    }
    return ALDRIX_OK;
}

}  // namespace compress
}  // namespace Aldrix
