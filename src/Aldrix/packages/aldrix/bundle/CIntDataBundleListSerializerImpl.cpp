#include "CIntDataBundleListSerializerImpl.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "AldrixPackageImpl.h"
#include "BundleJson.h"
#include "CDataBundleListImpl.h"
#include "CIntDataBundleSerializerImpl.h"
#include "packages/aldrix/AldrixKernel.h"

namespace Aldrix {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ALDRIX, "IIntDataBundleListSerializer", 1,
                        CIntDataBundleListSerializerImpl);

using bundlejson::JsonPtr;
using encoding::json::ISafeJsonValue;

namespace {

uintptr_t addressOf(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

using IntBundlePtr = ALDRIX_PTR(IIntDataBundle, IIntDataBundle);

}  // namespace

ErrorCode CIntDataBundleListSerializerImpl::fromJson(const IAldrixUser* user,
                                                     const ISafeJsonValue* json,
                                                     IIntDataBundleList** list) const {
    if (user == nullptr || json == nullptr || list == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        if (!json->isArray()) {
            return ERR_JSON_SHAPE;
        }
        CIntDataBundleSerializerImpl* bundles = CIntDataBundleSerializerImpl::instance();
        IAldrixUnknown* unk = nullptr;
        if (bundles == nullptr ||
            CIntDataBundleListImpl::InternalCreateInstance(&unk) != ALDRIX_OK || unk == nullptr) {
            return ERR_NO_INTERFACE;
        }
        ALDRIX_PTR(IIntDataBundleList, IIntDataBundleList) made;
        unk->queryInterface(ALDRIXInterface_IIntDataBundleList, made.receiveVoid());
        unk->release();
        if (!made) {
            return ERR_NO_INTERFACE;
        }
        auto* source = const_cast<ISafeJsonValue*>(json);
        for (unsigned int i = 0; source->isValidIndex(i); ++i) {
            ISafeJsonValue* element = source->getValueByIndexNoInsert(i, nullptr);
            IntBundlePtr bundle;
            ErrorCode rc = bundles->fromJson(user, element, bundle.receive());
            if (rc != ALDRIX_OK || !bundle) {
                ALDRIX_LOG_ERROR << "反序列化json array对象[0x" << std::hex << addressOf(json)
                                 << "]第" << std::dec << i << "项失败, code: [" << std::hex
                                 << ERR_GENERAL << "]";
                return ERR_GENERAL;
            }
            rc = made->addInstance(bundle.get());
            if (rc != ALDRIX_OK) {
                return rc;
            }
        }
        *list = made.detach();
        return ALDRIX_OK;
    });
}

ErrorCode CIntDataBundleListSerializerImpl::fromJsonString(const IAldrixUser* user,
                                                           const char* text,
                                                           IIntDataBundleList** list) const {
    if (user == nullptr || text == nullptr || list == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        auto* reader = builtinSingleton<encoding::json::ISafeJsonReader>(
            encoding::json::ALDRIXInterface_package_ISafeJsonReader);
        if (reader == nullptr) {
            return ERR_NO_INTERFACE;
        }
        JsonPtr json;
        ErrorCode rc = reader->loadFromJsonString(user, text, json.receive());
        if (rc != ALDRIX_OK || !json) {
            ALDRIX_LOG_ERROR << "反序列化json 字符串失败, code: [" << std::hex << ERR_GENERAL
                             << "]";
            return ERR_GENERAL;
        }
        return fromJson(user, json.get(), list);
    });
}

ErrorCode CIntDataBundleListSerializerImpl::toJson(const IAldrixUser* user,
                                                   const IIntDataBundleList* list,
                                                   ISafeJsonValue** json,
                                                   const IntBundleSerializeControl* control) const {
    if (user == nullptr || list == nullptr || json == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        auto* factory = builtinSingleton<encoding::json::ISafeJsonValueFactory>(
            encoding::json::ALDRIXInterface_package_ISafeJsonValueFactory);
        CIntDataBundleSerializerImpl* bundles = CIntDataBundleSerializerImpl::instance();
        if (factory == nullptr || bundles == nullptr) {
            return ERR_NO_INTERFACE;
        }
        JsonPtr array;
        if (factory->createNullValue(array.receive()) != ALDRIX_OK || !array) {
            return ERR_GENERAL;
        }
        array->resize(0);
        auto* source = const_cast<IIntDataBundleList*>(list);
        const size_t count = source->getCount();
        for (size_t i = 0; i < count; ++i) {
            IntBundlePtr bundle;
            ErrorCode rc = source->getInstanceByIndex(i, bundle.receive());
            JsonPtr doc;
            if (rc == ALDRIX_OK && bundle) {
                rc = bundles->toJson(user, bundle.get(), doc.receive(), control);
            }
            if (rc != ALDRIX_OK || !bundle || !doc) {
                ALDRIX_LOG_ERROR << "序列化IIntDataBundleList对象[0x" << std::hex << addressOf(list)
                                 << "]第" << std::dec << i << "项失败, code: [" << std::hex
                                 << ERR_GENERAL << "]";
                return ERR_GENERAL;
            }
            ErrorCode appended = ALDRIX_OK;
            array->append(*doc.get(), &appended);
            if (appended != ALDRIX_OK) {
                return appended;
            }
        }
        *json = array.detach();
        return ALDRIX_OK;
    });
}

ErrorCode CIntDataBundleListSerializerImpl::toJsonString(
    const IAldrixUser* user, const IIntDataBundleList* list, char* buffer, size_t* length,
    const IntBundleSerializeControl* control) const {
    if (user == nullptr || list == nullptr || length == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        JsonPtr array;
        ErrorCode rc = toJson(user, list, array.receive(), control);
        if (rc != ALDRIX_OK || !array) {
            ALDRIX_LOG_ERROR << "序列化bundleList[0x" << std::hex << addressOf(list)
                             << "]失败, code:[" << ERR_GENERAL << "]";
            return ERR_GENERAL;
        }
        const std::string text = bundlejson::compactText(array.get());
        const size_t needed = text.size() + 1;
        if (buffer == nullptr || *length < needed) {
            *length = needed;
            return ERR_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, text.c_str(), needed);
        *length = needed;
        return ALDRIX_OK;
    });
}

ErrorCode CIntDataBundleListSerializerImpl::insertToJson(
    const IAldrixUser* user, const IIntDataBundleBase* bundle, ISafeJsonValue* target,
    const IntBundleSerializeControl* control) const {
    if (user == nullptr || bundle == nullptr || target == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        if (!target->isArray()) {
            return ERR_JSON_SHAPE;
        }
        CIntDataBundleSerializerImpl* bundles = CIntDataBundleSerializerImpl::instance();
        JsonPtr doc;
        ErrorCode rc = bundles != nullptr ? bundles->toJson(user, bundle, doc.receive(), control)
                                          : ERR_NO_INTERFACE;
        if (rc != ALDRIX_OK || !doc) {
            ALDRIX_LOG_ERROR << "序列化IIntDataBundleList对象[0x" << std::hex << addressOf(bundle)
                             << "]失败, code: [" << ERR_GENERAL << "]";
            return ERR_GENERAL;
        }
        ErrorCode appended = ALDRIX_OK;
        target->append(*doc.get(), &appended);
        return appended;
    });
}

}  // namespace Aldrix
