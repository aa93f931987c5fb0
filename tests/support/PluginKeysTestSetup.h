// Where the tests find the task plug-in's key files of this build (the private halves empty
// when the build was given public keys only). Defined in one small source the build
// generates: these paths name the build tree, and only that source differs between trees.
#pragma once

namespace zqtest::pluginkeys {
extern const char kXdataPublic[];
extern const char kUninstPublic[];
extern const char kXdataPrivate[];
extern const char kUninstPrivate[];
}  // namespace zqtest::pluginkeys
