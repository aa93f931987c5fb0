// The names of certificates as the DER reader gives them: every string type decoded to UTF-8,
// and a name that holds a control character (NUL among them) or is not valid in its type
// refused whole, never shortened.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "system/der.h"

namespace {

namespace der = sys::der;

// Builds the element by hand from a tag and raw content bytes, with no encoded header to parse, so
// a case can pair any tag with a body that is malformed for it.
std::optional<std::string> nameRead(uint8_t tag, const std::string& body) {
    der::Element e;
    e.tag = tag;
    e.body = der::bytesOf(body);
    return der::stringToUtf8(e);
}

// UCS-2 big-endian bytes of ASCII text.
std::string ucs2(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        // The high byte comes first: 'A' becomes 00 41. A NUL in the input becomes the unit 00 00,
        // so the NUL cases carry over to BMPString.
        out.push_back('\0');
        out.push_back(c);
    }
    return out;
}

// The NUL is added as a counted one-character string, because a "\0" literal would convert to an
// empty string and add nothing. An empty `after` leaves the NUL as the last byte.
std::string withNulBetween(const std::string& before, const std::string& after) {
    return before + std::string(1, '\0') + after;
}

TEST(DerNames, ControlCharactersMakeANameUnreadableInEveryStringType) {
    // Cases put a NUL and more text after this name. A reader that stopped at the NUL would return
    // exactly this string, which looks like a good name, so those cases expect no value at all.
    const std::string one = "Developer ID Application: Korvane Test (KRVTEST001)";
    // Bodies with zero bytes written as literals need their explicit length, or the string would
    // end at the first NUL. The accepted rows pin the edges: C2 85 is U+0085, a C1 control, and is
    // refused, while C2 A0 is U+00A0, just past that range, and stays. The four bytes 00 01 F6 00
    // are U+1F600, hence F0 9F 98 80.
    struct Case {
        const char* what;
        uint8_t tag;
        std::string body;
        std::optional<std::string> name;  // nothing: refused
    } cases[] = {
        {"UTF8String", der::kUtf8String, one, one},
        {"UTF8String, identity and a suffix", der::kUtf8String, one + " Outside Company",
         one + " Outside Company"},
        {"UTF8String, inner NUL", der::kUtf8String, withNulBetween(one, " Outside Company"),
         std::nullopt},
        {"UTF8String, trailing NUL", der::kUtf8String, withNulBetween(one, ""), std::nullopt},
        {"UTF8String, line feed", der::kUtf8String, one + "\n", std::nullopt},
        {"UTF8String, DEL", der::kUtf8String, "a\x7F", std::nullopt},
        {"UTF8String, C1 NEL", der::kUtf8String, "a\xC2\x85", std::nullopt},
        {"UTF8String, no-break space", der::kUtf8String, "a\xC2\xA0", "a\xC2\xA0"},
        {"UTF8String, overlong NUL", der::kUtf8String, "a\xC0\x80", std::nullopt},
        {"BMPString", der::kBmpString, ucs2(one), one},
        {"BMPString, inner NUL", der::kBmpString, ucs2(withNulBetween(one, " Outside Company")),
         std::nullopt},
        {"BMPString, trailing NUL", der::kBmpString, ucs2(withNulBetween(one, "")), std::nullopt},
        {"BMPString, escape", der::kBmpString, ucs2("a\x1B"), std::nullopt},
        {"BMPString, C1", der::kBmpString, std::string("\x00\x41\x00\x9B", 4), std::nullopt},
        {"BMPString, Latin-1", der::kBmpString, std::string("\x00\xE9", 2), "\xC3\xA9"},
        {"BMPString, lone surrogate", der::kBmpString, std::string("\xD8\x00\x00\x41", 4),
         std::nullopt},
        {"BMPString, odd length", der::kBmpString, std::string("\x00\x41\x00", 3), std::nullopt},
        {"UniversalString", der::kUniversalString, std::string("\x00\x01\xF6\x00", 4),
         "\xF0\x9F\x98\x80"},
        {"UniversalString, NUL", der::kUniversalString, std::string("\x00\x00\x00\x41\0\0\0\0", 8),
         std::nullopt},
        {"UniversalString, surrogate", der::kUniversalString, std::string("\x00\x00\xDC\x00", 4),
         std::nullopt},
        {"PrintableString, inner NUL", der::kPrintableString, withNulBetween("Korvane", " Other"),
         std::nullopt},
        {"IA5String, carriage return", der::kIa5String, "Korvane\r", std::nullopt},
        {"IA5String", der::kIa5String, "Korvane", "Korvane"},
        {"T61String, Latin-1", der::kT61String, "caf\xE9", "caf\xC3\xA9"},
        {"T61String, C1", der::kT61String, "caf\x85", std::nullopt},
        {"T61String, NUL", der::kT61String, withNulBetween("caf", ""), std::nullopt},
        {"OCTET STRING is no name", der::kOctetString, "Korvane", std::nullopt},
    };
    for (const Case& c : cases) {
        // An empty optional equals only another empty one, so a shortened or empty name fails a
        // refused case. EXPECT lets the remaining cases run, and `what` tells which one failed.
        EXPECT_EQ(nameRead(c.tag, c.body), c.name) << c.what;
    }
}

}  // namespace
