// The client side of libAldrix's libcurl table: every deliverable that makes HTTP requests
// compiles this header and reaches libcurl only through the slots it hands out.
//
//   CNetBaseLoader* loader = netBaseLoader();
//   loader->setUser(user);  // once, before the first lookup
//   auto init = curlProcAs<CURL* (*)()>(loader, CURL_PROC_curl_easy_init);
//
// Its errors go through the system layer's log seam: in libAldrix to the framework log, in a
// client deliverable to its own module log.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "AldrixObject.h"
#include "IAldrix.h"
#include "packages/net/CurlDefs.h"
#include "packages/net/download/ILibCurl.h"
#include "system/logseam.h"

namespace Aldrix::net {

// One per deliverable (static_single_instance), never destroyed. Once the table is obtained
// it never changes and is read without locking; a failed attempt caches nothing.
class CNetBaseLoader {
public:
    CNetBaseLoader() { std::memset(&m_table, 0, sizeof(m_table)); }
    CNetBaseLoader(const CNetBaseLoader&) = delete;
    CNetBaseLoader& operator=(const CNetBaseLoader&) = delete;

    // The user through which the table is obtained; the loader keeps a reference of its own
    // and releases the user it held before. Set it before the first lookup.
    void setUser(IAldrixUser* user) {
        IAldrixUser* old = m_user.load();
        if (old == user) {
            return;
        }
        if (user != nullptr) {
            user->addRef();
        }
        old = m_user.exchange(user);
        if (old != nullptr) {
            old->release();
        }
    }
    IAldrixUser* user() const { return m_user.load(); }

    // The entry point in slot `index`; null without a user (logged every time), for an index
    // outside 0 to 255, while the table cannot be obtained, and for the empty slots 48-255.
    const void* getCurlProcAddress(CURL_PROC_INDEX index) {
        if (m_user.load() == nullptr) {
            SYS_LOG_ERROR << "未设置AldrixUser，无法使用curl网络库的功能";
            return nullptr;
        }
        if (static_cast<int32_t>(index) < 0 || static_cast<int32_t>(index) > 255) {
            return nullptr;
        }
        if (!_init()) {
            return nullptr;
        }
        return m_table.slot[index];
    }

    // Whether the table is available; obtains it on first success, under the lock.
    bool _init() {
        if (m_initialized.load(std::memory_order_acquire)) {
            return true;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_initialized.load(std::memory_order_relaxed)) {
            return true;
        }
        IAldrixUser* user = m_user.load();
        if (user == nullptr) {
            return false;
        }
        void* raw = nullptr;
        const ErrorCode rc =
            user->createAldrixInterface(download::ALDRIXInterface_package_ILibCurl, &raw);
        download::ILibCurl* curl = static_cast<download::ILibCurl*>(raw);
        if (rc != ALDRIX_OK && curl != nullptr) {
            curl->release();
            curl = nullptr;
        }
        if (curl == nullptr) {
            SYS_LOG_ERROR << "获取接口[net.download.ILibCurl]失败！错误码[" << std::hex
                          << static_cast<uint32_t>(ERR_NO_INTERFACE) << "]";
            return false;
        }
        if (curl->init(user) != ALDRIX_OK) {
            curl->release();
            return false;
        }
        const bool ok = curl->getCurlProcTable(user, m_table) == ALDRIX_OK;
        curl->release();
        m_initialized.store(ok, std::memory_order_release);
        return ok;
    }

private:
    std::atomic<IAldrixUser*> m_user{nullptr};
    std::atomic<bool> m_initialized{false};
    std::mutex m_lock;
    _CURL_PROC_TABLE m_table;
};

// Slot types of the entries the free functions below call.
typedef CURLcode (*PFN_Curl_vsetopt_Wrapper)(CURL*, CURLoption, va_list);
typedef CURLcode (*PFN_curl_easy_getinfo)(CURL*, CURLINFO, ...);
typedef CURLFORMcode (*PFN_curl_formadd2)(curl_httppost**, curl_httppost**, va_list);

inline CNetBaseLoader* netBaseLoader() {
    return static_single_instance<CNetBaseLoader>::get();
}

// The entry point in slot `index` of `loader` as the function type F; null when unavailable.
template <class F>
F curlProcAs(CNetBaseLoader* loader, CURL_PROC_INDEX index) {
    return reinterpret_cast<F>(const_cast<void*>(loader->getCurlProcAddress(index)));
}

// curl_easy_setopt through the table: 2 (CURLE_FAILED_INIT) when slot 11 is unavailable, 43
// (CURLE_BAD_FUNCTION_ARGUMENT) for a null handle, else the slot's result.
inline int Curl_easy_setopt(CURL* handle, int option, ...) {
    auto fn = curlProcAs<PFN_Curl_vsetopt_Wrapper>(netBaseLoader(), CURL_PROC_Curl_vsetopt_Wrapper);
    if (fn == nullptr) {
        return CURLE_FAILED_INIT;
    }
    if (handle == nullptr) {
        return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    va_list args;
    va_start(args, option);
    const CURLcode rc = fn(handle, static_cast<CURLoption>(option), args);
    va_end(args);
    return rc;
}

// curl_easy_getinfo through the table with the one pointer that receives the value: 2 when
// slot 3 is unavailable. The handle is not checked.
inline int Curl_easy_getinfo(CURL* handle, int info, ...) {
    auto fn = curlProcAs<PFN_curl_easy_getinfo>(netBaseLoader(), CURL_PROC_curl_easy_getinfo);
    if (fn == nullptr) {
        return CURLE_FAILED_INIT;
    }
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    return fn(handle, static_cast<CURLINFO>(info), out);
}

// curl_formadd through the table: 3 (CURL_FORMADD_NULL) when slot 16 is unavailable.
inline int Curl_formadd(curl_httppost** first, curl_httppost** last, ...) {
    auto fn = curlProcAs<PFN_curl_formadd2>(netBaseLoader(), CURL_PROC_curl_formadd2);
    if (fn == nullptr) {
        return CURL_FORMADD_NULL;
    }
    va_list args;
    va_start(args, last);
    const CURLFORMcode rc = fn(first, last, args);
    va_end(args);
    return rc;
}

}  // namespace Aldrix::net
