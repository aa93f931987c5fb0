// The two exports of libAldrix.
#include "CAldrix.h"
#include "CAldrixUser.h"
#include "IAldrix.h"

ALDRIX_EXPORT ErrorCode createAldrix(Aldrix::ProcessRole role, Aldrix::IAldrixUser** out) {
    return Aldrix::guarded([&] { return Aldrix::CAldrix::createAldrix(role, out); });
}

ALDRIX_EXPORT Aldrix::IAldrixUser* getDefaultUser() {
    return Aldrix::CAldrixDefaultUser::getDefaultUser();
}
