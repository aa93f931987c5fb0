// What the helper's test drivers (programs running zqHelper's entry in a staged tree) share:
// their own directory and objects made through the helper's user.
#pragma once

#include <unistd.h>

#include <string>

#include "AldrixClient.h"
#include "CHelperImpl.h"

namespace zqhdriver {

// The directory of the running driver, with its trailing '/'.
inline std::string exeDir() {
    char exe[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    const std::string path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    return path.substr(0, path.rfind('/') + 1);
}

// An object of interface `id` made through the helper's user; null when refused.
template <class I>
I* make(const char* id) {
    void* p = nullptr;
    if (zqhelper::CHelperImpl::instance()->user()->createAldrixInterface(id, &p) != 0) {
        return nullptr;
    }
    return static_cast<I*>(p);
}

inline void putText(Aldrix::IDataBundleBase* bundle, const char* key, const std::string& text) {
    bundle->putBundleValue(key, Aldrix::VT_UTF8, text.c_str(), text.size() + 1, true);
}

}  // namespace zqhdriver
