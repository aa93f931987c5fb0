// The integer-keyed bundle serializer: one object per process, reached directly by the
// bundle-list serializer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <json/json.h>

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

    // Whether a member name (`length` bytes, NUL-terminated) is a key: an optional "-", then
    // digits only (the empty name is key 0), within the 64-bit range. `key` gets the value.
    static bool parseKeyName(const char* name, size_t length, long long& key);

private:
    class TextDocument;
    struct WrittenText;

    // Walks the bundle and hands every entry that is not skipped, with its member name and
    // kind, to `add(name, type, data, length, kind)`; the first failure ends the walk.
    // With `stamp` (for text, and for a new document of the framework's own, where `add`
    // runs nothing of the caller's) the framework's own bundle is read at once, under its
    // lock, and `stamp` gets its contents' stamp (0 when it was walked otherwise or failed);
    // null for a walk into a caller's document.
    template <class Add>
    ErrorCode _walk(IIntDataBundleBase* bundle, const IntBundleSerializeControl* control, Add&& add,
                    uint64_t* stamp) const;
    ErrorCode _walkIntoJson(const IAldrixUser* user, IIntDataBundleBase* bundle,
                            encoding::json::ISafeJsonValue* doc,
                            const IntBundleSerializeControl* control) const;
    // A stored JSON object or array text (`type`) parsed as a reader would hand it out; false
    // for any other type, no reader, or text that does not parse to a non-null value.
    bool _parsedJson(VALUETYPE type, std::string_view text, Json::Value& parsed) const;
    // The entry object's text (`{"type":..,"value":..}`), as _addValueToJson would place it;
    // false where that places nothing.
    bool _entryText(VALUETYPE type, const unsigned char* data, size_t length,
                    encoding::json::JsonValueType kind, std::string& out) const;
    // The entry's "value" node, as _addValueToJson would place it; false where that places
    // nothing.
    bool _entryNode(VALUETYPE type, const unsigned char* data, size_t length,
                    encoding::json::JsonValueType kind, Json::Value& out) const;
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
