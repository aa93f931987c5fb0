#include "HelperEntry.h"

#include <cstdio>

#include "AldrixClientLog.h"
#include "CCommandLineParser.h"
#include "CHelperImpl.h"
#include "IQuorvex.h"

namespace zqhelper {

namespace {

int32_t run(int argc, char** argv, const FrameworkStart& startFramework,
            const std::function<void()>& started) {
    if (argc < 2 || argv[1] == nullptr || argv[1][0] != '-') {
        std::printf("命令行参数不正确 \n");
        std::fflush(stdout);
        return -1;
    }

    Aldrix::ErrorCode error = Aldrix::ERR_GENERAL;
    Aldrix::IAldrixUser* user = startFramework(&error);
    if (user == nullptr) {
        if (error == 0) {
            error = Aldrix::ERR_GENERAL;
        }
        std::printf("aldrix创建失败，错误码：%0X \n", static_cast<unsigned>(error));
        std::fflush(stdout);
        return static_cast<int32_t>(error);
    }

    CHelperImpl* helper = CHelperImpl::instance();
    const Aldrix::ErrorCode rc = helper->CreateUsefulInterface(user);
    if (rc != 0) {
        ZQ_LOG_ERROR << "创建aldrix接口中出现问题！直接退出！错误码:0x" << std::hex << rc;
        user->release();
        return static_cast<int32_t>(rc);
    }
    helper->quorvex()->init(user, Aldrix::ProcessRole_Helper, nullptr);
    user->release();  // the shell object keeps its own reference

    if (started) {
        started();
    }
    CHelperImpl::recordCommandLine(argc, argv);
    ZQ_LOG_TRACE << "进程命令行: [" << CHelperImpl::m_strHelperPath << " "
                 << CHelperImpl::m_strCmdLine << "]";

    CCommandLineParser parser;
    parser.RegisterCmdLine({"-modinstall", &CHelperImpl::ModInstallProcessEntry});
    parser.RegisterCmdLine({"-bdSpecialUpgrade", &CHelperImpl::AutoBDUpgradeProcessEntry});
    parser.RegisterCmdLine({"-update", &CHelperImpl::AutoUpdateProcessEntry});
    parser.RegisterCmdLine({"-firstinstall", &CHelperImpl::FirstInstallEntry});
    parser.RegisterCmdLine({"-manualUpdate", &CHelperImpl::ManualUpdateProcessEntry});
    parser.RegisterCmdLine({"-taskUpdate", &CHelperImpl::TaskUpdateProcessEntry});

    const int32_t result = parser.ParseCommandLine(argv[1]);
    if (result == 0) {
        ZQ_LOG_TRACE << "进程正常退出";
    } else {
        ZQ_LOG_TRACE << "运行过程中，进程非正常退出，退出码: [" << std::dec << result << "]";
    }
    return result;
}

}  // namespace

int32_t runHelper(int argc, char** argv, const FrameworkStart& startFramework,
                  const std::function<void()>& started) {
    try {
        return run(argc, argv, startFramework, started);
    } catch (...) {
        ZQ_LOG_ERROR << "[assert] 运行过程中出现异常，进程退出";
        return static_cast<int32_t>(Aldrix::ERR_GENERAL);
    }
}

}  // namespace zqhelper
