// The main configuration's keys and document shape, read into a root object of the test's own.
#include <gtest/gtest.h>

#include "MainConfigTestUtil.h"
#include "packages/aldrix/CAldrixUser.h"

namespace Aldrix::test {
namespace {

using Keys = MainConfigCase;

TEST_F(Keys, EveryKeyReachesItsField) {
    const std::string configs =
        config("productName", "Prod") + config("loggerDir", "/l") + config("ploggerDir", "/p") +
        config("bundleDir", "/b") + config("dataDir", "/d") + config("contentDir", "/c") +
        config("helperDir", "/h") + config("maxFileSizeInBytesForFullHash", "99999999999") +
        config("maxBufferSizeInBytesForSmallBuffer", "11") + config("maxDBCacheSizeKB", "12") +
        config("rpcConnectTimeoutTimeMS", "13") + config("broadcastOperationTimeoutMs", "14") +
        config("broadcastReconnectIntervalMs", "15") + config("contentOperationTimeoutMs", "16") +
        config("contentReconnectIntervalMs", "17") + config("contentFileOperatorTimeoutMs", "18") +
        config("defaultDBTimeoutTimeMS", "19") + config("dumpFileMaxCnt", "20") +
        config("cabMaxSingleFileSizeInBytes", "21") + config("cabMaxFileCount", "22") +
        config("cabMaxTotalFileSizeInBytes", "23") + config("genProcCmdlineMaxLength", "24") +
        config("updateProxyInfoIntervalInSec", "25") + config("defaultFileOpenShareFlag", "7") +
        config("noSuchKey", "1");
    ASSERT_EQ(load(configs), ALDRIX_OK);
    EXPECT_EQ(root.getProductName(), "Prod");
    EXPECT_EQ(root.m_loggerDir, "/l/");
    EXPECT_EQ(root.m_ploggerDir, "/p/");
    EXPECT_EQ(root.m_bundleDir, "/b/");
    EXPECT_EQ(root.m_dataDir, "/d/");
    EXPECT_EQ(root.getContentDir(), "/c/");
    EXPECT_EQ(root.getHelperDir(), "/h/");
    EXPECT_EQ(root.m_maxFileSizeInBytesForFullHash, 99999999999LL);
    EXPECT_EQ(root.m_maxBufferSizeInBytesForSmallBuffer, 11);
    EXPECT_EQ(root.m_maxDBCacheSizeKB, 12);
    EXPECT_EQ(root.m_rpcConnectTimeoutTimeMS, 13);
    EXPECT_EQ(root.m_broadcastOperationTimeoutMs, 14);
    EXPECT_EQ(root.m_broadcastReconnectIntervalMs, 15);
    EXPECT_EQ(root.m_contentOperationTimeoutMs, 16);
    EXPECT_EQ(root.m_contentReconnectIntervalMs, 17);
    EXPECT_EQ(root.m_contentFileOperatorTimeoutMs, 18);
    EXPECT_EQ(root.m_defaultDBTimeoutTimeMS, 19);
    EXPECT_EQ(root.m_dumpFileMaxCnt, 20);
    EXPECT_EQ(root.m_cabMaxSingleFileSizeInBytes, 21);
    EXPECT_EQ(root.m_cabMaxFileCount, 22);
    EXPECT_EQ(root.m_cabMaxTotalFileSizeInBytes, 23);
    EXPECT_TRUE(root.m_cabLimitsSet[0] && root.m_cabLimitsSet[1] && root.m_cabLimitsSet[2]);
    EXPECT_EQ(root.m_genProcCmdlineMaxLength, 24);
    EXPECT_EQ(root.m_updateProxyInfoIntervalInSec, 25);
}

TEST_F(Keys, NumbersReadAsTheCLibraryReadsThem) {
    const struct {
        const char* text;
        int32_t asInt;
        int64_t asLong;
    } cases[] = {
        {"15x", 15, 15}, {"  -7", -7, -7}, {"+3", 3, 3},
        {"abc", 0, 0},   {"0x10", 0, 0},   {"2147483647", 2147483647, 2147483647},
        {"3.9", 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(load(config("maxDBCacheSizeKB", c.text) +
                       config("maxFileSizeInBytesForFullHash", c.text)),
                  ALDRIX_OK);
        EXPECT_EQ(root.m_maxDBCacheSizeKB, c.asInt);
        EXPECT_EQ(root.m_maxFileSizeInBytesForFullHash, c.asLong);
    }
}

TEST_F(Keys, LaterEntriesWinListsAppendAndEmptyEntriesAreSkipped) {
    const std::string configs =
        config("rpcConnectTimeoutTimeMS", "100") + config("rpcConnectTimeoutTimeMS", "15a") +
        config("productName", "First") + config("productName", "") +
        "<config name=\"productName\"/>\n<config value=\"x\"/>\n" + config("", "Nameless") +
        config("dumpFileMaxCnt", "") + config("typeOfNotPeFileToGetSignInfo", "a||b|") +
        config("typeOfNotPeFileToGetSignInfo", "c") +
        config("interfaceForDeaultUser", "mcfirst.IOne;") +
        config("interfaceForDeaultUser", "mcsecond.ITwo");
    ASSERT_EQ(load(configs), ALDRIX_OK);
    EXPECT_EQ(root.m_rpcConnectTimeoutTimeMS, 15);
    EXPECT_EQ(root.getProductName(), "First");
    EXPECT_EQ(root.m_dumpFileMaxCnt, 3);
    EXPECT_EQ(root.m_typeOfNotPeFileToGetSignInfo, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(root.m_cabLimitsSet[0] || root.m_cabLimitsSet[1] || root.m_cabLimitsSet[2]);
    // Both lists are permitted: the packages are unknown (0xE0010012), not refused (0xE0010013).
    CAldrixDefaultUser* def = CAldrixDefaultUser::instance();
    void* p = nullptr;
    EXPECT_EQ(def->createAldrixInterface("mcfirst.IOne", &p), ERR_NO_PACKAGE);
    EXPECT_EQ(def->createAldrixInterface("mcsecond.ITwo", &p), ERR_NO_PACKAGE);
    EXPECT_EQ(def->createAldrixInterface("mcthird.IThree", &p), ERR_NOT_PERMITTED);
}

TEST_F(Keys, DirectoriesExpandTheBaseDirectoryAndEndWithASlash) {
    const std::string exeDir = executableDir();
    const std::string tooLong(9000, 'x');
    const std::string configs =
        config("loggerDir", "%basedir%log/") + config("ploggerDir", "%basedir%plog") +
        config("bundleDir", "relative/b") + config("dataDir", "/abs/d") +
        config("contentDir", "/" + tooLong) + config("helperDir", "%ZQ_NO_SUCH_VARIABLE%helper");
    ASSERT_EQ(load(configs), ALDRIX_OK);
    EXPECT_EQ(root.m_loggerDir, exeDir + "log/");
    EXPECT_EQ(root.m_ploggerDir, exeDir + "plog/");
    EXPECT_EQ(root.m_bundleDir, "relative/b/");
    EXPECT_EQ(root.m_dataDir, "/abs/d/");
    // A value that cannot be expanded leaves the key unset, never "/" or the token.
    EXPECT_EQ(root.getContentDir(), "");
    EXPECT_EQ(root.getHelperDir(), "");
}

TEST_F(Keys, UnusableDocumentsApplyNothing) {
    const std::string configs = config("productName", "Applied") + config("loggerDir", "/l");
    const struct {
        const char* what;
        std::string xml;
        ErrorCode rc;
    } cases[] = {
        {"wrong root element", "<Other><configs>" + configs + "</configs><packages/></Other>",
         ERR_XML},
        {"root element after another one",
         "<Other/><Aldrix><configs>" + configs + "</configs><packages/></Aldrix>", ERR_XML},
        {"no packages section", "<Aldrix><configs>" + configs + "</configs></Aldrix>", ERR_XML},
        {"no configs section", "<Aldrix><packages/></Aldrix>", ERR_XML},
        {"not XML", "<Aldrix><configs>", ERR_GENERAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(root._loadMainConfigFile(pack(c.xml)), c.rc);
        EXPECT_EQ(root.getProductName(), "");
        EXPECT_EQ(root.m_loggerDir, "");
    }
    // Files that are not a genuine data file.
    const std::string plain = dir.file("plain.xml");
    zqtest::writeFile(plain, document(configs, ""));
    EXPECT_EQ(root._loadMainConfigFile(plain), ERR_GENERAL);
    EXPECT_EQ(root._loadMainConfigFile(dir.file("missing.xml")), ERR_GENERAL);
    EXPECT_EQ(root.getProductName(), "");
    // A declaration and comments before the root element are fine.
    EXPECT_EQ(load(configs), ALDRIX_OK);
    EXPECT_EQ(root.getProductName(), "Applied");
}

}  // namespace
}  // namespace Aldrix::test
