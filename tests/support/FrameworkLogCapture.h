// Binds the framework's own log (module "Aldrix") to a temporary directory in a test process
// and reads back what it wrote. The binding is process-wide and made once, so there is one
// capture per process.
#pragma once

#include <filesystem>
#include <string>

#include "FrameworkUser.h"
#include "TestSupport.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/aldrix/CAldrixUser.h"
#include "packages/log/CLoggerImpl.h"
#include "packages/log/StreamLoggerEx.h"

namespace zqtest {

class FrameworkLogCapture {
public:
    static FrameworkLogCapture& get() {
        static FrameworkLogCapture s_capture;
        return s_capture;
    }

    // Binds the log (at level DIAGNOSE); whether it writes.
    bool bind() {
        frameworkUser();
        Aldrix::CAldrix* root = Aldrix::CAldrix::instance();
        root->m_loggerDir = m_tmp.file("logs/");
        if (root->m_productName.empty()) {
            root->m_productName = "Prod";
        }
        writeFile(m_tmp.file("exe/logger.dat"), "is_sync_write=1\n");
        Aldrix::log::CLoggerImpl::overrideSettingsDirectory(m_tmp.file("exe"));
        Aldrix::CAldrixDefaultUser::instance()->setPermittedInterface("log.ILogger");
        const bool bound = waitFor([&] {
            ALDRIX_LOG_ERROR << "log capture probe";
            return text().find("log capture probe") != std::string::npos;
        });
        Aldrix::log::ILogger* lg = Aldrix::FrameworkStreamLogger::get(LOG_LEVEL_TRACE)->logger();
        return bound && lg != nullptr && lg->setLevel(LOG_LEVEL_DIAGNOSE) == Aldrix::ALDRIX_OK;
    }

    // Everything written so far.
    std::string text() {
        std::string all;
        std::error_code ec;
        for (const auto& e :
             std::filesystem::recursive_directory_iterator(m_tmp.file("logs"), ec)) {
            if (e.is_regular_file()) {
                all += readFile(e.path().string());
            }
        }
        return all;
    }

    // How often `line` occurs in the log.
    size_t count(const std::string& line) {
        const std::string all = text();
        size_t n = 0;
        for (size_t pos = all.find(line); pos != std::string::npos;
             pos = all.find(line, pos + line.size())) {
            ++n;
        }
        return n;
    }

    ~FrameworkLogCapture() { Aldrix::log::CLoggerImpl::overrideSettingsDirectory(""); }

private:
    FrameworkLogCapture() = default;
    TempDir m_tmp;
};

}  // namespace zqtest
