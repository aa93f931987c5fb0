// JSON documents as framework objects: values, their factory, the reader, the compact writer
// and the member-name array. No exception leaves any of these objects: failures come back as
// a result, through an optional ErrorCode* out-parameter, or as the null value.
//
// Ownership: roots from the factory and the reader carry one reference for the caller.
// Everything obtained from a value (lookups, removed values) and the null value are
// borrowed: never released by the caller, valid while the value they came from lives and,
// for sub-values, until their node is removed or replaced (removal, clear, resize, swapping
// an ancestor). A value and everything obtained from it must be used by one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "AldrixUnknown.h"
#include "IAldrix.h"

namespace Aldrix {
namespace encoding {
namespace json {

// The kind of a value, numbered as in JsonCpp.
enum JsonValueType : int32_t {
    nullValue = 0,
    intValue = 1,
    uintValue = 2,
    realValue = 3,
    stringValue = 4,
    booleanValue = 5,
    arrayValue = 6,
    objectValue = 7,
};

// The kind of file loadFromFile reads; only a plain JSON text file exists.
enum JsonFileType : int32_t {
    JsonFileType_Plain = 0,
};

// Member names of an object, as handed out by ISafeJsonValue::getKeyNames (owned by the
// caller, who releases it).
class ISafeJsonKeyNameArray : public IAldrixUnknown {
public:
    // Number of names.
    virtual size_t size() const = 0;
    // Copies name `index` (UTF-8) by the caller-buffer protocol: 0xE0010004 for a null
    // length or an index >= size(); 0xE0010005 with *length = needed when the buffer is
    // missing or too small.
    virtual ErrorCode getKey(size_t index, char* buffer, size_t* length) const = 0;

protected:
    ~ISafeJsonKeyNameArray() = default;
};
ALDRIX_INTERFACE_IDS(ISafeJsonKeyNameArray, "ISafeJsonKeyNameArray", "",
                     "encoding.json.ISafeJsonKeyNameArray")

// One JSON value: a root (owning its tree), a sub-value (a view of one node of a root's tree)
// or the process-wide null value, which stands for a missing value and answers every call
// harmlessly (tests false except isNull, conversions 0, lookups itself).
// Every ErrorCode* may be null; an operation writes it only where stated.
class ISafeJsonValue : public IAldrixUnknown {
public:
    // Kind tests, as JsonCpp's tests of the same name.
    virtual bool isNull() const = 0;
    virtual bool isBool() const = 0;
    virtual bool isInt() const = 0;
    virtual bool isInt64() const = 0;
    virtual bool isUInt() const = 0;
    virtual bool isUInt64() const = 0;
    virtual bool isIntegral() const = 0;
    virtual bool isDouble() const = 0;
    virtual bool isNumeric() const = 0;
    virtual bool isString() const = 0;
    virtual bool isArray() const = 0;
    virtual bool isObject() const = 0;

    // The string's text, owned by the value and valid while it is unchanged; for any other
    // kind a null pointer and 0xE0010009.
    virtual const char* asCString(ErrorCode* error) const = 0;
    // JsonCpp's conversions. Where JsonCpp refuses (a string, array or object asked for a
    // number or boolean, a number out of range) the default comes back and 0xE0010009 is
    // written. JSON null converts to false/0 without refusal.
    virtual bool asBool(bool defaultValue, ErrorCode* error) const = 0;
    virtual float asFloat(float defaultValue, ErrorCode* error) const = 0;
    virtual double asDouble(double defaultValue, ErrorCode* error) const = 0;
    virtual int asInt(int defaultValue, ErrorCode* error) const = 0;
    virtual unsigned int asUInt(unsigned int defaultValue, ErrorCode* error) const = 0;
    virtual int64_t asInt64(int64_t defaultValue, ErrorCode* error) const = 0;
    virtual uint64_t asUInt64(uint64_t defaultValue, ErrorCode* error) const = 0;

    // Whether the object has member `name`; false for other kinds; a null name gives false
    // and 0xE0010004.
    virtual bool isMember(const char* name, ErrorCode* error) const = 0;
    // Elements of an array, members of an object, 0 otherwise.
    virtual unsigned int size(ErrorCode* error) const = 0;
    // True for null, an empty array and an empty object.
    virtual bool empty() const = 0;
    // Empties an array or object; other kinds stay as they are.
    virtual void clear() = 0;
    // Null becomes an array; an array is cut or padded with nulls to `count`.
    virtual void resize(unsigned int count) = 0;
    // index < size().
    virtual bool isValidIndex(unsigned int index) const = 0;

