// A bounded reader of DER, the encoding of certificates, revocation lists, CMS signatures and
// public keys. It only walks: each element is a tag and a view of its body in the caller's
// bytes, checked to lie inside its parent. Definite lengths only (DER has no other), tags of
// one byte (no structure read here has larger ones), lengths up to 2^32 - 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace sys {
namespace der {

// Universal and context tags the readers ask for.
enum Tag : uint8_t {
    kBoolean = 0x01,
    kInteger = 0x02,
    kBitString = 0x03,
    kOctetString = 0x04,
    kNull = 0x05,
    kOid = 0x06,
    kUtf8String = 0x0C,
    kNumericString = 0x12,
    kPrintableString = 0x13,
    kT61String = 0x14,
    kIa5String = 0x16,
    kUtcTime = 0x17,
    kGeneralizedTime = 0x18,
    kVisibleString = 0x1A,
    kUniversalString = 0x1C,
    kBmpString = 0x1E,
    kSequence = 0x30,
    kSet = 0x31,
};

// A constructed context-specific tag [n].
constexpr uint8_t contextTag(unsigned n) {
    return static_cast<uint8_t>(0xA0 | n);
}
// A primitive context-specific tag [n].
constexpr uint8_t contextPrimitive(unsigned n) {
    return static_cast<uint8_t>(0x80 | n);
}

// A view of bytes owned elsewhere.
struct Bytes {
    const uint8_t* data = nullptr;
    size_t size = 0;

    bool empty() const { return size == 0; }
    bool operator==(const Bytes& o) const;
    bool operator!=(const Bytes& o) const { return !(*this == o); }
    std::string str() const { return std::string(reinterpret_cast<const char*>(data), size); }
};

// The bytes of `s`, as long as `s` lives.
inline Bytes bytesOf(const std::string& s) {
    return Bytes{reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The bytes of a string literal without its closing NUL (NULs inside it count).
template <size_t N>
Bytes literal(const char (&text)[N]) {
    return Bytes{reinterpret_cast<const uint8_t*>(text), N - 1};
}

// One element: its tag, its body and the whole encoding (tag and length included).
struct Element {
    uint8_t tag = 0;
    Bytes body;
    Bytes whole;
};

// Reads the elements of one body one after the other.
class Reader {
public:
    Reader() = default;
    explicit Reader(Bytes bytes) : m_at(bytes.data), m_end(bytes.data + bytes.size) {}
    Reader(const uint8_t* data, size_t size) : m_at(data), m_end(data + size) {}

    bool atEnd() const { return m_at == m_end; }
    // The tag of the next element, or nothing at the end.
    std::optional<uint8_t> peekTag() const;
    // The next element; false (and the reader stays) when the bytes are not one.
    bool next(Element* out);
    // The next element when it has tag `tag`; false otherwise (the reader stays).
    bool expect(uint8_t tag, Element* out);
    // Takes the next element when it has tag `tag`; true when absent (`*present` false).
    bool optional(uint8_t tag, Element* out, bool* present);

private:
    const uint8_t* m_at = nullptr;
    const uint8_t* m_end = nullptr;
};

// The reader of the body of `e` (whose tag must be `tag`); false for another tag.
bool enter(const Element& e, uint8_t tag, Reader* out);

// An INTEGER's body as an unsigned magnitude (leading zero bytes dropped); false for a negative
// or empty integer.
bool unsignedInteger(Bytes body, Bytes* magnitude);
// A small non-negative INTEGER; false when negative or larger than `limit`.
bool smallInteger(Bytes body, uint64_t limit, uint64_t* value);
// A BIT STRING's bytes when it has no unused bits; false otherwise.
bool wholeBits(Bytes body, Bytes* bits);
// A BIT STRING as flags, bit 0 being the first bit (the named-bit lists of key usage).
bool bitFlags(Bytes body, uint32_t* flags);
// UTCTime or GeneralizedTime in UTC ("Z") as seconds since 1970; false for any other form.
bool timeOf(const Element& e, int64_t* seconds);

// The dotted text of an OID's body, and the body of a dotted text (false for text that is not
// an OID: fewer than two arcs, a first arc above 2, a second above 39 under 0 or 1).
bool oidText(Bytes body, std::string* text);
bool oidFromText(const std::string& text, std::string* body);

// A directory string of a name (UTF8String, PrintableString, IA5String, T61String read as
// Latin-1, BMPString, UniversalString, VisibleString, NumericString) as UTF-8; nothing for
// another type, a string that is not valid in its type, or one that holds a control character
// (C0 with NUL, DEL, C1, as its type decodes them): such a name is unreadable, never
// shortened.
std::optional<std::string> stringToUtf8(const Element& e);

}  // namespace der
}  // namespace sys
