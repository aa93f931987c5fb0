#include "BundleCommonText.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "BundleJson.h"
#include "system/jsontext.h"

namespace Aldrix {
namespace bundlejson {
namespace commontext {

// Deepest nesting of containers inside an entry's value that this reader takes on; the
// general reader's own limit lies far beyond it.
constexpr int kMaxValueDepth = 64;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The text ends at its NUL, which is no space and no token.
void skipSpaces(const char*& p) {
    while (isSpace(*p)) {
        ++p;
    }
}

// A JSON string at `p`, its escapes decoded into `out`. False for \u escapes, escapes the
// reader refuses, and text that ends inside the string.
bool readString(const char*& p, std::string& out) {
    if (*p != '"') {
        return false;
    }
    ++p;
    out.clear();
    const char* run = p;
    for (;;) {
        const char c = *p;
        if (c == '"') {
            out.append(run, static_cast<size_t>(p - run));
            ++p;
            return true;
        }
        if (c == '\0') {
            return false;
        }
        if (c != '\\') {
            ++p;
            continue;
        }
        out.append(run, static_cast<size_t>(p - run));
        switch (p[1]) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            default:
                return false;
        }
        p += 2;
        run = p;
    }
}

// An object member's name and the colon after it, with the spaces around that.
bool readName(const char*& p, std::string& name) {
    if (!readString(p, name)) {
        return false;
    }
    skipSpaces(p);
    if (*p != ':') {
        return false;
    }
    ++p;
    skipSpaces(p);
    return true;
}

// A JSON value as the classic reader types it, for the kinds this reader takes on.
struct Value {
    enum class Kind { Null, Bool, Int, UInt, String, Container } kind = Kind::Null;
    bool boolean = false;
    int64_t i = 0;   // Int: the reader's signed number
    uint64_t u = 0;  // UInt: above INT_MAX
    std::string text;
    const char* begin = nullptr;  // Container: its text
    const char* end = nullptr;
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// An integer without fraction or exponent that the classic reader reads as one, typed as it
// types it: negative and up to INT_MAX signed, above INT_MAX unsigned.
bool readInteger(const char*& p, Value& out) {
    const bool negative = *p == '-';
    const char* digits = negative ? p + 1 : p;
    if (!isDigit(*digits) || (*digits == '0' && isDigit(digits[1]))) {
        return false;
    }
    // Past the largest magnitude of its sign the reader takes the number for a real.
    const uint64_t largest = negative ? uint64_t{1} << 63 : UINT64_MAX;
    const char* q = digits;
    uint64_t magnitude = 0;
    while (isDigit(*q)) {
        const auto digit = static_cast<uint64_t>(*q - '0');
        if (magnitude > (largest - digit) / 10) {
            return false;
        }
        magnitude = magnitude * 10 + digit;
        ++q;
    }
    if (*q == '.' || *q == 'e' || *q == 'E') {
        return false;
    }
    if (negative) {
        if (magnitude == 0) {
            return false;
        }
        out.kind = Value::Kind::Int;
        out.i = magnitude == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(magnitude);
    } else if (magnitude <= static_cast<uint64_t>(INT_MAX)) {
        out.kind = Value::Kind::Int;
        out.i = static_cast<int64_t>(magnitude);
    } else {
        out.kind = Value::Kind::UInt;
        out.u = magnitude;
    }
    p = q;
    return true;
}

bool readLiteral(const char*& p, const char* word) {
    const size_t n = std::strlen(word);
    if (std::strncmp(p, word, n) != 0) {
        return false;
    }
    p += n;
    return true;
}

bool skipValue(const char*& p, int depth, std::string& scratch);

// The rest of a container after its opening bracket, checked and passed over.
bool skipContainer(const char*& p, char close, int depth, std::string& scratch) {
    if (depth > kMaxValueDepth) {
        return false;
    }
    skipSpaces(p);
    if (*p == close) {
        ++p;
        return true;
    }
    for (;;) {
        if (close == '}') {
            if (!readName(p, scratch)) {
                return false;
            }
        }
        if (!skipValue(p, depth, scratch)) {
            return false;
        }
        skipSpaces(p);
        if (*p == close) {
            ++p;
            return true;
        }
        if (*p != ',') {
            return false;
        }
        ++p;
        skipSpaces(p);
    }
}

bool skipValue(const char*& p, int depth, std::string& scratch) {
    Value ignored;
    switch (*p) {
        case '{':
            ++p;
            return skipContainer(p, '}', depth + 1, scratch);
        case '[':
            ++p;
            return skipContainer(p, ']', depth + 1, scratch);
        case '"':
            return readString(p, scratch);
        case 't':
            return readLiteral(p, "true");
        case 'f':
            return readLiteral(p, "false");
        case 'n':
            return readLiteral(p, "null");
        default:
            return readInteger(p, ignored);
    }
}

bool readValue(const char*& p, Value& out, std::string& scratch) {
    out.kind = Value::Kind::Null;
    switch (*p) {
        case '{':
        case '[':
            out.kind = Value::Kind::Container;
            out.begin = p;
            if (!skipValue(p, 0, scratch)) {
                return false;
            }
            out.end = p;
            return true;
        case '"':
            out.kind = Value::Kind::String;
            return readString(p, out.text);
        case 't':
            out.kind = Value::Kind::Bool;
            out.boolean = true;
            return readLiteral(p, "true");
        case 'f':
            out.kind = Value::Kind::Bool;
            out.boolean = false;
            return readLiteral(p, "false");
        case 'n':
            return readLiteral(p, "null");
        default:
            return readInteger(p, out);
    }
}

// A value this reader read, taken by the general reader's storing rules. An integer outside
// a reading's range reads as 0, as the general reader has it when the JSON value refuses the
// conversion.
class TextReading final : public JsonReading {
public:
    explicit TextReading(const Value& value) : m_value(value) {}