    // Appends a deep copy of `item` (null becomes an array first) and returns this value.
    // The null value as item writes 0xE0010001 and appends nothing. A root writes 0 on
    // success and 0xE0010000 when it is neither an array nor null.
    virtual ISafeJsonValue* append(const ISafeJsonValue& item, ErrorCode* error) = 0;
    // Exchanges the contents of the two nodes (everything JsonCpp keeps for a node); this is
    // how members are set: look up with getValueByName, swap in a value from the factory,
    // release that value. 0xE0010001 when `other` is the null value.
    virtual ErrorCode swap(ISafeJsonValue& other) = 0;
    // As swap, exchanging kind and payload only.
    virtual ErrorCode swapPayload(ISafeJsonValue& other) = 0;
    // Removes member `name`. A value that is neither object nor null: false, *removed = the
    // null value. Missing or null member: true, *removed = the null value. Otherwise true
    // and *removed = the removed content (borrowed, living as long as this value).
    virtual bool removeMember(const char* name, ISafeJsonValue** removed, ErrorCode* error) = 0;
    // Removes element `index`; later elements move down. Not an array or nothing stored at
    // the index: false, *removed untouched. Otherwise true and *removed as in removeMember.
    virtual bool removeIndex(unsigned int index, ISafeJsonValue** removed, ErrorCode* error) = 0;
    // The kind.
    virtual JsonValueType type(ErrorCode* error) const = 0;

    // Inserting element access: null becomes an array, a short array is padded with nulls to
    // index + 1. A root hands out the element even when null (so it can be filled); a
    // sub-value gives the null value for a null element. Other kinds: the null value.
    // A root writes 0 when it hands out a sub-value; 0xE0010002 when none can be made.
    virtual ISafeJsonValue* getValueByIndex(unsigned int index, ErrorCode* error) = 0;
    // Read-only element access: missing, null or wrong kind give the null value.
    virtual ISafeJsonValue* getValueByIndexNoInsert(unsigned int index, ErrorCode* error) = 0;
    // Inserting member access: null becomes an object, a missing member is added as null and
    // handed out. Other kinds: the null value. A null name (here, in the read-only access and
    // in removeMember) gives the null value and 0xE0010004.
    virtual ISafeJsonValue* getValueByName(const char* name, ErrorCode* error) = 0;
    // Read-only member access: missing, null or wrong kind give the null value.
    virtual ISafeJsonValue* getValueByNameNoInsert(const char* name, ErrorCode* error) = 0;
    // The non-empty member names in order into *out (one reference for the caller).
    // 0xE0010004 null out; 0xE0010002 no array; 0xE0010000 (and *out = null) when the value
    // is neither object nor null; 0xE0010001 for the null value.
    virtual ErrorCode getKeyNames(ISafeJsonKeyNameArray** out) const = 0;
    // Indented text (three spaces per level, members in name order, final line feed) by the
    // caller-buffer protocol: 0xE0010004 null length, 0xE0010005 with *length = needed,
    // 0xE0010000 text that cannot be made, 0xE0010001 for the null value.
    virtual ErrorCode toStyledString(char* buffer, size_t* length) const = 0;
    // False for a root, true for a sub-value; the null value answers false and writes
    // 0xE0010001.
    virtual bool isRefValue(ErrorCode* error) const = 0;
    // Compact text (no spaces, members in name order, final line feed), protocol as
    // toStyledString.
    virtual ErrorCode toString(char* buffer, size_t* length) const = 0;

    // The string's text, or "" when it is not a string.
    std::string asString() const {
        ErrorCode error = 0;
        const char* text = asCString(&error);
        return (text == nullptr || error != 0) ? std::string() : std::string(text);
    }

