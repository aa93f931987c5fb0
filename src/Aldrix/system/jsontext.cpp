#include "system/jsontext.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace sys {
namespace json {

namespace {

// StyledWriter keeps an array on one line while its rendering stays below this width.
constexpr size_t kStyledRightMargin = 74;
constexpr char kStyledIndent[] = "   ";

// Where text goes: a string, a count of bytes (to size a caller's buffer before anything is
// written into it), or a buffer that refuses to run past its end.
class StringSink {
public:
    explicit StringSink(std::string& out) : m_out(out) {}
    void put(char c) { m_out += c; }
    void put(const char* text, size_t n) { m_out.append(text, n); }

private:
    std::string& m_out;
};

class CountSink {
public:
    void put(char) { ++m_count; }
    void put(const char*, size_t n) { m_count += n; }
    size_t count() const { return m_count; }

private:
    size_t m_count = 0;
};

class BufferSink {
public:
    BufferSink(char* begin, char* end) : m_at(begin), m_end(end) {}
    void put(char c) {
        if (m_at == m_end) {
            m_overflow = true;
            return;
        }
        *m_at++ = c;
    }
    void put(const char* text, size_t n) {
        if (n > static_cast<size_t>(m_end - m_at)) {
            m_overflow = true;
            return;
        }
        std::memcpy(m_at, text, n);
        m_at += n;
    }
    char* at() const { return m_at; }
    bool overflow() const { return m_overflow; }

private:
    char* m_at;
    char* m_end;
    bool m_overflow = false;
};

template <class Sink>
void putLiteral(Sink& out, const char* text) {
    out.put(text, std::strlen(text));
}

// The bytes a JSON string cannot hold as they are: quote, backslash and the controls.
struct EscapeTable {
    bool needed[256] = {};
    constexpr EscapeTable() {
        for (int c = 0; c < 0x20; ++c) {
            needed[c] = true;
        }
        needed[static_cast<unsigned char>('"')] = true;
        needed[static_cast<unsigned char>('\\')] = true;
    }
};
constexpr EscapeTable kEscape{};

template <class Sink>
void putQuoted(const char* text, size_t length, Sink& out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.put('"');
    const char* run = text;
    const char* end = text + length;
    for (const char* p = text; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (!kEscape.needed[c]) {
            continue;
        }
        out.put(run, static_cast<size_t>(p - run));
        run = p + 1;
        switch (c) {
            case '"':
                out.put("\\\"", 2);
                break;
            case '\\':
                out.put("\\\\", 2);
                break;
            case '\b':
                out.put("\\b", 2);
                break;
            case '\f':
                out.put("\\f", 2);
                break;
            case '\n':
                out.put("\\n", 2);
                break;
            case '\r':
                out.put("\\r", 2);
                break;
            case '\t':
                out.put("\\t", 2);
                break;
            default: {
                const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.put(escape, sizeof(escape));
                break;
            }
        }
    }
    out.put(run, static_cast<size_t>(end - run));
    out.put('"');
}

// An integer in decimal, as JsonCpp's valueToString writes it, without a string of its own.
template <class Integer, class Sink>
void putInteger(Integer v, Sink& out) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof(digits), v);
    out.put(digits, static_cast<size_t>(end.ptr - digits));
}

template <class Sink>
void putScalar(const Json::Value& value, Sink& out) {
    switch (value.type()) {
        case Json::intValue:
            putInteger(value.asLargestInt(), out);
            break;
        case Json::uintValue:
            putInteger(value.asLargestUInt(), out);
            break;
        case Json::realValue: {
            const std::string text = Json::valueToString(value.asDouble());
            out.put(text.data(), text.size());
            break;
        }
        case Json::stringValue: {
            const char* begin = nullptr;
            const char* end = nullptr;
            value.getString(&begin, &end);
            putQuoted(begin, static_cast<size_t>(end - begin), out);
            break;
        }
        case Json::booleanValue:
            if (value.asBool()) {
                out.put("true", 4);
            } else {
                out.put("false", 5);
            }
            break;
        default:
            out.put("null", 4);
            break;
    }
}

void appendScalar(const Json::Value& value, std::string& out) {
    StringSink sink(out);
    putScalar(value, sink);
}

template <class Sink>
void putMemberName(const Json::ValueConstIterator& it, Sink& out) {
    const char* end = nullptr;
    const char* name = it.memberName(&end);
    putQuoted(name, name != nullptr ? static_cast<size_t>(end - name) : 0, out);
}

void appendMemberName(const Json::ValueConstIterator& it, std::string& out) {
    StringSink sink(out);
    putMemberName(it, sink);
}

