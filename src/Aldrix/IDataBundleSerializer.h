// JSON forms of data bundles: the string-keyed bundle serializer, the integer-keyed one and
// the serializer of integer-keyed bundle lists (each one object per process, package
// "aldrix").
//
// The bundle document is a JSON object with one member per entry, named by the key (decimal
// text for integer keys) unless a control renames it; its value is an object with "type",
// the VALUETYPE number, and "value", the value in a JSON kind that suits the type. A bundle
// list is a JSON array of bundle documents.
//
// Ownership: documents and bundles handed out carry one reference for the caller; controls
// are the caller's and only borrowed for the call.
#pragma once

#include <string>
#include <utility>

#include "IDataBundle.h"
#include "ISafeJson.h"

namespace Aldrix {

// Chooses, per key, whether an entry is written and under which member name and JSON kind.
// Implemented by the caller.
class SerializeControl {
public:
    // True leaves the entry out.
    virtual bool skipKey(const char* key) = 0;
    // Writes the member name for `key` into `name` (capacity *size bytes, NUL-terminated) and
    // the wanted kind of the value into *kind. 0 success, 0xE0010005 the name does not fit;
    // any other code is the control's failure.
    virtual ErrorCode getMappedKeyAndType(const char* key, char* name, size_t* size,
                                          encoding::json::JsonValueType* kind) = 0;

