// The string-keyed bundle serializer: one object per process, no state that changes.
#pragma once

#include <string>

#include "AldrixObject.h"
#include "IDataBundleSerializer.h"

namespace Aldrix {

class CDataBundleSerializerImpl
    : public CObjectBaseImpl<CDataBundleSerializerImpl, IDataBundleSerializer>,
      public singleton_object {
public:
    CDataBundleSerializerImpl();

    ErrorCode fromJson(const IAldrixUser* user, const encoding::json::ISafeJsonValue* json,
                       IDataBundle** bundle) const override;
    ErrorCode fromJsonString(const IAldrixUser* user, const char* text,
                             IDataBundle** bundle) const override;
    ErrorCode toJson(const IAldrixUser* user, const IDataBundleBase* bundle,
                     encoding::json::ISafeJsonValue** json,
                     SerializeControl* control) const override;
    ErrorCode insertToJson(const IAldrixUser* user, const IDataBundleBase* bundle,
                           encoding::json::ISafeJsonValue* target,
                           SerializeControl* control) const override;

private:
    // Adds every entry of `bundle` to `doc`.
    ErrorCode _walk(IDataBundleBase* bundle, encoding::json::ISafeJsonValue* doc,
                    SerializeControl* control) const;
    ErrorCode _getMappedKeyAndType(const char* key, VALUETYPE type, SerializeControl* control,
                                   std::string& name, encoding::json::JsonValueType& kind) const;

    encoding::json::ISafeJsonValueFactory* m_factory = nullptr;
};

}  // namespace Aldrix
