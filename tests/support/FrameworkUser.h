// The framework started once in a test process, and the executable's user for it.
// createAldrix accepts one start per process; test cases of one binary share it.
#pragma once

#include "packages/aldrix/CAldrix.h"

namespace zqtest {

// Never released: it lives as long as the test process, like an executable's user.
inline Aldrix::IAldrixUser* frameworkUser() {
    static Aldrix::IAldrixUser* s_user = []() {
        Aldrix::IAldrixUser* user = nullptr;
        Aldrix::CAldrix::createAldrix(Aldrix::ProcessRole_Tester, &user);
        if (user == nullptr) {
            Aldrix::CAldrix::instance()->createAldrixUser("tester", "tester", &user);
        }
        return user;
    }();
    return s_user;
}

// Creates `id` through the test process's user; null when the user refuses.
template <class I>
I* createThrough(const char* id) {
    void* p = nullptr;
    if (frameworkUser()->createAldrixInterface(id, &p) != Aldrix::ALDRIX_OK) {
        return nullptr;
    }
    return static_cast<I*>(p);
}

}  // namespace zqtest
