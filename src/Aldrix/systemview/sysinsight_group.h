// Gathering one group of facts that a single system call answers together.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sysinsight.h"

namespace sysview {

// One member of a group: its place, and the capacity of its text holder (0 for a number).
struct PropGroupMember {
    uint16_t place;
    uint16_t textCapacity;
};

// The holders of one group call, by member; a member whose bit is not asked has none (null).
class PropGroupHolders {
public:
    static constexpr size_t kMaxMembers = 12;

    LowNumOutput* num(size_t member) {
        return m_asked[member] && !m_isText[member] ? &m_num[member] : nullptr;
    }
    LowStrOutput* str(size_t member) {
        return m_asked[member] && m_isText[member] ? &m_str[m_strSlot[member]] : nullptr;
    }

    // Makes holders for the members asked in `bits`, the texts carved from `scratch`. False
    // when no member is asked.
    bool prepare(generic::ScharBuffer& scratch, uint64_t bits, const PropGroupMember* members,
                 size_t count);
    // Places what came back with error 0 (texts copied behind the used part of `scratch`);
    // every asked entry takes its holder's error.
    void place(SysInsightPropRecord& record, generic::ScharBuffer& scratch);

private:
    const PropGroupMember* m_members = nullptr;
    size_t m_count = 0;
    bool m_asked[kMaxMembers] = {};
    bool m_isText[kMaxMembers] = {};
    size_t m_strSlot[kMaxMembers] = {};
    LowNumOutput m_num[kMaxMembers];
    // Consecutive, as the scratch buffer carves them.
    LowStrOutput m_str[kMaxMembers];
    size_t m_strMember[kMaxMembers] = {};
    char* m_strBuffer[kMaxMembers] = {};
    uint64_t m_strCapacity[kMaxMembers] = {};
    size_t m_strCount = 0;
};

// Runs `fetch(holders)` once when at least one member of the group is asked in `bits`, then
// places its results in `record`.
template <size_t N, class Fetch>
void genPropGroup(SysInsightPropRecord& record, generic::ScharBuffer& scratch, uint64_t bits,
                  const PropGroupMember (&members)[N], Fetch&& fetch) {
    static_assert(N <= PropGroupHolders::kMaxMembers, "group too large");
    PropGroupHolders holders;
    if (!holders.prepare(scratch, bits, members, N)) {
        return;
    }
    fetch(holders);
    holders.place(record, scratch);
}

// Sets every place of `record` to "not gathered" for a class whose text facts are `textBits`
// (their values point to the empty text until gathered).
void initInsightRecord(SysInsightPropRecord& record, uint32_t insightClass, uint64_t textBits);

// Copies `n` bytes of `text` behind the used part of `scratch` with a NUL and points `entry` at
// the copy; 0xE0010005 in the entry when the scratch buffer has no room.
void placeInsightText(SysInsightPropData& entry, generic::ScharBuffer& scratch, const char* text,
                      size_t n);

}  // namespace sysview
