// The base interface of every framework object and the interface identifier scheme.
#pragma once

#include "AldrixDefs.h"

namespace Aldrix {

// The identifier forms an interface answers to: short name, sub-namespace form ("" when
// the interface has none) and full identifier.
struct InterfaceIdSet {
    const char* shortId;
    const char* subId;
    const char* fullId;
};

// Declares the identifier constants of interface I and makes them findable by generic code
// (through argument-dependent lookup of aldrixIdsOf). Use right after the interface, in its
// namespace.
#define ALDRIX_INTERFACE_IDS(I, SHORT, SUB, FULL)                     \
    inline constexpr char ALDRIXInterface_##I[] = SHORT;              \
    inline constexpr char ALDRIXInterface_subpackage_##I[] = SUB;     \
    inline constexpr char ALDRIXInterface_package_##I[] = FULL;       \
    inline constexpr ::Aldrix::InterfaceIdSet aldrixIdsOf(const I*) { \
        return ::Aldrix::InterfaceIdSet{SHORT, SUB, FULL};            \
    }

// Reference counting and interface query. The slot order is the binary contract between
// deliverables, so interfaces carry no virtual destructor; objects are freed by their
// last release.
class IAldrixUnknown {
public:
    // Adds one reference; returns the new count (singletons answer 20000).
    virtual uint32_t addRef() = 0;
    // Drops one reference; returns the new count and frees the object at 0.
    virtual uint32_t release() = 0;
    // Stores the sub-object answering `name` in *out with one added reference; 0xE0010002
    // (and *out untouched) for a name the object does not answer.
    virtual ErrorCode queryInterface(const char* name, void** out) = 0;

protected:
    ~IAldrixUnknown() = default;
};
ALDRIX_INTERFACE_IDS(IAldrixUnknown, "IAldrixUnknown", "", "aldrix.IAldrixUnknown")

template <class I>
constexpr InterfaceIdSet interfaceIds() {
    return aldrixIdsOf(static_cast<const I*>(nullptr));
}

}  // namespace Aldrix
