// Reading a bundle back from its JSON form, shared by the serializers of named and of numbered
// bundles: the two differ only in how a member name becomes a key.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "BundleJson.h"
#include "packages/encoding/json/CJsonValueImpl.h"

namespace Aldrix {
namespace bundlejson {

// Makes a bundle of `Impl` (asked for as `iid`, held as `Ptr`) into `*bundle` from `json`, an
// object whose members are entries {"type": <int>, "value": <value>}. `keyOf(name, key)` turns a
// member name into the bundle's key and refuses names that are none. An entry whose value does not
// fit its type is skipped. Errors: ERR_JSON_SHAPE (not an object, a refused name, an entry
// without an integer "type" or without "value"), ERR_NO_INTERFACE, and those of reading the
// names and of storing a value.
template <class Impl, class Ptr, class Key, class Out, class KeyOf>
ErrorCode bundleFromJson(const ISafeJsonValue* json, const char* iid, Out** bundle, KeyOf keyOf) {
    if (!json->isObject()) {
        return ERR_JSON_SHAPE;
    }
    ErrorCode rc = ALDRIX_OK;
    const std::vector<std::string> names = json->getMemberNames(&rc);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    IAldrixUnknown* unk = nullptr;
    if (Impl::InternalCreateInstance(&unk) != ALDRIX_OK || unk == nullptr) {
        return ERR_NO_INTERFACE;
    }
    Ptr made;
    unk->queryInterface(iid, made.receiveVoid());
    unk->release();
    if (!made) {
        return ERR_NO_INTERFACE;
    }
    std::vector<unsigned char> bytes;
    auto store = [&](const auto& key, int type) {
        return made->putBundleValue(key, static_cast<VALUETYPE>(type), bytes.data(), bytes.size(),
                                    false);
    };
    // The framework's own values are read on their JSON nodes directly: the same rules
    // without a value object per lookup.
    if (const Json::Value* root = encoding::json::jsonNodeOf(json)) {
        for (const std::string& name : names) {
            Key key{};
            if (!keyOf(name, key)) {
                return ERR_JSON_SHAPE;
            }
            const Json::Value* entry =
                root->find(name.c_str(), name.c_str() + std::strlen(name.c_str()));
            if (entry == nullptr || !entry->isObject()) {
                return ERR_JSON_SHAPE;
            }
            const Json::Value* typeValue = entry->find("type", "type" + 4);
            const Json::Value* value = entry->find("value", "value" + 5);
            if (typeValue == nullptr || value == nullptr || !typeValue->isInt()) {
                return ERR_JSON_SHAPE;
            }
            const int type = static_cast<int>(typeValue->asInt());
            bytes.clear();
            if (!bytesFromJsonNode(type, *value, bytes)) {
                continue;
            }
            rc = store(key, type);
            if (rc != ALDRIX_OK) {
                return rc;
            }
        }
        *bundle = made.detach();
        return ALDRIX_OK;
    }
    auto* source = const_cast<ISafeJsonValue*>(json);
    for (const std::string& name : names) {
        Key key{};
        if (!keyOf(name, key)) {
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
        rc = store(key, type);
        if (rc != ALDRIX_OK) {
            return rc;
        }
    }
    *bundle = made.detach();
    return ALDRIX_OK;
}

}  // namespace bundlejson
}  // namespace Aldrix
