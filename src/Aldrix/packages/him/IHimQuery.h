// Anonymous query contexts: which element kind to produce, which properties to store, and
// the constraints an accepted element's properties must meet. Constraints on one property
// flag are alternatives; constraints on different flags must all hold.
#pragma once

#include "IAldrix.h"
#include "IDataBundle.h"
#include "packages/him/HimTypes.h"

namespace Aldrix::him {

// One comparison with an owned operand; made only by query contexts.
class HIM_Constraint : public IAldrixUnknown {
public:
    virtual ConstraintOp getOperator() = 0;
    // Sets type; copies the operand by the caller-buffer protocol (0xE0010005 with the needed
    // length for a missing or short buffer). 0xE0010004 for a null length.
    virtual ErrorCode getOperand(VALUETYPE& type, uint8_t* buffer, size_t* length) = 0;
    // matched = the comparison of value (left) and operand (right). 0xE0010004 for a type above
    // 15, a null value or length 0; a value of another type than the operand: matched false and
    // 0 when lenient, else 0xE0010001.
    virtual ErrorCode matches(VALUETYPE type, const void* value, size_t length, bool& matched,
                              bool lenient) = 0;
    // Text-form constraints are not supported: matched false, 0xE0010004 for null text, else
    // 0xE0010001.
    virtual ErrorCode matches(const char* text, bool& matched) = 0;

protected:
    ~HIM_Constraint() = default;
};
ALDRIX_INTERFACE_IDS(HIM_Constraint, "8B993BB6-6FD5-40E0-A2A7-4141BAAB0A04", "",
                     "him.8B993BB6-6FD5-40E0-A2A7-4141BAAB0A04")

// The constraints of one property flag, in the order they were given.
class HIM_ConstraintList : public IAldrixInterfaceList<HIM_Constraint>, public IAldrixUnknown {
public:
    // matched = whether any constraint matches (asked in order, not lenient); the first error
    // ends the asking and is returned. 0xE0010004 for a type above 15, null value, length 0.
    virtual ErrorCode matches(VALUETYPE type, const void* value, size_t length, bool& matched) = 0;
    // The first constraint's text-form answer (0xE0010001); matched false.
    virtual ErrorCode matches(const char* text, bool& matched) = 0;

protected:
    ~HIM_ConstraintList() = default;
};
ALDRIX_INTERFACE_IDS(HIM_ConstraintList, "16F1D4C4-2E1E-4A2E-9F4C-4519E6F96FCC", "",
                     "him.16F1D4C4-2E1E-4A2E-9F4C-4519E6F96FCC")

// Filled once by the builder, read-only afterwards; may be shared between threads. Its second
// name is not a "him." form.
class HIM_AnonyQueryContext : public IAldrixUnknown {
public:
    virtual ElementType getElementType() = 0;
    // The properties a generator stores; always 0.
    virtual ErrorCode getResultPropFlags(int64& out) = 0;
    // Always 0xE0010001.
    virtual ErrorCode getResultPropFlagsList(IAldrixCommonList<int64>** out) = 0;
    // The OR of every flag that carries constraints; always 0.
    virtual ErrorCode getFilterPropFlags(int64& out) = 0;
    // 0xE0010004 for a null out, else 0; nothing is written.
    virtual ErrorCode getFilterPropFlagsList(IAldrixCommonList<int64>** out) = 0;
    // out = the flag's list with one reference, or null without constraints; 0. 0xE0010004
    // for a null out.
    virtual ErrorCode getConstraints(int64 flag, HIM_ConstraintList** out) = 0;
    // Whether a value of a property is acceptable: matched true without constraints for the
    // flag. 0xE0010004 (matched untouched) for flag 0, null value, length 0 or a type that is
    // neither below 16 nor 101 to 103; 0xE0010004 for 101 to 103 with constraints; otherwise
    // the list's answer.
    virtual ErrorCode matches(int64 flag, VALUETYPE type, const void* value, size_t length,
                              bool& matched) = 0;
    // Text form: matched true without constraints for the flag, else the list's 0xE0010001.
    // 0xE0010004 for flag 0 or null text.
    virtual ErrorCode matches(int64 flag, const char* text, bool& matched) = 0;
    // For a non-zero flag whether it carries constraints; for 0 whether any flag does.
    virtual bool hasQueryContext(int64 flag) = 0;

protected:
    ~HIM_AnonyQueryContext() = default;
};
ALDRIX_INTERFACE_IDS(HIM_AnonyQueryContext, "05E7E87F-E7A1-415F-B8A1-2D98BE555AE5", "",
                     "PACKAGE_RAWNAME_FILTER.05E7E87F-E7A1-415F-B8A1-2D98BE555AE5")

// Makes query contexts; a process-wide singleton ("him.9A43C2BA-...", version 2).
class HIM_AnonyQueryContextBuilder : public IAldrixUnknown {
public:
    // Every key of `bundle` becomes an equality constraint on that flag with the stored type
    // and bytes; a null bundle gives a context without constraints. 0xE0010004 for a null
    // user or out or a type outside 1 to 255; the bundle's error or 0xE0010004 (an empty
    // value) leaves out untouched.
    virtual ErrorCode buildFromKVBundle(IAldrixUser* user, ElementType type, int64 resultFlags,
                                        const IIntDataBundle* bundle,
                                        HIM_AnonyQueryContext** out) = 0;
    // One constraint per item. 0xE0010004 for a null user, items or out, result flags 0, a
    // type outside 1 to 255, count 0, or an item with flag 0 or -1, a type above 15, length 0
    // or an operator outside 2, 4, 8, 16, 32, 64 to 68. A negative count gives a context
    // without constraints.
    virtual ErrorCode buildFromKVArray(IAldrixUser* user, ElementType type, int64 resultFlags,
                                       _FILTER_ITEM* items, int count,
                                       HIM_AnonyQueryContext** out) = 0;

protected:
    ~HIM_AnonyQueryContextBuilder() = default;
};
ALDRIX_INTERFACE_IDS(HIM_AnonyQueryContextBuilder, "9A43C2BA-E5A3-47AB-A748-D2AAFBF2BA49", "",
                     "him.9A43C2BA-E5A3-47AB-A748-D2AAFBF2BA49")

}  // namespace Aldrix::him
