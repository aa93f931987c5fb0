// The value storage shared by the string- and integer-keyed bundles: an ordered map of owned
// byte blocks. It takes no lock; the owning bundle serialises access.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "IDataBundle.h"

namespace Aldrix {
namespace bundle {

// One stored value: its type and an owned copy of the caller's bytes (length >= 1).
struct BundleValueAtom {
    VALUETYPE type = VT_BOOL;
    void* data = nullptr;
    size_t length = 0;

    BundleValueAtom() = default;
    BundleValueAtom(VALUETYPE t, void* d, size_t n) : type(t), data(d), length(n) {}
    BundleValueAtom(const BundleValueAtom&) = delete;
    BundleValueAtom& operator=(const BundleValueAtom&) = delete;
    BundleValueAtom(BundleValueAtom&& o) noexcept : type(o.type), data(o.data), length(o.length) {
        o.data = nullptr;
        o.length = 0;
    }
    ~BundleValueAtom() { std::free(data); }
};

inline bool isRefusedValueType(VALUETYPE type) {
    return type == 9 || type == VT_WCHAR;
}

// Key is the stored key type; lookups take any type the transparent comparator accepts
// (std::string_view for text keys, so a lookup allocates nothing).
template <class Key>
class BundleValueMap {
public:
    using Map = std::map<Key, BundleValueAtom, std::less<>>;

    // Stores a copy; the new block is made before the old one is freed so that a failed
    // allocation leaves the old value in place. 0xE0011032 when present and !overwrite,
    // 0xE0010003 when memory runs out.
    template <class K>
    ErrorCode put(const K& key, VALUETYPE type, const void* data, size_t length, bool overwrite) {
        // One descent: the position found is both the match and the hint for a new entry.
        auto it = m_map.lower_bound(key);
        const bool present = it != m_map.end() && !m_map.key_comp()(key, it->first);
        if (present && !overwrite) {
            return ERR_KEY_EXISTS;
        }
        void* block = std::malloc(length);
        if (block == nullptr) {
            return ERR_OUT_OF_MEMORY;
        }
        std::memcpy(block, data, length);
        if (present) {
            std::free(it->second.data);
            it->second.type = type;
            it->second.data = block;
            it->second.length = length;
            return ALDRIX_OK;
        }
        // Until the map has taken it over, the local atom owns the block and frees it on
        // failure.
        BundleValueAtom atom(type, block, length);
        try {
            m_map.emplace_hint(it, Key(key), std::move(atom));
        } catch (const std::bad_alloc&) {
            return ERR_OUT_OF_MEMORY;
        }
        return ALDRIX_OK;
    }

    template <class K>
    ErrorCode erase(const K& key) {
        auto it = m_map.find(key);
        if (it == m_map.end()) {
            return ERR_KEY_NOT_FOUND;
        }
        m_map.erase(it);
        return ALDRIX_OK;
    }

    template <class K>
    BundleValueAtom* find(const K& key) {
        auto it = m_map.find(key);
        return it == m_map.end() ? nullptr : &it->second;
    }

    // The steps of a typed read after the argument checks.
    template <class K>
    ErrorCode copyOut(const K& key, VALUETYPE type, unsigned char* buffer, size_t* length) {
        const BundleValueAtom* atom = find(key);
        if (atom == nullptr) {
            return ERR_KEY_NOT_FOUND;
        }
        if (atom->type != type) {
            return ERR_TYPE_MISMATCH;
        }
        if (buffer == nullptr || *length < atom->length) {
            *length = atom->length;
            return ERR_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, atom->data, atom->length);
        *length = atom->length;
        return ALDRIX_OK;
    }

    // The type and a copy of the bytes of `key` in one lookup; false when it is absent.
    template <class K>
    bool read(const K& key, VALUETYPE& type, std::vector<unsigned char>& bytes) {
        const BundleValueAtom* atom = find(key);
        if (atom == nullptr) {
            return false;
        }
        const auto* p = static_cast<const unsigned char*>(atom->data);
        bytes.assign(p, p + atom->length);
        type = atom->type;
        return true;
    }

    template <class K>
    ErrorCode raw(const K& key, VALUETYPE type, void** data, size_t** length) {
        BundleValueAtom* atom = find(key);
        if (atom == nullptr) {
            return ERR_KEY_NOT_FOUND;
        }
        if (atom->type != type) {
            return ERR_TYPE_MISMATCH;
        }
        *data = atom->data;
        if (length != nullptr) {
            *length = &atom->length;
        }
        return ALDRIX_OK;
    }

    void clear() { m_map.clear(); }
    size_t size() const { return m_map.size(); }
    const Map& entries() const { return m_map; }

    // One entry copied out, for use after the owner's lock is let go.
    struct Copy {
        Key key;
        VALUETYPE type;
        std::vector<unsigned char> bytes;
    };
    // Every entry in key order (std::bad_alloc when memory runs out).
    std::vector<Copy> copyAll() const {
        std::vector<Copy> out;
        out.reserve(m_map.size());
        for (const auto& entry : m_map) {
            const auto* p = static_cast<const unsigned char*>(entry.second.data);
            out.push_back(Copy{entry.first, entry.second.type,
                               std::vector<unsigned char>(p, p + entry.second.length)});
        }
        return out;
    }
    // Hands every entry, in key order, to put(key, type, bytes, length): copied out while
    // `owner` (the bundle's lock over this map) is held and handed over after it is let go,
    // since a target being cloned into the bundle at the same moment holds its own lock while
    // it waits for ours. ERR_OUT_OF_MEMORY when the copies do not fit.
    template <class Put>
    ErrorCode putEachAfter(std::mutex& owner, Put&& put) const {
        std::vector<Copy> values;
        try {
            std::lock_guard<std::mutex> lock(owner);
            values = copyAll();
        } catch (const std::bad_alloc&) {
            return ERR_OUT_OF_MEMORY;
        }
        for (const Copy& value : values) {
            put(value.key, value.type, value.bytes.data(), value.bytes.size());
        }
        return ALDRIX_OK;
    }

private:
    Map m_map;
};

}  // namespace bundle
}  // namespace Aldrix