template <class Sink>
void putCompact(const Json::Value& value, const CompactTextOptions& options, Sink& out) {
    switch (value.type()) {
        case Json::nullValue:
            if (!options.dropNull) {
                out.put("null", 4);
            }
            break;
        case Json::arrayValue: {
            out.put('[');
            const Json::ArrayIndex size = value.size();
            for (Json::ArrayIndex i = 0; i < size; ++i) {
                if (i != 0) {
                    out.put(',');
                }
                putCompact(value[i], options, out);
            }
            out.put(']');
            break;
        }
        case Json::objectValue: {
            out.put('{');
            const auto end = value.end();
            bool first = true;
            for (auto it = value.begin(); it != end; ++it) {
                if (!first) {
                    out.put(',');
                }
                first = false;
                putMemberName(it, out);
                if (options.yamlCompatible) {
                    out.put(": ", 2);
                } else {
                    out.put(':');
                }
                putCompact(*it, options, out);
            }
            out.put('}');
            break;
        }
        default:
            putScalar(value, out);
            break;
    }
}

template <class Sink>
void putCompactText(const Json::Value& value, const CompactTextOptions& options, Sink& out) {
    putCompact(value, options, out);
    if (!options.omitEndingLineFeed) {
        out.put('\n');
    }
}

// The indented layout. Containers open on the line of their member name; an array whose
// elements are all scalars or empty containers stays on one line while it is short.
class StyledText {
public:
    explicit StyledText(std::string& out) : m_out(out) {}

    void write(const Json::Value& root) {
        writeValue(root);
        m_out += '\n';
    }

private:
    void writeValue(const Json::Value& value) {
        switch (value.type()) {
            case Json::arrayValue:
                writeArray(value);
                break;
            case Json::objectValue:
                writeObject(value);
                break;
            default: {
                std::string text;
                appendScalar(value, text);
                push(std::move(text));
                break;
            }
        }
    }

    void writeObject(const Json::Value& value) {
        if (value.empty()) {
            push("{}");
            return;
        }
        writeWithIndent("{");
        m_indent += kStyledIndent;
        for (auto it = value.begin(); it != value.end();) {
            std::string name;
            appendMemberName(it, name);
            writeWithIndent(name);
            m_out += " : ";
            writeValue(*it);
            if (++it != value.end()) {
                m_out += ',';
            }
        }
        unindent();
        writeWithIndent("}");
    }

    void writeArray(const Json::Value& value) {
        const Json::ArrayIndex size = value.size();
        if (size == 0) {
            push("[]");
            return;
        }
        if (!fitsOnOneLine(value)) {
            // Elements already rendered while measuring are reused; otherwise each element
            // is written in place.
            std::vector<std::string> rendered;
            rendered.swap(m_children);
            writeWithIndent("[");
            m_indent += kStyledIndent;
            for (Json::ArrayIndex i = 0; i < size; ++i) {
                if (!rendered.empty()) {
                    writeWithIndent(rendered[i]);
                } else {
                    writeIndent();
                    writeValue(value[i]);
                }
                if (i + 1 != size) {
                    m_out += ',';
                }
            }
            unindent();
            writeWithIndent("]");
            return;
        }
        m_out += "[ ";
        for (Json::ArrayIndex i = 0; i < size; ++i) {
            if (i != 0) {
                m_out += ", ";
            }
            m_out += m_children[i];
        }
        m_out += " ]";
        m_children.clear();
    }

    // Renders the elements into m_children when the array may stay on one line.
    bool fitsOnOneLine(const Json::Value& value) {
        const Json::ArrayIndex size = value.size();
        m_children.clear();
        if (static_cast<size_t>(size) * 3 >= kStyledRightMargin) {
            return false;
        }
        for (Json::ArrayIndex i = 0; i < size; ++i) {
            const Json::Value& child = value[i];
            if ((child.isArray() || child.isObject()) && !child.empty()) {
                return false;
            }
        }
        m_collect = true;
        size_t width = 4 + (static_cast<size_t>(size) - 1) * 2;  // "[ ", ", " between, " ]"
        for (Json::ArrayIndex i = 0; i < size; ++i) {
            writeValue(value[i]);
            width += m_children[i].size();
        }
        m_collect = false;
        return width < kStyledRightMargin;
    }

    void push(std::string text) {
        if (m_collect) {
            m_children.push_back(std::move(text));
        } else {
            m_out += text;
        }
    }

    // Starts a new line at the current indentation unless the text already ends with one
    // (after " : " or an indentation, a container opens on the same line).
    void writeIndent() {
        if (!m_out.empty()) {
            char last = m_out.back();
            if (last == ' ') {
                return;
            }
            if (last != '\n') {
                m_out += '\n';
            }
        }
        m_out += m_indent;
    }

    void writeWithIndent(const std::string& text) {
        writeIndent();
        m_out += text;
    }

    void unindent() { m_indent.resize(m_indent.size() - (sizeof(kStyledIndent) - 1)); }

    std::string& m_out;
    std::string m_indent;
    std::vector<std::string> m_children;
    bool m_collect = false;
};

