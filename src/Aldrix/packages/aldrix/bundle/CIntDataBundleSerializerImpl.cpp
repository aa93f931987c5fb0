#include "CIntDataBundleSerializerImpl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AldrixPackageImpl.h"
#include "BundleFromJson.h"
#include "CIntDataBundleImpl.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/encoding/json/CJsonObjects.h"
#include "packages/encoding/json/CJsonValueImpl.h"
#include "packages/log/StreamLoggerEx.h"

namespace Aldrix {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ALDRIX, "IIntDataBundleSerializer", 1,
                        CIntDataBundleSerializerImpl);

using bundlejson::JsonPtr;
using encoding::json::ISafeJsonValue;
using encoding::json::JsonValueType;

namespace {

bool isTextType(VALUETYPE type) {
    return type == VT_UTF8 || type == VT_WSTRING || type == VT_STRING || type == VT_JSON_OBJECT ||
           type == VT_JSON_ARRAY;
}

}  // namespace

CIntDataBundleSerializerImpl::CIntDataBundleSerializerImpl()
    : m_factory(encoding::json::CJsonValueFactoryImpl::instance()),
      m_reader(encoding::json::CJsonReaderImpl::instance()) {
    if (m_factory == nullptr) {
        return;
    }
    ISafeJsonValue* empty = nullptr;
    if (m_factory->createNullValue(&empty) != ALDRIX_OK || empty == nullptr) {
        return;
    }
    // Looking up a member makes the null value an object; removing it leaves the object empty.
    empty->getValueByName("", nullptr);
    ISafeJsonValue* removed = nullptr;
    empty->removeMember("", &removed, nullptr);
    if (!empty->isObject()) {
        empty->release();
        return;
    }
    m_template = empty;
}

bool CIntDataBundleSerializerImpl::parseKeyName(const std::string& name, long long& key) {
    size_t start = 0;
    // A negative key is written with its minus sign; it must read back as itself.
    if (!name.empty() && name[0] == '-') {
        if (name.size() == 1) {
            return false;
        }
        start = 1;
    }
    for (size_t i = start; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
    }
    errno = 0;
    key = std::strtoll(name.c_str(), nullptr, 10);
    return errno != ERANGE;
}

ErrorCode CIntDataBundleSerializerImpl::_getMappedKeyAndType(
    long long key, VALUETYPE type, const IntBundleSerializeControl* control, std::string& name,
    JsonValueType& kind) const {
    name = std::to_string(key);
    kind = bundlejson::defaultKind(type, true);
    if (control != nullptr) {
        std::vector<char> buffer(128 + 1, '\0');
        size_t size = 128;
        JsonValueType mappedKind = encoding::json::nullValue;
        ErrorCode rc = control->getMappedKeyAndType(key, buffer.data(), &size, &mappedKind);
        if (rc == ERR_BUFFER_TOO_SMALL) {
            buffer.assign(size + 1, '\0');
            rc = control->getMappedKeyAndType(key, buffer.data(), &size, &mappedKind);
        }
        if (rc != ALDRIX_OK) {
            ALDRIX_LOG_ERROR << "映射bundle key[" << key << "]时出错，错误码[0x" << std::hex << rc
                             << "]";
            return rc;
        }
        buffer.back() = '\0';
        name = buffer.data();
        if (mappedKind != encoding::json::nullValue) {
            kind = mappedKind;
        }
    }
    if (name.empty()) {
        ALDRIX_LOG_ERROR << "映射bundle key[" << key << "]时出错，转换后key为空！";
        return ERR_EMPTY_MEMBER;
    }
    if (kind == encoding::json::nullValue) {
        ALDRIX_LOG_ERROR << "映射bundle key[" << key << "]时出错，转换后valueType["
                         << static_cast<int>(kind) << "]不支持！";
        return ERR_VALUE_KIND;
    }
    return ALDRIX_OK;
}

void CIntDataBundleSerializerImpl::_addValueToJson(const IAldrixUser* user, ISafeJsonValue* doc,
                                                   const std::string& name, VALUETYPE type,
                                                   const unsigned char* data, size_t length,
                                                   JsonValueType kind) const {
    const bundlejson::DecodedValue value = bundlejson::decodeValue(type, data, length, true);
    if (value.kind == bundlejson::DecodedValue::Kind::None) {
        return;
    }
    if (!isTextType(type)) {
        Json::Value node;
        if (bundlejson::makeNodeValue(value, kind, node) &&
            bundlejson::placeNodeEntry(doc, name, type, std::move(node))) {
            return;
        }
        JsonPtr json = bundlejson::makeJsonValue(m_factory, value, kind);
        if (json) {
            bundlejson::placeEntry(m_factory, doc, name, type, json.get());
        }
        return;
    }
    const bool container =
        kind == encoding::json::objectValue || kind == encoding::json::arrayValue;
    if (container && (type == VT_JSON_OBJECT || type == VT_JSON_ARRAY) && m_reader != nullptr) {
        const IAldrixUser* superUser = CAldrix::instance()->m_superUser;
        JsonPtr parsed;
        if (m_reader->loadFromJsonString(superUser != nullptr ? superUser : user,
                                         value.text.c_str(), parsed.receive()) == ALDRIX_OK &&
            parsed) {
            Json::Value* node = encoding::json::jsonNodeOf(parsed.get());
            if (node == nullptr || !bundlejson::placeNodeEntry(doc, name, type, std::move(*node))) {
                bundlejson::placeEntry(m_factory, doc, name, type, parsed.get());
            }
            return;
        }
    }
    if (kind == encoding::json::stringValue || container) {
        if (bundlejson::placeNodeEntry(doc, name, type, Json::Value(value.text.c_str()))) {
            return;
        }
        JsonPtr json;
        m_factory->createStringValue(value.text.c_str(), json.receive());
        if (json) {
            bundlejson::placeEntry(m_factory, doc, name, type, json.get());
        }
    }
}

