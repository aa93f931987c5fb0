// The integer-keyed bundle serializer: one object per process, reached directly by the
// bundle-list serializer.
#pragma once

#include <string>

#include "AldrixObject.h"
#include "IDataBundleSerializer.h"

namespace Aldrix {

class CIntDataBundleSerializerImpl
    : public CObjectBaseImpl<CIntDataBundleSerializerImpl, IIntDataBundleSerializer>,
      public singleton_object {
public:
    CIntDataBundleSerializerImpl();

    ErrorCode fromJson(const IAldrixUser* user, const encoding::json::ISafeJsonValue* json,
                       IIntDataBundle** bundle) const override;
    ErrorCode fromJsonString(const IAldrixUser* user, const char* text,
                             IIntDataBundle** bundle) const override;
    ErrorCode toJson(const IAldrixUser* user, const IIntDataBundleBase* bundle,
                     encoding::json::ISafeJsonValue** json,
                     const IntBundleSerializeControl* control) const override;
    ErrorCode toJsonString(const IAldrixUser* user, const IIntDataBundleBase* bundle, char* buffer,
                           size_t* length, const IntBundleSerializeControl* control) const override;
    ErrorCode insertToJson(const IAldrixUser* user, const IIntDataBundleBase* bundle,
                           encoding::json::ISafeJsonValue* target,
                           const IntBundleSerializeControl* control) const override;

    // Whether a member name is a key: an optional "-", then digits only (the empty name is
    // key 0). `key` gets the value, clamped to the 64-bit range.
    static bool parseKeyName(const std::string& name, long long& key);

private:
    ErrorCode _walk(const IAldrixUser* user, IIntDataBundleBase* bundle,
                    encoding::json::ISafeJsonValue* doc,
                    const IntBundleSerializeControl* control) const;
    ErrorCode _getMappedKeyAndType(long long key, VALUETYPE type,
                                   const IntBundleSerializeControl* control, std::string& name,
                                   encoding::json::JsonValueType& kind) const;
    void _addValueToJson(const IAldrixUser* user, encoding::json::ISafeJsonValue* doc,
                         const std::string& name, VALUETYPE type, const unsigned char* data,
                         size_t length, encoding::json::JsonValueType kind) const;

    encoding::json::ISafeJsonValueFactory* m_factory = nullptr;
    encoding::json::ISafeJsonReader* m_reader = nullptr;
    // An empty JSON object, copied as the start of every document.
    encoding::json::ISafeJsonValue* m_template = nullptr;
};

}  // namespace Aldrix
