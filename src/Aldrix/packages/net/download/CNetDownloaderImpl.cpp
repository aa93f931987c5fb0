/*
 * Creates download tasks and runs blocking downloads on top of them. createDownloadTask writes the
 * caller's arguments into the property bundle of a new task. simpleDownloadToFileA builds such a
 * task, starts it and waits in turns of at most a second until the task ends or the time limit
 * passes, then turns the task's status into a return code. simpleDownloadToFileW converts its text
 * to UTF-8 and takes the same path.
 */
#include "packages/net/download/CNetDownloaderImpl.h"

#include <cstring>
#include <ctime>
#include <string>

#include "packages/aldrix/AldrixKernel.h"
#include "packages/encoding/IConverter.h"
#include "packages/net/download/CNetDownloadTaskImpl.h"

namespace Aldrix::net::download {

namespace {

constexpr unsigned kDefaultCallSeconds = 60;

// Returns a task that holds one reference for the caller, or null when the creation or the
// interface query fails.
CNetDownloadTaskImpl* makeTask(const char* url, INetDownloader* downloader) {
    IAldrixUnknown* unk = nullptr;
    if (CNetDownloadTaskImpl::InternalCreateInstance(&unk, url, downloader) != ALDRIX_OK ||
        unk == nullptr) {
        return nullptr;
    }
    void* p = nullptr;
    unk->queryInterface(ALDRIXInterface_INetDownloadTask, &p);
    // The query gave p a reference of its own, so the one from the creation is dropped here.
    unk->release();
    // A void* carries no type, so it first goes back to INetDownloadTask, the interface that was
    // asked for; with several base classes a direct cast to the class could give a wrong address.
    return p != nullptr ? static_cast<CNetDownloadTaskImpl*>(static_cast<INetDownloadTask*>(p))
                        : nullptr;
}

ErrorCode putText(INetDownloadTask* task, const char* key, const char* text) {
    // The length counts the closing zero, so "abc" is stored as 4 bytes.
    return task->putBundleValue(key, VT_UTF8, text, std::strlen(text) + 1, true);
}

ErrorCode putSeconds(INetDownloadTask* task, const char* key, unsigned seconds) {
    const uint32_t value = seconds;
    return task->putBundleValue(key, VT_UINT32, &value, sizeof(value), true);
}

}  // namespace

ErrorCode CNetDownloaderImpl::createDownloadTask(const IAldrixUser* user, const char* url,
                                                 const char* savePath,
                                                 unsigned* connectTimeoutSeconds,
                                                 unsigned* downloadTimeoutSeconds,
                                                 INetDownloadTask** task) {
    if (user == nullptr || url == nullptr || task == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        CNetDownloadTaskImpl* made = makeTask(url, this);
        if (made == nullptr) {
            return ERR_NO_INTERFACE;
        }
        // The first failed write skips the ones after it. A null optional argument leaves its
        // property unset.
        ErrorCode rc = putText(made, DOWNLOAD_PROP_URL, url);
        if (rc == ALDRIX_OK && savePath != nullptr) {
            rc = putText(made, DOWNLOAD_PROP_SAVE_PATH, savePath);
        }
        if (rc == ALDRIX_OK && connectTimeoutSeconds != nullptr) {
            rc = putSeconds(made, DOWNLOAD_PROP_CONNECT_TIMEOUT, *connectTimeoutSeconds);
        }
        if (rc == ALDRIX_OK && downloadTimeoutSeconds != nullptr) {
            rc = putSeconds(made, DOWNLOAD_PROP_DOWNLOAD_TIMEOUT, *downloadTimeoutSeconds);
        }
        if (rc != ALDRIX_OK) {
            // Gives up the reference from makeTask, so a half-filled task never reaches the
            // caller.
            made->release();
            *task = nullptr;
            return rc;
        }
        *task = made;
        return ALDRIX_OK;
    });
}

ErrorCode CNetDownloaderImpl::simpleDownloadToFileA(const IAldrixUser* user, const char* url,
                                                    const char* savePath,
                                                    unsigned* timeoutSeconds) {
    if (user == nullptr || url == nullptr || url[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        // Taken before the task is made, so the set-up counts towards the limit.
        const time_t started = std::time(nullptr);
        INetDownloadTask* task = nullptr;
        ErrorCode rc =
            createDownloadTask(user, url, savePath, timeoutSeconds, timeoutSeconds, &task);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        auto* impl = static_cast<CNetDownloadTaskImpl*>(task);
        // Covers every exit below. The return value, lastResult() included, is worked out before
        // this destructor runs, so the task is still there to be asked.
        struct Release {
            INetDownloadTask* t;
            ~Release() { t->release(); }  // waits for the worker
        } releaseTask{task};
        rc = task->startTask(nullptr);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        const unsigned limit = timeoutSeconds != nullptr ? *timeoutSeconds : kDefaultCallSeconds;
        DOWN_TASK_STATUS status = DOWN_TASK_STATUS_RUNNING;
        for (;;) {
            task->getTaskStatus(status);
            if (status != DOWN_TASK_STATUS_RUNNING && status != 2) {
                break;
            }
            // With a limit of 5 and a start at second 100, second 104 still waits and second 105
            // cancels. The status is read first, so a task that has ended by then is reported by
            // its own result.
            if (std::time(nullptr) - started >= static_cast<time_t>(limit)) {
                task->cancelTask();
                break;
            }
            // Wakes at the task's end; the time-out is checked at least once a second.
            impl->waitForEnd(1000);
        }
        // After a time-out `status` still holds the value read before cancelTask, which is how
        // that case gets here.
        if (status == DOWN_TASK_STATUS_RUNNING || status == 2 || status == 4) {
            return ERR_DOWNLOAD_TIMEOUT;
        }
        if (status == DOWN_TASK_STATUS_FAILED) {
            return impl->lastResult() == ERR_DOWNLOAD_TARGET_BUSY ? ERR_DOWNLOAD_TARGET_BUSY
                                                                  : ERR_GENERAL;
        }
        return ALDRIX_OK;
    });
}

ErrorCode CNetDownloaderImpl::simpleDownloadToFileW(const IAldrixUser* user, const wchar_t* url,
                                                    const wchar_t* savePath,
                                                    unsigned* timeoutSeconds) {
    if (user == nullptr || url == nullptr || url[0] == L'\0') {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        auto* converter =
            builtinSingleton<encoding::IConverter>(encoding::ALDRIXInterface_package_IConverter);
        if (converter == nullptr) {
            return ERR_GENERAL;
        }
        const std::string url8 = converter->wideStringToUtf8_inl(url);
        // The path's nullness is passed on separately below, because null means "discard" and must
        // not turn into text.
        const std::string path8 =
            savePath != nullptr ? converter->wideStringToUtf8_inl(savePath) : std::string();
        INetDownloader* self = this;
        return self->simpleDownloadToFileA(
            user, url8.c_str(), savePath != nullptr ? path8.c_str() : nullptr, timeoutSeconds);
    });
}

}  // namespace Aldrix::net::download
