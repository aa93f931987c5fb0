#include "CDataBundleSerializerImpl.h"

#include <vector>

#include "AldrixPackageImpl.h"
#include "BundleFromJson.h"
#include "CDataBundleImpl.h"
#include "packages/aldrix/AldrixKernel.h"
#include "packages/encoding/json/IJsonNode.h"

namespace Aldrix {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ALDRIX, "IDataBundleSerializer", 1, CDataBundleSerializerImpl);

using bundlejson::JsonPtr;
using encoding::json::ISafeJsonValue;
using encoding::json::JsonValueType;

namespace {}  // namespace

CDataBundleSerializerImpl::CDataBundleSerializerImpl()
    : m_factory(builtinSingleton<encoding::json::ISafeJsonValueFactory>(
          encoding::json::ALDRIXInterface_package_ISafeJsonValueFactory)) {}

ErrorCode CDataBundleSerializerImpl::_getMappedKeyAndType(const char* key, VALUETYPE type,
                                                          SerializeControl* control,
                                                          std::string& name,
                                                          JsonValueType& kind) const {
    name = key;
    kind = bundlejson::defaultKind(type, false);
    if (control != nullptr) {
        ErrorCode rc = 0;
        auto mapped = control->getMappedKeyAndType_inl(key, &rc);
        if (rc != ALDRIX_OK) {
            ALDRIX_LOG_ERROR << "映射bundle key[" << key << "]时出错，错误码[0x" << std::hex << rc
                             << "]";
            return rc;
        }
        name = std::move(mapped.first);
        kind = mapped.second;
    }
    if (name.empty()) {
        ALDRIX_LOG_ERROR << "映射bundle key[" << key << "]时出错，转换后key为空！";
        return ERR_EMPTY_MEMBER;
    }
    if (kind == encoding::json::nullValue || kind == encoding::json::arrayValue) {
        ALDRIX_LOG_ERROR << "映射bundle key[" << key << "]时出错，转换后valueType["
                         << static_cast<int>(kind) << "]不支持！";
        return ERR_VALUE_KIND;
    }
    return ALDRIX_OK;
}

ErrorCode CDataBundleSerializerImpl::_walk(IDataBundleBase* bundle, ISafeJsonValue* doc,
                                           SerializeControl* control) const {
    IBundleKeyList* rawList = nullptr;
    ErrorCode rc = bundle->getBundleKeyList(&rawList);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    if (rawList == nullptr) {
        return ERR_GENERAL;
    }
    ALDRIX_PTR(IBundleKeyList, IBundleKeyList) list(rawList);
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < list->getCount(); ++i) {
        _DATA_BUNDLE_KEY_STRING key = {};
        rc = list->getKeyStringByIndex(i, key);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        key[sizeof(key) - 1] = '\0';
        if (key[0] == '\0') {
            // The key list cannot hold a key of 128 bytes or more; the other keys still go.
            ALDRIX_LOG_ERROR << "序列化bundle时跳过第" << i << "项：key过长，无法读取";
            continue;
        }
        VALUETYPE type = static_cast<VALUETYPE>(-1);
        rc = bundle->getBundleValueType(key, type);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        if (static_cast<int>(type) == -1) {
            continue;  // erased since the key list was taken
        }
        bool gone = false;
        rc = bundlejson::readStoredValue(bundle, static_cast<const char*>(key), type, bytes, gone);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        if (gone || (control != nullptr && control->skipKey(key))) {
            continue;
        }
        std::string name;
        JsonValueType kind = encoding::json::nullValue;
        rc = _getMappedKeyAndType(key, type, control, name, kind);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        const bundlejson::DecodedValue value =
            bundlejson::decodeValue(type, bytes.data(), bytes.size(), false);
        Json::Value node;
        if (value.kind == bundlejson::DecodedValue::Kind::None ||
            !bundlejson::makeNodeValue(value, kind, node)) {
            continue;
        }
        // The framework's own documents take the entry as a plain node; others get it through
        // value objects.
        if (bundlejson::placeNodeEntry(doc, name, type, std::move(node))) {
            continue;
        }
        JsonPtr json = bundlejson::makeJsonValue(m_factory, value, kind);
        if (json) {
            bundlejson::placeEntry(m_factory, doc, name, type, json.get());
        }
    }
    return ALDRIX_OK;
}

ErrorCode CDataBundleSerializerImpl::toJson(const IAldrixUser*, const IDataBundleBase* bundle,
                                            ISafeJsonValue** json,
                                            SerializeControl* control) const {
    if (bundle == nullptr || json == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        if (m_factory == nullptr) {
            return ERR_NO_INTERFACE;
        }
        JsonPtr doc;
        ErrorCode rc = m_factory->createNullValue(doc.receive());
        if (rc != ALDRIX_OK) {
            return rc;
        }
        if (!doc) {
            return ERR_GENERAL;
        }
        rc = _walk(const_cast<IDataBundleBase*>(bundle), doc.get(), control);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        *json = doc.detach();
        return ALDRIX_OK;
    });
}

ErrorCode CDataBundleSerializerImpl::insertToJson(const IAldrixUser*, const IDataBundleBase* bundle,
                                                  ISafeJsonValue* target,
                                                  SerializeControl* control) const {
    if (bundle == nullptr || target == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        if (m_factory == nullptr) {
            return ERR_NO_INTERFACE;
        }
        return _walk(const_cast<IDataBundleBase*>(bundle), target, control);
    });
}

ErrorCode CDataBundleSerializerImpl::fromJson(const IAldrixUser* user, const ISafeJsonValue* json,
                                              IDataBundle** bundle) const {
    if (user == nullptr || json == nullptr || bundle == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        return bundlejson::bundleFromJson<CDataBundleImpl, ALDRIX_PTR(IDataBundle, IDataBundle),
                                          const char*>(
            json, ALDRIXInterface_IDataBundle, bundle,
            [](const char* name, size_t, const char*& key) {
                key = name;
                return true;
            });
    });
}

ErrorCode CDataBundleSerializerImpl::fromJsonString(const IAldrixUser* user, const char* text,
                                                    IDataBundle** bundle) const {
    if (user == nullptr || text == nullptr || bundle == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        auto* reader = builtinSingleton<encoding::json::ISafeJsonReader>(
            encoding::json::ALDRIXInterface_package_ISafeJsonReader);
        JsonPtr json;
        ErrorCode rc = reader != nullptr ? reader->loadFromJsonString(user, text, json.receive())
                                         : ERR_NO_INTERFACE;
        if (rc != ALDRIX_OK || !json) {
            ALDRIX_LOG_ERROR << "反序列化json字符串失败, code: [" << std::hex << ERR_GENERAL << "]";
            return ERR_GENERAL;
        }
        return fromJson(user, json.get(), bundle);
    });
}

}  // namespace Aldrix
