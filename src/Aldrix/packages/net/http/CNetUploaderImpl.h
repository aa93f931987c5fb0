// The uploader of package "net" (internal to libAldrix): blocking uploads, one task each.
#pragma once

#include "AldrixObject.h"
#include "packages/net/http/INetUploader.h"

namespace Aldrix::net::http {

class CNetUploaderImpl : public CObjectBaseImpl<CNetUploaderImpl, INetUploaderV2> {
public:
    ErrorCode queryInterface(const char* name, void** out) override;

    ErrorCode simpleUploadFileA(const IAldrixUser* user, const char* url, const char* headers,
                                const char* caFile, const char* filePath, IDataBundle* fields,
                                unsigned* timeoutSeconds) override;
    ErrorCode simpleUploadFileW(const IAldrixUser* user, const wchar_t* url, const wchar_t* headers,
                                const wchar_t* caFile, const wchar_t* filePath, IDataBundle* fields,
                                unsigned* timeoutSeconds) override;
    ErrorCode uploadFile(const IAldrixUser* user, const char* filePath, const char* url,
                         const char* headers, const char* caFile, IDataBundle* fields,
                         encoding::json::ISafeJsonValue** reply, unsigned* timeoutSeconds) override;

private:
    ErrorCode upload(const IAldrixUser* user, const char* url, const char* headers,
                     const char* caFile, const char* filePath, IDataBundle* fields, bool rawBody,
                     encoding::json::ISafeJsonValue** reply, const unsigned* timeoutSeconds);
};

}  // namespace Aldrix::net::http
