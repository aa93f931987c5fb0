#include "packages/him/HimMap.h"

#include <cstring>

namespace Aldrix::him {

uint64_t HIMBidirectionalMap::getAllInsightProp(int64 flags) const {
    uint64_t bits = 0;
    const uint64_t word = static_cast<uint64_t>(flags);
    for (unsigned i = 0; i < 64; ++i) {
        if (((word >> i) & 1) != 0 && forward[i] != 0) {
            bits |= 1ULL << (forward[i] - 1);
        }
    }
    return bits;
}

unsigned flagBit(int64 flag) {
    const uint64_t word = static_cast<uint64_t>(flag);
    unsigned bit = 0;
    while (bit < 63 && (word >> bit) != 1) {
        ++bit;
    }
    return bit;
}

size_t insightValueBytes(const sysview::SysInsightPropData& value, VALUETYPE type,
                         unsigned char (&number)[8], const void** bytes) {
    if (value.isText != 0) {
        const char* text = value.text();
        *bytes = text;
        return text != nullptr ? std::strlen(text) + 1 : 0;
    }
    static const size_t kWidth[] = {1, 1, 2, 2, 4, 4, 8, 8};
    if (type < VT_INT8 || type > VT_UINT64) {
        *bytes = number;
        return 0;
    }
    const size_t width = kWidth[type - 1];
    // The low bytes of the number, whatever the byte order of the host.
    const uint64_t v = value.value;
    for (size_t i = 0; i < 8; ++i) {
        number[i] = 0;
    }
    switch (width) {
        case 1: {
            const uint8_t n = static_cast<uint8_t>(v);
            std::memcpy(number, &n, 1);
            break;
        }
        case 2: {
            const uint16_t n = static_cast<uint16_t>(v);
            std::memcpy(number, &n, 2);
            break;
        }
        case 4: {
            const uint32_t n = static_cast<uint32_t>(v);
            std::memcpy(number, &n, 4);
            break;
        }
        default:
            std::memcpy(number, &v, 8);
            break;
    }
    *bytes = number;
    return width;
}

bool matchSysInsightPropFromContext(int64 flag, VALUETYPE type, const void* bytes, size_t length,
                                    const HimFill& fill) {
    bool matched = true;
    if (fill.context != nullptr) {
        matched = false;
        if (fill.context->matches(flag, type, bytes, length, matched) != ALDRIX_OK) {
            return false;
        }
    }
    if (!matched) {
        return false;
    }
    if ((fill.resultFlags & flag) == 0) {
        return true;
    }
    if (fill.element == nullptr) {
        return false;
    }
    return fill.element->putBundleValue(flag, type, bytes, length, true) == ALDRIX_OK;
}

bool matchPropFromInsight(const sysview::SysInsightPropData& value, const HIMBidirectionalMap& map,
                          PropTypeFn typeOf, const HimFill& fill) {
    const int64 flag = map.flagOfInsight(value.index);
    if (flag == 0 || value.error == sysview::kInsightNotGathered) {
        return true;
    }
    if (value.error != 0) {
        return fill.context == nullptr || !fill.context->hasQueryContext(flag);
    }
    const VALUETYPE type = typeOf(flag);
    unsigned char number[8];
    const void* bytes = nullptr;
    const size_t length = insightValueBytes(value, type, number, &bytes);
    return matchSysInsightPropFromContext(flag, type, bytes, length, fill);
}

int64 filterFlagsOf(HIM_AnonyQueryContext* context) {
    int64 flags = 0;
    if (context != nullptr && context->getFilterPropFlags(flags) != ALDRIX_OK) {
        flags = 0;
    }
    return flags;
}

bool hasAnyConstraint(HIM_AnonyQueryContext* context) {
    return context != nullptr && context->hasQueryContext(0);
}

}  // namespace Aldrix::him
