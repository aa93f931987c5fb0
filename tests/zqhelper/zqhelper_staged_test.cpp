// zqHelper as a user starts it: a staged copy in a temporary tree beside libAldrix, a main
// configuration packed for the case, the plug-in host and (when the case wants it) the
// gateway and the action logger; its exit status, standard output and log.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataFilePack.h"
#include "HelperTreeSupport.h"
#include "HttpsStandin.h"
#include "NamedMutex.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

struct Tree {
    bool quorvex = true;
    bool actionLogger = false;
    std::string gateway;  // a file to place as framework/libcloudgate.dylib
    int logLevel = 10;
};

// The build's main configuration, with the action logger's package when asked for.
std::string mainConfig(bool actionLogger) {
    static zqtest::TempDir s_dir;
    static std::map<bool, std::string> s_made;
    auto found = s_made.find(actionLogger);
    if (found != s_made.end()) {
        return found->second;
    }
    const std::string text = zqhtree::mainConfig(actionLogger);
    const std::string name = actionLogger ? "with-actionlog" : "plain";
    const std::string out = s_dir.file(name + ".xml");
    zqtest::packDataFile(s_dir.file(name + ".plain.xml"), text, out, 1);
    return s_made[actionLogger] = out;
}

std::string stageHelper(const zqtest::TempDir& dir, const Tree& tree) {
    std::vector<std::string> files = {zqtest::testPath("ZQ_STAGED_LIBALDRIX")};
    const std::string exe =
        zqtest::stageCopy(dir.path(), zqtest::testPath("ZQ_STAGED_HELPER"), files);
    fs::copy_file(mainConfig(tree.actionLogger), dir.file("libAldrix.xml"));
    if (tree.quorvex) {
        fs::copy_file(zqtest::testPath("ZQ_STAGED_QUORVEX"), dir.file("libzqQuorvex.dylib"));
        fs::create_directories(dir.file("plugins"));
        fs::copy_file(zqtest::testPath("ZQ_STAGED_QUORVEX_CONFIG"),
                      dir.file("plugins/libzqQuorvex.xml"));
    }
    if (tree.actionLogger) {
        fs::copy_file(zqtest::testPath("ZQ_ACTIONLOG_SIGNED"), dir.file("libactionlog.dylib"));
    }
    if (!tree.gateway.empty()) {
        fs::create_directories(dir.file("framework"));
        fs::copy_file(tree.gateway, dir.file("framework/libcloudgate.dylib"));
    }
    zqtest::writeFile(dir.file("logger.dat"),
                      "log_level=" + std::to_string(tree.logLevel) + "\nis_sync_write=1\n");
    return exe;
}

struct HelperRun {
    int status = -1;
    std::string output;
    std::string log;
};

HelperRun runHelper(const Tree& tree, const std::vector<std::string>& args,
                    const zqtest::TempDir* keep = nullptr) {
    zqtest::TempDir own;
    const zqtest::TempDir& dir = keep != nullptr ? *keep : own;
    std::vector<std::string> argv = {stageHelper(dir, tree)};
    argv.insert(argv.end(), args.begin(), args.end());
    const zqtest::ProcessResult r = zqtest::runProcess(argv, std::chrono::seconds(60));
    EXPECT_FALSE(r.timedOut);
    return HelperRun{r.exitCode, r.output, zqtest::treeLogs(dir.path())};
}

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) {
        text += "[" + a + "]";
    }
    return text;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) {
        ++n;
    }
    return n;
}

constexpr int kMinusOne = 255;
// 0xE0010001, the answer of a job that is not built yet, as an exit status.
constexpr int kNotBuilt = 0x01;

TEST(ZqHelperEntry, ACommandLineWithoutAnOptionStartsNothing) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"update"}}) {
        zqtest::TempDir dir;
        const HelperRun r = runHelper(Tree{}, args, &dir);
        EXPECT_EQ(r.status, kMinusOne) << joined(args);
        EXPECT_NE(r.output.find("命令行参数不正确 "), std::string::npos) << r.output;
        // Nothing was set up: no log directory at all.
        EXPECT_FALSE(fs::exists(dir.file("log"))) << joined(args);
    }
}

TEST(ZqHelperEntry, AnOptionNoJobTakesIsLoggedAfterTheStartUp) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-"}, std::vector<std::string>{"-install"},
          std::vector<std::string>{"-upd"}}) {
        const HelperRun r = runHelper(Tree{}, args);
        EXPECT_EQ(r.status, kMinusOne) << joined(args);
        EXPECT_NE(r.log.find("进程命令行: ["), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("进程命令行未匹配到任何执行函数!!!"), std::string::npos) << r.log;
    }
}