    JsonValueType kind() const override {
        switch (m_value.kind) {
            case Value::Kind::Bool:
                return encoding::json::booleanValue;
            case Value::Kind::Int:
                return encoding::json::intValue;
            case Value::Kind::UInt:
                return encoding::json::uintValue;
            case Value::Kind::String:
                return encoding::json::stringValue;
            case Value::Kind::Container:
                return *m_value.begin == '{' ? encoding::json::objectValue
                                             : encoding::json::arrayValue;
            case Value::Kind::Null:
                break;
        }
        return encoding::json::nullValue;
    }
    bool asBool() const override { return m_value.kind == Value::Kind::Bool && m_value.boolean; }
    int32_t asInt() const override {
        const Value& v = m_value;
        if (v.kind == Value::Kind::Int && v.i >= INT_MIN && v.i <= INT_MAX) {
            return static_cast<int32_t>(v.i);
        }
        return 0;
    }
    uint32_t asUInt() const override {
        const Value& v = m_value;
        if (v.kind == Value::Kind::Int) {
            return v.i >= 0 && v.i <= static_cast<int64_t>(UINT_MAX) ? static_cast<uint32_t>(v.i)
                                                                     : 0;
        }
        return v.u <= UINT_MAX ? static_cast<uint32_t>(v.u) : 0;
    }
    int64_t asInt64() const override {
        const Value& v = m_value;
        if (v.kind == Value::Kind::Int) {
            return v.i;
        }
        return v.u <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(v.u) : 0;
    }
    uint64_t asUInt64() const override {
        const Value& v = m_value;
        if (v.kind == Value::Kind::Int) {
            return v.i >= 0 ? static_cast<uint64_t>(v.i) : 0;
        }
        return v.u;
    }
    const char* text() const override { return m_value.text.c_str(); }
    // From the same tree the general reader makes; a container it does not take as this reader
    // did leaves the value unsure.
    std::string compact() const override {
        Json::Value node;
        if (sys::json::parseJsonText(m_value.begin, m_value.end, node) != ALDRIX_OK) {
            m_unsure = true;
            return std::string();
        }
        return compactNodeText(node);
    }
    bool unsure() const { return m_unsure; }

private:
    const Value& m_value;
    mutable bool m_unsure = false;
};

enum class Stored { Value, Skipped, Unsure };

// The stored bytes for `value` under `type`, by the general reader's rules: Skipped where it
// leaves the entry out, Unsure where this reader does not take the value on.
Stored bytesFor(int type, const Value& value, std::vector<unsigned char>& bytes) {
    if (type == VT_WSTRING && value.kind == Value::Kind::String) {
        return Stored::Unsure;  // wide text is converted; the general reader does that
    }
    const TextReading reading(value);
    const bool stored = bytesFromReading(type, reading, bytes);
    if (reading.unsure()) {
        return Stored::Unsure;
    }
    return stored ? Stored::Value : Stored::Skipped;
}

// A member name that is a decimal key as the serializer writes it.
bool keyOf(const std::string& name, long long& key) {
    const char* p = name.c_str();
    Value number;
    if (name.empty() || !readInteger(p, number) || *p != '\0') {
        return false;
    }
    if (number.kind == Value::Kind::Int) {
        key = number.i;
        return true;
    }
    if (number.u > static_cast<uint64_t>(LLONG_MAX)) {
        return false;
    }
    key = static_cast<long long>(number.u);
    return true;
}

// One entry object: exactly "type" (an int) and "value", in either order.
bool readEntry(const char*& p, int& type, Value& value, std::string& scratch) {
    if (*p != '{') {
        return false;
    }
    ++p;
    bool haveType = false;
    bool haveValue = false;
    for (int member = 0; member < 2; ++member) {
        skipSpaces(p);
        if (member == 1) {
            if (*p != ',') {
                return false;
            }
            ++p;
            skipSpaces(p);
        }
        if (!readName(p, scratch)) {
            return false;
        }
        if (scratch == "type" && !haveType) {
            Value number;
            if (!readInteger(p, number) || number.kind != Value::Kind::Int || number.i < INT_MIN ||
                number.i > INT_MAX) {
                return false;
            }
            type = static_cast<int>(number.i);
            haveType = true;
        } else if (scratch == "value" && !haveValue) {
            if (!readValue(p, value, scratch)) {
                return false;
            }
            haveValue = true;
        } else {
            return false;
        }
    }
    skipSpaces(p);
    if (*p != '}') {
        return false;
    }
    ++p;
    return true;
}

}  // namespace commontext

bool readCommonIntBundleText(const char* text, IIntDataBundle& bundle) {
    using namespace commontext;
    const char* p = text;
    std::string name;
    std::string previous;
    std::string scratch;
    Value value;
    std::vector<unsigned char> bytes;
    skipSpaces(p);
    if (*p != '{') {
        return false;
    }
    ++p;
    skipSpaces(p);
    if (*p == '}') {
        ++p;
    } else {
        for (;;) {
            // The members come in the order the general reader takes them in, the order of
            // their names; so no name comes twice, and the later of two never replaces the
            // earlier.
            long long key = 0;
            if (!readString(p, name) || !keyOf(name, key) ||
                (!previous.empty() && !(previous < name))) {
                return false;
            }
            previous.swap(name);
            skipSpaces(p);
            if (*p != ':') {
                return false;
            }
            ++p;
            skipSpaces(p);
            int type = -1;
            if (!readEntry(p, type, value, scratch)) {
                return false;
            }
            switch (bytesFor(type, value, bytes)) {
                case Stored::Value:
                    if (bundle.putBundleValue(key, static_cast<VALUETYPE>(type), bytes.data(),
                                              bytes.size(), false) != ALDRIX_OK) {
                        return false;
                    }
                    break;
                case Stored::Skipped:
                    break;
                case Stored::Unsure:
                    return false;
            }
            skipSpaces(p);
            if (*p == '}') {
                ++p;
                break;
            }
            if (*p != ',') {
                return false;
            }
            ++p;
            skipSpaces(p);
        }
    }
    skipSpaces(p);
    return *p == '\0';
}

}  // namespace bundlejson
}  // namespace Aldrix
