// The signature-database update job of UpdateMethodHandler.
#include "AldrixClientLog.h"
#include "AldrixObject.h"
#include "CBitDefenderUpdater.h"
#include "CHelperImpl.h"
#include "UpdateMethodHandler.h"

namespace zqhelper {

namespace {
constexpr int kAttempts = 5;
constexpr uint32_t kAttemptPauseMs = 2000;
}  // namespace

int32_t UpdateMethodHandler::BDUpgrade() {
    const int32_t result = _bdUpgradeCore(false);
    ZQ_LOG_TRACE << "BD升级错误码: " << std::dec << result;
    return result;
}

int32_t UpdateMethodHandler::AutoBDUpgrade() {
    const int32_t result = _bdUpgradeCore(true);
    ZQ_LOG_TRACE << "BD升级错误码: " << std::dec << result;
    return result;
}

int32_t UpdateMethodHandler::_bdUpgradeCore(bool isTimerUpd) {
    ZQ_LOG_TRACE << "BD 升级开始";
    if (!CHelperImpl::ProcLock(update::HelperInstance_BDUpgrade)) {
        ZQ_LOG_TRACE << "当前有BD升级实例在运行，本实例退出";
        return update::UpdateError_BDLocked;
    }
    int32_t result = update::UpdateError_BDFailed;
    {
        CBitDefenderUpdater updater;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            Aldrix::ErrorCode rc = updater.init(isTimerUpd);
            if (rc == 0) {
                rc = updater.startUpdate();
            }
            if (rc == 0) {
                result = 0;
                break;
            }
            CHelperImpl::instance()->clock().sleepMs(kAttemptPauseMs);
        }
        CHelperImpl::ProcUnLock();
        ZQ_LOG_TRACE << "BD 升级结束，升级错误码:[" << std::dec << result << "]";
    }
    return result;
}

}  // namespace zqhelper