TEST(ZqHelperEntry, OptionsReachTheirJobsWithTheirArguments) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> logged;
        int status;
    };
    // The update family's job lock is held here: the channel jobs reach their lock and stop.
    Aldrix::NameMutex<1> updateLock("Global\\zqHelper_MUTEX_0583291b-48a8-4d9f-0000-9484bb4f10ed",
                                    nullptr);
    ASSERT_TRUE(updateLock.try_lock());
    const std::vector<std::string> busyUpdate = {
        "Agent 通道升级开始, 通道名：[program]",
        "当前有另外的升级或者模块安装实例在运行，本实例退出", "通道[program]的升级错误码是[4]"};
    const std::vector<Case> cases = {
        {{"-UPDATE"}, busyUpdate, 254},
        {{"-updateNow", "x"}, busyUpdate, 254},
        {{"-taskUpdate", "-taskid:12abc", "-channel:program"},
         {"升级任务id:12", "升级通道参数:[-channel:program]",
          "上报终端升级任务taskid[12]，结果[4]，Info:[当前Agent正在升级，任务执行失败]"},
         0},
        {{"-modinstall", "base;edr;", "-forcedRESTART", "-ProgramVersion:1.1", "-programversion:9",
          "-ProgramVersion:2.0"},
         // A forced restart still happens: the master stopped its host before it asked.
         {"模块安装的forceRestart:[1, installTargetVersioin:[2.0]",
          "检测到当前有模块安装实例在运行，本实例退出。", "经判断需要重启进程"},
         254},
        // Without the gateway there is no server for the scan engine; a timer update also
        // finds no "bitdefender" module. Both give up after five attempts.
        {{"-bdSpecialUpgrade", "TIMERUPD"}, {"未获取到BD升级的Server，无法进行BD的升级"}, 12},
        {{"-bdSpecialUpgrade", "timerupd"}, {"检测到当前BD模块未安装，因此不进行升级"}, 12},
        // Nobody serves the manual-update listener's name.
        {{"-manualUpdate", "program"},
         {"手动升级开始运行，升级通道:[program]", "连接rpc server失败"},
         252},
        {{"-firstinstall", "1.0.0.1"}, {"开始安装辅助操作, programVersion: [1.0.0.1]"}, 0},
    };
    for (const Case& c : cases) {
        const HelperRun r = runHelper(Tree{}, c.args);
        EXPECT_EQ(r.status, c.status) << joined(c.args);
        for (const std::string& line : c.logged) {
            EXPECT_NE(r.log.find(line), std::string::npos) << joined(c.args) << "\n" << r.log;
        }
        if (c.status == kNotBuilt) {
            EXPECT_NE(r.log.find("运行过程中，进程非正常退出，退出码: [-536805375]"),
                      std::string::npos)
                << r.log;
        }
    }
}

TEST(ZqHelperEntry, JobArgumentsThatCannotBeUsedEndWithMinusOne) {
    const std::vector<std::vector<std::string>> cases = {
        {"-taskUpdate", "-taskid:5"},
        {"-taskUpdate", "-taskid:0", "-channel:program"},
        {"-taskUpdate", "-taskid:-3", "-channel:program"},
        {"-taskUpdate", "-taskid:abc", "-channel:program"},
        {"-modinstall"},
        {"-modinstall", ""},
        {"-firstinstall"},
        {"-manualUpdate"},
    };
    for (const auto& args : cases) {
        const HelperRun r = runHelper(Tree{}, args);
        EXPECT_EQ(r.status, kMinusOne) << joined(args) << "\n" << r.log;
        EXPECT_EQ(r.log.find("尚未实现"), std::string::npos) << joined(args);
    }
}

