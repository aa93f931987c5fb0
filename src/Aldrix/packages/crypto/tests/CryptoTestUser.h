// The framework started once per test binary, and the user the tests call services with.
#pragma once

#include <gtest/gtest.h>
#include "FrameworkUser.h"

#include "packages/aldrix/CAldrix.h"

namespace Aldrix::crypto::test {

inline IAldrixUser* testUser() {
    return zqtest::frameworkUser();
}

using zqtest::createThrough;

}  // namespace Aldrix::crypto::test
