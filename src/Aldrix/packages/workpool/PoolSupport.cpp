#include "PoolSupport.h"

namespace Aldrix {
namespace workpool {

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

std::string makePoolTag(IThreadPool* pool) {
    std::string name;
    if (pool != nullptr) {
        name = pool->getBundleValueTemplate<std::string, VT_STRING>(
            "trackTag", DEFAULT_VALUE_VALUETYPE_SSTRING);
    }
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
