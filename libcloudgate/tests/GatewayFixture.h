// An install directory for the gateway in a temporary directory: framework/NetConfig.xml
// (packed with this build's data-file key), gateway.xml or its template, and the stand-in's
// CA as framework/cacert.pem.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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
