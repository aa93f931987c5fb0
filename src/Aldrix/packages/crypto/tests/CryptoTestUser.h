// The framework started once per test binary, and the user the tests call services with.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include "FrameworkUser.h"

#include "packages/aldrix/CAldrix.h"

namespace Aldrix::crypto::test {

inline IAldrixUser* testUser() {
    return zqtest::frameworkUser();
}

using zqtest::createThrough;

inline const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

inline std::string upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

}  // namespace Aldrix::crypto::test
