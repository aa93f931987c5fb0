#include "system/der.h"

#include <cstring>

namespace sys {
namespace der {

bool Bytes::operator==(const Bytes& o) const {
    return size == o.size && (size == 0 || std::memcmp(data, o.data, size) == 0);
}

std::optional<uint8_t> Reader::peekTag() const {
    if (m_at == nullptr || m_at == m_end) {
        return std::nullopt;
    }
    return *m_at;
}

bool Reader::next(Element* out) {
    if (m_at == nullptr || m_end - m_at < 2) {
        return false;
    }
    const uint8_t* p = m_at;
    const uint8_t tag = *p++;
    // A tag number of 31 continues in further bytes: no structure read here uses one.
    if ((tag & 0x1F) == 0x1F) {
        return false;
    }
    size_t length = *p++;
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        // 0x80 is the indefinite length of BER, which DER never uses.
        if (count == 0 || count > 4 || static_cast<size_t>(m_end - p) < count) {
            return false;
        }
        length = 0;
        for (size_t i = 0; i < count; ++i) {
            length = (length << 8) | *p++;
        }
        // DER's lengths are minimal: a long form for what fits the short one, or with a
        // leading zero byte, is another encoding of the same element.
        if (length < 0x80 || (count > 1 && (length >> (8 * (count - 1))) == 0)) {
            return false;
        }
    }
    if (static_cast<size_t>(m_end - p) < length) {
        return false;
    }
    out->tag = tag;
    out->body = Bytes{p, length};
    out->whole = Bytes{m_at, static_cast<size_t>(p - m_at) + length};
    m_at = p + length;
    return true;
}

bool Reader::expect(uint8_t tag, Element* out) {
    std::optional<uint8_t> t = peekTag();
    return t && *t == tag && next(out);
}

bool Reader::optional(uint8_t tag, Element* out, bool* present) {
    std::optional<uint8_t> t = peekTag();
    *present = false;
    if (!t || *t != tag) {
        return true;
    }
    *present = next(out);
    return *present;
}

bool enter(const Element& e, uint8_t tag, Reader* out) {
    if (e.tag != tag) {
        return false;
    }
    *out = Reader(e.body);
    return true;
}

bool unsignedInteger(Bytes body, Bytes* magnitude) {
    if (body.size == 0 || (body.data[0] & 0x80) != 0) {
        return false;
    }
    while (body.size > 1 && body.data[0] == 0) {
        ++body.data;
        --body.size;
    }
    *magnitude = body;
    return true;
}

bool smallInteger(Bytes body, uint64_t limit, uint64_t* value) {
    Bytes m;
    if (!unsignedInteger(body, &m) || m.size > 8) {
        return false;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < m.size; ++i) {
        v = (v << 8) | m.data[i];
    }
    if (v > limit) {
        return false;
    }
    *value = v;
    return true;
}

bool wholeBits(Bytes body, Bytes* bits) {
    if (body.size == 0 || body.data[0] != 0) {
        return false;
    }
    *bits = Bytes{body.data + 1, body.size - 1};
    return true;
}

bool bitFlags(Bytes body, uint32_t* flags) {
    if (body.size == 0 || body.data[0] > 7 || (body.size == 1 && body.data[0] != 0)) {
        return false;
    }
    uint32_t v = 0;
    for (size_t i = 1; i < body.size && i <= 4; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            if (body.data[i] & (0x80 >> bit)) {
                v |= uint32_t(1) << ((i - 1) * 8 + static_cast<size_t>(bit));
            }
        }
    }
    *flags = v;
    return true;
}

namespace {

bool digits(const uint8_t* p, size_t n, int* out) {
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') {
            return false;
        }
        v = v * 10 + (p[i] - '0');
    }
    *out = v;
    return true;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

bool timeOf(const Element& e, int64_t* seconds) {
    const uint8_t* p = e.body.data;
    size_t n = e.body.size;
    int year = 0;
    if (e.tag == kUtcTime && n == 13) {
        if (!digits(p, 2, &year)) {
            return false;
        }
        // Two-digit years 50 to 99 are of the 1900s (RFC 5280).
        year += year >= 50 ? 1900 : 2000;
        p += 2;
    } else if (e.tag == kGeneralizedTime && n == 15) {
        if (!digits(p, 4, &year)) {
            return false;
        }
        p += 4;
    } else {
        return false;
    }
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(p, 2, &month) || !digits(p + 2, 2, &day) || !digits(p + 4, 2, &hour) ||
        !digits(p + 6, 2, &minute) || !digits(p + 8, 2, &second) || p[10] != 'Z') {
        return false;
    }
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 ||
        second > 59) {
        return false;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) {
        return false;
    }
    *seconds =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second;
    return true;
}

