// The main configuration's outer-package entries as the package manager records them.
#include <gtest/gtest.h>

#include "MainConfigTestUtil.h"
#include "packages/aldrix/CAldrixPackageMgr.h"

namespace Aldrix::test {
namespace {

using Packages = MainConfigCase;

std::string entry(const std::string& attributes) {
    return "<package " + attributes + "/>\n";
}

TEST_F(Packages, PathsAreAbsoluteOrBelowTheExecutable) {
    const std::string packages =
        entry("name=\"mcabs\" path=\"/opt/lib/libabs.dylib\" altered_spath=\"0\" workdir=\"w\"") +
        entry("name=\"mcabs\" path=\"/opt/lib/other.dylib\" altered_spath=\"0\" workdir=\"x\"") +
        entry("name=\"mcrel\" path=\"lib/librel.dylib\"") +
        entry("name=\"mcone\" path=\"lib/libone.dylib\" altered_spath=\"1\"") +
        entry("name=\"mczero\" path=\"lib/libzero.dylib\" altered_spath=\"0\"") +
        entry("name=\"mcword\" path=\"lib/libword.dylib\" altered_spath=\"no\"") +
        entry("name=\"\" path=\"/opt/lib/libnoname.dylib\"") + entry("name=\"mcnopath\"") +
        entry("name=\"mcemptywd\" path=\"/opt/lib/libwd.dylib\" altered_spath=\"0\" workdir=\"\"");
    ASSERT_EQ(load(config("productName", "P"), packages), ALDRIX_OK);

    const std::string exeDir = executableDir();
    const struct {
        const char* name;
        bool recorded;
        std::string path;
        std::string workdir;
    } expected[] = {
        {"mcabs", true, "/opt/lib/libabs.dylib", "w"},  // the first entry of a name wins
        {"mcrel", true, exeDir + "lib/librel.dylib", ""},
        {"mcone", true, exeDir + "lib/libone.dylib", ""},
        {"mczero", false, "", ""},
        {"mcword", false, "", ""},  // a value without digits reads as 0
        {"mcnopath", false, "", ""},
        {"mcemptywd", true, "/opt/lib/libwd.dylib", ""},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        CAldrixPackageMgr::_PACKAGE_PARAM param;
        ASSERT_EQ(CAldrixPackageMgr::get().packagePath(e.name, param), e.recorded);
        if (e.recorded) {
            EXPECT_EQ(param.path, e.path);
            EXPECT_EQ(param.workdir, e.workdir);
        }
    }
    EXPECT_EQ(root.getProductName(), "P");
}

TEST_F(Packages, NoEntriesStillAppliesTheValues) {
    ASSERT_EQ(load(config("productName", "Alone"), "<!-- none -->\n"), ALDRIX_OK);
    EXPECT_EQ(root.getProductName(), "Alone");
}

}  // namespace
}  // namespace Aldrix::test
