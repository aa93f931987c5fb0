// A root object of its own for main-configuration cases (the process's root object has read
// its configuration already), and main configurations packed at test time.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "DataFilePack.h"
#include "DataFileTestSetup.h"
#include "FrameworkUser.h"
#include "TestSupport.h"
#include "packages/aldrix/CAldrix.h"

namespace Aldrix::test {

class MainConfigCase : public ::testing::Test {
protected:
    void SetUp() override {
        // Built-in packages and "%basedir%" come with the process's start-up.
        ASSERT_NE(zqtest::frameworkUser(), nullptr);
        ASSERT_EQ(root._createAldrixUser("Aldrix", "AldrixSuperUser", &root.m_superUser),
                  ALDRIX_OK);
    }
    void TearDown() override {
        if (root.m_superUser != nullptr) {
            root.m_superUser->release();
            root.m_superUser = nullptr;
        }
    }

    // Packs `xml` as an encrypted XML data file and returns its path.
    std::string pack(const std::string& xml, const std::string& name = "libAldrix.xml") {
        const std::string plain = dir.file(name + ".plain");
        const std::string out = dir.file(name);
        auto r = zqtest::packDataFile(plain, xml, out, 1);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return out;
    }

    ErrorCode load(const std::string& configs, const std::string& packages = "") {
        return root._loadMainConfigFile(pack(document(configs, packages)));
    }

    static std::string document(const std::string& configs, const std::string& packages) {
        return "<?xml version=\"1.0\"?>\n<!-- main configuration -->\n<Aldrix>\n<configs>\n" +
               configs + "</configs>\n<packages>\n" + packages + "</packages>\n</Aldrix>\n";
    }

    static std::string config(const std::string& name, const std::string& value) {
        return "<config name=\"" + name + "\" value=\"" + value + "\"/>\n";
    }

    static std::string executableDir() {
        return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
    }

    CAldrix root;
    zqtest::TempDir dir;
};

}  // namespace Aldrix::test
