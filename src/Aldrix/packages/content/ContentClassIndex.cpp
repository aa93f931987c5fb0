#include "ContentClassIndex.h"

#include <cstring>
#include <functional>
#include <limits>

namespace Aldrix {
namespace content {

namespace {

class Cursor {
public:
    explicit Cursor(std::string_view text)
        : m_begin(text.data()), m_p(m_begin), m_end(m_p + text.size()) {}

    bool take(char c) {
        if (m_p < m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }
    bool takeLiteral(std::string_view literal) {
        if (static_cast<size_t>(m_end - m_p) < literal.size() ||
            std::memcmp(m_p, literal.data(), literal.size()) != 0) {
            return false;
        }
        m_p += literal.size();
        return true;
    }
    // A quoted text without escapes: the parser would decode an escape, so a text holding one
    // is left to it. Any other byte, a control character included, is taken as it stands, as
    // the parser takes it.
    bool takeText(uint32_t& begin, uint32_t& length) {
        if (!take('"')) {
            return false;
        }
        const void* quote = std::memchr(m_p, '"', static_cast<size_t>(m_end - m_p));
        if (quote == nullptr) {
            return false;
        }
        const char* close = static_cast<const char*>(quote);
        if (std::memchr(m_p, '\\', static_cast<size_t>(close - m_p)) != nullptr) {
            return false;
        }
        begin = static_cast<uint32_t>(m_p - m_begin);
        length = static_cast<uint32_t>(close - m_p);
        m_p = close + 1;
        return true;
    }
    // An integer as the writer puts it: an optional minus, no leading zero, at most nine
    // digits (so it is an int whatever it is), then what the caller takes next.
    bool takeInteger(int32_t& out) {
        const bool negative = take('-');
        if (m_p == m_end || *m_p < '0' || *m_p > '9') {
            return false;
        }
        int32_t value = 0;
        if (*m_p == '0') {
            ++m_p;
        } else {
            for (int digits = 0; m_p < m_end && *m_p >= '0' && *m_p <= '9'; ++digits, ++m_p) {
                if (digits == 9) {
                    return false;
                }
                value = value * 10 + (*m_p - '0');
            }
        }
        if (m_p < m_end && *m_p >= '0' && *m_p <= '9') {
            return false;  // a leading zero
        }
        out = negative ? -value : value;
        return true;
    }
    // Only blanks left: the parser ignores what follows the document, but a text with more
    // after it is not one this store wrote.
    bool onlyBlanksLeft() const {
        for (const char* p = m_p; p < m_end; ++p) {
            if (*p != ' ' && *p != '\n' && *p != '\r' && *p != '\t') {
                return false;
            }
        }
        return true;
    }

private:
    const char* m_begin;
    const char* m_p;
    const char* m_end;
};

size_t hashOf(std::string_view name) {
    return std::hash<std::string_view>()(name);
}

}  // namespace

bool ContentClassIndex::build(std::string_view text) {
    m_entries.clear();
    m_slots.clear();
    if (text.size() >= std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    Cursor in(text);
    bool ok = in.take('{');
    if (ok && !in.take('}')) {
        // About the size of the shortest entry the writer makes.
        m_entries.reserve(text.size() / 32 + 1);
        do {
            Entry e;
            ok = in.takeText(e.nameBegin, e.nameLength) && in.takeLiteral(":{\"type\":") &&
                 in.takeInteger(e.type) && in.takeLiteral(",\"value\":") &&
                 in.takeText(e.valueBegin, e.valueLength) && in.take('}');
            if (ok) {
                m_entries.push_back(e);
            }
        } while (ok && in.take(','));
        ok = ok && in.take('}');
    }
    if (!ok || !in.onlyBlanksLeft()) {
        m_entries.clear();
        return false;
    }
    size_t slots = 16;
    while (slots < 2 * m_entries.size()) {
        slots *= 2;
    }
    m_slots.assign(slots, 0);
    for (uint32_t i = 0; i < m_entries.size(); ++i) {
        if (!insert(text, i)) {
            m_entries.clear();
            m_slots.clear();
            return false;
        }
    }
    return true;
}

bool ContentClassIndex::insert(std::string_view text, uint32_t entry) {
    const Entry& e = m_entries[entry];
    const std::string_view name = text.substr(e.nameBegin, e.nameLength);
    const size_t mask = m_slots.size() - 1;
    size_t i = hashOf(name) & mask;
    for (size_t probes = 0; probes < kMaxProbes; ++probes, i = (i + 1) & mask) {
        uint32_t& slot = m_slots[i];
        if (slot == 0) {
            slot = entry + 1;
            return true;
        }
        const Entry& other = m_entries[slot - 1];
        if (text.substr(other.nameBegin, other.nameLength) == name) {
            slot = entry + 1;  // a repeated name: the parser keeps the last one
            return true;
        }
    }
    // Names made to collide would make every look-up a long walk: such a text is parsed.
    return false;
}

const ContentClassIndex::Entry* ContentClassIndex::find(std::string_view text,
                                                        std::string_view name) const {
    if (m_slots.empty()) {
        return nullptr;
    }
    const size_t mask = m_slots.size() - 1;
    size_t i = hashOf(name) & mask;
    for (size_t probes = 0; probes < kMaxProbes; ++probes, i = (i + 1) & mask) {
        const uint32_t slot = m_slots[i];
        if (slot == 0) {
            return nullptr;
        }
        const Entry& e = m_entries[slot - 1];
        if (e.nameBegin + e.nameLength <= text.size() &&
            text.substr(e.nameBegin, e.nameLength) == name) {
            return &e;
        }
    }
    return nullptr;  // every name lies within kMaxProbes slots of its place
}

}  // namespace content
}  // namespace Aldrix