// The bytes that can change the nesting or start what hides brackets: brackets, the quote
// and the slash of a comment.
struct NestingByteTable {
    bool marks[256] = {};
    constexpr NestingByteTable() {
        for (const char c : {'[', ']', '{', '}', '"', '/'}) {
            marks[static_cast<unsigned char>(c)] = true;
        }
    }
};
constexpr NestingByteTable kNestingByte{};

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Skips a comment starting at text[i] == '/'; returns the index after it, or i when no comment
// starts there.
size_t skipComment(const char* text, size_t i, size_t n) {
    if (i + 1 >= n) {
        return i;
    }
    if (text[i + 1] == '/') {
        i += 2;
        while (i < n && text[i] != '\n' && text[i] != '\r') {
            ++i;
        }
        return i;
    }
    if (text[i + 1] == '*') {
        i += 2;
        while (i + 1 < n && !(text[i] == '*' && text[i + 1] == '/')) {
            ++i;
        }
        return i + 1 < n ? i + 2 : n;
    }
    return i;
}

// Index of the quote that ends the string whose text starts at text[i], or n when none does.
// Strategies and bundles are mostly long texts: the quotes are found with memchr, and a quote
// counts when an even number of backslashes stands before it.
size_t stringEnd(const char* text, size_t i, size_t n) {
    while (i < n) {
        const void* quote = std::memchr(text + i, '"', n - i);
        if (quote == nullptr) {
            return n;
        }
        const size_t at = static_cast<size_t>(static_cast<const char*>(quote) - text);
        size_t backslashes = 0;
        while (at - backslashes > i && text[at - backslashes - 1] == '\\') {
            ++backslashes;
        }
        if (backslashes % 2 == 0) {
            return at;
        }
        i = at + 1;
    }
    return n;
}

}  // namespace

bool nestingWithin(const char* text, size_t n, unsigned limit) {
    unsigned depth = 0;
    size_t i = 0;
    while (i < n) {
        if (depth != 0) {
            // Inside a container only brackets, strings and comments matter: the bytes
            // between them are passed over in one go.
            while (i < n && !kNestingByte.marks[static_cast<unsigned char>(text[i])]) {
                ++i;
            }
            if (i == n) {
                break;
            }
        }
        const char c = text[i];
        if (isJsonSpace(c)) {
            ++i;
            continue;
        }
        if (c == '/') {
            const size_t next = skipComment(text, i, n);
            if (next != i) {
                i = next;
                continue;
            }
        }
        if (c == '"') {
            i = stringEnd(text, i + 1, n) + 1;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
            ++i;
        } else if (c == ']' || c == '}') {
            if (depth <= 1) {
                return true;
            }
            --depth;
            ++i;
        } else {
            ++i;
        }
        if (depth == 0) {
            return true;  // a scalar document
        }
    }
    return true;
}

void appendQuotedText(const char* text, size_t length, std::string& out) {
    out.reserve(out.size() + length + 2);
    StringSink sink(out);
    putQuoted(text, length, sink);
}

void appendCompactText(const Json::Value& value, const CompactTextOptions& options,
                       std::string& out) {
    StringSink sink(out);
    putCompactText(value, options, sink);
}

size_t compactTextLength(const Json::Value& value, const CompactTextOptions& options) {
    CountSink sink;
    putCompactText(value, options, sink);
    return sink.count();
}

bool writeCompactText(const Json::Value& value, const CompactTextOptions& options, char* out,
                      size_t capacity, size_t* written) {
    BufferSink sink(out, out + capacity);
    putCompactText(value, options, sink);
    *written = static_cast<size_t>(sink.at() - out);
    return !sink.overflow();
}

void appendStyledText(const Json::Value& value, std::string& out) {
    StyledText(out).write(value);
}

Aldrix::ErrorCode parseJsonText(const char* begin, const char* end, Json::Value& root) {
    if (begin == nullptr || end < begin ||
        !nestingWithin(begin, static_cast<size_t>(end - begin), kMaxJsonNesting)) {
        return Aldrix::ERR_JSON_SHAPE;
    }
    try {
        // The classic reader: comments allowed, any root value.
        if (!jsoncppParse(begin, end, root, false)) {
            return Aldrix::ERR_JSON_SHAPE;
        }
    } catch (const std::exception&) {
        // Its depth limit and its assertions throw; none of that may leave the framework.
        return Aldrix::ERR_JSON_SHAPE;
    }
    return Aldrix::ALDRIX_OK;
}

bool jsoncppParse(const char* begin, const char* end, Json::Value& value, bool collectComments) {
    Json::Reader reader;
    return reader.parse(begin, end, value, collectComments);
}

bool jsoncppParse(const std::string& text, Json::Value& value, bool collectComments) {
    return jsoncppParse(text.data(), text.data() + text.size(), value, collectComments);
}

// JsonCpp 1.9 marks its writers deprecated; this is their one user.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
std::string jsoncppFastText(const Json::Value& value) {
    Json::FastWriter writer;
    return writer.write(value);
}

std::string jsoncppStyledText(const Json::Value& value) {
    Json::StyledWriter writer;
    return writer.write(value);
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace json
}  // namespace sys
