// The update core's test programs share one framework set-up (pctest::Environment).
#include <cstdio>
#include <cstdlib>

#include "PatchCoreTest.h"

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pctest::Environment);

// A staged child (the disabled cases a parent runs in a staged copy) ends as the product's
// processes do: without exit handlers, which would free what the update worker's and the
// framework's detached threads still read and end the child with a segmentation fault.
class StagedChildEnd : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        if (GTEST_FLAG_GET(also_run_disabled_tests)) {
            std::fflush(nullptr);
            std::_Exit(unit.Passed() ? 0 : 1);
        }
    }
};

const bool g_stagedChildEnd = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new StagedChildEnd);
    return true;
}();

}  // namespace
