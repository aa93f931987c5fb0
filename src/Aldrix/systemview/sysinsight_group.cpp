#include "sysinsight_group.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace sysview {

bool PropGroupHolders::prepare(generic::ScharBuffer& scratch, uint64_t bits,
                               const PropGroupMember* members, size_t count) {
    m_members = members;
    m_count = std::min(count, kMaxMembers);
    bool any = false;
    for (size_t i = 0; i < m_count; ++i) {
        m_asked[i] = ((bits >> members[i].place) & 1) != 0;
        m_isText[i] = members[i].textCapacity != 0;
        if (!m_asked[i]) {
            continue;
        }
        any = true;
        if (m_isText[i]) {
            m_strSlot[i] = m_strCount;
            m_strMember[m_strCount] = i;
            m_str[m_strCount] = LowStrOutput{nullptr, members[i].textCapacity, 0};
            ++m_strCount;
        } else {
            m_num[i] = LowNumOutput{0, 0};
        }
    }
    if (!any) {
        return false;
    }
    scratch.getTempStrBuffListAdvance(m_str, m_strCount);
    for (size_t k = 0; k < m_strCount; ++k) {
        m_strBuffer[k] = m_str[k].buffer;
        m_strCapacity[k] = m_str[k].size;
    }
    return true;
}

void PropGroupHolders::place(SysInsightPropRecord& record, generic::ScharBuffer& scratch) {
    for (size_t i = 0; i < m_count; ++i) {
        if (m_asked[i] && !m_isText[i]) {
            SysInsightPropData& entry = record.props[m_members[i].place];
            entry.error = m_num[i].error;
            if (entry.error == 0) {
                entry.value = static_cast<uint64_t>(m_num[i].value);
            }
        }
    }
    // Texts move down to the used position. Taking them by rising address means a copy never
    // reaches a holder that is still to be read: each one ends below the next holder's start.
    size_t order[kMaxMembers];
    const std::less<const char*> below;
    for (size_t k = 0; k < m_strCount; ++k) {
        size_t j = k;
        for (; j > 0 && below(m_strBuffer[k], m_strBuffer[order[j - 1]]); --j) {
            order[j] = order[j - 1];
        }
        order[j] = k;
    }
    char* const areaEnd = scratch.text + generic::ScharBuffer::kTextSize;
    for (size_t j = 0; j < m_strCount; ++j) {
        const size_t k = order[j];
        const LowStrOutput& holder = m_str[k];
        SysInsightPropData& entry = record.props[m_members[m_strMember[k]].place];
        entry.error = holder.error;
        if (holder.error != 0 || m_strBuffer[k] == nullptr) {
            continue;
        }
        // The returned size bounds the text: raw attribute bytes need not end with a NUL.
        const size_t bound = static_cast<size_t>(std::min(holder.size, m_strCapacity[k]));
        const size_t n = strnlen(m_strBuffer[k], bound);
        char* limit = j + 1 < m_strCount ? m_strBuffer[order[j + 1]] : areaEnd;
        if (limit == nullptr) {
            limit = areaEnd;
        }
        char* dest = scratch.text + scratch.used;
        if (n + 1 > static_cast<size_t>(limit - dest)) {
            entry.error = Aldrix::ERR_BUFFER_TOO_SMALL;
            continue;
        }
        std::memmove(dest, m_strBuffer[k], n);
        dest[n] = '\0';
        entry.value = reinterpret_cast<uint64_t>(dest);
        scratch.used += n + 1;
    }
}

void initInsightRecord(SysInsightPropRecord& record, uint32_t insightClass, uint64_t textBits) {
    static const char kEmptyText[] = "";
    record.insightClass = insightClass;
    for (size_t i = 0; i < kInsightPlaces; ++i) {
        SysInsightPropData& e = record.props[i];
        const bool isText = ((textBits >> i) & 1) != 0;
        e.value = isText ? reinterpret_cast<uint64_t>(kEmptyText) : 0;
        e.index = static_cast<uint16_t>(i);
        e.isText = isText ? 1 : 0;
        e.error = kInsightNotGathered;
    }
}

void placeInsightText(SysInsightPropData& entry, generic::ScharBuffer& scratch, const char* text,
                      size_t n) {
    const uint64_t used = std::min<uint64_t>(scratch.used, generic::ScharBuffer::kTextSize);
    if (n + 1 > generic::ScharBuffer::kTextSize - used) {
        entry.error = Aldrix::ERR_BUFFER_TOO_SMALL;
        return;
    }
    char* dest = scratch.text + used;
    std::memcpy(dest, text, n);
    dest[n] = '\0';
    entry.value = reinterpret_cast<uint64_t>(dest);
    entry.error = 0;
    scratch.used = used + n + 1;
}

}  // namespace sysview
