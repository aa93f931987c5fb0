// An install directory for the gateway in a temporary directory: framework/NetConfig.xml
// (packed with this build's data-file key), gateway.xml or its template, and the stand-in's
// CA as framework/cacert.pem.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataFilePack.h"
#include "NetConfigMgr.h"
#include "TestSupport.h"

namespace gwtest {

// The NetConfig.xml text for one host ("127.0.0.1:<port>", dm 0) and every API name of the
// table at "/api/<name>" over `protocol`.
inline std::string netConfigFor(const std::string& host, const std::string& protocol = "https") {
    std::string text =
        "<?xml version=\"1.0\"?>\n<NetConfig>\n <hostConfigs>\n  <config name=\"host\" value=\"" +
        host + "\" dm=\"0\"/>\n </hostConfigs>\n <configs>\n";
    for (int i = 0; i < gateway::API_COUNT; ++i) {
        const std::string name = gateway::NetConfigMgr::apiName(i);
        text += "  <config name=\"" + name + "\" API=\"/api/" + name + "\" protocol=\"" + protocol +
                "\"/>\n";
    }
    return text + " </configs>\n</NetConfig>\n";
}

// A gateway.xml with the given <config name= value=/> pairs.
inline std::string gatewayXml(const std::vector<std::pair<std::string, std::string>>& configs) {
    std::string text = "<?xml version=\"1.0\"?>\n<gateway>\n <configs>\n";
    for (const auto& c : configs) {
        text += "  <config name=\"" + c.first + "\" value=\"" + c.second + "\"/>\n";
    }
    return text + " </configs>\n</gateway>\n";
}

// Packs `plain` as <dir>/framework/NetConfig.xml; whether the packer succeeded.
inline bool writeNetConfig(const std::string& dir, const std::string& plain) {
    std::filesystem::create_directories(dir + "/framework");
    return zqtest::packDataFile(dir + "/netconfig.plain.xml", plain,
                                dir + "/framework/NetConfig.xml", 1)
               .exitCode == 0;
}

inline void writeFrameworkFile(const std::string& dir, const std::string& name,
                               const std::string& text) {
    std::filesystem::create_directories(dir + "/framework");
    zqtest::writeFile(dir + "/framework/" + name, text);
}

}  // namespace gwtest

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "GatewayLog.h"
#include "HttpsStandin.h"

namespace gwtest {

// The management-server stand-in shared by the cases of one test binary.
inline zqtest::HttpsStandin& standin() {
    static zqtest::HttpsStandin s_standin;
    static bool s_started = [] {
        std::string error;
        const bool ok = s_standin.start(&error, true);
        if (!ok) {
            ADD_FAILURE() << "stand-in: " << error;
        }
        return ok;
    }();
    (void)s_started;
    return s_standin;
}

// The gateway's log lines, collected while a LogLines object lives.
class LogLines {
public:
    LogLines() {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
        gateway::setLogObserver(&LogLines::observe);
    }
    ~LogLines() { gateway::setLogObserver(nullptr); }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }
    std::vector<std::string> containing(const std::string& part) {
        std::vector<std::string> out;
        for (const std::string& line : all()) {
            if (line.find(part) != std::string::npos) {
                out.push_back(line);
            }
        }
        return out;
    }
    // Whether a line containing `part` was written within `limit` (a guard against a hang,
    // not a measure).
    bool waitFor(const std::string& part, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex());
        return written().wait_for(lock, limit, [&] {
            for (const std::string& line : lines()) {
                if (line.find(part) != std::string::npos) {
                    return true;
                }
            }
            return false;
        });
    }

private:
    static void observe(int level, const std::string& line) {
        (void)level;
        std::lock_guard<std::mutex> lock(mutex());
        lines().push_back(line);
        written().notify_all();
    }
    static std::mutex& mutex() {
        static std::mutex s_mutex;
        return s_mutex;
    }
    static std::condition_variable& written() {
        static std::condition_variable s_written;
        return s_written;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> s_lines;
        return s_lines;
    }
};

}  // namespace gwtest

namespace gwtest {

// An install directory that talks to `s`: framework/NetConfig.xml with host
// "127.0.0.1:<https port>" (dm 0) and every API at "/api/<name>", framework/cacert.pem = the
// stand-in's CA, and gateway.xml (or, with `asTemplate`, gatewaytem.xml) with `configs`.
inline bool stageGatewayInstall(const std::string& dir, zqtest::HttpsStandin& s,
                                const std::vector<std::pair<std::string, std::string>>& configs,
                                bool asTemplate = false) {
    if (!writeNetConfig(dir, netConfigFor("127.0.0.1:" + std::to_string(s.port("https"))))) {
        return false;
    }
    writeFrameworkFile(dir, asTemplate ? "gatewaytem.xml" : "gateway.xml", gatewayXml(configs));
    std::error_code ec;
    std::filesystem::copy_file(s.caFile(), dir + "/framework/cacert.pem",
                               std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

}  // namespace gwtest
