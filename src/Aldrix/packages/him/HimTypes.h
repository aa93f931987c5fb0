// Types shared by every part of the host information model: element kinds, comparison
// operators, filter items, the enumeration controller and the flag lists callers may name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AldrixUnknown.h"
#include "EnumControl.h"
#include "IDataBundle.h"

namespace Aldrix {

// Implemented by callers of the enumerating generators. Answers are EnumControl values; any
// value other than 1 and 2 continues.
template <class T>
class IAldrixEnumControllerEx {
public:
    // Asked for each candidate before any property is gathered, and only when the enumeration
    // carries no constraint at all. `element` is still empty; `key` points to the 64-bit pid
    // or uid (processes, users) or is the path text (disk files); `flag` is null for processes
    // and users and, for disk files, whether the entry is a directory (in/out: a set flag
    // passes the entry over).
    virtual EnumControl onPreEnumElement(T* element, const void* key, bool* flag) = 0;
    // Asked with each complete, accepted element; key and flag are null. The element is
    // borrowed: keep it by adding a reference.
    virtual EnumControl onEnumElement(T* element, const void* key, bool* flag) = 0;

protected:
    ~IAldrixEnumControllerEx() = default;
};

// A list of plain values; named by two operations of query contexts that hand none out.
template <class T>
class IAldrixCommonList {
public:
    virtual size_t getCount() const = 0;
    virtual ErrorCode getByIndex(size_t index, T& out) const = 0;

protected:
    ~IAldrixCommonList() = default;
};

namespace him {

typedef long long int64;

// Element kinds. Where a caller passes one, values outside 1 to 255 are refused (0xE0010004).
enum ElementType : int32_t {
    ElementType_Process = 1,
    ElementType_DiskFile = 3,
    ElementType_User = 7,
    ElementType_System = 50,
};

// Comparison of an element value (left) with an operand (right).
enum ConstraintOp : uint8_t {
    ConstraintOp_Equal = 2,
    ConstraintOp_Greater = 4,
    ConstraintOp_LessEqual = 8,
    ConstraintOp_Less = 16,
    ConstraintOp_GreaterEqual = 32,
    // 64 to 67 are accepted and never match.
    ConstraintOp_Reserved64 = 64,
    ConstraintOp_Reserved65 = 65,
    ConstraintOp_Reserved66 = 66,
    ConstraintOp_Reserved67 = 67,
    // Equal ignoring ASCII letter case for narrow text (12, 15); plain equality for wide text
    // (13); never matches numbers.
    ConstraintOp_EqualNoCase = 68,
};

// One item of the array form of a query.
struct _FILTER_ITEM {
    int64_t flag;         // the property constrained; 0 and -1 are refused
    uint32_t type;        // VALUETYPE of the operand; above 15 refused
    const void* operand;  // borrowed for the call; `length` readable bytes
    uint64_t length;      // 0 refused
    uint8_t op;           // ConstraintOp
};

}  // namespace him
}  // namespace Aldrix
