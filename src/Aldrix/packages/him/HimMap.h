// Property tables, insight maps and the two steps that turn gathered insight values into
// element properties; shared by every element kind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packages/him/IHimElement.h"
#include "packages/him/IHimQuery.h"
#include "systemview/sysinsight.h"

namespace Aldrix::him {

// One row of a kind's property table: the flag, its value type, and the insight bit of the
// kind's own insight class that fills it (-1: none; derived or never filled here).
struct HimPropRow {
    int64 flag;
    VALUETYPE type;
    int insightBit;
};

// The type of `flag` in a table; -1 for a flag the table does not hold.
template <size_t N>
constexpr VALUETYPE propTypeIn(const HimPropRow (&rows)[N], int64 flag) {
    for (const HimPropRow& r : rows) {
        if (r.flag == flag) {
            return r.type;
        }
    }
    return static_cast<VALUETYPE>(-1);
}

// Translation between property-flag bit indexes and insight bit indexes of one class. Each
// table holds the other side's index plus 1 (0: no counterpart).
struct HIMBidirectionalMap {
    uint8_t forward[64] = {};
    uint8_t backward[64] = {};

    void add(unsigned flagBit, unsigned insightBit) {
        forward[flagBit] = static_cast<uint8_t>(insightBit + 1);
        backward[insightBit] = static_cast<uint8_t>(flagBit + 1);
    }
    // The insight bits of the flags of `flags` that have one.
    uint64_t getAllInsightProp(int64 flags) const;
    // The flag of an insight bit; 0 when it has none.
    int64 flagOfInsight(unsigned insightBit) const {
        return insightBit < 64 && backward[insightBit] != 0
                   ? static_cast<int64>(1ULL << (backward[insightBit] - 1))
                   : 0;
    }
};

// The bit index of a one-bit flag.
unsigned flagBit(int64 flag);

// Builds a map from the rows of a table that name an insight bit.
template <size_t N>
HIMBidirectionalMap mapFromRows(const HimPropRow (&rows)[N]) {
    HIMBidirectionalMap map;
    for (const HimPropRow& r : rows) {
        if (r.insightBit >= 0) {
            map.add(flagBit(r.flag), static_cast<unsigned>(r.insightBit));
        }
    }
    return map;
}

typedef VALUETYPE (*PropTypeFn)(int64 flag);

// What one fill needs: the element, the query context (may be null) and the result flags.
struct HimFill {
    HIM_SystemElement* element = nullptr;
    HIM_AnonyQueryContext* context = nullptr;
    int64 resultFlags = 0;
};

// The stored bytes of a value of `type`: a text with its NUL, or the low bytes of a number
// as wide as its type (none for other types).
size_t insightValueBytes(const sysview::SysInsightPropData& value, VALUETYPE type,
                         unsigned char (&number)[8], const void** bytes);

// Matching and storing of one value: matched against the context (true without one), stored
// with overwrite when matched and the flag is a result flag. True when it matched and neither
// the matching nor the storing failed.
bool matchSysInsightPropFromContext(int64 flag, VALUETYPE type, const void* bytes, size_t length,
                                    const HimFill& fill);

// Mapping of one gathered value: a value without a flag or not gathered is passed over; a
// failed reading rejects only when the context constrains its flag; otherwise matching and
// storing. False when the object is rejected.
bool matchPropFromInsight(const sysview::SysInsightPropData& value, const HIMBidirectionalMap& map,
                          PropTypeFn typeOf, const HimFill& fill);

// The two steps for the entries `order` of a record, in that order, until one rejects.
// `remember(entry)` sees each entry first. False when the object was rejected.
template <class Remember>
bool fillFromRecord(const sysview::SysInsightPropRecord& record, const uint16_t* order,
                    size_t count, const HIMBidirectionalMap& map, PropTypeFn typeOf,
                    const HimFill& fill, Remember&& remember) {
    for (size_t i = 0; i < count; ++i) {
        const sysview::SysInsightPropData& entry = record.props[order[i]];
        remember(entry);
        if (!matchPropFromInsight(entry, map, typeOf, fill)) {
            return false;
        }
    }
    return true;
}

// Both flag words 0 are refused.
inline bool flagWordsValid(int64 flags, int64 flags2) {
    return flags != 0 || flags2 != 0;
}

// The context's filter flags (0 without a context).
int64 filterFlagsOf(HIM_AnonyQueryContext* context);

// Whether the context carries any constraint (false without a context).
bool hasAnyConstraint(HIM_AnonyQueryContext* context);

// Whether a controller answer ends a walk or skips; anything other than 1 and 2 continues.
inline bool isStop(EnumControl answer) {
    return answer == EnumControl_Stop;
}
inline bool isSkip(EnumControl answer) {
    return answer == EnumControl_Skip;
}

}  // namespace Aldrix::him