TEST(ZqHelperStartUp, TheActionLoggerIsOptionalAndStartedOnceWhenPresent) {
    // A manual update without its listener: a job that ends within seconds.
    const std::vector<std::string> job = {"-manualUpdate", "program"};
    const std::string ran = "手动升级开始运行，升级通道:[program]";
    {
        const HelperRun r = runHelper(Tree{}, job);
        EXPECT_EQ(count(r.log, "创建[actionlog.IActionLogger]失败！"), 1u) << r.log;
        EXPECT_NE(r.log.find(ran), std::string::npos);
    }
    zqtest::TempDir dir;
    Tree tree;
    tree.actionLogger = true;
    const HelperRun r = runHelper(tree, job, &dir);
    EXPECT_EQ(r.log.find("创建[actionlog.IActionLogger]失败！"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find(ran), std::string::npos);
    EXPECT_EQ(zqtest::readFile(dir.file("actionlog.jsonl")), "{\"call\":\"init\",\"user\":1}\n");
}

TEST(ZqHelperStartUp, WithoutThePlugInHostTheHelperStopsAtItsService) {
    Tree tree;
    tree.quorvex = false;
    const HelperRun r = runHelper(tree, {"-update"});
    EXPECT_NE(r.log.find("创建[quorvex.IQuorvex]失败！"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("创建aldrix接口中出现问题！直接退出！错误码:0x"), std::string::npos);
    EXPECT_EQ(r.log.find("进程命令行: ["), std::string::npos);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.status, kNotBuilt);
}

// A NetConfig.xml that names every address the helper asks for on one host.
std::string netConfig(const std::string& host) {
    std::string text =
        "<?xml version=\"1.0\"?>\n<NetConfig>\n <hostConfigs>\n  <config name=\"host\" value=\"" +
        host + "\" dm=\"0\"/>\n </hostConfigs>\n <configs>\n";
    for (const char* name :
         {"bdServer", "bdServerAv64bit", "bdServerAv64bitArm", "bdServerAv64bitCat", "updateCheck",
          "updateIndex", "updateReport", "modInstall", "newModInstall"}) {
        text += std::string("  <config name=\"") + name + "\" API=\"/api/" + name +
                "\" protocol=\"https\"/>\n";
    }
    return text + " </configs>\n</NetConfig>\n";
}

TEST(ZqHelperAddresses, TheTenAddressesComeFromTheRealGateway) {
    const std::string host = "127.0.0.1:4443";
    const std::string base = "https://" + host + "/api/";
    for (int level : {5, 10}) {
        zqtest::TempDir dir;
        Tree tree;
        tree.gateway = zqtest::testPath("ZQ_STAGED_CLOUDGATE");
        tree.logLevel = level;
        fs::create_directories(dir.file("framework"));
        ASSERT_EQ(zqtest::packDataFile(dir.file("netconfig.plain.xml"), netConfig(host),
                                       dir.file("framework/NetConfig.xml"), 1)
                      .exitCode,
                  0);
        const HelperRun r = runHelper(tree, {"-update"}, &dir);
        EXPECT_EQ(r.log.find("加载失败"), std::string::npos) << r.log;
        EXPECT_EQ(r.log.find("创建gatewayV3接口失败"), std::string::npos) << r.log;
        const std::string line =
            "通过gateway获取的 bdServerUrl:[" + base + "bdServer," + base + "bdServerAv64bit," +
            base + "bdServerAv64bitArm," + base + "bdServerAv64bitCat]，updateCheckUrl:[" + base +
            "updateCheck]，updateIndexUrl:[" + base + "updateIndex]，updateReportUrl:[" + base +
            "updateReport]，modInstallUrl:[" + base + "modInstall]，newModInstallUrlByGateway:[" +
            base + "newModInstall]，proxyHostByGateway:[" + host + "]";
        if (level == 5) {
            EXPECT_NE(r.log.find(line), std::string::npos) << r.log;
        } else {
            EXPECT_EQ(r.log.find("通过gateway获取的"), std::string::npos) << r.log;
        }
    }
}

TEST(ZqHelperAddresses, AMissingOrUnsignedGatewayLeavesTheAddressesEmpty) {
    for (const std::string& gateway : {std::string(), zqtest::testPath("ZQ_UNSIGNED_CLOUDGATE")}) {
        Tree tree;
        tree.gateway = gateway;
        tree.logLevel = 5;
        const HelperRun r = runHelper(tree, {"-manualUpdate", "program"});
        EXPECT_NE(r.log.find("framework/libcloudgate.dylib]加载失败,不能进行云文件检测！错误码[0x"),
                  std::string::npos)
            << r.log;
        EXPECT_NE(r.log.find("创建gatewayV3接口失败，将无法获取Agent部署模式！错误码[0xe0010000])"),
                  std::string::npos)
            << r.log;
        EXPECT_EQ(r.log.find("通过gateway获取的"), std::string::npos);
        // The start-up went on: the job ran.
        EXPECT_NE(r.log.find("手动升级开始运行，升级通道:[program]"), std::string::npos);
    }
}

// The names of the symbols a program exports, one "<address> <type> <name>" line each.
std::vector<std::string> exportedSymbols(const std::string& program) {
    const zqtest::ProcessResult r =
        zqtest::runProcess({"/usr/bin/nm", "-D", "--defined-only", program});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

TEST(ZqHelperProgram, ExportsNothingOfItsOwn) {
    // A sanitizer runtime linked into each program exports its interceptors (malloc, read,
    // operator new...) from every program of the tree, this test's too.
    std::set<std::string> runtimeNames;
    for (const std::string& line :
         exportedSymbols(std::filesystem::read_symlink("/proc/self/exe").string())) {
        runtimeNames.insert(line.substr(line.rfind(' ') + 1));
    }
    for (const std::string& line : exportedSymbols(zqtest::testPath("ZQ_STAGED_HELPER"))) {
        // Only what the C and C++ libraries (and a sanitizer's runtime) put there may be
        // there: the libraries' data copied in, versioned, or the runtime's own names.
        const bool fromLibraries = line.find('@') != std::string::npos ||
                                   line.find(" __asan") != std::string::npos ||
                                   line.find(" __ubsan") != std::string::npos ||
                                   line.find(" _ZNSt") != std::string::npos ||
                                   runtimeNames.count(line.substr(line.rfind(' ') + 1)) != 0;
        EXPECT_TRUE(fromLibraries) << line;
        for (const char* own :
             {"zqhelper", "CSimpleRpcClient", "CCurlEngine", "CHelperImpl", "CJsonHelper"}) {
            EXPECT_EQ(line.find(own), std::string::npos) << line;
        }
    }
}

}  // namespace
