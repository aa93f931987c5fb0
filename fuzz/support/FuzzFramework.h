// The framework started once in a fuzz process, and its user for the harness's calls.
#pragma once

#include "packages/aldrix/CAldrix.h"

namespace zqfuzz {

inline Aldrix::IAldrixUser* frameworkUser() {
    static Aldrix::IAldrixUser* s_user = []() {
        Aldrix::IAldrixUser* user = nullptr;
        Aldrix::CAldrix::createAldrix(Aldrix::ProcessRole_Tester, &user);
        if (user == nullptr) {
            Aldrix::CAldrix::instance()->createAldrixUser("fuzzer", "fuzzer", &user);
        }
        return user;
    }();
    return s_user;
}

}  // namespace zqfuzz
