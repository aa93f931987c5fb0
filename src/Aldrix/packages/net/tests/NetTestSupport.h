// The framework user and the HTTPS stand-in server shared by the net package's tests: one
// stand-in per test process, cleared before each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FrameworkUser.h"
#include "HttpsStandin.h"
#include "TestSupport.h"

namespace Aldrix::net::test {

inline zqtest::HttpsStandin& standin() {
    static std::unique_ptr<zqtest::HttpsStandin> s_standin;
    if (!s_standin) {
        s_standin = std::make_unique<zqtest::HttpsStandin>();
        std::string error;
        if (!s_standin->start(&error)) {
            ADD_FAILURE() << "the HTTPS stand-in did not start: " << error;
        }
    }
    return *s_standin;
}

class WithStandin : public ::testing::Test {
protected:
    void SetUp() override {
        zqtest::frameworkUser();
        ASSERT_TRUE(standin().reset());
    }
    static void TearDownTestSuite() {}
};

}  // namespace Aldrix::net::test