    // getMappedKeyAndType with a 4096-byte name buffer: the name and the kind. *error (may be
    // null) gets the control's code; on 0xE0010005 the name is empty (no second try).
    std::pair<std::string, encoding::json::JsonValueType> getMappedKeyAndType_inl(
        const char* key, ErrorCode* error) {
        constexpr size_t kNameSize = 4096;
        char name[kNameSize + 1] = {};
        size_t size = kNameSize;
        encoding::json::JsonValueType kind = encoding::json::nullValue;
        ErrorCode rc = getMappedKeyAndType(key, name, &size, &kind);
        if (error != nullptr) {
            *error = rc;
        }
        if (rc == ERR_BUFFER_TOO_SMALL) {
            return {std::string(), kind};
        }
        return {std::string(name), kind};
    }

protected:
    ~SerializeControl() = default;
};

// The control of the integer-keyed serializers, passed as a const object.
class IntBundleSerializeControl {
public:
    // True leaves the entry out.
    virtual bool skipKey(long long key) const = 0;
    // As SerializeControl::getMappedKeyAndType; on 0xE0010005 *size tells the capacity
    // needed and the serializer asks once more with a buffer of that size.
    virtual ErrorCode getMappedKeyAndType(long long key, char* name, size_t* size,
                                          encoding::json::JsonValueType* kind) const = 0;

protected:
    ~IntBundleSerializeControl() = default;
};

// String-keyed bundles to and from bundle documents ("aldrix.IDataBundleSerializer").
//
// Default kinds: bool → boolean; integers and the wide character → signed integer (unsigned
// values of 2^63 and more as unsigned); double → real; texts (12, 13, 15) → string. Types
// without a default kind (9, 14, 101, 102, ...) are refused unless a control gives one.
class IDataBundleSerializer : public IAldrixUnknown {
public:
    // A new bundle from a bundle document. 0xE0010004 null user/json/bundle; 0xE0010009 a
    // document that is not an object, an entry that is not an object with "type" and "value",
    // a "type" that is not an integer; 0xE0010002 no bundle could be made; the bundle's code
    // when a value cannot be put (0xE0010004 for an empty member name). Values of a kind that
    // does not suit their type, and types without a form (9, 10, 11, 14, ...), are left out.
    virtual ErrorCode fromJson(const IAldrixUser* user, const encoding::json::ISafeJsonValue* json,
                               IDataBundle** bundle) const = 0;
    // Parses `text`, then as fromJson; 0xE0010000 when the text is not a JSON document.
    virtual ErrorCode fromJsonString(const IAldrixUser* user, const char* text,
                                     IDataBundle** bundle) const = 0;
    // A new bundle document (JSON null for a bundle without entries). `control` may be null.
    // 0xE0010004 null bundle/json; 0xE0011033 an empty mapped name; 0xE0010014 a kind of 0 or
    // 6; a control's or the bundle's code; 0xE0010000 when no document could be made. Nothing
    // is handed out on failure. A key that no longer exists, or that the key list cannot
    // hold (128 bytes or more), is left out.
    virtual ErrorCode toJson(const IAldrixUser* user, const IDataBundleBase* bundle,
                             encoding::json::ISafeJsonValue** json,
                             SerializeControl* control) const = 0;
    // Adds the bundle's entries to the object `target`, replacing members of the same names.
    // Codes as toJson; on failure the members added before it stay.
    virtual ErrorCode insertToJson(const IAldrixUser* user, const IDataBundleBase* bundle,
                                   encoding::json::ISafeJsonValue* target,
                                   SerializeControl* control) const = 0;

protected:
    ~IDataBundleSerializer() = default;
};
ALDRIX_INTERFACE_IDS(IDataBundleSerializer, "IDataBundleSerializer", "",
                     "aldrix.IDataBundleSerializer")

// Integer-keyed bundles to and from bundle documents ("aldrix.IIntDataBundleSerializer").
// Member names are the keys in decimal ("-3" for a negative key). JSON-text values (101
// object, 102 array) are embedded as JSON, or written as a string when their text does not
// parse. Every operation needs `user`.
class IIntDataBundleSerializer : public IAldrixUnknown {
public:
    // A new bundle from a document whose member names are decimal integers (an optional
    // leading "-", then digits; the empty name is key 0). Codes as
    // IDataBundleSerializer::fromJson, plus 0xE0010009 for any other name and 0xE0011032 for
    // two names of the same number.
    virtual ErrorCode fromJson(const IAldrixUser* user, const encoding::json::ISafeJsonValue* json,
                               IIntDataBundle** bundle) const = 0;
    // Parses `text`, then as fromJson; 0xE0010000 when the text is not a JSON document.
    virtual ErrorCode fromJsonString(const IAldrixUser* user, const char* text,
                                     IIntDataBundle** bundle) const = 0;
    // A new document (an empty object for a bundle without entries). Codes as
    // IDataBundleSerializer::toJson, except that kind 6 is accepted.
    virtual ErrorCode toJson(const IAldrixUser* user, const IIntDataBundleBase* bundle,
                             encoding::json::ISafeJsonValue** json,
                             const IntBundleSerializeControl* control) const = 0;
    // The document as compact text by the caller-buffer protocol (NUL counted): 0xE0010004
    // null user/bundle/length; 0xE0010005 with *length = needed when `buffer` is null or
    // short; on success *length is left as given. toJson's codes otherwise.
    virtual ErrorCode toJsonString(const IAldrixUser* user, const IIntDataBundleBase* bundle,
                                   char* buffer, size_t* length,
                                   const IntBundleSerializeControl* control) const = 0;
    // Adds the bundle's entries to the object `target`; as IDataBundleSerializer.
    virtual ErrorCode insertToJson(const IAldrixUser* user, const IIntDataBundleBase* bundle,
                                   encoding::json::ISafeJsonValue* target,
                                   const IntBundleSerializeControl* control) const = 0;

protected:
    ~IIntDataBundleSerializer() = default;
};
ALDRIX_INTERFACE_IDS(IIntDataBundleSerializer, "IIntDataBundleSerializer", "",
                     "aldrix.IIntDataBundleSerializer")

// Lists of integer-keyed bundles to and from JSON arrays of bundle documents
// ("aldrix.IIntDataBundleListSerializer"). Every operation needs `user`; a failure of one
// element is reported as 0xE0010000.
class IIntDataBundleListSerializer : public IAldrixUnknown {
public:
    // A new list from an array (empty array, empty list). 0xE0010004 null argument;
    // 0xE0010009 not an array; 0xE0010002 no list; 0xE0010000 an element that is not a
    // bundle document.
    virtual ErrorCode fromJson(const IAldrixUser* user, const encoding::json::ISafeJsonValue* json,
                               IIntDataBundleList** list) const = 0;
    // Parses `text`, then as fromJson; 0xE0010000 when the text is not a JSON document.
    virtual ErrorCode fromJsonString(const IAldrixUser* user, const char* text,
                                     IIntDataBundleList** list) const = 0;
    // A new array of the list's bundle documents, in list order. 0xE0010004 null argument;
    // 0xE0010002 no factory; 0xE0010000 a bundle that cannot be taken or written.
    virtual ErrorCode toJson(const IAldrixUser* user, const IIntDataBundleList* list,
                             encoding::json::ISafeJsonValue** json,
                             const IntBundleSerializeControl* control) const = 0;
    // The array as compact text by the caller-buffer protocol; *length = text length + 1 on
    // success and on 0xE0010005.
    virtual ErrorCode toJsonString(const IAldrixUser* user, const IIntDataBundleList* list,
                                   char* buffer, size_t* length,
                                   const IntBundleSerializeControl* control) const = 0;
    // Appends the document of `bundle` to the array `target`. 0xE0010009 not an array;
    // 0xE0010000 the bundle cannot be written; the append's code.
    virtual ErrorCode insertToJson(const IAldrixUser* user, const IIntDataBundleBase* bundle,
                                   encoding::json::ISafeJsonValue* target,
                                   const IntBundleSerializeControl* control) const = 0;

protected:
    ~IIntDataBundleListSerializer() = default;
};
ALDRIX_INTERFACE_IDS(IIntDataBundleListSerializer, "IIntDataBundleListSerializer", "",
                     "aldrix.IIntDataBundleListSerializer")

}  // namespace Aldrix
