// The framework started once per test binary, and the user the tests call services with.
#pragma once

#include <gtest/gtest.h>
#include "FrameworkUser.h"

#include "../../aldrix/CAldrix.h"

namespace Aldrix::crypto::test {

inline IAldrixUser* testUser() {
    return zqtest::frameworkUser();
}

template <class I>
I* createThrough(const char* id) {
    void* p = nullptr;
    if (testUser()->createAldrixInterface(id, &p) != ALDRIX_OK) {
        return nullptr;
    }
    return static_cast<I*>(p);
}

}  // namespace Aldrix::crypto::test
