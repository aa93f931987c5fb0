#include "manager/UIManagerEntry.h"

#include <QGuiApplication>
#include <mutex>
#include <vector>

#include "AldrixClientLog.h"
#include "manager/CLumraUIManager.h"

namespace lumra {
namespace uimanager {
namespace {

std::mutex& locksMutex() {
    static std::mutex* s_lock = new std::mutex();
    return *s_lock;
}

std::vector<std::unique_ptr<Aldrix::NamedMutex<1>>>& heldLocks() {
    static auto* s_locks = new std::vector<std::unique_ptr<Aldrix::NamedMutex<1>>>();
    return *s_locks;
}

}  // namespace

void startFromCommandLine(const std::string& commandLine) {
    ZQ_LOG_TRACE << "UI启动命令行: [" << commandLine << "]";
    if (CLumraUIManager::instance()->start(commandLine) != Aldrix::ALDRIX_OK) {
        // Nothing will show: the process would otherwise wait in its loop, unseen, for good.
        QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
    }
}

void applyHighDpiPolicy() {
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

void holdInstanceLock(std::unique_ptr<Aldrix::NamedMutex<1>> lock) {
    if (!lock) {
        return;
    }
    std::lock_guard<std::mutex> hold(locksMutex());
    heldLocks().push_back(std::move(lock));
}

void releaseInstanceLocks() {
    std::lock_guard<std::mutex> hold(locksMutex());
    auto& locks = heldLocks();
    for (auto it = locks.rbegin(); it != locks.rend(); ++it) {
        (*it)->unlock();
    }
    locks.clear();
}

}  // namespace uimanager
}  // namespace lumra
