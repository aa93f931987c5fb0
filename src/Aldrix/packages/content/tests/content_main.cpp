#include <gtest/gtest.h>

#include "ContentTestSupport.h"

int main(int argc, char** argv) {
    contenttest::runChildModeIfAsked();
    contenttest::setUpFramework();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
