// The integer-keyed bundle-list serializer: one stateless object per process; every element
// goes through the integer-keyed bundle serializer.
#pragma once

#include "AldrixObject.h"
#include "IDataBundleSerializer.h"

namespace Aldrix {

class CIntDataBundleListSerializerImpl
    : public CObjectBaseImpl<CIntDataBundleListSerializerImpl, IIntDataBundleListSerializer>,
      public singleton_object {
public:
    ErrorCode fromJson(const IAldrixUser* user, const encoding::json::ISafeJsonValue* json,
                       IIntDataBundleList** list) const override;
    ErrorCode fromJsonString(const IAldrixUser* user, const char* text,
                             IIntDataBundleList** list) const override;
    ErrorCode toJson(const IAldrixUser* user, const IIntDataBundleList* list,
                     encoding::json::ISafeJsonValue** json,
                     const IntBundleSerializeControl* control) const override;
    ErrorCode toJsonString(const IAldrixUser* user, const IIntDataBundleList* list, char* buffer,
                           size_t* length, const IntBundleSerializeControl* control) const override;
    ErrorCode insertToJson(const IAldrixUser* user, const IIntDataBundleBase* bundle,
                           encoding::json::ISafeJsonValue* target,
                           const IntBundleSerializeControl* control) const override;
};

}  // namespace Aldrix
