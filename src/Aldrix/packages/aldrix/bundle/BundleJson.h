// What the bundle serializers share: reading a stored value out of a bundle, turning its
// bytes into a JSON value of a chosen kind, placing entry objects into a document, and
// storing a document's "value" back into a bundle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

#include "AldrixObject.h"
#include "IDataBundle.h"
#include "ISafeJson.h"

namespace Aldrix {
namespace bundlejson {

using encoding::json::ISafeJsonValue;
using encoding::json::ISafeJsonValueFactory;
using encoding::json::JsonValueType;
using JsonPtr = _smart_ptr_t<_object_NAME<encoding::json::ISafeJsonValue,
                                          encoding::json::ALDRIXInterface_package_ISafeJsonValue>>;

// A stored value taken as its type: an integer (widened to 64 bits), a real or a text (UTF-8;
// wide text converted). `kind` None for types without such a reading.
struct DecodedValue {
    enum class Kind { None, Integer, Real, Text };
    Kind kind = Kind::None;
    bool isSigned = false;
    int64_t s = 0;   // the integer, sign- or zero-extended
    uint64_t u = 0;  // the same bits
    double real = 0;
    std::string text;
};

// The kind a value of `type` is written as when nothing else is asked: booleans, integers
// (the wide character too), reals and texts; with `jsonText` the JSON texts 101 and 102 as
// objects and arrays; null for anything else.
JsonValueType defaultKind(VALUETYPE type, bool jsonText);

// Integers and the wide character, the double, and the texts 12, 13 and 15; with
// `jsonText` also the JSON texts 101 and 102 (as text). A value shorter than its type reads
// as if padded with zero bytes; a text ends at its first NUL or at `length`.
DecodedValue decodeValue(VALUETYPE type, const unsigned char* data, size_t length, bool jsonText);

// The JSON value of `value` in kind `kind`, or nothing when the kind does not suit the value:
// integers take boolean, signed (unsigned from 2^63 up) and unsigned; a real takes real; a
// text takes string.
JsonPtr makeJsonValue(ISafeJsonValueFactory* factory, const DecodedValue& value,
                      JsonValueType kind);

// makeJsonValue as a plain JSON node: false (and `out` untouched) where it gives nothing.
bool makeNodeValue(const DecodedValue& value, JsonValueType kind, Json::Value& out);
// placeEntry without value objects, for a document that is one of the framework's own JSON
// values, an object or null (which becomes an object); false (nothing placed) for any other
// document.
bool placeNodeEntry(ISafeJsonValue* doc, const std::string& name, VALUETYPE type,
                    Json::Value&& value);
// `entry` becomes {"type": type, "value": value}, `value` taken over.
void makeNodeEntry(VALUETYPE type, Json::Value&& value, Json::Value& entry);
// Places {"type": type, "value": value} in `doc` under `name`, replacing a member of that
// name. A piece the factory cannot make stays null.
void placeEntry(ISafeJsonValueFactory* factory, ISafeJsonValue* doc, const std::string& name,
                VALUETYPE type, ISafeJsonValue* value);

// The compact text of a JSON value without its final line feed; "" when it has none.
std::string compactText(const ISafeJsonValue* value);
std::string compactNodeText(const Json::Value& node);

// The stored bytes for a document's "value" under `type`, or false when the value is left
// out (a kind that does not suit the type, a type without a form).
bool bytesFromJson(int type, ISafeJsonValue* value, std::vector<unsigned char>& bytes);
bool bytesFromJsonNode(int type, const Json::Value& value, std::vector<unsigned char>& bytes);
// A JSON value as the storing rules read it, whoever read it (a JSON node, a JSON value object,
// the one-pass text reader): its kind and its readings, each 0 (false, "") where the value does
// not convert, as a JSON node refuses the conversion.
class JsonReading {
public:
    virtual JsonValueType kind() const = 0;
    virtual bool asBool() const = 0;
    virtual int32_t asInt() const = 0;
    virtual uint32_t asUInt() const = 0;
    virtual int64_t asInt64() const = 0;
    virtual uint64_t asUInt64() const = 0;
    // A string's text up to its first NUL.
    virtual const char* text() const = 0;
    // An object's or array's compact text without its final line feed.
    virtual std::string compact() const = 0;

protected:
    ~JsonReading() = default;
};
// The storing rules themselves, which bytesFromJson and bytesFromJsonNode apply too.
bool bytesFromReading(int type, const JsonReading& value, std::vector<unsigned char>& bytes);
// Where bytesFromJsonNode would store the node's text as it stands (the texts 12 and 15, and
// the JSON texts 101 and 102 given as a string): that text, NUL-terminated; null otherwise.
const char* storedTextOf(int type, const Json::Value& value);

// Reads the whole value of `key` as `type`. 0 with `bytes` filled; 0 with `gone` set when the
// key disappeared meanwhile; the bundle's code otherwise.
template <class Bundle, class Key>
ErrorCode readStoredValue(Bundle* bundle, Key key, VALUETYPE type,
                          std::vector<unsigned char>& bytes, bool& gone) {
    gone = false;
    size_t length = 0;
    ErrorCode rc = bundle->getBundleValue(key, type, nullptr, &length);
    if (rc == ERR_KEY_NOT_FOUND) {
        gone = true;
        return ALDRIX_OK;
    }
    if (rc != ERR_BUFFER_TOO_SMALL) {
        return rc != ALDRIX_OK ? rc : ERR_GENERAL;
    }
    bytes.assign(length, 0);
    rc = bundle->getBundleValue(key, type, bytes.data(), &length);
    if (rc == ERR_KEY_NOT_FOUND) {
        gone = true;
        return ALDRIX_OK;
    }
    if (rc == ALDRIX_OK && length < bytes.size()) {
        bytes.resize(length);
    }
    return rc;
}

}  // namespace bundlejson
}  // namespace Aldrix
