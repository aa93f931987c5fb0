// libcurl's entry points for every deliverable: libAldrix is the only one that links libcurl
// and hands its functions out as one fixed table ("net.download.ILibCurl", one process-wide
// object). The slot order is a contract between separately built deliverables: a slot never
// moves.
#pragma once

#include <cstdint>

#include "IAldrix.h"

namespace Aldrix::net {

// Slot numbers of the table, 0 to 255; slots 48 and up are null.
enum CURL_PROC_INDEX : int32_t {
    CURL_PROC_curl_easy_cleanup = 0,
    CURL_PROC_curl_easy_duphandle = 1,
    CURL_PROC_curl_easy_escape = 2,
    CURL_PROC_curl_easy_getinfo = 3,
    CURL_PROC_curl_easy_init = 4,
    CURL_PROC_curl_easy_pause = 5,
    CURL_PROC_Curl_easy_perform_wrapper = 6,  // curl_easy_perform, same arguments and result
    CURL_PROC_curl_easy_recv = 7,
    CURL_PROC_curl_easy_reset = 8,
    CURL_PROC_curl_easy_send = 9,
    CURL_PROC_curl_easy_setopt = 10,
    CURL_PROC_Curl_vsetopt_Wrapper = 11,  // (CURL*, CURLoption, va_list) -> CURLcode
    CURL_PROC_curl_easy_strerror = 12,
    CURL_PROC_curl_easy_unescape = 13,
    CURL_PROC_curl_escape = 14,
    CURL_PROC_curl_formadd = 15,
    CURL_PROC_curl_formadd2 = 16,  // (curl_httppost**, curl_httppost**, va_list) -> CURLFORMcode
    CURL_PROC_curl_formfree = 17,
    CURL_PROC_curl_formget = 18,
    CURL_PROC_curl_free = 19,
    CURL_PROC_curl_getdate = 20,
    CURL_PROC_curl_getenv = 21,
    CURL_PROC_curl_global_cleanup = 22,
    CURL_PROC_curl_global_init = 23,
    CURL_PROC_curl_global_init_mem = 24,
    CURL_PROC_curl_multi_add_handle = 25,
    CURL_PROC_curl_multi_assign = 26,
    CURL_PROC_curl_multi_cleanup = 27,
    CURL_PROC_curl_multi_fdset = 28,
    CURL_PROC_curl_multi_info_read = 29,
    CURL_PROC_curl_multi_init = 30,
    CURL_PROC_curl_multi_perform = 31,
    CURL_PROC_curl_multi_remove_handle = 32,
    CURL_PROC_curl_multi_setopt = 33,
    CURL_PROC_curl_multi_socket = 34,
    CURL_PROC_curl_multi_socket_action = 35,
    CURL_PROC_curl_multi_socket_all = 36,
    CURL_PROC_curl_multi_strerror = 37,
    CURL_PROC_curl_multi_timeout = 38,
    CURL_PROC_curl_share_cleanup = 39,
    CURL_PROC_curl_share_init = 40,
    CURL_PROC_curl_share_setopt = 41,
    CURL_PROC_curl_share_strerror = 42,
    CURL_PROC_curl_slist_append = 43,
    CURL_PROC_curl_slist_free_all = 44,
    CURL_PROC_curl_unescape = 45,
    CURL_PROC_curl_version = 46,
    CURL_PROC_curl_version_info = 47,
    CURL_PROC_FILLED_COUNT = 48,
    CURL_PROC_SLOT_COUNT = 256,
};

// The record that crosses the interface, filled by the callee into the caller's memory.
struct _CURL_PROC_TABLE {
    uint32_t size;      // always 2056, the size of the whole record
    uint32_t reserved;  // always 0
    const void* slot[CURL_PROC_SLOT_COUNT];
};
static_assert(sizeof(_CURL_PROC_TABLE) == 2056, "record size is part of the contract");

namespace download {

class ILibCurl : public IAldrixUnknown {
public:
    // Fills slots 0 to 47 (the same values on every call). 0xE0010004 for a null user.
    virtual ErrorCode init(IAldrixUser* user) = 0;
    // Copies the size word, the reserved word and all 256 slots into `table` (all null before
    // the first init). 0xE0010004 for a null user, and `table` stays untouched.
    virtual ErrorCode getCurlProcTable(IAldrixUser* user, _CURL_PROC_TABLE& table) = 0;

protected:
    ~ILibCurl() = default;
};
ALDRIX_INTERFACE_IDS(ILibCurl, "ILibCurl", "download.ILibCurl", "net.download.ILibCurl")

}  // namespace download
}  // namespace Aldrix::net
