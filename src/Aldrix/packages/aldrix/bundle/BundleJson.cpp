/*
 * Converts typed bundle values to JSON and back. On the way out, raw bytes become a DecodedValue,
 * which is turned into a JSON value of a requested kind and then wrapped as a {"type", "value"}
 * entry under a name in the document. On the way in, a JSON value is wrapped in a JsonReading and
 * one set of rules turns it into the bytes to store. Both directions can work straight on a
 * Json::Value node or go through the ISafeJsonValue interface where there is no such node, and the
 * two routes must keep the same rules.
 */
#include "BundleJson.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "packages/aldrix/AldrixKernel.h"
#include "packages/encoding/IConverter.h"
#include "packages/encoding/json/IJsonNode.h"
#include "system/jsontext.h"

namespace Aldrix {
namespace bundlejson {

namespace {

// Copying through a zeroed buffer lets `data` be unaligned and of any length. Surplus bytes are
// ignored and missing ones count as zero, with no sign extension: on a little-endian machine the
// single byte FF read as int32_t gives 255, not -1.
template <class T>
T scalar(const unsigned char* data, size_t length) {
    unsigned char raw[sizeof(T)] = {};
    std::memcpy(raw, data, length < sizeof(T) ? length : sizeof(T));
    T v;
    std::memcpy(&v, raw, sizeof(T));
    return v;
}

// Fills both views of the number, so a reader may take either, but `isSigned` tells which one is
// true to the value. An int8_t of -1 gives s = -1 and u = 2^64 - 1; a uint64_t of 2^63 gives a
// negative s.
template <class T>
void setInteger(DecodedValue& out, T v) {
    out.kind = DecodedValue::Kind::Integer;
    out.isSigned = std::is_signed_v<T>;
    if constexpr (std::is_signed_v<T>) {
        out.s = static_cast<int64_t>(v);
        out.u = static_cast<uint64_t>(out.s);
    } else {
        out.u = static_cast<uint64_t>(v);
        out.s = static_cast<int64_t>(out.u);
    }
}

// The text ends at the first NUL or, if there is none, at `length`, so stored bytes need no
// terminator.
std::string narrowText(const unsigned char* data, size_t length) {
    const void* nul = std::memchr(data, 0, length);
    size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - data)
                              : length;
    return std::string(reinterpret_cast<const char*>(data), n);
}

std::string wideTextAsUtf8(const unsigned char* data, size_t length) {
    std::wstring wide;
    // The loop bound drops an incomplete unit at the end. Each unit is copied out because the
    // bytes need not be aligned for wchar_t.
    for (size_t i = 0; i + sizeof(wchar_t) <= length; i += sizeof(wchar_t)) {
        wchar_t unit;
        std::memcpy(&unit, data + i, sizeof(wchar_t));
        if (unit == L'\0') {
            break;
        }
        wide.push_back(unit);
    }
    encoding::IConverter* converter =
        builtinSingleton<encoding::IConverter>(encoding::ALDRIXInterface_package_IConverter);
    if (wide.empty() || converter == nullptr) {
        return std::string();
    }
    return converter->wideStringToUtf8_inl(wide.c_str());
}

// Replaces whatever `bytes` held before, so a value has to be written with a single call.
void appendBytes(std::vector<unsigned char>& bytes, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    bytes.assign(p, p + n);
}

// The terminating NUL is stored as well: "ab" takes three bytes and an empty text one.
void appendText(std::vector<unsigned char>& bytes, const char* text) {
    appendBytes(bytes, text, std::strlen(text) + 1);
}

// Gives an empty text instead of null when the reading fails, so callers can use the result
// without a check.
const char* textOf(ISafeJsonValue* value) {
    ErrorCode error = 0;
    const char* text = value->asCString(&error);
    return text != nullptr && error == 0 ? text : "";
}

}  // namespace

// A type not listed here, or a JSON type when `jsonText` is false, returns `out` as it was
// constructed. No type fails on short data, since scalar() pads it.
DecodedValue decodeValue(VALUETYPE type, const unsigned char* data, size_t length, bool jsonText) {
    DecodedValue out;
    switch (static_cast<int>(type)) {
        case VT_BOOL:
        case VT_UINT8:
            // A boolean keeps its whole byte here; it becomes true or false only when a JSON value
            // is made from it, where anything but 0 counts as true.
            setInteger(out, scalar<uint8_t>(data, length));
            break;
        case VT_INT8:
            setInteger(out, scalar<int8_t>(data, length));
            break;
        case VT_INT16:
            setInteger(out, scalar<int16_t>(data, length));
            break;
        case VT_UINT16:
            setInteger(out, scalar<uint16_t>(data, length));
            break;
        case VT_INT32:
        case VT_WCHAR:
            setInteger(out, scalar<int32_t>(data, length));
            break;
        case VT_UINT32:
            setInteger(out, scalar<uint32_t>(data, length));
            break;
        case VT_INT64:
            setInteger(out, scalar<int64_t>(data, length));
            break;
        case VT_UINT64:
            setInteger(out, scalar<uint64_t>(data, length));
            break;
        case VT_DOUBLE:
            out.kind = DecodedValue::Kind::Real;
            out.real = scalar<double>(data, length);
            break;
        case VT_UTF8:
        case VT_STRING:
            out.kind = DecodedValue::Kind::Text;
            out.text = narrowText(data, length);
            break;
        case VT_WSTRING:
            out.kind = DecodedValue::Kind::Text;
            out.text = wideTextAsUtf8(data, length);
            break;
        case VT_JSON_OBJECT:
        case VT_JSON_ARRAY:
            if (jsonText) {
                out.kind = DecodedValue::Kind::Text;
                out.text = narrowText(data, length);
            }
            break;
        default:
            break;
    }
    return out;
}

// `kind` has to suit the decoded value, as nothing is converted between numbers, reals and text.
// On a mismatch no factory call is made and the returned pointer is empty, so the caller must test
// it.
JsonPtr makeJsonValue(ISafeJsonValueFactory* factory, const DecodedValue& value,
                      JsonValueType kind) {
    JsonPtr out;
    switch (value.kind) {
        case DecodedValue::Kind::Integer:
            if (kind == encoding::json::booleanValue) {
                factory->createBoolValue(value.u != 0, out.receive());
            } else if (kind == encoding::json::uintValue) {
                factory->createUint64Value(value.u, out.receive());
            } else if (kind == encoding::json::intValue) {
                // An unsigned value of 2^63 or more has no signed form: written as unsigned,
                // it reads back as itself instead of as a negative number.
                if (!value.isSigned && value.u > static_cast<uint64_t>(INT64_MAX)) {
                    factory->createUint64Value(value.u, out.receive());
                } else {
                    factory->createInt64Value(value.s, out.receive());
                }
            }
            break;
        case DecodedValue::Kind::Real:
            if (kind == encoding::json::realValue) {
                factory->createDoubleValue(value.real, out.receive());
            }
            break;
        case DecodedValue::Kind::Text:
            if (kind == encoding::json::stringValue) {
                factory->createStringValue(value.text.c_str(), out.receive());
            }
            break;
        case DecodedValue::Kind::None:
            break;
    }
    return out;
}

// Follows the rules of makeJsonValue without a factory. On false `out` is left untouched. With
// kind intValue, an unsigned 9223372036854775808 (2^63) takes the UInt64 branch, while 5 goes on
// to the Int64 one.
bool makeNodeValue(const DecodedValue& value, JsonValueType kind, Json::Value& out) {
    switch (value.kind) {
        case DecodedValue::Kind::Integer:
            if (kind == encoding::json::booleanValue) {
                out = Json::Value(value.u != 0);
            } else if (kind == encoding::json::uintValue ||
                       (kind == encoding::json::intValue && !value.isSigned &&
                        value.u > static_cast<uint64_t>(INT64_MAX))) {
                out = Json::Value(static_cast<Json::UInt64>(value.u));
            } else if (kind == encoding::json::intValue) {
                out = Json::Value(static_cast<Json::Int64>(value.s));
            } else {
                return false;
            }
            return true;
        case DecodedValue::Kind::Real:
            if (kind != encoding::json::realValue) {
                return false;
            }
            out = Json::Value(value.real);
            return true;
        case DecodedValue::Kind::Text:
            if (kind != encoding::json::stringValue) {
                return false;
            }
            out = Json::Value(value.text.c_str());
            return true;
        case DecodedValue::Kind::None:
            break;
    }
    return false;
}

// False means the document has no node to work on, or one that is neither object nor null. Nothing
// has been changed then and `value` has not been moved from, so the caller can still place it
// another way. On success an entry already under that name is replaced.
bool placeNodeEntry(ISafeJsonValue* doc, const std::string& name, VALUETYPE type,
                    Json::Value&& value) {
    Json::Value* root = encoding::json::jsonNodeOf(doc);
    // A null document becomes an object, as a lookup that inserts makes it.
    if (root == nullptr || !(root->isObject() || root->isNull())) {
        return false;
    }
    Json::Value entry;
    makeNodeEntry(type, std::move(value), entry);
    (*root)[name.c_str()].swap(entry);
    return true;
}

// Takes the content of `value` by swapping, which leaves the caller's value holding the null from
// the copied template. What `entry` held before is dropped on return.
void makeNodeEntry(VALUETYPE type, Json::Value&& value, Json::Value& entry) {
    // Every entry is a copy of this one, which takes both members at once without looking
    // either up; their names are the library's own constants, not copied per entry. The
    // members lie in the order of their names: "type", then "value".
    static const Json::Value s_entry = [] {
        Json::Value made(Json::objectValue);
        made[Json::StaticString("type")] = Json::Value(0);
        made[Json::StaticString("value")] = Json::Value();
        return made;
    }();
    // The copy is deep, so filling in its members leaves the shared template as it was for the
    // next entry.
    Json::Value made(s_entry);
    auto member = made.begin();
    *member = Json::Value(static_cast<Json::Int>(type));
    ++member;
    (*member).swap(value);
    entry.swap(made);
}

// Does the work of placeNodeEntry through the interface. Contents are swapped in, not copied, so
// `value` no longer holds its own content afterwards. With a null `value` the entry gets only its
// "type" member.
void placeEntry(ISafeJsonValueFactory* factory, ISafeJsonValue* doc, const std::string& name,
                VALUETYPE type, ISafeJsonValue* value) {
    JsonPtr entry;
    factory->createNullValue(entry.receive());
    if (entry) {
        JsonPtr typeValue;
        factory->createIntValue(static_cast<int>(type), typeValue.receive());
        if (typeValue) {
            entry->getValueByName("type", nullptr)->swap(*typeValue.get());
        }
        if (value != nullptr) {
            entry->getValueByName("value", nullptr)->swap(*value);
        }
    }
    ISafeJsonValue* slot = doc->getValueByName(name.c_str(), nullptr);
    if (entry && slot != nullptr) {
        slot->swap(*entry.get());
    }
}

// Returns an empty string on failure, which a caller cannot tell from an empty text.
std::string compactText(const ISafeJsonValue* value) {
    if (const Json::Value* node = encoding::json::jsonNodeOf(value)) {
        return compactNodeText(*node);
    }
    size_t length = 0;
    // The first call passes no buffer and is made only to learn the size, so ERR_BUFFER_TOO_SMALL
    // is the expected answer and any other result counts as failure.
    if (value->toString(nullptr, &length) != ERR_BUFFER_TOO_SMALL || length == 0) {
        return std::string();
    }
    std::vector<char> buffer(length, '\0');
    if (value->toString(buffer.data(), &length) != ALDRIX_OK) {
        return std::string();
    }
    std::string text(buffer.data());
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// An exception while writing is caught here and the part already written is thrown away, so
// callers get either the whole text or an empty one. One trailing newline is removed, as in
// compactText.
std::string compactNodeText(const Json::Value& node) {
    std::string text;
    try {
        sys::json::appendCompactText(node, sys::json::CompactTextOptions{}, text);
    } catch (...) {
        return std::string();
    }
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

namespace {

// The value's reading as the JSON value objects give it: the default when it cannot be read.
template <class T, class Read>
T readOr(T defaultValue, Read read) {
    try {
        return read();
    } catch (...) {
        return defaultValue;
    }
}

// The kind is tested first because only a string has text to give. The result is never null and
// points into the node, so it is good only while the node lives unchanged.
const char* nodeText(const Json::Value& value) {
    if (!value.isString()) {
        return "";
    }
    const char* text = readOr<const char*>(nullptr, [&] { return value.asCString(); });
    return text != nullptr ? text : "";
}

// A JSON node read in place, without a value object per reading.
class NodeReading final : public JsonReading {
public:
    // Keeps a reference, not a copy: the node must outlive the reading.
    explicit NodeReading(const Json::Value& value) : m_value(value) {}
    // The cast relies on JsonValueType and the library's own value types being numbered alike.
    JsonValueType kind() const override { return static_cast<JsonValueType>(m_value.type()); }
    bool asBool() const override {
        return readOr(false, [&] { return m_value.asBool(); });
    }
    int32_t asInt() const override {
        // JsonCpp throws for a number outside the range of int, so 5000000000 reads as 0 here.
        return readOr(0, [&] { return static_cast<int>(m_value.asInt()); });
    }
    uint32_t asUInt() const override {
        return readOr(0u, [&] { return static_cast<unsigned int>(m_value.asUInt()); });
    }
    int64_t asInt64() const override {
        return readOr(int64_t{0}, [&] { return static_cast<int64_t>(m_value.asInt64()); });
    }
    uint64_t asUInt64() const override {
        return readOr(uint64_t{0}, [&] { return static_cast<uint64_t>(m_value.asUInt64()); });
    }
    const char* text() const override { return nodeText(m_value); }
    std::string compact() const override { return compactNodeText(m_value); }

private:
    const Json::Value& m_value;
};

// A JSON value object of another implementation, read through its interface.
class ValueReading final : public JsonReading {
public:
    // Holds a plain pointer and takes no reference of its own, so the value must outlive the
    // reading. The defaults passed below, false and 0, are the ones NodeReading falls back to.
    explicit ValueReading(ISafeJsonValue* value) : m_value(value) {}
    JsonValueType kind() const override { return m_value->type(nullptr); }
    bool asBool() const override { return m_value->asBool(false, nullptr); }
    int32_t asInt() const override { return m_value->asInt(0, nullptr); }
    uint32_t asUInt() const override { return m_value->asUInt(0, nullptr); }
    int64_t asInt64() const override { return m_value->asInt64(0, nullptr); }
    uint64_t asUInt64() const override { return m_value->asUInt64(0, nullptr); }
    const char* text() const override { return textOf(m_value); }
    std::string compact() const override { return compactText(m_value); }

private:
    ISafeJsonValue* m_value;
};

}  // namespace

// Returns false when the JSON kind does not fit `type`, and `bytes` is then unchanged;
// bundleFromJson skips such an entry. Kinds are not converted: the string "5" is refused for
// VT_INT32 and the number 1 for VT_BOOL. Numbers are stored in the machine's byte order, as
// scalar() reads them.
bool bytesFromReading(int type, const JsonReading& value, std::vector<unsigned char>& bytes) {
    const JsonValueType kind = value.kind();
    // Both kinds count as integers, since a whole number can carry either one and makeNodeValue
    // writes both.
    const bool integer = kind == encoding::json::intValue || kind == encoding::json::uintValue;
    switch (type) {
        case VT_BOOL: {
            if (kind != encoding::json::booleanValue) {
                return false;
            }
            const uint8_t b = value.asBool() ? 1 : 0;
            appendBytes(bytes, &b, 1);
            return true;
        }
        case VT_INT8:
        case VT_UINT8:
        case VT_INT16:
        case VT_UINT16:
        case VT_INT32: {
            if (!integer) {
                return false;
            }
            // The low bytes of the 32-bit reading; a number it cannot hold reads as 0.
            const int32_t x = value.asInt();
            // The `>=` test relies on both 8-bit types being numbered below VT_INT16 and VT_UINT16
            // above it.
            const size_t width = type == VT_INT32 ? 4 : (type >= VT_INT16 ? 2 : 1);
            // Going through unsigned makes the narrowing keep just the low bits: 300 (0x12C) for
            // VT_UINT8 is stored as 44 (0x2C), and -1 for VT_UINT16 as 65535.
            const uint32_t bits = static_cast<uint32_t>(x);
            if (width == 1) {
                const uint8_t b = static_cast<uint8_t>(bits);
                appendBytes(bytes, &b, 1);
            } else if (width == 2) {
                const uint16_t w = static_cast<uint16_t>(bits);
                appendBytes(bytes, &w, 2);
            } else {
                appendBytes(bytes, &x, 4);
            }
            return true;
        }
        case VT_UINT32: {
            if (!integer) {
                return false;
            }
            // Unsigned reading, so values above 2^31 - 1 keep their value.
            const uint32_t x = value.asUInt();
            appendBytes(bytes, &x, 4);
            return true;
        }
        case VT_INT64: {
            if (!integer) {
                return false;
            }
            const int64_t x = value.asInt64();
            appendBytes(bytes, &x, 8);
            return true;
        }
        case VT_UINT64: {
            if (!integer) {
                return false;
            }
            // The unsigned reading is what lets values of 2^63 and more, written as unsigned by
            // makeNodeValue, come back unchanged.
            const uint64_t x = value.asUInt64();
            appendBytes(bytes, &x, 8);
            return true;
        }
        case VT_UTF8:
        case VT_STRING:
            if (kind != encoding::json::stringValue) {
                return false;
            }
            appendText(bytes, value.text());
            return true;
        case VT_WSTRING: {
            if (kind != encoding::json::stringValue) {
                return false;
            }
            // Stays empty when the text is empty or no converter is available; just a terminator
            // is stored then, and the value still counts as read.
            std::wstring wide;
            const char* text = value.text();
            encoding::IConverter* converter = builtinSingleton<encoding::IConverter>(
                encoding::ALDRIXInterface_package_IConverter);
            if (text[0] != '\0' && converter != nullptr) {
                wide = converter->utf8ToWideString_inl(text);
            }
            // The size is in bytes and includes the terminator: "ab" takes three units, which is
            // 12 bytes where wchar_t has four. wideTextAsUtf8 stops at that terminator.
            appendBytes(bytes, wide.c_str(), sizeof(wchar_t) * (wide.size() + 1));
            return true;
        }
        case VT_JSON_OBJECT:
        case VT_JSON_ARRAY:
            if (kind == encoding::json::objectValue || kind == encoding::json::arrayValue) {
                // If the container cannot be written out, the text is empty and a lone NUL is
                // stored, still with a true result.
                const std::string text = value.compact();
                appendText(bytes, text.c_str());
                return true;
            }
            if (kind == encoding::json::stringValue) {
                // A string given for a JSON type is taken as the finished text and stored as it
                // stands, without being parsed.
                appendText(bytes, value.text());
                return true;
            }
            return false;
        default:
            return false;
    }
}

bool bytesFromJsonNode(int type, const Json::Value& value, std::vector<unsigned char>& bytes) {
    return bytesFromReading(type, NodeReading(value), bytes);
}

// A shortcut past the byte buffer. Null is no error: it tells the caller to go through
// bytesFromJsonNode. Where text is returned, it must be what bytesFromReading would store for the
// same value, with the caller counting the NUL. VT_WSTRING is absent because its text has to be
// converted first.
const char* storedTextOf(int type, const Json::Value& value) {
    switch (type) {
        case VT_UTF8:
        case VT_STRING:
        case VT_JSON_OBJECT:
        case VT_JSON_ARRAY:
            return value.isString() ? nodeText(value) : nullptr;
        default:
            return nullptr;
    }
}

// Prefers the node where the value has one, and otherwise reads through the interface; both routes
// end in bytesFromReading.
bool bytesFromJson(int type, ISafeJsonValue* value, std::vector<unsigned char>& bytes) {
    if (const Json::Value* node = encoding::json::jsonNodeOf(value)) {
        return bytesFromJsonNode(type, *node, bytes);
    }
    return bytesFromReading(type, ValueReading(value), bytes);
}

// Picks the kind to ask makeJsonValue or makeNodeValue for. With nullValue neither of them builds
// anything.
JsonValueType defaultKind(VALUETYPE type, bool jsonText) {
    switch (static_cast<int>(type)) {
        case VT_BOOL:
            return encoding::json::booleanValue;
        case VT_INT8:
        case VT_UINT8:
        case VT_INT16:
        case VT_UINT16:
        case VT_INT32:
        case VT_UINT32:
        case VT_INT64:
        case VT_UINT64:
        case VT_WCHAR:
            // Unsigned types are given the signed kind too; values above INT64_MAX are still
            // written as unsigned by the functions that make the JSON value.
            return encoding::json::intValue;
        case VT_DOUBLE:
            return encoding::json::realValue;
        case VT_UTF8:
        case VT_WSTRING:
        case VT_STRING:
            return encoding::json::stringValue;
        case VT_JSON_OBJECT:
            // An object or array kind cannot be passed on with the text from decodeValue, because
            // makeNodeValue and makeJsonValue accept text only as stringValue. The caller has to
            // turn that text into JSON itself.
            return jsonText ? encoding::json::objectValue : encoding::json::nullValue;
        case VT_JSON_ARRAY:
            return jsonText ? encoding::json::arrayValue : encoding::json::nullValue;
        default:
            return encoding::json::nullValue;
    }
}

}  // namespace bundlejson
}  // namespace Aldrix
