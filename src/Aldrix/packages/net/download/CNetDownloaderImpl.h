// The downloader of package "net" (internal to libAldrix).
#pragma once

#include "AldrixObject.h"
#include "packages/net/download/INetDownloader.h"

namespace Aldrix::net::download {

// Both blocking downloads come down to createDownloadTask: the wide-character form converts its
// text and calls the narrow one, which makes a task, starts it and waits. The class adds no
// fields, so the state of a download lives in its task.
class CNetDownloaderImpl : public CObjectBaseImpl<CNetDownloaderImpl, INetDownloader> {
public:
    ErrorCode simpleDownloadToFileA(const IAldrixUser* user, const char* url, const char* savePath,
                                    unsigned* timeoutSeconds) override;
    ErrorCode simpleDownloadToFileW(const IAldrixUser* user, const wchar_t* url,
                                    const wchar_t* savePath, unsigned* timeoutSeconds) override;
    ErrorCode createDownloadTask(const IAldrixUser* user, const char* url, const char* savePath,
                                 unsigned* connectTimeoutSeconds, unsigned* downloadTimeoutSeconds,
                                 INetDownloadTask** task) override;
};

}  // namespace Aldrix::net::download
