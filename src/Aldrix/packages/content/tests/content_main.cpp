#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "ContentTestSupport.h"

int main(int argc, char** argv) {
    contenttest::runChildModeIfAsked();
    contenttest::setUpFramework();
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    // Started resolvers, their session readers and the reconnect thread live until the
    // process ends; the static destructors of an ordinary exit would run under them. Only the
    // temporary directory is removed on the way out.
    contenttest::removeOwnBaseDir();
    std::fflush(nullptr);
    std::_Exit(rc);
}
