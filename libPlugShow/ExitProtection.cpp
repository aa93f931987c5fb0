// The exit from the tray and the uninstaller's question: a confirmation while the protection
// is off, the administrator's password while it is on; and once an exit is allowed, the guard,
// every agent process and the service daemon are told.
#include "ExitProtection.h"

#include <string>

#include "AgentTray.h"
#include "CAgentTray.h"
#include "CDisplayPlugin.h"
#include "CSimpleRpcClient.h"
#include "CVerifyDialog_mac.h"
#include "PlugShowLog.h"
#include "ProtectionPassword.h"
#include "packages/rpc/IBroadcast.h"

namespace PlugShow {

using Aldrix::ErrorCode;

namespace {

constexpr char kAgentServer[] = "pipe.process.agent.srv";
constexpr unsigned kExitMessage = 0x10010002;
constexpr unsigned kServerWaitSeconds = 3;
constexpr Aldrix::rpc::BroadcastType kQuitBroadcast = static_cast<Aldrix::rpc::BroadcastType>(1);

void protectionLog(int level, const std::string& line) {
    logLine(level, line);
}

bool verify(Aldrix::ISettingStrorage* store, Quorvex::protection::Protection which,
            const char* password) {
    CDisplayPlugin* plugin = CDisplayPlugin::instance();
    const Quorvex::protection::ProtectionCheck check(store, plugin->ownDigest(),
                                                     plugin->quorvexUser(), &protectionLog);
    return check.verify(which, password);
}

// The texts and the check of one of the two questions.
struct Question {
    const char* enterLog;
    const char* offLog;
    const char* offText;  // followed by the product name and "？"
    const char* onText;
    const char* messageText;
    const char* leaveLog;  // followed by "允许" or "禁止" and the verb's closing
    const char* leaveTail;
    bool (*check)(const char* password);
};

const Question kExitQuestion{"进入退出验证流程",
                             "当前防退出已关闭",
                             "是否要退出 ",
                             "管理员设置了退出保护，请输入密码以退出Agent程序",
                             "Agent安全退出",
                             "离开退出验证流程，结果为[",
                             "退出]",
                             &verifyExitPassword};

const Question kUninstallQuestion{"进入卸载验证流程",
                                  "当前防卸载已关闭",
                                  "是否要卸载 ",
                                  "管理员设置了退出卸载，请输入密码以卸载Agent程序",
                                  "Agent安全卸载",
                                  "离开卸载验证流程，结果为[",
                                  "卸载]",
                                  &verifyUninstallPassword};

// Asks the user (the tray's prompts) whether the question's action may go on.
bool ask(const Question& question) {
    std::string informative;
    VerifyDialogParams request{question.messageText, nullptr, nullptr};
    if (question.check(nullptr)) {
        PS_LOG_TRACE << question.offLog;
        informative = std::string(question.offText) + AgentTray::productName + "？";
    } else {
        informative = question.onText;
        request.passwordCheck = question.check;
    }
    request.informativeText = informative.c_str();
    CVerifyDialog_mac prompt(CAgentTray::instance()->verifyPrompts());
    return prompt.exec(&request) && prompt.getVeriryResult();
}

}  // namespace

bool verifyExitPassword(const char* password) {
    return verify(CDisplayPlugin::instance()->exitSettings(), Quorvex::protection::Protection::Exit,
                  password);
}

bool verifyUninstallPassword(const char* password) {
    return verify(CDisplayPlugin::instance()->baseSettings(),
                  Quorvex::protection::Protection::Uninstall, password);
}

bool CAgentTray::_checkExit() {
    PS_LOG_TRACE << kExitQuestion.enterLog;
    const bool allowed = ask(kExitQuestion);
    PS_LOG_TRACE << kExitQuestion.leaveLog << (allowed ? "允许" : "禁止")
                 << kExitQuestion.leaveTail;
    return allowed;
}

bool CAgentTray::BroadQuitRpcMessage() {
    if (!_notifyGuard(0)) {
        PS_LOG_ERROR << "写display的setting storage失败";
    }
    CDisplayPlugin* plugin = CDisplayPlugin::instance();
    Aldrix::IAldrixUser* user = plugin->frameworkUser();
    Aldrix::rpc::IBroadcastManager* broadcast = plugin->broadcastManager();
    const ErrorCode rc = broadcast != nullptr ? broadcast->sendBroadcast(user, kQuitBroadcast, "")
                                              : Aldrix::ERR_NO_INTERFACE;
    if (rc == 0) {
        PS_LOG_TRACE << "发送广播退出消息成功";
    } else {
        PS_LOG_ERROR << "发送广播退出消息失败,错误码[0x" << std::hex << rc << "]";
    }
    if (m_rpcClient == nullptr) {
        m_rpcClient = std::make_shared<zqhelper::CSimpleRpcClient>(
            user, zqhelper::makeHelperClock(user, nullptr));
    }
    // Only a daemon that runs as root is told (the client refuses anyone else serving the
    // name); one that cannot be reached is not told at all.
    if (!m_rpcClient->ConnectToServer(kAgentServer, kServerWaitSeconds)) {
        return false;
    }
    PS_LOG_TRACE << "连接AgentSrv RPC服务连接成功，开始发送消息退出之";
    m_rpcClient->SendRpcData(kExitMessage, "exit", kServerWaitSeconds);
    return true;
}

ErrorCode checkCanUninstall(Aldrix::IAldrixUser* user) {
    PS_LOG_TRACE << kUninstallQuestion.enterLog;
    bool allowed = false;
    const ErrorCode prepared = CDisplayPlugin::instance()->limitInit(user);
    if (prepared != 0) {
        // Without the settings store or the digest no password can be checked: refusing is
        // the only answer that keeps the protection.
        PS_LOG_ERROR << "卸载验证的初始化失败，错误码[0x" << std::hex << prepared << "]，拒绝卸载";
    } else {
        allowed = ask(kUninstallQuestion);
    }
    PS_LOG_TRACE << kUninstallQuestion.leaveLog << (allowed ? "允许" : "禁止")
                 << kUninstallQuestion.leaveTail;
    return allowed ? 0 : kUninstallRefused;
}

}  // namespace PlugShow
