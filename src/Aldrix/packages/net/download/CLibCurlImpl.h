// The process-wide libcurl table object of package "net" (internal to libAldrix).
#pragma once

#include <cstdarg>

#include "AldrixObject.h"
#include "packages/net/CurlDefs.h"
#include "packages/net/download/ILibCurl.h"

namespace Aldrix::net::download {

class CLibCurlImpl : public CObjectBaseImpl<CLibCurlImpl, ILibCurl>, public singleton_object {
public:
    CLibCurlImpl();

    ErrorCode init(IAldrixUser* user) override;
    ErrorCode getCurlProcTable(IAldrixUser* user, _CURL_PROC_TABLE& table) override;

    // Slot 11: one option of curl_easy_setopt whose single argument comes from `args`, read
    // at the type libcurl reads it for that option's number range.
    static CURLcode vsetopt(CURL* handle, CURLoption option, va_list args);
    // Slot 16: curl_formadd with its option list in `args`, passed to libcurl as one
    // CURLFORM_ARRAY; the length options are read at their libcurl types.
    static CURLFORMcode formadd2(curl_httppost** first, curl_httppost** last, va_list args);

private:
    _CURL_PROC_TABLE m_table;
};

}  // namespace Aldrix::net::download
