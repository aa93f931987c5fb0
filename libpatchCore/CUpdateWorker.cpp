#include "CUpdateWorker.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "CPatchCoreServiceImpl.h"
#include "IModule.h"
#include "PatchCoreLog.h"

namespace update {

namespace {

using Quorvex::module::IModuleData;
using Quorvex::module::IModuleDataArray;

constexpr ErrorCode kWorkerErrModuleAction = 0xE0011316;
constexpr ErrorCode kWorkerErrModuleVersion = 0xE0011317;

// What goes into the second stage's "-nopchcore:": a version, nothing a command line could
// read as more.
bool isVersionText(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Made through `user` (one reference); null when it cannot be.
template <class I>
I* makeThrough(Aldrix::IAldrixUser* user, const char* id) {
    void* p = nullptr;
    if (user == nullptr || user->createAldrixInterface(id, &p) != Aldrix::ALDRIX_OK) {
        return nullptr;
    }
    return static_cast<I*>(p);
}

}  // namespace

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
    ErrorCode rc = m_remote.init(channel, json);
    if (rc == Aldrix::ALDRIX_OK) {
        rc = m_local.init(channel);
    }
    m_initResult = rc;
    return rc;
}

ErrorCode CUpdateWorker::startUpdate() {
    // A run of a configuration init refused would report on nothing.
    if (m_initResult != Aldrix::ALDRIX_OK) {
        return m_initResult;
    }
    uint32_t idle = UpdatePhase_Idle;
    if (!m_phase.compare_exchange_strong(idle, UpdatePhase_Started)) {
        return ERR_UPDATE_IN_PROGRESS;
    }
    m_result.store(RawUpdErr_None);
    try {
        m_service.startThread([self = shared_from_this()] { self->_updateWorkerThread(); });
    } catch (const std::system_error& e) {
        // No run: the caller polling isInUpdate must not wait for one.
        m_phase.store(UpdatePhase_Idle);
        PC_LOG_ERROR << "启动升级线程失败，错误码[" << e.code().value() << "]";
        return e.code().value() != 0 ? static_cast<ErrorCode>(e.code().value())
                                     : ErrorCode(Aldrix::ERR_GENERAL);
    } catch (const std::exception&) {
        m_phase.store(UpdatePhase_Idle);
        return Aldrix::ERR_OUT_OF_MEMORY;
    }
    return Aldrix::ALDRIX_OK;
}

template <class Call>
void CUpdateWorker::tell(Call call) {
    if (m_control == nullptr) {
        return;
    }
    try {
        call(m_control);
    } catch (...) {
        // The caller's sink is not the run's business; the run goes on.
    }
}

void CUpdateWorker::versionResult(ErrorCode rc) {
    if (rc == Aldrix::ALDRIX_OK) {
        m_result.store(RawUpdErr_Success);
    } else if (rc == kWorkerErrModuleAction) {
        m_result.store(RawUpdErr_ModuleAction);
    } else if (rc == kWorkerErrModuleVersion) {
        m_result.store(RawUpdErr_ModuleVersion);
    } else {
        m_result.store(RawUpdErr_Versions);
    }
}

void CUpdateWorker::_updateWorkerThread() {
    const bool install = m_moduleInstall.load();
    const char* x = install ? "模块安装" : "升级";
    const char* c = m_channel.c_str();
    IModuleDataArray* array = nullptr;
    PC_LOG_TRACE << x << "线程开始执行!";
    m_result.store(RawUpdErr_None);
    try {
        tell([&](IUpdateControl* s) { s->OnBeginUpdate(c); });
        // The whole run, as one function so that every path reaches the end below.
        [&] {
            if (!install) {
                Aldrix::strings::IStrings* strings = m_service.strings();
                const int order = strings != nullptr
                                      ? strings->comparePartitionedStringA(
                                            m_local.channelVersion().c_str(),
                                            m_remote.channelVersion().c_str(), ".", ".")
                                      : 0;
                if (order >= 0) {
                    m_result.store(RawUpdErr_ChannelNotLower);
                    PC_LOG_TRACE << "本地通道版本号不低于云端通道版本，本次升级直接失败";
                    return;
                }
            }
            tell([&](IUpdateControl* s) { s->OnBeginCheckChannelIndex(c); });
            std::vector<std::string> modules;
            _doChannelIndexCheck(modules);
            array =
                makeThrough<IModuleDataArray>(m_service.user(), "quorvex.module.IModuleDataArray");
            if (array == nullptr) {
                PC_LOG_ERROR << "IModuleDataArrayPtr创建失败！";
            }
            _makeUpdateModInfos(modules, array);

            if (modules.empty()) {
                m_result.store(RawUpdErr_NoModules);
                PC_LOG_TRACE << "未获取到需要" << x << "的模块列表或" << x << "模块列表为空";
                tell([&](IUpdateControl* s) { s->OnEndCheckChannelIndex(c, 0, true); });
                const ErrorCode rc = m_remote.saveToLocalConfig(modules, m_local, true);
                versionResult(rc);
                if (rc == Aldrix::ALDRIX_OK) {
                    tell([&](IUpdateControl* s) { s->OnEndUpdate(c, true); });
                } else {
                    PC_LOG_ERROR << "更新版本或者模块动作执行失败，错误码[0x" << std::hex << rc
                                 << "], 本次" << x << "失败";
                }
                return;
            }

            const auto pchcore = std::find_if(modules.begin(), modules.end(), isPchcoreModule);
            if (pchcore != modules.end()) {
                std::string version;
                bool stage = true;
                if (!install) {
                    m_remote.getRemoteModuleVersion(*pchcore, version);
                    // It becomes part of a command line: only a version is taken.
                    if (!isVersionText(version)) {
                        m_result.store(RawUpdErr_ModuleIndex);
                        PC_LOG_ERROR << "从升级平台获取的pchcore模块的版本号[" << version
                                     << "]不合法，本次" << x << "失败";
                        return;
                    }
                    if (!m_service.updatePchcoreModule(version)) {
                        PC_LOG_TRACE
                            << "从升级平台获取的pchcore模块的版本号[" << version
                            << "]和终端已升级的pchcore模块的版本号一致,将跳过更新pchcore模块";
                        modules.erase(pchcore);
                        stage = false;
                    }
                }
                if (stage) {
                    if (_firstUpdLogic() != Aldrix::ALDRIX_OK) {
                        PC_LOG_ERROR << "本次" << x << "失败";
                        return;
                    }
                    modules.erase(std::find_if(modules.begin(), modules.end(), isPchcoreModule));
                    if (!install &&
                        m_service.setNoNeedUpdateModuleCmdline(version) == Aldrix::ALDRIX_OK) {
                        m_result.store(RawUpdErr_SecondStage);
                        return;
                    }
                }
            }

            tell([&](IUpdateControl* s) { s->OnEndCheckChannelIndex(c, modules.size(), true); });
            tell([&](IUpdateControl* s) { s->OnBeginGetRemoteFileConfigs(c); });
            ErrorCode rc = m_remote.getRemoteFileConfigs(modules);
            if (rc != Aldrix::ALDRIX_OK) {
                m_result.store(RawUpdErr_ModuleIndex);
                PC_LOG_ERROR << "服务端模块索引获取或者解压、验证失败，错误码[0x" << std::hex << rc
                             << "], 本次" << x << "失败";
                tell([&](IUpdateControl* s) { s->OnEndGetRemoteFileConfigs(c, false); });
                tell([&](IUpdateControl* s) { s->OnEndUpdate(c, false); });
                return;
            }

            tell([&](IUpdateControl* s) { s->OnEndGetRemoteFileConfigs(c, true); });
            tell([&](IUpdateControl* s) { s->OnBeginCheckUpdateFiles(c); });
            m_phase.store(UpdatePhase_Files);
            std::vector<_FILE_UPDATE_INFO> files;
            _checkUpdateFiles(files);

            if (files.empty()) {
                m_result.store(RawUpdErr_NoFiles);
                if (install) {
                    m_result.store(RawUpdErr_Success);
                    PC_LOG_TRACE
                        << "需要安装的文件本地都存在，将直接更新模块版本号，执行模块安装动作";
                } else {
                    tell([&](IUpdateControl* s) { s->OnEndCheckUpdateFiles(c, 0); });
                    PC_LOG_TRACE
                        << "未获取到需要升级的文件，将直接更新通道版本号，执行模块升级动作";
                }
                tell([&](IUpdateControl* s) { s->OnBeginUpdateModVersion(c); });
                rc = m_remote.saveToLocalConfig(modules, m_local, true);
                versionResult(rc);
                if (rc == Aldrix::ALDRIX_OK) {
                    tell([&](IUpdateControl* s) { s->OnEndUpdateModVersion(c, array, true); });
                    tell([&](IUpdateControl* s) { s->OnEndUpdate(c, true); });
                } else {
                    PC_LOG_ERROR << "更新升级后的版本信息或者模块动作执行失败，错误码[0x"
                                 << std::hex << rc << "], 本次" << x << "失败";
                }
                return;
            }

            tell([&](IUpdateControl* s) { s->OnEndCheckUpdateFiles(c, files.size()); });
            tell([&](IUpdateControl* s) { s->OnBeginDownloadUpdateFiles(c); });
            rc = _downloadUpdateFiles(files);
            if (rc != Aldrix::ALDRIX_OK) {
                m_result.store(RawUpdErr_Download);
                PC_LOG_ERROR << "下载文件失败，错误码[0x" << std::hex << rc << "], 本次" << x
                             << "失败";
                tell([&](IUpdateControl* s) { s->OnEndDownloadUpdateFiles(c, false); });
                tell([&](IUpdateControl* s) { s->OnEndUpdate(c, false); });
                return;
            }

            m_phase.store(UpdatePhase_Replacing);
            tell([&](IUpdateControl* s) { s->OnEndDownloadUpdateFiles(c, true); });
            tell([&](IUpdateControl* s) { s->OnBeginReplaceUpdateFiles(c); });
            const int replaced = _replaceUpdateFiles(files);
            if (replaced != 0) {
                m_result.store(RawUpdErr_Replace);
                PC_LOG_ERROR << "替换文件失败，错误码[0x" << std::hex << replaced << "], 本次" << x
                             << "失败";
                tell([&](IUpdateControl* s) { s->OnEndReplaceUpdateFiles(c, false); });
                tell([&](IUpdateControl* s) { s->OnEndUpdate(c, false); });
                return;
            }

            tell([&](IUpdateControl* s) { s->OnEndReplaceUpdateFiles(c, true); });
            tell([&](IUpdateControl* s) { s->OnBeginUpdateModVersion(c); });
            m_phase.store(UpdatePhase_Versions);
            rc = m_remote.saveToLocalConfig(modules, m_local, true);
            versionResult(rc);
            if (rc == Aldrix::ALDRIX_OK) {
                tell([&](IUpdateControl* s) { s->OnEndUpdateModVersion(c, array, true); });
                tell([&](IUpdateControl* s) { s->OnEndUpdate(c, true); });
                PC_LOG_TRACE << (install ? "本次模块安装成功！" : "本次通道升级成功！");
            } else {
                PC_LOG_ERROR << "更新升级后的版本信息或者模块动作执行失败，错误码[0x" << std::hex
                             << rc << "], 本次" << x << "结束";
                tell([&](IUpdateControl* s) { s->OnEndUpdateModVersion(c, array, false); });
                tell([&](IUpdateControl* s) { s->OnEndUpdate(c, false); });
            }
        }();
    } catch (const std::exception& e) {
        // Whatever the step, the run still ends with a result a caller can act on.
        const uint32_t phase = m_phase.load();
        m_result.store(phase == UpdatePhase_Files       ? RawUpdErr_Download
                       : phase == UpdatePhase_Replacing ? RawUpdErr_Replace
                       : phase == UpdatePhase_Versions  ? RawUpdErr_Versions
                                                        : RawUpdErr_ModuleIndex);
        PC_LOG_ERROR << x << "过程中发生异常[" << e.what() << "]，本次" << x << "失败";
    }
    if (array != nullptr) {
        array->release();
    }
    const int32_t result = m_result.load();
    // The result is final, and said, before the phase says the run is over.
    PC_LOG_TRACE << x << "线程退出执行! lastUpdateEC: " << std::dec << result;
    m_phase.store(UpdatePhase_Idle);
}

ErrorCode CUpdateWorker::_firstUpdLogic() {
    const bool install = m_moduleInstall.load();
    const char* y = install ? "安装" : "升级";
    PC_LOG_TRACE << "开始提前" << y << "pchcore模块！";
    std::vector<std::string> names{"pchcore"};
    ErrorCode rc = m_remote.getRemoteFileConfigs(names);
    if (rc != Aldrix::ALDRIX_OK) {
        m_result.store(RawUpdErr_ModuleIndex);
        PC_LOG_ERROR << "提前" << y << "pchcore模块时, 模块索引获取或者解压、验证失败，错误码[0x"
                     << std::hex << rc << "]";
        return rc;
    }
    std::vector<_FILE_UPDATE_INFO> files;
    _checkUpdateFiles(files);
    if (files.empty()) {
        PC_LOG_TRACE << (install ? "pchcore模块需要安装的文件本地都存在，将认为该模块安装是成功的！"
                                 : "pchcore模块未获取到需要升级的文件");
    } else {
        rc = _downloadUpdateFiles(files);
        if (rc != Aldrix::ALDRIX_OK) {
            m_result.store(RawUpdErr_Download);
            PC_LOG_ERROR << "提前" << y << "pchcore模块时, 下载文件失败，错误码[0x" << std::hex
                         << rc << "]";
            return rc;
        }
        const int replaced = _replaceUpdateFiles(files);
        if (replaced != 0) {
            m_result.store(RawUpdErr_Replace);
            PC_LOG_ERROR << "提前" << y << "pchcore模块时, 替换文件失败，错误码[0x" << std::hex
                         << replaced << "]";
            return static_cast<ErrorCode>(replaced);
        }
        rc = m_remote.saveToLocalConfig(names, m_local, false);
        if (rc != Aldrix::ALDRIX_OK) {
            m_result.store(RawUpdErr_Versions);
            PC_LOG_ERROR << "提前" << y << "pchcore模块时, 更新升级后的版本信息失败，错误码[0x"
                         << std::hex << rc << "]";
            return rc;
        }
    }
    PC_LOG_TRACE << "提前" << y << "pchcore模块完成！";
    return Aldrix::ALDRIX_OK;
}

void CUpdateWorker::_doChannelIndexCheck(std::vector<std::string>& modules) {
    const bool install = m_moduleInstall.load();
    PC_LOG_TRACE << "开始检查[" << m_channel << "]的" << (install ? "待安装" : "待升级")
                 << "模块列表";
    const bool forcedChannel = !install && m_local.forcedChannels().count(m_channel) != 0;
    const char* r = forcedChannel ? "该模块所在通道为强制升级通道" : "该模块为强制升级模块";
    Aldrix::strings::IStrings* strings = m_service.strings();
    const auto lower = [&](const std::string& lv, const std::string& rv) {
        return strings != nullptr &&
               strings->comparePartitionedStringA(lv.c_str(), rv.c_str(), ".", ".") < 0;
    };
    for (const auto& item : m_remote.modules()) {
        const std::string& m = item.first;
        const std::string& rv = item.second.version;
        const bool forced = forcedChannel || isPchcoreModule(m);
        const auto local = m_local.moduleMap().find(m);
        if (local == m_local.moduleMap().end()) {
            if (install) {
                PC_LOG_TRACE << "模块[" << m << "]的云端版本号为[" << rv
                             << "]，本地版本号不存在，将加入安装模块的列表";
                modules.push_back(m);
            } else if (forced) {
                PC_LOG_TRACE << "模块[" << m << "]的云端版本号为[" << rv
                             << "]，本地版本号不存在，但因为" << r << "，将强制加入升级模块的列表";
                modules.push_back(m);
            } else {
                PC_LOG_TRACE << "模块[" << m << "]的云端版本号为[" << rv
                             << "]，本地版本号不存在，将不会升级！";
            }
            continue;
        }
        const std::string& lv = local->second.version;
        const int32_t s = local->second.state;
        if (s == 1) {
            if (lower(lv, rv)) {
                PC_LOG_TRACE << "模块[" << m << "]的本地版本号[" << lv << "]低于云端版本号[" << rv
                             << "]，将加入升级列表！";
                modules.push_back(m);
            } else {
                PC_LOG_TRACE << "模块[" << m << "]的本地版本号[" << lv << "]不低于云端版本号[" << rv
                             << "]，此模块将跳过升级！";
            }
        } else if (install) {
            PC_LOG_TRACE << "模块[" << m << "]的状态是" << std::dec << s
                         << "，处于未安装的状态，将加入安装模块的列表";
            modules.push_back(m);
        } else if (forced && lower(lv, rv)) {
            PC_LOG_TRACE << "模块[" << m << "]的状态是" << std::dec << s
                         << "，处于未安装的状态，但因为" << r
                         << "且本地版本号低于云端版本号，将强制加入升级模块的列表";
            modules.push_back(m);
        } else if (forced) {
            PC_LOG_TRACE << "模块[" << m << "]的状态是" << std::dec << s
                         << "，处于未安装的状态，虽然" << r
                         << "但本地版本号不低于云端版本号，不能升级";
        } else {
            PC_LOG_TRACE << "模块[" << m << "]的状态是" << std::dec << s
                         << "，处于未安装的状态，不能升级";
        }
    }
}

void CUpdateWorker::_makeUpdateModInfos(const std::vector<std::string>& modules,
                                        IModuleDataArray* array) {
    if (array == nullptr) {
        return;
    }
    for (const std::string& name : modules) {
        const auto it = m_remote.modules().find(name);
        if (it == m_remote.modules().end()) {
            continue;
        }
        IModuleData* record =
            makeThrough<IModuleData>(m_service.user(), "quorvex.module.IModuleData");
        if (record == nullptr) {
            PC_LOG_ERROR << "IModuleDataPtr创建失败！";
            continue;
        }
        record->putBundleValue("name", Aldrix::VT_STRING, name.c_str(), name.size() + 1, false);
        record->putBundleValue("version", Aldrix::VT_STRING, it->second.version.c_str(),
                               it->second.version.size() + 1, false);
        array->push(record);
        record->release();
    }
}

}  // namespace update
