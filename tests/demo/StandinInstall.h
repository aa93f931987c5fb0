// Aims an install tree's gateway at the management-server stand-in on loopback: NetConfig.xml
// with every API at "127.0.0.1:<port>", gateway.xml with the shortest heartbeat interval the
// gateway accepts, the stand-in's CA as framework/cacert.pem. Shared by the demo's and the
// idle benchmark's tree helpers.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "GatewayFixture.h"

namespace zqdemo {

inline bool aimAtStandin(const std::string& dest, const std::string& standinDir,
                         const std::string& httpsPort) {
    if (!gwtest::writeNetConfig(dest, gwtest::netConfigFor("127.0.0.1:" + httpsPort))) {
        std::fprintf(stderr, "packing framework/NetConfig.xml failed\n");
        return false;
    }
    gwtest::writeFrameworkFile(dest, "gateway.xml", gwtest::gatewayXml({{"heartInterval", "30"}}));
    std::error_code ec;
    std::filesystem::copy_file(standinDir + "/ca.pem", dest + "/framework/cacert.pem",
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        std::fprintf(stderr, "copying the stand-in's CA: %s\n", ec.message().c_str());
        return false;
    }
    return true;
}

}  // namespace zqdemo
