#include "packages/net/download/CLibCurlImpl.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "packages/aldrix/AldrixKernel.h"
#include "system/lazylib.h"

namespace Aldrix::net::download {

namespace {

// libcurl and the libraries beneath it (TLS, Kerberos, LDAP, ...) cost several times more to
// map and relocate than the framework itself. Every executable binds libAldrix as it starts
// and few ever make a request, so libcurl is loaded by the first init, never at bind time.
constexpr char kCurlLibrary[] = "libcurl.so.4";

// libcurl's names in slot order; null for the slots that hold the framework's own wrappers.
constexpr const char* kSlotNames[CURL_PROC_FILLED_COUNT] = {
    "curl_easy_cleanup",
    "curl_easy_duphandle",
    "curl_easy_escape",
    "curl_easy_getinfo",
    "curl_easy_init",
    "curl_easy_pause",
    nullptr,  // curl_easy_perform behind a wrapper
    "curl_easy_recv",
    "curl_easy_reset",
    "curl_easy_send",
    "curl_easy_setopt",
    nullptr,  // vsetopt
    "curl_easy_strerror",
    "curl_easy_unescape",
    "curl_escape",
    "curl_formadd",
    nullptr,  // formadd2
    "curl_formfree",
    "curl_formget",
    "curl_free",
    "curl_getdate",
    "curl_getenv",
    "curl_global_cleanup",
    "curl_global_init",
    "curl_global_init_mem",
    "curl_multi_add_handle",
    "curl_multi_assign",
    "curl_multi_cleanup",
    "curl_multi_fdset",
    "curl_multi_info_read",
    "curl_multi_init",
    "curl_multi_perform",
    "curl_multi_remove_handle",
    "curl_multi_setopt",
    "curl_multi_socket",
    "curl_multi_socket_action",
    "curl_multi_socket_all",
    "curl_multi_strerror",
    "curl_multi_timeout",
    "curl_share_cleanup",
    "curl_share_init",
    "curl_share_setopt",
    "curl_share_strerror",
    "curl_slist_append",
    "curl_slist_free_all",
    "curl_unescape",
    "curl_version",
    "curl_version_info",
};

// libcurl as loaded once per process and never unloaded: the table's entries stay valid.
struct LoadedCurl {
    bool ok = false;
    const void* slot[CURL_PROC_FILLED_COUNT] = {};
    decltype(&curl_easy_perform) perform = nullptr;
    decltype(&curl_easy_setopt) setopt = nullptr;
    decltype(&curl_formadd) formadd = nullptr;
};

CURLcode performWrapper(CURL* handle);
CURLcode vsetoptSlot(CURL* handle, CURLoption option, va_list args);
CURLFORMcode formadd2Slot(curl_httppost** first, curl_httppost** last, va_list args);

LoadedCurl loadCurl() {
    LoadedCurl curl;
    sys::LazyLibrary library(kCurlLibrary);
    for (int i = 0; i < CURL_PROC_FILLED_COUNT; ++i) {
        if (kSlotNames[i] != nullptr) {
            curl.slot[i] = library.symbol(kSlotNames[i]);
        }
    }
    library.resolve(curl.perform, "curl_easy_perform");
    if (!library.complete()) {
        ALDRIX_LOG_ERROR << "加载curl网络库[" << kCurlLibrary << "]失败：" << library.failure();
        return LoadedCurl();
    }
    curl.slot[CURL_PROC_Curl_easy_perform_wrapper] = reinterpret_cast<const void*>(&performWrapper);
    curl.slot[CURL_PROC_Curl_vsetopt_Wrapper] = reinterpret_cast<const void*>(&vsetoptSlot);
    curl.slot[CURL_PROC_curl_formadd2] = reinterpret_cast<const void*>(&formadd2Slot);
    curl.setopt = reinterpret_cast<decltype(&curl_easy_setopt)>(
        const_cast<void*>(curl.slot[CURL_PROC_curl_easy_setopt]));
    curl.formadd = reinterpret_cast<decltype(&curl_formadd)>(
        const_cast<void*>(curl.slot[CURL_PROC_curl_formadd]));
    curl.ok = true;
    return curl;
}

// The process's libcurl; loaded by the first caller, also when that load failed (a broken
// installation does not heal while the process runs).
const LoadedCurl& curlLibrary() {
    static const LoadedCurl s_curl = loadCurl();
    return s_curl;
}

CURLcode performWrapper(CURL* handle) {
    return curlLibrary().perform(handle);
}

CURLcode vsetoptSlot(CURL* handle, CURLoption option, va_list args) {
    return CLibCurlImpl::vsetopt(handle, option, args);
}

CURLFORMcode formadd2Slot(curl_httppost** first, curl_httppost** last, va_list args) {
    try {
        return CLibCurlImpl::formadd2(first, last, args);
    } catch (...) {
        return CURL_FORMADD_MEMORY;
    }
}

}  // namespace

CLibCurlImpl::CLibCurlImpl() {
    std::memset(&m_table, 0, sizeof(m_table));
    m_table.size = sizeof(_CURL_PROC_TABLE);
    m_table.reserved = 0;
}

ErrorCode CLibCurlImpl::init(IAldrixUser* user) {
    if (user == nullptr) {
        return ERR_INVALID_ARG;
    }
    const LoadedCurl& curl = curlLibrary();
    if (!curl.ok) {
        return ERR_NOT_FOUND;
    }
    // Several loaders may get here at once; they all write the same values.
    for (int i = 0; i < CURL_PROC_FILLED_COUNT; ++i) {
        m_table.slot[i] = curl.slot[i];
    }
    return ALDRIX_OK;
}

ErrorCode CLibCurlImpl::getCurlProcTable(IAldrixUser* user, _CURL_PROC_TABLE& table) {
    if (user == nullptr) {
        return ERR_INVALID_ARG;
    }
    table.size = m_table.size;
    table.reserved = m_table.reserved;
    std::memcpy(table.slot, m_table.slot, sizeof(table.slot));
    return ALDRIX_OK;
}

CURLcode CLibCurlImpl::vsetopt(CURL* handle, CURLoption option, va_list args) {
    // libcurl reads an option's argument by the range its number lies in; read it the same
    // way so the value reaches libcurl exactly as a variadic call would pass it.
    const auto setopt = curlLibrary().setopt;
    if (setopt == nullptr) {
        return CURLE_FAILED_INIT;
    }
    const int number = static_cast<int>(option);
    if (number < CURLOPTTYPE_OBJECTPOINT) {
        const long value = va_arg(args, long);
        return setopt(handle, option, value);
    }
    if (number < CURLOPTTYPE_FUNCTIONPOINT) {
        void* value = va_arg(args, void*);
        return setopt(handle, option, value);
    }
    if (number < CURLOPTTYPE_OFF_T) {
        typedef void (*AnyFunction)();
        AnyFunction value = va_arg(args, AnyFunction);
        return setopt(handle, option, value);
    }
    if (number < CURLOPTTYPE_BLOB) {
        const curl_off_t value = va_arg(args, curl_off_t);
        return setopt(handle, option, value);
    }
    void* value = va_arg(args, void*);
    return setopt(handle, option, value);
}

CURLFORMcode CLibCurlImpl::formadd2(curl_httppost** first, curl_httppost** last, va_list args) {
    const auto formadd = curlLibrary().formadd;
    if (formadd == nullptr) {
        return CURL_FORMADD_DISABLED;
    }
    std::vector<curl_forms> forms;
    forms.reserve(16);
    for (;;) {
        const int option = va_arg(args, int);
        if (option == CURLFORM_END) {
            break;
        }
        if (option == CURLFORM_ARRAY) {
            // A caller's array in the list is read in place, as libcurl does; an array
            // inside it stays nested, and libcurl refuses it as it would.
            const curl_forms* inner = va_arg(args, const curl_forms*);
            if (inner == nullptr) {
                return CURL_FORMADD_NULL;
            }
            for (; inner->option != CURLFORM_END; ++inner) {
                forms.push_back(*inner);
            }
            continue;
        }
        curl_forms form;
        form.option = static_cast<CURLformoption>(option);
        switch (option) {
            case CURLFORM_NAMELENGTH:
            case CURLFORM_CONTENTSLENGTH:
            case CURLFORM_BUFFERLENGTH:
                form.value =
                    reinterpret_cast<const char*>(static_cast<intptr_t>(va_arg(args, long)));
                break;
            case CURLFORM_CONTENTLEN:
                form.value =
                    reinterpret_cast<const char*>(static_cast<intptr_t>(va_arg(args, curl_off_t)));
                break;
            default:
                form.value = va_arg(args, const char*);
                break;
        }
        forms.push_back(form);
    }
    curl_forms end;
    end.option = CURLFORM_END;
    end.value = nullptr;
    forms.push_back(end);
    return formadd(first, last, CURLFORM_ARRAY, forms.data(), CURLFORM_END);
}

}  // namespace Aldrix::net::download
