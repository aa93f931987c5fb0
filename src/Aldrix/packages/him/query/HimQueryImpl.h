// Constraints, constraint lists, query contexts and their builder.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "AldrixInterfaceList.h"
#include "AldrixObject.h"
#include "packages/him/IHimQuery.h"

namespace Aldrix::him {

class HIM_ConstraintImpl : public CObjectBaseImpl<HIM_ConstraintImpl, HIM_Constraint> {
public:
    // Sets operator, type and a copy of the operand together. 0xE0010004 for a type above 15,
    // length 0, a null operand or an operator outside 2, 4, 8, 16, 32, 64 to 68.
    ErrorCode _init(uint8_t op, uint32_t type, const void* operand, size_t length);

    ConstraintOp getOperator() override;
    ErrorCode getOperand(VALUETYPE& type, uint8_t* buffer, size_t* length) override;
    ErrorCode matches(VALUETYPE type, const void* value, size_t length, bool& matched,
                      bool lenient) override;
    ErrorCode matches(const char* text, bool& matched) override;

private:
    std::mutex m_mutex;
    uint8_t m_op = 0;
    uint32_t m_type = 0;
    std::vector<unsigned char> m_operand;
};

class HIM_ConstraintListImpl
    : public CObjectBaseImpl<HIM_ConstraintListImpl, HIM_ConstraintList>,
      public IAldrixInterfaceListImplBase<HIM_Constraint,
                                          ALDRIX_PTR(HIM_Constraint, HIM_Constraint)> {
public:
    size_t getCount() const override { return _getCount(); }
    ErrorCode getInstanceByIndex(size_t index, HIM_Constraint** out) override {
        return _getInstanceByIndex(index, out);
    }
    ErrorCode addInstance(HIM_Constraint* item) override { return _addInstance(item); }
    ErrorCode matches(VALUETYPE type, const void* value, size_t length, bool& matched) override;
    ErrorCode matches(const char* text, bool& matched) override;
};

class HIM_AnonyQueryContextImpl
    : public CObjectBaseImpl<HIM_AnonyQueryContextImpl, HIM_AnonyQueryContext> {
public:
    ~HIM_AnonyQueryContextImpl() override;

    ErrorCode _initByKVArray(ElementType type, int64 resultFlags, const _FILTER_ITEM* items,
                             int count);
    ErrorCode _initByKVBundle(ElementType type, int64 resultFlags, IIntDataBundle* bundle);

    ElementType getElementType() override { return m_type; }
    ErrorCode getResultPropFlags(int64& out) override;
    ErrorCode getResultPropFlagsList(IAldrixCommonList<int64>** out) override;
    ErrorCode getFilterPropFlags(int64& out) override;
    ErrorCode getFilterPropFlagsList(IAldrixCommonList<int64>** out) override;
    ErrorCode getConstraints(int64 flag, HIM_ConstraintList** out) override;
    ErrorCode matches(int64 flag, VALUETYPE type, const void* value, size_t length,
                      bool& matched) override;
    ErrorCode matches(int64 flag, const char* text, bool& matched) override;
    bool hasQueryContext(int64 flag) override;

private:
    void reset();
    // The list of `flag`, made on its first constraint.
    ErrorCode listOf(int64 flag, HIM_ConstraintListImpl** out);
    ErrorCode addConstraint(int64 flag, uint8_t op, uint32_t type, const void* operand,
                            size_t length);

    ElementType m_type = static_cast<ElementType>(0);
    int64 m_resultFlags = 0;
    int64 m_filterFlags = 0;
    std::vector<int64> m_filterOrder;
    std::map<int64, HIM_ConstraintListImpl*> m_lists;  // one reference each
};

class HIM_AnonyQueryContextBuilderImpl
    : public CObjectBaseImpl<HIM_AnonyQueryContextBuilderImpl, HIM_AnonyQueryContextBuilder>,
      public singleton_object {
public:
    ErrorCode buildFromKVBundle(IAldrixUser* user, ElementType type, int64 resultFlags,
                                const IIntDataBundle* bundle, HIM_AnonyQueryContext** out) override;
    ErrorCode buildFromKVArray(IAldrixUser* user, ElementType type, int64 resultFlags,
                               _FILTER_ITEM* items, int count,
                               HIM_AnonyQueryContext** out) override;
};

}  // namespace Aldrix::him
