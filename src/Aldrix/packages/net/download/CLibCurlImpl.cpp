#include "packages/net/download/CLibCurlImpl.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace Aldrix::net::download {

namespace {

CURLcode performWrapper(CURL* handle) {
    return curl_easy_perform(handle);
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

template <class F>
const void* entry(F* fn) {
    return reinterpret_cast<const void*>(fn);
}

// libcurl's functions in slot order; variadic ones decay like any other.
void fillSlots(const void** slot) {
    const void* filled[CURL_PROC_FILLED_COUNT] = {
        entry(&curl_easy_cleanup),
        entry(&curl_easy_duphandle),
        entry(&curl_easy_escape),
        entry(&curl_easy_getinfo),
        entry(&curl_easy_init),
        entry(&curl_easy_pause),
        entry(&performWrapper),
        entry(&curl_easy_recv),
        entry(&curl_easy_reset),
        entry(&curl_easy_send),
        entry(&curl_easy_setopt),
        entry(&vsetoptSlot),
        entry(&curl_easy_strerror),
        entry(&curl_easy_unescape),
        entry(&curl_escape),
        entry(&curl_formadd),
        entry(&formadd2Slot),
        entry(&curl_formfree),
        entry(&curl_formget),
        entry(&curl_free),
        entry(&curl_getdate),
        entry(&curl_getenv),
        entry(&curl_global_cleanup),
        entry(&curl_global_init),
        entry(&curl_global_init_mem),
        entry(&curl_multi_add_handle),
        entry(&curl_multi_assign),
        entry(&curl_multi_cleanup),
        entry(&curl_multi_fdset),
        entry(&curl_multi_info_read),
        entry(&curl_multi_init),
        entry(&curl_multi_perform),
        entry(&curl_multi_remove_handle),
        entry(&curl_multi_setopt),
        entry(&curl_multi_socket),
        entry(&curl_multi_socket_action),
        entry(&curl_multi_socket_all),
        entry(&curl_multi_strerror),
        entry(&curl_multi_timeout),
        entry(&curl_share_cleanup),
        entry(&curl_share_init),
        entry(&curl_share_setopt),
        entry(&curl_share_strerror),
        entry(&curl_slist_append),
        entry(&curl_slist_free_all),
        entry(&curl_unescape),
        entry(&curl_version),
        entry(&curl_version_info),
    };
    for (int i = 0; i < CURL_PROC_FILLED_COUNT; ++i) {
        slot[i] = filled[i];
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
    // Several loaders may get here at once; they all write the same values.
    fillSlots(m_table.slot);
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
    // way so the value reaches libcurl exactly as a variadic call would pass it. The
    // parentheses keep the type-checking macro out: the option is not a constant here.
    const int number = static_cast<int>(option);
    if (number < CURLOPTTYPE_OBJECTPOINT) {
        const long value = va_arg(args, long);
        return (curl_easy_setopt)(handle, option, value);
    }
    if (number < CURLOPTTYPE_FUNCTIONPOINT) {
        void* value = va_arg(args, void*);
        return (curl_easy_setopt)(handle, option, value);
    }
    if (number < CURLOPTTYPE_OFF_T) {
        typedef void (*AnyFunction)();
        AnyFunction value = va_arg(args, AnyFunction);
        return (curl_easy_setopt)(handle, option, value);
    }
    if (number < CURLOPTTYPE_BLOB) {
        const curl_off_t value = va_arg(args, curl_off_t);
        return (curl_easy_setopt)(handle, option, value);
    }
    void* value = va_arg(args, void*);
    return (curl_easy_setopt)(handle, option, value);
}

CURLFORMcode CLibCurlImpl::formadd2(curl_httppost** first, curl_httppost** last, va_list args) {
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
    return (curl_formadd)(first, last, CURLFORM_ARRAY, forms.data(), CURLFORM_END);
}

}  // namespace Aldrix::net::download