ErrorCode CIntDataBundleSerializerImpl::_walk(const IAldrixUser* user, IIntDataBundleBase* bundle,
                                              ISafeJsonValue* doc,
                                              const IntBundleSerializeControl* control) const {
    IIntBundleKeyList* rawList = nullptr;
    ErrorCode rc = bundle->getBundleKeyList(&rawList);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    if (rawList == nullptr) {
        return ERR_GENERAL;
    }
    ALDRIX_PTR(IIntBundleKeyList, IIntBundleKeyList) list(rawList);
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < list->getCount(); ++i) {
        long long key = 0;
        rc = list->getKeyByIndex(i, key);
        if (rc != ALDRIX_OK) {
            return rc;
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
        rc = bundlejson::readStoredValue(bundle, key, type, bytes, gone);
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
        _addValueToJson(user, doc, name, type, bytes.data(), bytes.size(), kind);
    }
    return ALDRIX_OK;
}

ErrorCode CIntDataBundleSerializerImpl::toJson(const IAldrixUser* user,
                                               const IIntDataBundleBase* bundle,
                                               ISafeJsonValue** json,
                                               const IntBundleSerializeControl* control) const {
    if (user == nullptr || bundle == nullptr || json == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        if (m_factory == nullptr || m_template == nullptr) {
            return ERR_NO_INTERFACE;
        }
        JsonPtr doc;
        ErrorCode rc = m_factory->createValue(*m_template, doc.receive());
        if (rc != ALDRIX_OK) {
            return rc;
        }
        if (!doc) {
            return ERR_GENERAL;
        }
        rc = _walk(user, const_cast<IIntDataBundleBase*>(bundle), doc.get(), control);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        *json = doc.detach();
        return ALDRIX_OK;
    });
}

ErrorCode CIntDataBundleSerializerImpl::insertToJson(
    const IAldrixUser* user, const IIntDataBundleBase* bundle, ISafeJsonValue* target,
    const IntBundleSerializeControl* control) const {
    if (user == nullptr || bundle == nullptr || target == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        if (m_factory == nullptr) {
            return ERR_NO_INTERFACE;
        }
        return _walk(user, const_cast<IIntDataBundleBase*>(bundle), target, control);
    });
}

ErrorCode CIntDataBundleSerializerImpl::toJsonString(
    const IAldrixUser* user, const IIntDataBundleBase* bundle, char* buffer, size_t* length,
    const IntBundleSerializeControl* control) const {
    if (user == nullptr || bundle == nullptr || length == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        JsonPtr doc;
        ErrorCode rc = toJson(user, bundle, doc.receive(), control);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        if (!doc) {
            return ERR_GENERAL;
        }
        const std::string text = bundlejson::compactText(doc.get());
        if (buffer == nullptr || *length < text.size() + 1) {
            *length = text.size() + 1;
            return ERR_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return ALDRIX_OK;
    });
}

ErrorCode CIntDataBundleSerializerImpl::fromJson(const IAldrixUser* user,
                                                 const ISafeJsonValue* json,
                                                 IIntDataBundle** bundle) const {
    if (user == nullptr || json == nullptr || bundle == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        return bundlejson::bundleFromJson<CIntDataBundleImpl,
                                          ALDRIX_PTR(IIntDataBundle, IIntDataBundle), long long>(
            json, ALDRIXInterface_IIntDataBundle, bundle, parseKeyName);
    });
}

ErrorCode CIntDataBundleSerializerImpl::fromJsonString(const IAldrixUser* user, const char* text,
                                                       IIntDataBundle** bundle) const {
    if (user == nullptr || text == nullptr || bundle == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        JsonPtr json;
        ErrorCode rc = m_reader != nullptr
                           ? m_reader->loadFromJsonString(user, text, json.receive())
                           : ERR_NO_INTERFACE;
        if (rc != ALDRIX_OK || !json) {
            ALDRIX_LOG_ERROR << "反序列化json字符串失败, code: [" << std::hex << ERR_GENERAL << "]";
            return ERR_GENERAL;
        }
        return fromJson(user, json.get(), bundle);
    });
}

}  // namespace Aldrix
