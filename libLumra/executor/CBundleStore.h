// The small value store behind the bundle operations of the executor and the extension: a
// copy of each value's bytes under its key, guarded by one lock.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "IDataBundle.h"

namespace lumra {

class CBundleStore {
public:
    // 0xE0010004 null or empty key, null data, length 0, or type 9 or 11; 0xE0011032 when the
    // key is present and `overwrite` is false (the stored value stays); else 0.
    Aldrix::ErrorCode put(const char* key, Aldrix::VALUETYPE type, const void* data, size_t length,
                          bool overwrite);
    // 0xE0010004 null or empty key or null length; 0xE0011030 absent; 0xE0011031 another
    // type; 0xE0010005 without a buffer or one shorter than the value (*length = needed);
    // else 0 with the bytes copied and *length = their count.
    Aldrix::ErrorCode get(const char* key, Aldrix::VALUETYPE type, unsigned char* buffer,
                          size_t* length);

private:
    struct Value {
        Aldrix::VALUETYPE type;
        std::vector<unsigned char> bytes;
    };
    std::mutex m_lock;
    std::map<std::string, Value> m_values;
};

}  // namespace lumra
