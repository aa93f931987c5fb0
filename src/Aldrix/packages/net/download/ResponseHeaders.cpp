/*
 * Parses response header lines, one call of take() per line, into the values a resumed download
 * needs. Numbers go through readNumber, which refuses overflow, and a malformed range or length
 * only clears its flag. So the range and length fields mean something only while hasRange or
 * hasLength is set, which completeLength() checks first.
 */
#include "packages/net/download/ResponseHeaders.h"

#include <cctype>
#include <cstring>

namespace Aldrix::net::download {

namespace {

bool readNumber(const std::string& text, size_t& pos, uint64_t& out) {
    const size_t start = pos;
    uint64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
        // Tests before multiplying, so the value cannot wrap: 18446744073709551615 is accepted,
        // while a last digit of 6 is refused and `out` stays unwritten.
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
        ++pos;
    }
    out = value;
    // False when there was no digit at all.
    return pos > start;
}

std::string trimmed(const char* begin, const char* end) {
    while (begin < end && (*begin == ' ' || *begin == '\t')) {
        ++begin;
    }
    while (end > begin &&
           (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n')) {
        --end;
    }
    return std::string(begin, end);
}

bool nameIs(const char* line, size_t nameLength, const char* name) {
    // The line has no closing zero at the name's end, so the lengths are compared first. `name`
    // must be lower case, as only the line's characters are folded.
    if (std::strlen(name) != nameLength) {
        return false;
    }
    for (size_t i = 0; i < nameLength; ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool parseContentRange(const std::string& value, uint64_t& first, uint64_t& last, uint64_t& total) {
    static const char kUnit[] = "bytes ";
    if (value.compare(0, sizeof(kUnit) - 1, kUnit) != 0) {
        return false;
    }
    size_t pos = sizeof(kUnit) - 1;
    uint64_t a = 0, b = 0, t = 0;
    // "bytes 100-199/200" gives a = 100, b = 199, t = 200. Each pos is checked against the size
    // before the separator is read.
    if (!readNumber(value, pos, a) || pos >= value.size() || value[pos++] != '-' ||
        !readNumber(value, pos, b) || pos >= value.size() || value[pos++] != '/') {
        return false;
    }
    if (pos < value.size() && value[pos] == '*') {
        ++pos;
    } else if (!readNumber(value, pos, t) || b >= t) {
        return false;
    }
    if (pos != value.size() || b < a) {
        return false;
    }
    // The outputs are written only once the whole text has passed.
    first = a;
    last = b;
    total = t;
    return true;
}

std::string ResponseHeaders::validator() const {
    // If-Range needs a strong validator, and "W/" marks a weak ETag.
    if (!etag.empty() && etag.compare(0, 2, "W/") != 0) {
        return etag;
    }
    return lastModified;
}

uint64_t ResponseHeaders::completeLength() const {
    // The Content-Length of a 206 covers just the part sent: for "bytes 100-199/200" it is 100,
    // while the whole body is 200.
    if (status == 206) {
        return hasRange ? rangeTotal : 0;
    }
    return status == 200 && hasLength ? contentLength : 0;
}

void ResponseHeaders::take(const char* line, size_t length) {
    if (line == nullptr || length == 0) {
        return;
    }
    if (length >= 5 && std::memcmp(line, "HTTP/", 5) == 0) {
        *this = ResponseHeaders();
        const char* space = static_cast<const char*>(std::memchr(line, ' ', length));
        if (space != nullptr) {
            const std::string rest = trimmed(space + 1, line + length);
            size_t pos = 0;
            uint64_t code = 0;
            // "HTTP/1.1 206 Partial Content" gives 206; without a readable code the status stays
            // 0.
            if (readNumber(rest, pos, code) && code < 1000) {
                status = static_cast<long>(code);
            }
        }
        return;
    }
    // Splits at the first colon, so colons inside a value survive. The blank line that ends the
    // headers has none and is skipped.
    const char* colon = static_cast<const char*>(std::memchr(line, ':', length));
    if (colon == nullptr) {
        return;
    }
    const size_t nameLength = static_cast<size_t>(colon - line);
    const std::string value = trimmed(colon + 1, line + length);
    if (nameIs(line, nameLength, "etag")) {
        etag = value;
    } else if (nameIs(line, nameLength, "last-modified")) {
        lastModified = value;
    } else if (nameIs(line, nameLength, "content-range")) {
        hasRange = parseContentRange(value, rangeFirst, rangeLast, rangeTotal);
    } else if (nameIs(line, nameLength, "content-length")) {
        size_t pos = 0;
        hasLength = readNumber(value, pos, contentLength) && pos == value.size();
    }
}

}  // namespace Aldrix::net::download
