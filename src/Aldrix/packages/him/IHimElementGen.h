// The generic entry to host elements: empty elements of a kind, and query contexts run against
// the kind they name.
#pragma once

#include "IAldrix.h"
#include "packages/him/IHimElement.h"
#include "packages/him/IHimQuery.h"

namespace Aldrix::him {

// "him.624BF5CE-...", one object per process. It is also an integer-keyed bundle of its own,
// shared by every user in the process and never read by the generator.
class HIM_ElementGen : public IIntDataBundle {
public:
    // An empty element of kind 1 (process) or 3 (disk file). 0xE0010004 for a type outside 1
    // to 255, a null user or out; 0xE0010001 for any other kind (users and the system among
    // them); 0xE0010002 when none can be made.
    virtual ErrorCode createElement(IAldrixUser* user, ElementType type,
                                    HIM_SystemElement** out) = 0;
    // Runs the query with its result flags against the generator of its kind (1 processes, 3
    // disk files, 7 users) into a list; that generator's result is returned. 0xE0010004 for a
    // null context, user or out; 0xE0010001 for another kind. The last argument has no effect.
    virtual ErrorCode genElements(IAldrixUser* user, HIM_AnonyQueryContext* ctx,
                                  HIM_SystemElementList** out, uint32_t) = 0;
    // The same, each element handed to the controller (null refused with 0xE0010004).
    virtual ErrorCode genElementsEx(IAldrixUser* user, HIM_AnonyQueryContext* ctx,
                                    IAldrixEnumControllerEx<HIM_SystemElement>* controller) = 0;

protected:
    ~HIM_ElementGen() = default;
};
ALDRIX_INTERFACE_IDS(HIM_ElementGen, "624BF5CE-6225-4E17-A5AF-B3626E962A51", "",
                     "him.624BF5CE-6225-4E17-A5AF-B3626E962A51")

}  // namespace Aldrix::him
