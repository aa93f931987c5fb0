// Elements of the host information model: integer-keyed property bundles whose keys are
// single-bit property flags, one interface per element kind, and the element lists.
//
// An element forwards the nine bundle operations to its own inner bundle unchanged (without
// one they answer 0xE0010000). It answers queryInterface with the bare and "him." ids of its
// kind, of HIM_SystemElement and HIM_SystemElementV2, and "IAldrixUnknown" and
// "aldrix.IAldrixUnknown"; any other name (the bundle ids among them) gives 0xE0010002.
#pragma once

#include "IDataBundle.h"
#include "packages/him/HimTypes.h"

namespace Aldrix::him {

class HIM_SystemElement : public IIntDataBundle {
public:
    // The ElementType of the kind.
    virtual ElementType getType() = 0;
    // Processes answer 0 and write nothing; the other kinds answer 0xE0010001.
    virtual ErrorCode getExtendPropBundle(IIntDataBundle** out) = 0;

protected:
    ~HIM_SystemElement() = default;
};
ALDRIX_INTERFACE_IDS(HIM_SystemElement, "67117995-0070-41C7-BC3A-36BC5A7839BF", "",
                     "him.67117995-0070-41C7-BC3A-36BC5A7839BF")

class HIM_SystemElementV2 : public HIM_SystemElement {
public:
    // Take and give back the inner bundle's lock; always 0 with an inner bundle.
    virtual ErrorCode rawElementValueLock() = 0;
    virtual ErrorCode rawElementValueUnlock() = 0;
    // Pointers into the element's store, valid until rawElementValueUnlock. 0xE0011030 absent,
    // 0xE0011031 another type.
    virtual ErrorCode getRawElementValueUnsafe(const int64& flag, const VALUETYPE& type,
                                               void** value, size_t** length) = 0;

protected:
    ~HIM_SystemElementV2() = default;
};
ALDRIX_INTERFACE_IDS(HIM_SystemElementV2, "1A6C615C-2046-4BE7-B84E-168E91CFD546", "",
                     "him.1A6C615C-2046-4BE7-B84E-168E91CFD546")

// getType 1.
class HIM_Process : public HIM_SystemElementV2 {
protected:
    ~HIM_Process() = default;
};
ALDRIX_INTERFACE_IDS(HIM_Process, "F13A1D29-5C96-4E4E-81A2-4C543CF12419", "",
                     "him.F13A1D29-5C96-4E4E-81A2-4C543CF12419")

// getType 3.
class HIM_DiskFile : public HIM_SystemElementV2 {
protected:
    ~HIM_DiskFile() = default;
};
ALDRIX_INTERFACE_IDS(HIM_DiskFile, "2CBC54EE-A8E7-4475-BAB9-39E6CC41F34B", "",
                     "him.2CBC54EE-A8E7-4475-BAB9-39E6CC41F34B")

// getType 7.
class HIM_User : public HIM_SystemElementV2 {
protected:
    ~HIM_User() = default;
};
ALDRIX_INTERFACE_IDS(HIM_User, "44A1274E-227A-4477-BFFB-14B937BDE4A9", "",
                     "him.44A1274E-227A-4477-BFFB-14B937BDE4A9")

// getType 50.
class HIM_System : public HIM_SystemElementV2 {
protected:
    ~HIM_System() = default;
};
ALDRIX_INTERFACE_IDS(HIM_System, "2C6AAD5E-6268-42BE-A481-BFD0FAA1136B", "",
                     "him.2C6AAD5E-6268-42BE-A481-BFD0FAA1136B")

// Ordered lists holding one reference per member. getInstanceByIndex: 0xE0010004 for a null
// out or an index not below getCount(); addInstance: 0xE0010004 for null.
class HIM_SystemElementList : public IAldrixInterfaceList<HIM_SystemElement>,
                              public IAldrixUnknown {
protected:
    ~HIM_SystemElementList() = default;
};
ALDRIX_INTERFACE_IDS(HIM_SystemElementList, "E4D0D8E5-6765-484B-908C-030FF887C5AD", "",
                     "him.E4D0D8E5-6765-484B-908C-030FF887C5AD")

class HIM_ProcessList : public IAldrixInterfaceList<HIM_Process>, public IAldrixUnknown {
protected:
    ~HIM_ProcessList() = default;
};
ALDRIX_INTERFACE_IDS(HIM_ProcessList, "EDA0D445-70B8-4D36-885C-0A7F8735810D", "",
                     "him.EDA0D445-70B8-4D36-885C-0A7F8735810D")

}  // namespace Aldrix::him