bool oidText(Bytes body, std::string* text) {
    if (body.size == 0 || body.size > 128) {
        return false;
    }
    std::string out;
    uint64_t arc = 0;
    bool first = true;
    for (size_t i = 0; i < body.size; ++i) {
        const uint8_t b = body.data[i];
        // A leading 0x80 pads an arc, which DER forbids; arcs beyond 2^56 are not read.
        if ((arc == 0 && b == 0x80) || arc > (uint64_t(1) << 56)) {
            return false;
        }
        arc = (arc << 7) | (b & 0x7F);
        if (b & 0x80) {
            if (i + 1 == body.size) {
                return false;
            }
            continue;
        }
        if (first) {
            const uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
            out = std::to_string(top) + "." + std::to_string(arc - 40 * top);
            first = false;
        } else {
            out += "." + std::to_string(arc);
        }
        arc = 0;
    }
    *text = out;
    return true;
}

bool oidFromText(const std::string& text, std::string* body) {
    std::string out;
    uint64_t arcs[64];
    size_t count = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('.', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end == pos || end - pos > 15 || count == 64 ||
            text.find_first_not_of("0123456789", pos) < end) {
            return false;
        }
        arcs[count++] = std::stoull(text.substr(pos, end - pos));
        pos = end + 1;
        if (end == text.size()) {
            break;
        }
    }
    if (count < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) {
        return false;
    }
    auto put = [&out](uint64_t v) {
        uint8_t tmp[10];
        size_t n = 0;
        do {
            tmp[n++] = static_cast<uint8_t>(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        while (n > 0) {
            --n;
            out.push_back(static_cast<char>(tmp[n] | (n > 0 ? 0x80 : 0)));
        }
    };
    put(arcs[0] * 40 + arcs[1]);
    for (size_t i = 2; i < count; ++i) {
        put(arcs[i]);
    }
    // The reader reads no longer body.
    if (out.size() > 128) {
        return false;
    }
    *body = out;
    return true;
}

namespace {

void putUtf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool validCodePoint(uint32_t cp) {
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// A character a name may hold: a valid code point that is not a control character (C0, NUL
// among them, DEL or C1). A NUL would end the name early for whoever reads it as a C string,
// and the others only hide or rearrange what a reader is shown; no signer's name holds one.
bool nameCharacter(uint32_t cp) {
    return validCodePoint(cp) && cp >= 0x20 && (cp < 0x7F || cp > 0x9F);
}

bool readableUtf8(Bytes s) {
    size_t i = 0;
    while (i < s.size) {
        const uint8_t b = s.data[i];
        size_t extra = 0;
        uint32_t cp = 0;
        if (b < 0x80) {
            if (!nameCharacter(b)) {
                return false;
            }
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        if (s.size - i <= extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            if ((s.data[i + k] & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (s.data[i + k] & 0x3F);
        }
        static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[extra] || !nameCharacter(cp)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace

std::optional<std::string> stringToUtf8(const Element& e) {
    const Bytes s = e.body;
    std::string out;
    switch (e.tag) {
        case kUtf8String:
            if (!readableUtf8(s)) {
                return std::nullopt;
            }
            return s.str();
        case kPrintableString:
        case kIa5String:
        case kVisibleString:
        case kNumericString:
            for (size_t i = 0; i < s.size; ++i) {
                if (s.data[i] >= 0x80 || !nameCharacter(s.data[i])) {
                    return std::nullopt;
                }
            }
            return s.str();
        case kT61String:
            for (size_t i = 0; i < s.size; ++i) {
                if (!nameCharacter(s.data[i])) {
                    return std::nullopt;
                }
                putUtf8(&out, s.data[i]);
            }
            return out;
        case kBmpString:
            if (s.size % 2 != 0) {
                return std::nullopt;
            }
            for (size_t i = 0; i < s.size; i += 2) {
                const uint32_t cp = (uint32_t(s.data[i]) << 8) | s.data[i + 1];
                if (!nameCharacter(cp)) {
                    return std::nullopt;
                }
                putUtf8(&out, cp);
            }
            return out;
        case kUniversalString:
            if (s.size % 4 != 0) {
                return std::nullopt;
            }
            for (size_t i = 0; i < s.size; i += 4) {
                const uint32_t cp = (uint32_t(s.data[i]) << 24) | (uint32_t(s.data[i + 1]) << 16) |
                                    (uint32_t(s.data[i + 2]) << 8) | s.data[i + 3];
                if (!nameCharacter(cp)) {
                    return std::nullopt;
                }
                putUtf8(&out, cp);
            }
            return out;
        default:
            return std::nullopt;
    }
}

}  // namespace der
}  // namespace sys
