#include "PoolSupport.h"

#include <cstring>
#include <vector>

namespace Aldrix {
namespace workpool {

namespace {

// Reads one value into a zeroed buffer of `first` bytes, once more at the reported size
// when that is too small. The buffer holds at least `first` bytes, so a shorter stored
// value reads as if padded with zero bytes.
bool readBundleBytes(IDataBundleBase* bundle, const char* key, VALUETYPE type, size_t first,
                     std::vector<unsigned char>& out) {
    if (bundle == nullptr) {
        return false;
    }
    out.assign(first, 0);
    size_t len = out.size();
    ErrorCode rc = bundle->getBundleValue(key, type, out.data(), &len);
    if (rc == ERR_BUFFER_TOO_SMALL) {
        out.assign(len > first ? len : first, 0);
        len = out.size();
        rc = bundle->getBundleValue(key, type, out.data(), &len);
    }
    return rc == ALDRIX_OK;
}

}  // namespace

std::string hexText(uintptr_t value) {
    static const char kDigits[] = "0123456789abcdef";
    char buf[2 * sizeof(uintptr_t) + 1];
    char* p = buf + sizeof(buf);
    *--p = '\0';
    do {
        *--p = kDigits[value & 0x0F];
        value >>= 4;
    } while (value != 0);
    return std::string(p);
}

std::string readBundleText(IDataBundleBase* bundle, const char* key, VALUETYPE type) {
    std::vector<unsigned char> buf;
    if (!readBundleBytes(bundle, key, type, 8192, buf)) {
        return std::string();
    }
    const char* text = reinterpret_cast<const char*>(buf.data());
    return std::string(text, strnlen(text, buf.size()));
}

int32_t readBundleInt32(IDataBundleBase* bundle, const char* key, int32_t fallback) {
    std::vector<unsigned char> buf;
    if (!readBundleBytes(bundle, key, VT_INT32, 1024, buf)) {
        return fallback;
    }
    int32_t value = 0;
    std::memcpy(&value, buf.data(), sizeof(value));
    return value;
}

std::string makePoolTag(IThreadPool* pool) {
    std::string name = readBundleText(pool, "trackTag", VT_STRING);
    if (!name.empty()) {
        return "[" + name + "]";
    }
    return "[0x" + hexText(reinterpret_cast<uintptr_t>(pool)) + "]";
}

bool sameIdentity(IAldrixUnknown* a, IAldrixUnknown* b) {
    if (a == nullptr || b == nullptr) {
        return false;
    }
    void* ua = nullptr;
    void* ub = nullptr;
    bool same = false;
    if (a->queryInterface("IAldrixUnknown", &ua) == ALDRIX_OK && ua != nullptr) {
        if (b->queryInterface("IAldrixUnknown", &ub) == ALDRIX_OK && ub != nullptr) {
            same = ua == ub;
            static_cast<IAldrixUnknown*>(ub)->release();
        }
        static_cast<IAldrixUnknown*>(ua)->release();
    }
    return same;
}

}  // namespace workpool
}  // namespace Aldrix
