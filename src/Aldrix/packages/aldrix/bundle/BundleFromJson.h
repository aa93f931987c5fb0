// Reading a bundle back from its JSON form, shared by the serializers of named and of numbered
// bundles: the two differ only in how a member name becomes a key.
#pragma once

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "BundleJson.h"
#include "packages/encoding/json/IJsonNode.h"

namespace Aldrix {
namespace bundlejson {

// Longest member name that reading the names of a JSON value object hands out (its name
// buffer is 64 KiB with the NUL); a longer one refuses the whole document.
inline constexpr size_t kLongestMemberName = 64 * 1024 - 1;

// Whether a member from `it` on has a name that cannot be read.
inline bool unreadableNameFrom(Json::ValueConstIterator it, Json::ValueConstIterator end) {
    for (; it != end; ++it) {
        const char* nameEnd = nullptr;
        const char* name = it.memberName(&nameEnd);
        if (name != nullptr && static_cast<size_t>(nameEnd - name) > kLongestMemberName) {
            return true;
        }
    }
    return false;
}

// The members "type" and "value" of an entry object (null where missing). An entry has two
// members as a rule, so walking them beats two lookups.
inline void entryMembers(const Json::Value& entry, const Json::Value*& type,
                         const Json::Value*& value) {
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        const char* nameEnd = nullptr;
        const char* name = it.memberName(&nameEnd);
        const size_t length = name != nullptr ? static_cast<size_t>(nameEnd - name) : 0;
        if (length == 4 && std::memcmp(name, "type", 4) == 0) {
            type = &*it;
        } else if (length == 5 && std::memcmp(name, "value", 5) == 0) {
            value = &*it;
        }
    }
}

// Makes a new bundle of `Impl`, asked for as `iid`, into `made`.
template <class Impl, class Ptr>
ErrorCode newBundle(const char* iid, Ptr& made) {
    IAldrixUnknown* unk = nullptr;
    if (Impl::InternalCreateInstance(&unk) != ALDRIX_OK || unk == nullptr) {
        return ERR_NO_INTERFACE;
    }
    unk->queryInterface(iid, made.receiveVoid());
    unk->release();
    return made ? ALDRIX_OK : ERR_NO_INTERFACE;
}

// Makes a bundle of `Impl` (asked for as `iid`, held as `Ptr`) into `*bundle` from `json`, an
// object whose members are entries {"type": <int>, "value": <value>}. `keyOf(name, length, key)`
// turns a member name (NUL-terminated at `length`) into the bundle's key and refuses names
// that are none. Unnamed members are passed over. An entry whose value does not fit its type
// is skipped. Errors: ERR_JSON_SHAPE (not an object, a member name of more than 64 KiB, a
// refused name, an entry without an integer "type" or without "value"), ERR_NO_INTERFACE,
// and those of storing a value.
template <class Impl, class Ptr, class Key, class Out, class KeyOf>
ErrorCode bundleFromJson(const ISafeJsonValue* json, const char* iid, Out** bundle, KeyOf keyOf) {
    if (!json->isObject()) {
        return ERR_JSON_SHAPE;
    }
    std::vector<unsigned char> bytes;
    // The framework's own values are read on their JSON nodes directly, member by member in
    // the object's order: the same rules without copying the names, looking each member up
    // again or making a value object per lookup.
    if (const Json::Value* root = encoding::json::jsonNodeOf(json)) {
        Ptr made;
        ErrorCode rc = newBundle<Impl>(iid, made);
        // An unreadable name anywhere is found before anything else is looked at.
        auto fail = [&](ErrorCode code, Json::ValueConstIterator from) {
            return unreadableNameFrom(from, root->end()) ? ERR_JSON_SHAPE : code;
        };
        if (rc != ALDRIX_OK) {
            return fail(rc, root->begin());
        }
        for (auto it = root->begin(); it != root->end(); ++it) {
            const char* nameEnd = nullptr;
            const char* name = it.memberName(&nameEnd);
            const size_t length = name != nullptr ? static_cast<size_t>(nameEnd - name) : 0;
            if (length == 0) {
                continue;
            }
            if (length > kLongestMemberName) {
                return ERR_JSON_SHAPE;
            }
            Key key{};
            if (!keyOf(name, length, key)) {
                return fail(ERR_JSON_SHAPE, std::next(it));
            }
            const Json::Value* entry = &*it;
            if (std::memchr(name, '\0', length) != nullptr) {
                // Looked up by name, a name with a NUL in it stands for the text before the NUL.
                entry = root->find(name, name + std::strlen(name));
            }
            const Json::Value* typeValue = nullptr;
            const Json::Value* value = nullptr;
            if (entry != nullptr && entry->isObject()) {
                entryMembers(*entry, typeValue, value);
            }
            if (typeValue == nullptr || value == nullptr || !typeValue->isInt()) {
                return fail(ERR_JSON_SHAPE, std::next(it));
            }
            const int type = static_cast<int>(typeValue->asInt());
            // Plain text is stored from the node's own copy.
            const void* data = storedTextOf(type, *value);
            size_t size = data != nullptr ? std::strlen(static_cast<const char*>(data)) + 1 : 0;
            if (data == nullptr) {
                bytes.clear();
                if (!bytesFromJsonNode(type, *value, bytes)) {
                    continue;
                }
                data = bytes.data();
                size = bytes.size();
            }
            rc = made->putBundleValue(key, static_cast<VALUETYPE>(type), data, size, false);
            if (rc != ALDRIX_OK) {
                return fail(rc, std::next(it));
            }
        }
        *bundle = made.detach();
        return ALDRIX_OK;
    }
    ErrorCode rc = ALDRIX_OK;
    const std::vector<std::string> names = json->getMemberNames(&rc);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    Ptr made;
    rc = newBundle<Impl>(iid, made);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    auto* source = const_cast<ISafeJsonValue*>(json);
    for (const std::string& name : names) {
        Key key{};
        if (!keyOf(name.c_str(), name.size(), key)) {
            return ERR_JSON_SHAPE;
        }
        ISafeJsonValue* entry = source->getValueByNameNoInsert(name.c_str(), nullptr);
        if (!entry->isObject() || !entry->isMember("type", nullptr) ||
            !entry->isMember("value", nullptr)) {
            return ERR_JSON_SHAPE;
        }
        ISafeJsonValue* typeValue = entry->getValueByNameNoInsert("type", nullptr);
        if (!typeValue->isInt()) {
            return ERR_JSON_SHAPE;
        }
        const int type = typeValue->asInt(0, nullptr);
        ISafeJsonValue* value = entry->getValueByNameNoInsert("value", nullptr);
        bytes.clear();
        if (!bytesFromJson(type, value, bytes)) {
            continue;
        }
        rc = made->putBundleValue(key, static_cast<VALUETYPE>(type), bytes.data(), bytes.size(),
                                  false);
        if (rc != ALDRIX_OK) {
            return rc;
        }
    }
    *bundle = made.detach();
    return ALDRIX_OK;
}

}  // namespace bundlejson
}  // namespace Aldrix
