#include "CUpdateWorker.h"

#include <filesystem>
#include <system_error>

#include "CPatchCoreServiceImpl.h"
#include "PatchCoreLog.h"

namespace update {

CUpdateWorker::CUpdateWorker(CPatchCoreServiceImpl& service)
    : m_service(service), m_local(service), m_remote(service) {}

CUpdateWorker::~CUpdateWorker() {
    if (m_control != nullptr) {
        m_control->release();
    }
}

ErrorCode CUpdateWorker::init(const char* channel, const char* json, IUpdateControl* control) {
    if (channel == nullptr || json == nullptr || json[0] == '\0') {
        return Aldrix::ERR_INVALID_ARG;
    }
    m_channel = channel;
    m_moduleInstall.store(m_channel.empty());
    PC_LOG_TRACE << "当前即将进行" << (m_moduleInstall ? "模块安装过程" : "模块升级过程") << "通道["
                 << m_channel << "]" << (m_moduleInstall ? "安装" : "升级") << "索引接口返回["
                 << json << "]";
    if (control != nullptr) {
        control->addRef();
    }
    if (m_control != nullptr) {
        m_control->release();
    }
    m_control = control;

    m_tempDir = m_service.tempDir();
    if (m_tempDir.empty()) {
        PC_LOG_ERROR << "获取到的升级下载临时目录为空，本次升级任务将直接失败！";
        return Aldrix::ERR_GENERAL;
    }
    std::error_code ec;
    if (!std::filesystem::exists(m_tempDir, ec)) {
        std::filesystem::create_directories(m_tempDir, ec);
    }
    const ErrorCode rc = m_remote.init(channel, json);
    if (rc != 0) {
        return rc;
    }
    return m_local.init(channel);
}

ErrorCode CUpdateWorker::startUpdate() {
    if (isInUpdate()) {
        return ERR_UPDATE_IN_PROGRESS;
    }
    // The run itself (selection, download, replacement) is not served by this build yet.
    return Aldrix::ERR_NOT_IMPL;
}

}  // namespace update
