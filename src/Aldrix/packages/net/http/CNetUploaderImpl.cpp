#include "packages/net/http/CNetUploaderImpl.h"

#include <chrono>
#include <string>

#include "packages/aldrix/AldrixKernel.h"
#include "packages/encoding/IConverter.h"
#include "packages/net/http/CNetUploadTaskImpl.h"

namespace Aldrix::net::http {

namespace {

// A wide text as UTF-8 through the converter: 16384 bytes first, then the reported size;
// the empty text on any other failure. Absent stays absent.
struct WideArgument {
    explicit WideArgument(const wchar_t* text) : given(text != nullptr) {
        if (text == nullptr) {
            return;
        }
        auto* converter =
            builtinSingleton<encoding::IConverter>(encoding::ALDRIXInterface_package_IConverter);
        if (converter != nullptr) {
            utf8 = converter->wideStringToUtf8_inl(text);
        }
    }
    const char* get() const { return given ? utf8.c_str() : nullptr; }
    bool given;
    std::string utf8;
};

}  // namespace

ErrorCode CNetUploaderImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    void* found = findInterface(name);
    if (found == nullptr) {
        found = matchInterface<INetUploader>(name);
    }
    if (found == nullptr) {
        return ERR_NO_INTERFACE;
    }
    addRef();
    *out = found;
    return ALDRIX_OK;
}

ErrorCode CNetUploaderImpl::simpleUploadFileA(const IAldrixUser* user, const char* url,
                                              const char* headers, const char* caFile,
                                              const char* filePath, IDataBundle* fields,
                                              unsigned* timeoutSeconds) {
    return guarded([&] {
        return upload(user, url, headers, caFile, filePath, fields, false, nullptr, timeoutSeconds);
    });
}

ErrorCode CNetUploaderImpl::simpleUploadFileW(const IAldrixUser* user, const wchar_t* url,
                                              const wchar_t* headers, const wchar_t* caFile,
                                              const wchar_t* filePath, IDataBundle* fields,
                                              unsigned* timeoutSeconds) {
    if (user == nullptr || url == nullptr || url[0] == L'\0') {
        return ERR_INVALID_ARG;
    }
    return guarded([&] {
        const WideArgument url8(url), headers8(headers), ca8(caFile), path8(filePath);
        INetUploader* self = this;
        return self->simpleUploadFileA(user, url8.get(), headers8.get(), ca8.get(), path8.get(),
                                       fields, timeoutSeconds);
    });
}

ErrorCode CNetUploaderImpl::uploadFile(const IAldrixUser* user, const char* filePath,
                                       const char* url, const char* headers, const char* caFile,
                                       IDataBundle* fields, encoding::json::ISafeJsonValue** reply,
                                       unsigned* timeoutSeconds) {
    return guarded([&] {
        return upload(user, url, headers, caFile, filePath, fields, true, reply, timeoutSeconds);
    });
}

ErrorCode CNetUploaderImpl::upload(const IAldrixUser* user, const char* url, const char* headers,
                                   const char* caFile, const char* filePath, IDataBundle* fields,
                                   bool rawBody, encoding::json::ISafeJsonValue** reply,
                                   const unsigned* timeoutSeconds) {
    if (user == nullptr || url == nullptr || url[0] == '\0' || filePath == nullptr ||
        filePath[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    ALDRIX_LOG_DIAGNOSE << "开始上传文件: " << filePath << ", URL: " << url;
    const auto started = std::chrono::steady_clock::now();
    const unsigned timeout =
        timeoutSeconds != nullptr ? *timeoutSeconds : kDefaultUploadTimeoutSeconds;

    IAldrixUnknown* unk = nullptr;
    if (CNetUploadTaskImpl::InternalCreateInstance(&unk, url, headers, caFile, filePath,
                                                   timeoutSeconds, this) != ALDRIX_OK ||
        unk == nullptr) {
        return ERR_NO_INTERFACE;
    }
    void* raw = nullptr;
    unk->queryInterface(ALDRIXInterface_INetUploadTask, &raw);
    unk->release();
    if (raw == nullptr) {
        return ERR_NO_INTERFACE;
    }
    auto* task = static_cast<CNetUploadTaskImpl*>(static_cast<INetUploadTask*>(raw));
    struct Release {
        INetUploadTask* t;
        ~Release() { t->release(); }
    } releaseTask{task};

    if (fields != nullptr) {
        fields->cloneBundle(task, true);
    }
    ErrorCode rc = task->init(user);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    task->setRawBody(rawBody);
    // The transfer runs on this thread: handing it to another and waiting for its end cost
    // two thread wake-ups per upload, more than the rest of a small upload on a kept
    // connection. The time-out is checked whenever libcurl reports progress (at least once
    // a second) and as the body is read.
    const auto deadline = started + std::chrono::seconds(timeout);
    task->runUntil(deadline);
    const bool timedOut = std::chrono::steady_clock::now() >= deadline;

    if (reply != nullptr) {
        *reply = task->takeReply();
    }
    UPLOAD_TASK_STATUS status = UPLOAD_TASK_STATUS_CREATED;
    task->getStatus(status);
    if (timedOut && status != UPLOAD_TASK_STATUS_SUCCEEDED) {
        return ERR_TIMEOUT;
    }
    if (status == UPLOAD_TASK_STATUS_SUCCEEDED) {
        return ALDRIX_OK;
    }
    if (task->replyTooLarge()) {
        return ERR_TOO_LARGE;
    }
    if (task->curlResult() != CURLE_OK) {
        return static_cast<ErrorCode>(task->curlResult());
    }
    if (task->httpStatus() != 200) {
        return static_cast<ErrorCode>(task->httpStatus());
    }
    return ERR_GENERAL;
}

}  // namespace Aldrix::net::http
