#include "BundleRead.h"

#include <cstdlib>
#include <cstring>

namespace PluginQuorvex {

namespace {

constexpr size_t kFirstReadSize = 1024;

int32_t int32From(const unsigned char* bytes, size_t length) {
    unsigned char four[sizeof(int32_t)] = {};
    std::memcpy(four, bytes, length < sizeof(four) ? length : sizeof(four));
    int32_t v = 0;
    std::memcpy(&v, four, sizeof(v));
    return v;
}

}  // namespace

bool readBundleInt32(Aldrix::IDataBundleBase* bundle, const char* key, int32_t* value) {
    if (bundle == nullptr || key == nullptr || value == nullptr) {
        return false;
    }
    unsigned char first[kFirstReadSize] = {};
    size_t length = sizeof(first);
    Aldrix::ErrorCode rc = bundle->getBundleValue(key, Aldrix::VT_INT32, first, &length);
    if (rc == Aldrix::ALDRIX_OK) {
        *value = int32From(first, length < sizeof(first) ? length : sizeof(first));
        return true;
    }
    if (rc != Aldrix::ERR_BUFFER_TOO_SMALL || length == 0) {
        return false;
    }
    const size_t reported = length;
    auto* second = static_cast<unsigned char*>(std::calloc(reported, 1));
    if (second == nullptr) {
        return false;
    }
    size_t secondLength = reported;
    rc = bundle->getBundleValue(key, Aldrix::VT_INT32, second, &secondLength);
    if (rc == Aldrix::ALDRIX_OK) {
        *value = int32From(second, secondLength < reported ? secondLength : reported);
    }
    std::free(second);
    return rc == Aldrix::ALDRIX_OK;
}

}  // namespace PluginQuorvex
