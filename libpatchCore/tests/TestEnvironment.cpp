// The update core's test programs share one framework set-up (pctest::Environment).
#include "PatchCoreTest.h"

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pctest::Environment);

}  // namespace
