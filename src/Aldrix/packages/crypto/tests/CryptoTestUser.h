// The framework started once per test binary, and the user the tests call services with.
#pragma once

#include <gtest/gtest.h>

#include "../../aldrix/CAldrix.h"

namespace Aldrix::crypto::test {

inline IAldrixUser* testUser() {
    static IAldrixUser* s_user = []() {
        IAldrixUser* user = nullptr;
        CAldrix::createAldrix(ProcessRole_Tester, &user);
        if (user == nullptr) {
            CAldrix::instance()->createAldrixUser("tester", "tester", &user);
        }
        return user;
    }();
    return s_user;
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