    // The member names; on failure of getKeyNames its code goes to *error and the list is
    // empty; a name that cannot be read writes 0xE0010009 and ends the list.
    std::vector<std::string> getMemberNames(ErrorCode* error) const {
        std::vector<std::string> names;
        ISafeJsonKeyNameArray* keys = nullptr;
        ErrorCode rc = getKeyNames(&keys);
        if (rc != 0 || keys == nullptr) {
            if (error != nullptr) {
                *error = rc;
            }
            return names;
        }
        std::vector<char> buffer(64 * 1024);
        for (size_t i = 0; i < keys->size(); ++i) {
            size_t length = buffer.size();
            if (keys->getKey(i, buffer.data(), &length) != 0) {
                if (error != nullptr) {
                    *error = ERR_JSON_SHAPE;
                }
                break;
            }
            names.emplace_back(buffer.data(), length - 1);
        }
        keys->release();
        return names;
    }

protected:
    ~ISafeJsonValue() = default;
};
ALDRIX_INTERFACE_IDS(ISafeJsonValue, "ISafeJsonValue", "", "encoding.json.ISafeJsonValue")

// Makes new roots from plain values ("encoding.json.ISafeJsonValueFactory", one per process).
// Each operation stores a new root with one reference in its last argument: 0xE0010004 for a
// null out-parameter, 0xE0010002 when no root can be made.
class ISafeJsonValueFactory : public IAldrixUnknown {
public:
    virtual ErrorCode createBoolValue(bool value, ISafeJsonValue** out) = 0;
    virtual ErrorCode createIntValue(int value, ISafeJsonValue** out) = 0;
    virtual ErrorCode createUintValue(unsigned int value, ISafeJsonValue** out) = 0;
    virtual ErrorCode createInt64Value(int64_t value, ISafeJsonValue** out) = 0;
    virtual ErrorCode createUint64Value(uint64_t value, ISafeJsonValue** out) = 0;
    virtual ErrorCode createDoubleValue(double value, ISafeJsonValue** out) = 0;
    // A copy of the UTF-8 text; a null text gives 0xE0010004.
    virtual ErrorCode createStringValue(const char* value, ISafeJsonValue** out) = 0;
    virtual ErrorCode createNullValue(ISafeJsonValue** out) = 0;
    // A deep copy of `source` (a root's content or a sub-value's node); 0xE0010001 for the
    // null value.
    virtual ErrorCode createValue(ISafeJsonValue& source, ISafeJsonValue** out) = 0;

protected:
    ~ISafeJsonValueFactory() = default;
};
ALDRIX_INTERFACE_IDS(ISafeJsonValueFactory, "ISafeJsonValueFactory", "json.ISafeJsonValueFactory",
                     "encoding.json.ISafeJsonValueFactory")

// Parses JSON into new roots ("encoding.json.ISafeJsonReader", one per process). Comments are
// allowed and dropped, any value may be the document, text after the first complete value is
// ignored. Input nested deeper than 1000 levels is refused.
class ISafeJsonReader : public IAldrixUnknown {
public:
    // Parses the file at `path`. 0xE0010004 null user/path/out or empty path; 0xE0010001 a
    // type other than 0; 0xE0011060 the file cannot be opened; 0xE0010009 not JSON or the
    // JSON null. *out untouched on failure.
    virtual ErrorCode loadFromFile(const IAldrixUser* user, const char* path, ISafeJsonValue** out,
                                   JsonFileType type) = 0;
    // Parses a NUL-terminated text. 0xE0010004 null user/text/out or empty text; 0xE0010009
    // not JSON or the JSON null.
    virtual ErrorCode loadFromJsonString(const IAldrixUser* user, const char* text,
                                         ISafeJsonValue** out) = 0;

protected:
    ~ISafeJsonReader() = default;
};
ALDRIX_INTERFACE_IDS(ISafeJsonReader, "ISafeJsonReader", "json.ISafeJsonReader",
                     "encoding.json.ISafeJsonReader")

// Compact text writer ("encoding.json.ISafeJsonFastWriter", a new one per creation; one
// thread at a time). Text is UTF-8 as stored; quote and backslash are escaped, control
// characters as \b \f \n \r \t or \u00XX. The three switches only ever turn on.
class ISafeJsonFastWriter : public IAldrixUnknown {
public:
    // Text of `value` by the caller-buffer protocol. 0xE0010004 null user/value/length;
    // 0xE0010001 the null value; 0xE0010005 with *length = needed.
    virtual ErrorCode writeToString(const IAldrixUser* user, const ISafeJsonValue* value,
                                    char* buffer, size_t* length) = 0;
    // Text of `value` into the file at `path` (created or emptied; no NUL). 0xE0010004 null
    // user/value/path or empty path; 0xE0010001 the null value; 0xE0010000 the file cannot
    // be opened or written.
    virtual ErrorCode writeToFile(const IAldrixUser* user, const ISafeJsonValue* value,
                                  const char* path) = 0;
    // From now on a member name is followed by ": " instead of ":".
    virtual void enableYAMLCompatibility() = 0;
    // From now on null is written as nothing instead of "null".
    virtual void dropNullPlaceholders() = 0;
    // From now on the text does not end with a line feed.
    virtual void omitEndingLineFeed() = 0;

protected:
    ~ISafeJsonFastWriter() = default;
};
ALDRIX_INTERFACE_IDS(ISafeJsonFastWriter, "ISafeJsonFastWriter", "json.ISafeJsonFastWriter",
                     "encoding.json.ISafeJsonFastWriter")

}  // namespace json
}  // namespace encoding
}  // namespace Aldrix
